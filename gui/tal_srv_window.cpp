/*
 * Drives the maintenance window: each menu or toolbar action either answers a waiting position
 * request or hands machine and back-end work to the hub's action runner, mostly through run_step,
 * which shows a failure with the action's prefix. Actions that need input first read on the
 * runner, then open their dialog with the result and post a second step. Most actions call busy()
 * first, so nothing new starts while a request waits in choice_ or the runner is working. Position
 * requests arrive through begin_position_choice and are answered from the scene's right click.
 */
#include "gui/tal_srv_window.h"

#include <cstdint>
#include <vector>

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "gui/action_runner.h"
#include "gui/c_user_author_dlg.h"
#include "gui/cfg_seal_stock_switch_dlg.h"
#include "gui/cfg_seals_info_dlg.h"
#include "gui/choose_slot_and_angle_dlg.h"
#include "gui/main_widget.h"
#include "gui/modal_run.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "gui/window_actions.h"
#include "service/seal_service.h"

namespace kelo::gui {

namespace {

// The lock dialog's switches that reach the machine.
constexpr int lock_switches = 6;

// A dialog counts as accepted only when run_modal ran it and it ended with Accepted; a false
// run_modal is treated like a cancel.
bool accepted(QDialog& dialog)
{
    return run_modal(dialog) && dialog.result() == QDialog::Accepted;
}

}  // namespace

TalSrvWindow::TalSrvWindow(MainWidget* hub)
    : QMainWindow(nullptr),
      hub_(hub),
      scene_(new SealPreScene(this)),
      view_(new SealPreView(this)),
      choice_(scene_, view_)
{
    view_->setScene(scene_);
    setCentralWidget(view_);
    setWindowState(Qt::WindowMaximized);
    // A right click reaches on_scene_notify_commit, which ignores it when no request is pending.
    connect(scene_, &SealPreScene::notify_commit, this, &TalSrvWindow::on_scene_notify_commit);
    create_menus();
    create_status_bar(*this);
}

TalSrvWindow::~TalSrvWindow() = default;

void TalSrvWindow::create_menus()
{
    // Both toolbars must exist before the menus are built: add_picture_menu fills zoom_toolbar_,
    // and the last lines fill action_toolbar_.
    zoom_toolbar_ = addToolBar(QStringLiteral("zoom"));
    action_toolbar_ = addToolBar(QStringLiteral("action"));
    using slot_fn = void (TalSrvWindow::*)();
    // Each entry becomes an action owned by the window, whose triggered signal calls the given
    // member slot; the action is returned so some can also go on the toolbar.
    auto add = [this](QMenu* menu, const char* text, const char* icon, slot_fn slot) {
        QAction* action = make_action(this, QString::fromUtf8(text), QString::fromUtf8(icon));
        connect(action, &QAction::triggered, this, slot);
        menu->addAction(action);
        return action;
    };

    maintenance_menu_ = menuBar()->addMenu(QStringLiteral("维护(&S)"));
    QMenu* parameters = maintenance_menu_->addMenu(QStringLiteral("参数设置"));
    add(parameters, "盖章位置校准", "", &TalSrvWindow::on_seal_coord_adjust);
    add(parameters, "盖章准确度测试", "", &TalSrvWindow::on_seal_coord_test);
    QAction* exit = add(maintenance_menu_, "退出系统", "exit.ico", &TalSrvWindow::on_seal_maintain_exit);

    QMenu* operation = menuBar()->addMenu(QStringLiteral("操作"));
    add(operation, "设置印章信息", "", &TalSrvWindow::on_seal_seals_info);
    QAction* paper_door = add(operation, "开进纸门", "open.ico", &TalSrvWindow::on_seal_open_paper_door);
    add(operation, "开/关安全门", "", &TalSrvWindow::on_seal_open_exit_door);
    add(operation, "印章归库", "", &TalSrvWindow::on_seal_give_back_seal);
    add(operation, "解锁印章", "", &TalSrvWindow::on_seal_unlock_seals);
    add(operation, "清除异常信息", "", &TalSrvWindow::on_clean_seal_exception);
    add(operation, "结束维护", "", &TalSrvWindow::on_seal_end_maintain);

    add_picture_menu(*this, *view_, *zoom_toolbar_);

    add_view_menu(
        *this, [this](bool on) { on_view_toolbar_toggled(on); }, [this](bool on) { on_view_statusbar_toggled(on); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    QAction* about = add(help, "关于", "about.ico", &TalSrvWindow::on_about);

    // The menu's own actions: one action runs once from either place, and
    // is disabled in both while it runs.
    action_toolbar_->addAction(paper_door);
    action_toolbar_->addAction(exit);
    action_toolbar_->addAction(about);
}

// ---- operations of the hub ---------------------------------------------

void TalSrvWindow::begin_position_choice(seal_process_context* ctx)
{
    // Only a count of exactly three changes the prompt; every other count gets the ordinary one.
    choice_.begin(ctx, ctx->point_count == 3 ? QStringLiteral("请您选定已盖章的3个位置。")
                                             : QStringLiteral("请您选择盖章位置。"));
}

void TalSrvWindow::show_image(QPixmap img)
{
    choice_.show_image(img);
}

void TalSrvWindow::cancel_position_choice()
{
    // Without a pending request nothing happens, not even the hide.
    if (choice_.pending() != nullptr) pause_and_hide(*this, choice_, seal_service_.get());
}

void TalSrvWindow::on_scene_notify_commit()
{
    seal_process_context* ctx = choice_.pending();
    if (ctx == nullptr) return;
    // The markers are counted, not the positions: with three asked for,
    // the scene gives no positions until all three are placed.
    const int placed = static_cast<int>(scene_->placed_markers().size());
    // Example: with point_count 3 and two markers placed, the operator is told to click three
    // times and the request stays open; with none placed, the call falls through to
    // placed_positions, whose own prompt covers that case.
    if (placed > 0 && placed < ctx->point_count) {
        inform(this, QStringLiteral("请点击鼠标“左键”%1次，确定%1个位置!").arg(ctx->point_count));
        return;
    }
    std::vector<seal_position> positions = placed_positions(this, *scene_);
    // placed_positions has already reported an empty list; the request stays pending.
    if (positions.empty()) return;
    QMessageBox box(QMessageBox::Question, window_box_title, QStringLiteral("选定盖章位置"), QMessageBox::NoButton,
                    nullptr);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    // The program may have ended the request while the box was open.
    if (box.clickedButton() != ok || choice_.pending() != ctx) return;
    // The positions are stored on the context before the request is answered with stamp.
    ctx->positions = std::move(positions);
    choice_.answer(position_answer::stamp);
}

// ---- actions -----------------------------------------------------------

bool TalSrvWindow::busy()
{
    // A job asks for its marks while it runs: either way the window is busy.
    if (choice_.pending() == nullptr && (runner() == nullptr || !runner()->busy())) return false;
    warn_busy(this);
    return true;
}

action_runner* TalSrvWindow::runner() const
{
    return hub_ != nullptr ? &hub_->actions() : nullptr;
}

void TalSrvWindow::on_seal_open_paper_door()
{
    // While a request waits, this action answers it with recapture instead of opening the door; it
    // skips busy(), which would refuse it at exactly that moment.
    if (choice_.pending() != nullptr) {
        choice_.answer(position_answer::recapture);
        return;
    }
    // run_step does nothing without a runner or a service, so no separate check is needed here.
    run_step(runner(), *this, sender(), seal_service_, [](seal_service& s) { return s.machine().open_paper_door(); },
             QStringLiteral("打开进纸门错误："));
}

void TalSrvWindow::on_seal_open_exit_door()
{
    // The service is checked before the login so the dialog is not shown when nothing could follow
    // it.
    if (busy() || !seal_service_) return;
    CUserAuthorDlg login(this);
    if (!accepted(login)) return;
    run_step(
        runner(), *this, sender(), seal_service_,
        [login = login.credentials()](seal_service& s) -> std::error_code {
            // A refused login has shown its own message.
            if (s.backend().userauthor(login)) return {};
            return s.flows().switch_safety_door();
        },
        QStringLiteral("开/关安全门错误："));
}

void TalSrvWindow::on_seal_give_back_seal()
{
    if (busy()) return;
    run_step(runner(), *this, sender(), seal_service_, [](seal_service& s) { return s.machine().select_seal(0, 0); },
             QStringLiteral("印章归库错误："));
}

void TalSrvWindow::on_seal_unlock_seals()
{
    // runner() is checked here because runner()->run is called directly below rather than through
    // run_step.
    if (busy() || !seal_service_ || runner() == nullptr) return;
    std::shared_ptr<seal_service> service = seal_service_;
    // sender() is only meaningful during this slot call, so it is kept now for the later step.
    QObject* trigger = sender();
    // The read runs as a runner job and returns the error together with the mask, so the second
    // function can decide what to show.
    const auto read = [service] {
        std::uint16_t mask = 0;
        const std::error_code ec = service->machine().get_seal_lock_states(mask, 1);
        return std::make_pair(ec, mask);
    };
    runner()->run(*this, trigger, read, [this, service, trigger](std::pair<std::error_code, std::uint16_t> states_read) {
        auto [ec, mask] = states_read;
        if (ec) {
            warn_error(this, QStringLiteral("获取印章锁定状态错误："), ec);
            // A failed read is reported and the dialog still opens, with every switch shown as 0.
            mask = 0;
        }
        // The machine reports at most 32 slots; the mask has a bit for 16.
        std::vector<int> states;
        // Example: with 20 slots, slots 0 to 15 take their bit and 16 to 19 show 0; with 4 slots
        // only bits 0 to 3 are read.
        for (int i = 0; i < service->machine().current_slot_count(); ++i)
            states.push_back(i < 16 && ((mask >> i) & 1) != 0 ? 1 : 0);
        CfgSealStockSwitchDlg dialog(states, this);
        if (!accepted(dialog)) return;
        const std::vector<int> wanted = dialog.values();
        // Only the first lock_switches entries reach the machine. Example: wanted {1,0,1,1} gives
        // next = 0b1101 = 13, and a seventh entry set to 1 is dropped.
        unsigned next = 0;
        for (int i = 0; i < lock_switches && i < static_cast<int>(wanted.size()); ++i) {
            if (wanted[i] == 1) next |= 1u << i;
        }
        run_step(
            runner(), *this, trigger, service,
            [next](seal_service& s) { return s.machine().set_seal_lock_states(next); },
            QStringLiteral("解锁印章错误："));
    });
}

void TalSrvWindow::on_clean_seal_exception()
{
    if (busy()) return;
    run_step(
        runner(), *this, sender(), seal_service_, [](seal_service& s) { return s.flows().clear_seal_exception(); },
        QStringLiteral("清除异常信息错误："));
}

void TalSrvWindow::on_seal_seals_info()
{
    if (busy() || !seal_service_ || runner() == nullptr) return;
    std::shared_ptr<seal_service> service = seal_service_;
    QObject* trigger = sender();
    struct seal_list {
        std::error_code ec;
        QString prefix;  // of the warning when it failed
        std::vector<seal_info> rows;
    };
    const auto read = [service] {
        seal_list list;
        // The tag read comes first and the parameter sync runs only if it succeeded; prefix names
        // whichever step failed.
        if ((list.ec = service->machine().read_seal_rfids())) {
            list.prefix = QStringLiteral("读取电子标签错误：");
        } else if ((list.ec = service->backend().syn_sealinfo(list.rows))) {
            list.prefix = QStringLiteral("获取印章参数错误：");
        }
        return list;
    };
    runner()->run(*this, trigger, read, [this, service, trigger](seal_list list) {
        if (list.ec) {
            warn_error(this, list.prefix, list.ec);
            return;
        }
        // The dialog starts from the rows just synced; save_seal_info receives its values only
        // when the dialog is accepted.
        CfgSealsInfoDlg dialog(list.rows, this);
        if (!accepted(dialog)) return;
        run_step(
            runner(), *this, trigger, service,
            [rows = dialog.values()](seal_service& s) { return s.flows().save_seal_info(rows); },
            QStringLiteral("设置印章参数错误："));
    });
}

void TalSrvWindow::on_seal_end_maintain()
{
    if (busy() || !seal_service_) return;
    // The confirmation comes before any machine work; cancelling changes nothing.
    if (!confirm(this, QStringLiteral("维护流程结束，系统将退出！"))) return;
    std::shared_ptr<seal_service> service = seal_service_;
    // service is held by value so leave acts on the same service even if seal_service_ is replaced
    // meanwhile; leave runs only when end_maintain reports no error.
    run_step(
        runner(), *this, sender(), service, [](seal_service& s) { return s.flows().end_maintain(); },
        QStringLiteral("结束维护失败："), [this, service] { leave(*service); });
}

void TalSrvWindow::on_seal_maintain_exit()
{
    if (busy()) return;
    if (!confirm(this, QStringLiteral("退出维护！"))) return;
    // Without a service the window only hides, with no task change.
    if (seal_service_)
        leave(*seal_service_);
    else
        hide();
}

void TalSrvWindow::leave(seal_service& service)
{
    // On failure the error is shown without a prefix and the window stays open.
    if (const std::error_code ec = service.life().leave_maintenance()) {
        warn_error(this, QString(), ec);
        return;
    }
    hide();
}

void TalSrvWindow::post_position_job(bool calibrate)
{
    if (busy() || !seal_service_ || runner() == nullptr) return;
    // The dialog offers as many slots as the machine currently reports.
    ChooseSlotAndAngleDlg dialog(static_cast<std::size_t>(seal_service_->machine().current_slot_count()), this);
    if (!accepted(dialog)) return;
    // values() gives the angle first and the slot second; the step takes them as slot, angle.
    const auto [angle, slot] = dialog.values();
    run_step(
        runner(), *this, sender(), seal_service_,
        [slot = slot, angle = angle, calibrate](seal_service& s) {
            return calibrate ? s.coord_adjust(slot, angle) : s.coord_test(slot, angle);
        },
        QString());
}

void TalSrvWindow::on_seal_coord_adjust()
{
    post_position_job(true);
}

void TalSrvWindow::on_seal_coord_test()
{
    post_position_job(false);
}

void TalSrvWindow::closeEvent(QCloseEvent* event)
{
    // The close itself is always ignored; when allowed, it goes through the same confirmation and
    // leave as 退出系统, which may hide the window.
    event->ignore();
    if (busy()) return;
    on_seal_maintain_exit();
}

// ---- the view and help menus ------------------------------------------

void TalSrvWindow::on_view_toolbar_toggled(bool checked)
{
    // The single View toggle shows or hides both toolbars together.
    zoom_toolbar_->setVisible(checked);
    action_toolbar_->setVisible(checked);
}

void TalSrvWindow::on_view_statusbar_toggled(bool checked)
{
    statusBar()->setVisible(checked);
}

void TalSrvWindow::on_about() {}

}  // namespace kelo::gui
