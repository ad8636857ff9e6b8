/*
 * Shows one spin box per seal slot with its current stamping pressure and returns the boxes'
 * values in the same order.
 */
#include "gui/cfg_press_time_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/dialog_frame.h"

namespace kelo::gui {

CfgPressTimeDlg::CfgPressTimeDlg(const std::vector<int>& pressures, QWidget* parent) : QDialog(parent)
{
    remove_help_button(*this);
    setWindowTitle(QStringLiteral("设置印章压力值"));
    auto* layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < pressures.size(); ++i) {
        auto* row = new QHBoxLayout;
        // Labels count from 1, so index 0 is shown as slot 1.
        row->addWidget(new QLabel(QStringLiteral("%1号印章:").arg(i + 1)));
        auto* box = new QSpinBox;
        box->setRange(0, 5000);
        // setValue clamps to 0 to 5000, so a stored 6000 shows, and comes back from values, as
        // 5000.
        box->setValue(pressures[i]);
        row->addWidget(box);
        spin_boxes_.push_back(box);
        layout->addLayout(row);
    }
    add_dialog_buttons(*this, *layout);
}

CfgPressTimeDlg::~CfgPressTimeDlg() = default;

std::vector<int> CfgPressTimeDlg::values() const
{
    std::vector<int> result;
    for (const QSpinBox* box : spin_boxes_) result.push_back(box->value());
    return result;
}

}  // namespace kelo::gui
