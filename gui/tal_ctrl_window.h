#pragma once
// The sealing window: the document preview on which the clerk places each
// stamp, the ways out of a position request (take again, pause, interrupt,
// switch between the main and the attached seal), the angle of the marker,
// the task's usage and the pressure dialog. The hub shows it for sealing
// tasks, hands it pictures and position requests and changes the switch
// button's text. GUI thread only; the pressure save and the camera settings
// run on the hub's action thread (action_runner.h).
#include <memory>

#include <QMainWindow>
#include <QPixmap>
#include <QPointF>
#include <QString>

#include "gui/position_choice.h"
#include "service/seal_process_context.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class MainWidget;
class SealPreScene;
class SealPreView;

class TalCtrlWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TalCtrlWindow(MainWidget* hub);
    ~TalCtrlWindow() override;

    void set_seal_service(std::shared_ptr<seal_service> service) { seal_service_ = std::move(service); }

    // Holds the request and asks "请您选择盖章位置。".
    void begin_position_choice(seal_process_context* ctx);
    // A null pixmap shows the idle picture; the angle goes back to "0".
    void show_image(QPixmap img);
    // With flag 1 the button offers the other seal: "切换主印章" while the
    // attached seal (2) is current, else "切换附属印章".
    void update_switch_button(const int& flag, const int& seal_kind);
    // Answers a waiting request "pause and leave" (service state 0 first) and
    // hides the window; nothing without one.
    void cancel_position_choice();

    SealPreScene* scene() const { return scene_; }
    SealPreView* view() const { return view_; }
    QPushButton* switch_button() const { return switch_button_; }
    QComboBox* angle_box() const { return angle_box_; }
    QLineEdit* coordinates_field() const { return coordinates_; }
    QLabel* usage_label() const { return usage_label_; }
    QToolBar* zoom_toolbar() const { return zoom_toolbar_; }
    QToolBar* action_toolbar() const { return action_toolbar_; }
    seal_process_context* pending_request() const { return choice_.pending(); }

public slots:
    void on_view_statusbar_toggled(bool checked);
    void on_view_toolbar_toggled(bool checked);
    void on_about();
    // Not reachable from a menu: the camera settings as a window action.
    void on_settingscfg();
    void on_set_seal_press_times();
    // Right click on the picture: "盖章", "盖骑缝章" or "取消".
    void on_scene_notify_commit();
    // "暂停用印": pause and leave.
    void on_seal_process_exit();
    // "强制中断用印": forced interruption.
    void on_seal_process_broken();
    // "重新拍照": take the picture again.
    void on_seal_process_recapture();

protected:
    // Never closes: with a request waiting it asks as the pause does.
    void closeEvent(QCloseEvent* event) override;

private:
    void create_menus();
    void on_switch_seal_clicked();
    void on_angle_changed(const QString& text);
    void on_scene_pos(QPointF pos);
    void update_seal_task_content(QLabel* label);
    // The confirmed ways out: asks `question`, then hides the window and
    // answers `value`.
    void leave_with(const QString& question, int value);

    QToolBar* zoom_toolbar_ = nullptr;
    QToolBar* action_toolbar_ = nullptr;
    QComboBox* angle_box_ = nullptr;
    QPushButton* switch_button_ = nullptr;
    MainWidget* hub_;
    SealPreScene* scene_;
    SealPreView* view_;
    std::shared_ptr<seal_service> seal_service_;
    position_choice choice_;  // the pending request
    QLineEdit* coordinates_ = nullptr;
    QLabel* usage_label_ = nullptr;
};

}  // namespace kelo::gui
