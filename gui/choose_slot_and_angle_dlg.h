#pragma once
// The slot and the angle of a calibration or an accuracy test. GUI thread
// only.
#include <cstddef>
#include <utility>
#include <vector>

#include <QDialog>

class QComboBox;

namespace kelo::gui {

class ChooseSlotAndAngleDlg : public QDialog {
    Q_OBJECT

public:
    ChooseSlotAndAngleDlg(std::size_t slot_count, QWidget* parent = nullptr);
    ~ChooseSlotAndAngleDlg() override;

    // {angle in degrees, slot from 1}.
    std::pair<int, int> values() const;
    QComboBox* slot_box() const { return combo_boxes_[0]; }
    QComboBox* angle_box() const { return combo_boxes_[1]; }

private:
    std::vector<QComboBox*> combo_boxes_;
};

}  // namespace kelo::gui
