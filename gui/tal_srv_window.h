#pragma once
// The maintenance window: the supervisor's actions on the machine (paper
// door, safety door after a login, returning and unlocking seals, seal
// parameters, the exception record, ending the maintenance), the position
// calibration and the accuracy test, whose stamps it shows in the document
// preview and whose marks it collects. The hub shows it for maintenance
// tasks and hands it pictures and position requests. GUI thread only; the
// calibration jobs and every other action's machine and back-end steps run
// on the hub's action thread (action_runner.h), the window busy meanwhile:
// no way out of the maintenance while a job runs.
#include <memory>

#include <QMainWindow>
#include <QPixmap>

#include "gui/position_choice.h"
#include "service/seal_process_context.h"

class QMenu;
class QToolBar;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class MainWidget;
class SealPreScene;
class action_runner;
class SealPreView;

class TalSrvWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TalSrvWindow(MainWidget* hub);
    ~TalSrvWindow() override;

    void set_seal_service(std::shared_ptr<seal_service> service) { seal_service_ = std::move(service); }

    // Holds the request and asks for its positions ("请您选定已盖章的3个位置。"
    // for three, else "请您选择盖章位置。").
    void begin_position_choice(seal_process_context* ctx);
    // A null pixmap shows the idle picture.
    void show_image(QPixmap img);
    // Answers a waiting request "pause and leave" (service state 0 first) and
    // hides the window; nothing without one.
    void cancel_position_choice();

    SealPreScene* scene() const { return scene_; }
    SealPreView* view() const { return view_; }
    QToolBar* zoom_toolbar() const { return zoom_toolbar_; }
    QToolBar* action_toolbar() const { return action_toolbar_; }
    QMenu* maintenance_menu() const { return maintenance_menu_; }
    seal_process_context* pending_request() const { return choice_.pending(); }

public slots:
    void on_view_statusbar_toggled(bool checked);
    void on_view_toolbar_toggled(bool checked);
    void on_about();
    // Right click on the picture: confirm the placed positions.
    void on_scene_notify_commit();
    // "开进纸门"; with a request waiting: take the picture again.
    void on_seal_open_paper_door();
    // "退出系统".
    void on_seal_maintain_exit();
    void on_seal_unlock_seals();
    void on_clean_seal_exception();
    void on_seal_give_back_seal();
    // "开/关安全门", after the supervisor's login.
    void on_seal_open_exit_door();
    void on_seal_seals_info();
    void on_seal_coord_adjust();
    void on_seal_coord_test();
    void on_seal_end_maintain();

protected:
    // Never closes: with a request waiting it warns, else it asks as
    // "退出系统" does.
    void closeEvent(QCloseEvent* event) override;

private:
    void create_menus();
    // True (after the busy warning) while a position request waits or an
    // action or a job runs.
    bool busy();
    // Leaves the maintenance task and hides the window; the busy warning
    // instead while a job runs.
    void leave(seal_service& service);
    // The hub's action runner; null without a hub.
    action_runner* runner() const;
    // Slot and angle from their dialog, then the job on the hub's action
    // thread.
    void post_position_job(bool calibrate);

    QToolBar* zoom_toolbar_ = nullptr;
    QToolBar* action_toolbar_ = nullptr;
    MainWidget* hub_;
    SealPreScene* scene_;
    SealPreView* view_;
    std::shared_ptr<seal_service> seal_service_;
    position_choice choice_;  // the pending request
    QMenu* maintenance_menu_ = nullptr;
};

}  // namespace kelo::gui
