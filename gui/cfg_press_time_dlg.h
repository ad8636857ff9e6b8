#pragma once
// The stamping pressure of each seal slot, 0 to 5000. GUI thread only.
#include <vector>

#include <QDialog>

class QSpinBox;

namespace kelo::gui {

class CfgPressTimeDlg : public QDialog {
    Q_OBJECT

public:
    CfgPressTimeDlg(const std::vector<int>& pressures, QWidget* parent = nullptr);
    ~CfgPressTimeDlg() override;

    // The boxes' values in slot order.
    std::vector<int> values() const;

private:
    std::vector<QSpinBox*> spin_boxes_;
};

}  // namespace kelo::gui
