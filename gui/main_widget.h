#pragma once
// The hub: the only way from the seal service to the operator. It owns
// the tray icon, the two main windows, the current prompt box, the
// live-video dialog and the action runner: the one road off the GUI thread
// for the windows' machine and back-end steps, their long jobs (calibration
// and accuracy test, camera settings) included.
//
// Threads: every slot and every widget runs on the GUI (main) thread. The
// request operations may be called on any thread: each emits one signal,
// connected with the automatic type to its on_ slot, so a request made on
// another thread is queued to the GUI thread (requests of one thread arrive
// in the order made) and one made on the GUI thread runs at once. The
// blocking requests wait for the operator's answer. The action runner's
// thread is started by the constructor and joined by quitApp,
// end_background_jobs or the destructor (action_runner.h). The GUI thread
// and the action runner's thread are the operator's thread
// (on_operator_thread holds on both): neither waits for the service lock.
//
// Closing: when the application is about to quit (or the hub goes), the hub
// enters its closing mode: every request still waiting is answered without
// the operator, and later ones are answered at once, so no thread stays
// blocked on a GUI that no longer runs. requests_mutex_ guards closing_ and
// the two sets of requests that wait for an answer. A window holds one
// position request at a time: a second one meanwhile is answered at once
// (position_choice.h), so none is dropped unanswered.
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include "dev/camera_proxy.h"
#include "dev/video_interface_proxy.h"
#include "gui/action_runner.h"
#include "gui/preview_pictures.h"
#include "gui/tal_ctrl_window.h"
#include "gui/tal_srv_window.h"
#include "service/operator_interface.h"
#include "service/seal_process_context.h"

class QMessageBox;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class VideoViewDlg;

class MainWidget : public QWidget, public operator_interface {
    Q_OBJECT

public:
    explicit MainWidget(QWidget* parent = nullptr);
    ~MainWidget() override;

    // The operator requests (operator_interface), any thread; texts are GB2312.
    // An information box; returns its button (0x400, QMessageBox::Ok).
    int messagebox(const std::string& msg) override;
    // 1 when the operator clicked "是", else 0.
    int question_yesno(const std::string& msg) override;
    // A prompt without buttons that stays until hide_message.
    void show_message(const std::string& msg) override;
    void hide_message() override;
    // With flag 1 the sealing window's switch button offers the other seal.
    void set_seal_switch_text(const int& flag, const int& seal_kind) override;
    void close_video_view_dlg() override;
    // The window of a task of `mode`: 0 the sealing window, 1 the
    // maintenance window, other values none. It is shown, and it is the
    // current task's window from now on: the one that gets the task's
    // pictures, title and position requests.
    void main_window(int mode) override;
    void hide_main_window() override;
    void set_window_title(const std::string& title) override;
    // An encoded picture for the current task's window; an empty or
    // undecodable one shows the idle picture.
    void view_img(const std::vector<unsigned char>& img) override;
    // A stamp position request for the current task's window; the caller
    // then waits on ctx->result. Never on the GUI thread.
    void start_seal_process(seal_process_context* ctx) override;
    // The camera-settings dialog, modal; returns its exec result.
    int camera_param_dlg(camera_proxy* proxy) override;
    // Opens the live-video dialog; returns 0 once it exists.
    int video_view_dlg(video_interface_proxy proxy) override;

    // The maintenance window when visible, else the sealing window when
    // visible, else null.
    QWidget* visible_window();
    // An orderly way out: ends waiting requests, stops the action runner
    // (waiting for the step under way), quits the event loop.
    void quitApp();

    // Enters the closing mode (once): waiting requests are answered without
    // the operator and both windows' position requests are cancelled. GUI
    // thread. Entered by itself when the application is about to quit.
    void begin_closing();
    bool closing() const override;
    // The GUI thread, and the action runner's thread that does a window's
    // machine and back-end steps: a window's action is refused as busy
    // rather than wait for the service lock, on either.
    bool on_operator_thread() const override;

    // Enters the closing mode and stops the action runner, waiting for the
    // step under way. GUI thread; the destructor does it too.
    void end_background_jobs();

    // The seal service for the hub and both windows.
    void set_seal_service(std::shared_ptr<seal_service> service);
    // Where the windows run their machine and back-end steps and jobs.
    action_runner& actions() { return actions_; }

    TalSrvWindow& srv_window() { return srv_window_; }
    TalCtrlWindow& ctrl_window() { return ctrl_window_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    VideoViewDlg* video_dialog() const { return video_dlg_.get(); }

signals:
    void ui_messagebox(const char* msg, std::promise<int>* promise_result);
    void ui_question_yesno(const char* msg, std::promise<int>* promise_result);
    void ui_show_message(QString msg);
    void ui_hide_message();
    void ui_camera_param_dlg(kelo::camera_proxy* proxy, std::promise<int>* promise_result);
    void ui_video_view_dlg(kelo::video_interface_proxy* proxy, std::promise<int>* promise_result);
    void ui_close_video_view_dlg();
    void ui_main_window(int mode);
    void ui_hide_main_window();
    void ui_set_window_title(QString title);
    void ui_view_img(QPixmap img);
    void ui_start_seal_process(kelo::seal_process_context* ctx);

public slots:
    void on_activatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason);
    void on_exitAppAction();
    void on_showMainAction();
    void on_ui_messagebox(const char* msg, std::promise<int>* promise_result);
    void on_ui_question_yesno(const char* msg, std::promise<int>* promise_result);
    void on_ui_show_message(QString msg);
    void on_ui_hide_message();
    void on_ui_camera_param_dlg(kelo::camera_proxy* proxy, std::promise<int>* promise_result);
    void on_ui_video_view_dlg(kelo::video_interface_proxy* proxy, std::promise<int>* promise_result);
    void on_ui_close_video_view_dlg();
    void on_ui_main_window(int mode);
    void on_ui_hide_main_window();
    void on_ui_set_window_title(QString title);
    void on_ui_view_img(QPixmap img);
    void on_ui_start_seal_process(kelo::seal_process_context* ctx);

private:
    // Registers the promise as waiting and runs `emit_request`, then waits
    // for the answer; closing_answer at once in the closing mode.
    template <class Emit>
    int blocking_request(Emit emit_request);
    // The one rule for where a task's picture, title and position request
    // go: `give` runs on the current task's window (the sealing window for a
    // sealing task, the maintenance window for a maintenance task, as the
    // last main_window named it) when that window is shown; false when it
    // did not run. Which other window is shown does not matter.
    template <class Give>
    bool to_task_window(Give give);
    // Whether the request still waits (not yet answered by the closing mode).
    bool waiting(std::promise<int>* promise);
    // Answers a waiting request once; nothing when it was answered already.
    void answer(std::promise<int>* promise, int value);

    std::shared_ptr<QMessageBox> prompt_box_;
    std::shared_ptr<VideoViewDlg> video_dlg_;
    QSystemTrayIcon* tray_icon_ = nullptr;
    TalSrvWindow srv_window_;
    TalCtrlWindow ctrl_window_;
    int task_mode_ = -1;  // the current task's kind, from main_window; GUI thread
    preview_pictures pictures_;  // the photographs view_img decodes, any thread
    std::shared_ptr<seal_service> seal_service_;
    action_runner actions_;

    mutable std::mutex requests_mutex_;
    bool closing_ = false;
    std::set<std::promise<int>*> waiting_answers_;
    std::set<seal_process_context*> waiting_positions_;  // emitted, not yet handed to a window
};

}  // namespace kelo::gui

// Every type that crosses threads in a queued signal of the hub; a type that
// is not registered makes Qt drop the request with a warning only.
Q_DECLARE_METATYPE(const char*)
Q_DECLARE_METATYPE(std::promise<int>*)
Q_DECLARE_METATYPE(kelo::camera_proxy*)
Q_DECLARE_METATYPE(kelo::video_interface_proxy*)
Q_DECLARE_METATYPE(kelo::seal_process_context*)
