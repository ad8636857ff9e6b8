#pragma once
// The lock switch of each seal slot: 1 locked, 0 unlocked. GUI thread only.
#include <vector>

#include <QDialog>

class QSlider;

namespace kelo::gui {

class CfgSealStockSwitchDlg : public QDialog {
    Q_OBJECT

public:
    CfgSealStockSwitchDlg(const std::vector<int>& states, QWidget* parent = nullptr);
    ~CfgSealStockSwitchDlg() override;

    // The switches (0 or 1) in slot order.
    std::vector<int> values() const;
    const std::vector<QSlider*>& sliders() const { return sliders_; }

private:
    std::vector<QSlider*> sliders_;
};

}  // namespace kelo::gui
