#pragma once
// The seal parameters of the seals the back end lists, one row per seal:
// the operator may enable a seal, set its ink flag and its pressure; the
// other columns are shown read-only. GUI thread only.
#include <vector>

#include <QDialog>

#include "service/seal_info.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace kelo::gui {

class CfgSealsInfoDlg : public QDialog {
    Q_OBJECT

public:
    CfgSealsInfoDlg(const std::vector<seal_info>& seals, QWidget* parent = nullptr);
    ~CfgSealsInfoDlg() override;

    // One record per row. Width and height each get the margin
    // [KeloSeal] "sealShap" of "vqx.ini" (default 6) added, read anew for
    // every row; the dialog itself never shows the margin.
    std::vector<seal_info> values() const;

    const std::vector<QCheckBox*>& allow_boxes() const { return allow_boxes_; }
    const std::vector<QLineEdit*>& name_edits() const { return name_edits_; }
    const std::vector<QComboBox*>& shape_boxes() const { return shape_boxes_; }
    const std::vector<QSpinBox*>& width_boxes() const { return width_boxes_; }
    const std::vector<QSpinBox*>& height_boxes() const { return height_boxes_; }
    const std::vector<QCheckBox*>& ink_boxes() const { return ink_boxes_; }
    const std::vector<QSpinBox*>& pressure_boxes() const { return pressure_boxes_; }
    const std::vector<QLineEdit*>& tag_edits() const { return tag_edits_; }

private:
    std::vector<QCheckBox*> allow_boxes_;
    std::vector<int> slot_numbers_;
    std::vector<QLineEdit*> name_edits_;
    std::vector<QLineEdit*> category_edits_;
    std::vector<QComboBox*> shape_boxes_;
    std::vector<QSpinBox*> width_boxes_;
    std::vector<QSpinBox*> height_boxes_;
    std::vector<QCheckBox*> ink_boxes_;
    std::vector<QSpinBox*> pressure_boxes_;
    std::vector<QLineEdit*> tag_edits_;
};

}  // namespace kelo::gui
