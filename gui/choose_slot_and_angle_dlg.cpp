/*
 * Builds the slot-and-angle chooser: a slot list numbered from 1 and a fixed list of four right
 * angles side by side, above the shared 确定/取消 row. values() reads both lists back as {angle,
 * slot}.
 */
#include "gui/choose_slot_and_angle_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/dialog_frame.h"

namespace kelo::gui {

ChooseSlotAndAngleDlg::ChooseSlotAndAngleDlg(std::size_t slot_count, QWidget* parent) : QDialog(parent)
{
    remove_help_button(*this);
    setWindowTitle(QStringLiteral("选择印章和角度"));
    auto* slot_list = new QComboBox;
    // Item i-1 shows slot i. With slot_count 0 the list stays empty.
    for (std::size_t i = 1; i <= slot_count; ++i) slot_list->addItem(QStringLiteral("%1号印章").arg(i));
    auto* angle_list = new QComboBox;
    angle_list->addItems({QStringLiteral("0"), QStringLiteral("90"), QStringLiteral("180"), QStringLiteral("270")});
    // Index 0 is the slot list and 1 the angle list; slot_box, angle_box and values() rely on this
    // order.
    combo_boxes_ = {slot_list, angle_list};

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("选择印章:")));
    row->addWidget(slot_list);
    row->addWidget(new QLabel(QStringLiteral("选择角度:")));
    row->addWidget(angle_list);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    add_dialog_buttons(*this, *layout);
}

ChooseSlotAndAngleDlg::~ChooseSlotAndAngleDlg() = default;

std::pair<int, int> ChooseSlotAndAngleDlg::values() const
{
    // The angle is parsed from the item's text, e.g. "270" gives 270; the slot is the index plus
    // 1, e.g. index 2 gives slot 3, and an empty list (index -1) gives 0.
    return {combo_boxes_[1]->currentText().toInt(), combo_boxes_[0]->currentIndex() + 1};
}

}  // namespace kelo::gui
