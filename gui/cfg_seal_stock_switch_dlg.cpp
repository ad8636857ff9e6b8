/*
 * Shows one two-position slider per seal slot, set from `states`, under a heading row, and returns
 * the slider positions in slot order. With an empty `states` only the heading and the buttons
 * appear and values is empty. The style sheet makes each slider look like a switch.
 */
#include "gui/cfg_seal_stock_switch_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "gui/dialog_frame.h"

namespace kelo::gui {
namespace {

// Draws the groove, the filled and empty parts and the handle of horizontal sliders, with a
// lighter handle on hover and greyed colours when a slider is disabled.
const char* const switch_style =
    "QSlider::groove:horizontal {"
    " border: 1px solid #bbb; background: white; height: 10px; border-radius: 4px; }"
    "QSlider::sub-page:horizontal {"
    " background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #66e, stop: 1 #bbf);"
    " background: qlineargradient(x1: 0, y1: 0.2, x2: 1, y2: 1, stop: 0 #bbf, stop: 1 #55f);"
    " border: 1px solid #777; height: 10px; border-radius: 4px; }"
    "QSlider::add-page:horizontal {"
    " background: #fff; border: 1px solid #777; height: 10px; border-radius: 4px; }"
    "QSlider::handle:horizontal {"
    " background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #eee, stop: 1 #ccc);"
    " border: 1px solid #777; width: 13px; margin-top: -2px; margin-bottom: -2px; border-radius: 4px; }"
    "QSlider::handle:horizontal:hover {"
    " background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #fff, stop: 1 #ddd);"
    " border: 1px solid #444; border-radius: 4px; }"
    "QSlider::sub-page:horizontal:disabled { background: #bbb; border-color: #999; }"
    "QSlider::add-page:horizontal:disabled { background: #eee; border-color: #999; }"
    "QSlider::handle:horizontal:disabled { background: #eee; border: 1px solid #aaa; border-radius: 4px; }";

}  // namespace

CfgSealStockSwitchDlg::CfgSealStockSwitchDlg(const std::vector<int>& states, QWidget* parent) : QDialog(parent)
{
    remove_help_button(*this);
    setWindowTitle(QStringLiteral("解锁印章"));
    // Set on the dialog, the sheet reaches every slider the dialog contains.
    setStyleSheet(QString::fromLatin1(switch_style));

    auto* layout = new QVBoxLayout(this);
    auto* heading = new QHBoxLayout;
    heading->addWidget(new QLabel(QStringLiteral("印章")));
    heading->addWidget(new QLabel(QStringLiteral("锁定/解锁")));
    layout->addLayout(heading);
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto* row = new QHBoxLayout;
        // Labels count from 1, so index 0 is shown as slot 1.
        row->addWidget(new QLabel(QStringLiteral("%1号印章:").arg(i + 1)));
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 1);
        // With the range 0 to 1, setValue clamps any other state: 2 shows as 1 and -1 as 0.
        slider->setValue(states[i]);
        row->addWidget(slider);
        sliders_.push_back(slider);
        layout->addLayout(row);
    }
    add_dialog_buttons(*this, *layout);
}

CfgSealStockSwitchDlg::~CfgSealStockSwitchDlg() = default;

std::vector<int> CfgSealStockSwitchDlg::values() const
{
    std::vector<int> result;
    // One entry per slider, so values has as many entries as `states` had.
    for (const QSlider* slider : sliders_) result.push_back(slider->value());
    return result;
}

}  // namespace kelo::gui
