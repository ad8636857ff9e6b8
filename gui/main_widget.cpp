/*
 * Carries the seal service's operator requests to the GUI thread and answers them there. Each
 * request operation emits a signal whose slot runs on the GUI thread. The blocking ones register a
 * std::promise in waiting_answers_ and sleep on its future until the slot or the closing mode sets
 * it. Stamp position requests take a similar path through waiting_positions_ and are handed to the
 * current task's window, the one named by the last main_window mode. begin_closing empties both
 * sets under requests_mutex_ and answers every entry, so no blocked caller is left waiting.
 */
#include "gui/main_widget.h"

#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "gui/camera_dialog.h"
#include "gui/modal_run.h"
#include "gui/text_conversion.h"
#include "gui/video_view_dlg.h"
#include "service/seal_service.h"

namespace kelo::gui {
namespace {

const QString box_title = QStringLiteral("Sigmora");

// Service texts are GB2312; Qt strings need the UTF-8 conversion first.
QString from_gb2312(const char* text)
{
    return QString::fromStdString(gb2312_to_utf8(text));
}

// Runs before any request is emitted, so that queued connections can carry these pointer types
// across threads.
void register_request_types()
{
    qRegisterMetaType<const char*>("const char*");
    qRegisterMetaType<std::promise<int>*>("std::promise<int>*");
    qRegisterMetaType<kelo::camera_proxy*>("kelo::camera_proxy*");
    qRegisterMetaType<kelo::video_interface_proxy*>("kelo::video_interface_proxy*");
    qRegisterMetaType<kelo::seal_process_context*>("kelo::seal_process_context*");
}

}  // namespace

// The action runner gets closing() as its predicate, so its work can see when the hub has entered
// the closing mode.
MainWidget::MainWidget(QWidget* parent)
    : QWidget(parent),
      srv_window_(this),
      ctrl_window_(this),
      actions_([this] { return closing(); })
{
    register_request_types();

    // Default connection type: queued when emitted from another thread, a direct call when emitted
    // on the GUI thread.
    connect(this, &MainWidget::ui_messagebox, this, &MainWidget::on_ui_messagebox);
    connect(this, &MainWidget::ui_question_yesno, this, &MainWidget::on_ui_question_yesno);
    connect(this, &MainWidget::ui_show_message, this, &MainWidget::on_ui_show_message);
    connect(this, &MainWidget::ui_hide_message, this, &MainWidget::on_ui_hide_message);
    connect(this, &MainWidget::ui_camera_param_dlg, this, &MainWidget::on_ui_camera_param_dlg);
    connect(this, &MainWidget::ui_video_view_dlg, this, &MainWidget::on_ui_video_view_dlg);
    connect(this, &MainWidget::ui_close_video_view_dlg, this, &MainWidget::on_ui_close_video_view_dlg);
    connect(this, &MainWidget::ui_main_window, this, &MainWidget::on_ui_main_window);
    connect(this, &MainWidget::ui_hide_main_window, this, &MainWidget::on_ui_hide_main_window);
    connect(this, &MainWidget::ui_set_window_title, this, &MainWidget::on_ui_set_window_title);
    connect(this, &MainWidget::ui_view_img, this, &MainWidget::on_ui_view_img);
    connect(this, &MainWidget::ui_start_seal_process, this, &MainWidget::on_ui_start_seal_process);

    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setToolTip(QStringLiteral("Kelo印控仪系统后台服务"));
    tray_icon_->setIcon(QIcon(QStringLiteral(":/res/seal.ico")));
    auto* exit_action = new QAction(QStringLiteral("退出"), this);
    connect(exit_action, &QAction::triggered, this, &MainWidget::on_exitAppAction);
    auto* menu = new QMenu(this);
    menu->addAction(exit_action);
    tray_icon_->setContextMenu(menu);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, &MainWidget::on_activatedSysTrayIcon);
    tray_icon_->setVisible(true);

    // After the event loop has ended nobody answers a request any more.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MainWidget::begin_closing);
}

MainWidget::~MainWidget()
{
    // Done first, so that no request or runner step is still pending while the members are torn
    // down.
    end_background_jobs();
    // No event loop runs any more to do the dialog's deferred deletion.
    QPointer<VideoViewDlg> dialog = video_dlg_.get();
    video_dlg_.reset();
    if (dialog) QCoreApplication::sendPostedEvents(dialog, QEvent::DeferredDelete);
}

void MainWidget::end_background_jobs()
{
    // A step or a job on the runner may wait for an answer that only the
    // GUI thread could give: answer it before joining.
    begin_closing();
    actions_.stop();
}

// ---- requests ----------------------------------------------------------

template <class Emit>
int MainWidget::blocking_request(Emit emit_request)
{
    // The promise lives in this frame; its address is the key in waiting_answers_, and the future
    // below wakes this caller.
    std::promise<int> promise;
    std::future<int> answer_future = promise.get_future();
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        // The check and the insert share the lock that begin_closing holds while it swaps the set
        // out, so a request either lands in the set or gets closing_answer, never neither.
        if (closing_) return closing_answer;
        waiting_answers_.insert(&promise);
    }
    // Emitted without the lock: on the GUI thread the slot runs directly and itself locks
    // requests_mutex_ through waiting and answer.
    emit_request(&promise);
    return answer_future.get();
}

int MainWidget::messagebox(const std::string& msg)
{
    // Only a pointer into msg crosses; the slot reads it after checking that the request still
    // waits, and a waiting caller has not yet returned from this call.
    return blocking_request([&](std::promise<int>* p) { emit ui_messagebox(msg.c_str(), p); });
}

int MainWidget::question_yesno(const std::string& msg)
{
    return blocking_request([&](std::promise<int>* p) { emit ui_question_yesno(msg.c_str(), p); });
}

int MainWidget::camera_param_dlg(camera_proxy* proxy)
{
    return blocking_request([&](std::promise<int>* p) { emit ui_camera_param_dlg(proxy, p); });
}

int MainWidget::video_view_dlg(video_interface_proxy proxy)
{
    // &proxy points into this call's frame; the slot constructs the dialog from it before
    // answering, so the caller is still blocked while it is read.
    return blocking_request([&](std::promise<int>* p) { emit ui_video_view_dlg(&proxy, p); });
}

void MainWidget::show_message(const std::string& msg)
{
    // Converted on the calling thread; the signal carries its own QString, and the caller does not
    // wait.
    emit ui_show_message(from_gb2312(msg.c_str()));
}

void MainWidget::hide_message()
{
    emit ui_hide_message();
}

void MainWidget::set_seal_switch_text(const int& flag, const int& seal_kind)
{
    // Copies of both values cross to the GUI thread; the caller does not wait.
    const int f = flag;
    const int kind = seal_kind;
    // AutoConnection queues the lambda when called from another thread and runs it at once on the
    // GUI thread.
    QMetaObject::invokeMethod(
        this, [this, f, kind] { ctrl_window_.update_switch_button(f, kind); }, Qt::AutoConnection);
}

void MainWidget::close_video_view_dlg()
{
    emit ui_close_video_view_dlg();
}

void MainWidget::main_window(int mode)
{
    emit ui_main_window(mode);
}

void MainWidget::hide_main_window()
{
    emit ui_hide_main_window();
}

void MainWidget::set_window_title(const std::string& title)
{
    emit ui_set_window_title(from_gb2312(title.c_str()));
}

void MainWidget::view_img(const std::vector<unsigned char>& img)
{
    emit ui_view_img(pictures_.decode(img));
}

void MainWidget::start_seal_process(seal_process_context* ctx)
{
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        if (closing_) {
            // The closing mode answers at once with pause, so the caller waiting on ctx->result is
            // not left blocked.
            ctx->result.set_value(position_answer::pause);
            return;
        }
        // Recorded before the emit, under the same lock as the closing check, so that
        // begin_closing can answer it if it never reaches a window.
        waiting_positions_.insert(ctx);
    }
    emit ui_start_seal_process(ctx);
}

// ---- the current task's window ----------------------------------------

template <class Give>
bool MainWidget::to_task_window(Give give)
{
    if (task_mode_ == task_mode::sealing && ctrl_window_.isVisible()) {
        give(ctrl_window_);
        return true;
    }
    if (task_mode_ == task_mode::maintenance && srv_window_.isVisible()) {
        give(srv_window_);
        return true;
    }
    return false;
}

// ---- closing mode ------------------------------------------------------

bool MainWidget::waiting(std::promise<int>* promise)
{
    std::lock_guard<std::mutex> lock(requests_mutex_);
    // The pointer is only compared, never dereferenced, so it may name the promise of a caller
    // that has already returned.
    return waiting_answers_.count(promise) != 0;
}

void MainWidget::answer(std::promise<int>* promise, int value)
{
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        // The erase decides who sets the value: begin_closing takes the set by swap, so each
        // promise is set once; a second set_value would throw std::future_error.
        if (waiting_answers_.erase(promise) == 0) return;
    }
    promise->set_value(value);
}

void MainWidget::begin_closing()
{
    std::set<std::promise<int>*> answers;
    std::set<seal_process_context*> positions;
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        // A second call does nothing, so the several paths that enter the closing mode may
        // overlap.
        if (closing_) return;
        closing_ = true;
        answers.swap(waiting_answers_);
        positions.swap(waiting_positions_);
    }
    // Set outside the lock: each woken caller may at once make a new request, which then takes the
    // lock and gets closing_answer.
    for (std::promise<int>* promise : answers) promise->set_value(closing_answer);
    for (seal_process_context* ctx : positions) ctx->result.set_value(position_answer::pause);
    // Position requests already handed to a window left waiting_positions_ in
    // on_ui_start_seal_process; the windows cancel those.
    ctrl_window_.cancel_position_choice();
    srv_window_.cancel_position_choice();
    // Ends the prompt's run_modal loop, which is still on the stack.
    if (prompt_box_) prompt_box_->accept();
}

bool MainWidget::closing() const
{
    std::lock_guard<std::mutex> lock(requests_mutex_);
    return closing_;
}

bool MainWidget::on_operator_thread() const
{
    return QThread::currentThread() == thread() || actions_.on_worker();
}

// ---- other operations --------------------------------------------------

QWidget* MainWidget::visible_window()
{
    if (srv_window_.isVisible()) return &srv_window_;
    if (ctrl_window_.isVisible()) return &ctrl_window_;
    return nullptr;
}

void MainWidget::quitApp()
{
    // Waiting callers are answered first: a runner step blocked on a request could otherwise keep
    // the join in actions_.stop() waiting forever.
    begin_closing();
    actions_.stop();
    QCoreApplication::quit();
}

void MainWidget::set_seal_service(std::shared_ptr<seal_service> service)
{
    // Both windows get the service before the hub keeps its own reference.
    srv_window_.set_seal_service(service);
    ctrl_window_.set_seal_service(service);
    seal_service_ = std::move(service);
}

// ---- slots -------------------------------------------------------------

void MainWidget::on_activatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    // A single click shows a one-second balloon; a double click goes to on_showMainAction, whose
    // body is empty.
    if (reason == QSystemTrayIcon::Trigger)
        tray_icon_->showMessage(QStringLiteral("Message Title"), QStringLiteral("欢迎使用此程序"),
                                QSystemTrayIcon::Information, 1000);
    else if (reason == QSystemTrayIcon::DoubleClick)
        on_showMainAction();
}

void MainWidget::on_exitAppAction()
{
    // Only quits the event loop; the aboutToQuit connection then enters the closing mode.
    QCoreApplication::quit();
}

void MainWidget::on_showMainAction() {}

void MainWidget::on_ui_messagebox(const char* msg, std::promise<int>* promise_result)
{
    // A request answered by the closing mode is gone with its caller.
    if (!waiting(promise_result)) return;
    QMessageBox box(QMessageBox::Information, box_title, from_gb2312(msg), QMessageBox::Ok,
                    visible_window());
    // run_modal returns false when the loop ended without the box finishing, as when the
    // application quits; entering the closing mode also answers this request with closing_answer.
    if (!run_modal(box)) {
        begin_closing();
        return;
    }
    // The enum value of the clicked button, e.g. Ok gives 0x400.
    answer(promise_result, box.standardButton(box.clickedButton()));
}

void MainWidget::on_ui_question_yesno(const char* msg, std::promise<int>* promise_result)
{
    if (!waiting(promise_result)) return;
    QMessageBox box(QMessageBox::Question, box_title, from_gb2312(msg), QMessageBox::NoButton, nullptr);
    // ActionRole buttons still close the box when clicked; which one it was is told by comparing
    // against yes.
    QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("否"), QMessageBox::ActionRole);
    if (!run_modal(box)) {
        begin_closing();
        return;
    }
    // Any other ending, the "否" button included, gives 0.
    answer(promise_result, box.clickedButton() == yes ? 1 : 0);
}

void MainWidget::on_ui_show_message(QString msg)
{
    if (closing()) return;
    // A prompt still open further down the stack is closed; its own slot
    // keeps it alive until its event loop has returned.
    if (prompt_box_) prompt_box_->accept();
    // Shared ownership: when a later prompt replaces prompt_box_, this frame's copy keeps the box
    // alive until its run_modal has returned.
    auto box = std::make_shared<QMessageBox>(QMessageBox::Information, box_title, msg,
                                             QMessageBox::NoButton, this);
    prompt_box_ = box;
    // With no close button, title or system menu and no standard buttons, the operator cannot
    // close the prompt; only hide_message, a newer prompt or the closing mode accept it.
    const Qt::WindowFlags cleared = Qt::WindowCloseButtonHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint;
    box->setWindowFlags((box->windowFlags() & ~cleared) | Qt::SubWindow);
    box->setStandardButtons(QMessageBox::NoButton);
    if (!run_modal(*box)) begin_closing();
}

void MainWidget::on_ui_hide_message()
{
    if (prompt_box_) prompt_box_->accept();
}

void MainWidget::on_ui_camera_param_dlg(kelo::camera_proxy* proxy, std::promise<int>* promise_result)
{
    if (!waiting(promise_result)) return;
    CameraDialog dialog(*proxy, visible_window());
    if (!run_modal(dialog)) {
        begin_closing();
        return;
    }
    // run_modal has reset the result to 0, so this is 0 unless the dialog set another code while
    // finishing.
    answer(promise_result, dialog.result());
}

void MainWidget::on_ui_video_view_dlg(kelo::video_interface_proxy* proxy, std::promise<int>* promise_result)
{
    if (!waiting(promise_result)) return;
    // The dialog may be inside one of its own slots (its error box runs an
    // event loop): it is hidden at once and deleted once that has returned.
    video_dlg_ = std::shared_ptr<VideoViewDlg>(new VideoViewDlg(*proxy, nullptr),
                                               [](VideoViewDlg* dialog) { dialog->dispose(); });
    // Answered before show(): the caller's proxy is only read while the dialog is constructed,
    // which happens above.
    answer(promise_result, 0);
    video_dlg_->show();
}

void MainWidget::on_ui_close_video_view_dlg()
{
    // The deleter runs dispose on the dialog; nothing happens when no dialog exists.
    video_dlg_.reset();
}

void MainWidget::on_ui_main_window(int mode)
{
    // Recorded before the closing check, so routing follows the last named mode even when no
    // window is shown; a mode other than 0 or 1 leaves no task window.
    task_mode_ = mode;
    if (closing()) return;
    if (mode == 1)
        srv_window_.show();
    else if (mode == 0)
        ctrl_window_.show();
}

void MainWidget::on_ui_hide_main_window()
{
    if (srv_window_.isVisible()) srv_window_.hide();
    if (ctrl_window_.isVisible()) ctrl_window_.hide();
}

void MainWidget::on_ui_set_window_title(QString title)
{
    // Both windows are taken as QMainWindow here; the other callers use a generic lambda to reach
    // members of their own window type.
    to_task_window([&](QMainWindow& window) { window.setWindowTitle(title); });
}

void MainWidget::on_ui_view_img(QPixmap img)
{
    to_task_window([&](auto& window) { window.show_image(img); });
}

void MainWidget::on_ui_start_seal_process(kelo::seal_process_context* ctx)
{
    {
        std::lock_guard<std::mutex> lock(requests_mutex_);
        // Claims the context: if begin_closing already took it, it has answered pause and this
        // slot does nothing.
        if (waiting_positions_.erase(ctx) == 0) return;
    }
    // With the task window hidden or no task mode set, the caller is told to recapture instead of
    // waiting.
    if (!to_task_window([&](auto& window) { window.begin_position_choice(ctx); }))
        ctx->result.set_value(position_answer::recapture);
}

}  // namespace kelo::gui
