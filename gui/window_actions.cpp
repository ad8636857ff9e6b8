/*
 * Holds the helpers the windows share: actions, the picture and view menus, the standard message
 * boxes, and error reporting that turns a busy refusal into the busy warning. run_step wraps
 * action_runner::run so that a service step runs as a runner job and its error_code comes back as
 * a warning or a success callback. edit_seal_pressures builds on it, and pause_and_hide ends a
 * waiting position_choice.
 */
#include "gui/window_actions.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "app/error_category.h"
#include "gui/action_runner.h"
#include "gui/cfg_press_time_dlg.h"
#include "gui/modal_run.h"
#include "gui/position_choice.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "service/seal_service.h"
#include "service/task_life.h"

namespace kelo::gui {

const QString window_box_title = QStringLiteral("Sigmora");

QAction* make_action(QWidget* owner, const QString& text, const QString& icon)
{
    // An empty icon name gives an action without an icon; any other name is looked up under
    // :/res/.
    auto* action = icon.isEmpty() ? new QAction(text, owner)
                                  : new QAction(QIcon(QStringLiteral(":/res/") + icon), text, owner);
    // The shortcut is set to an empty sequence, so these actions have no key binding.
    action->setShortcut(QKeySequence());
    return action;
}

QMenu* add_picture_menu(QMainWindow& window, SealPreView& view, QToolBar& zoom_bar)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("图像(&P)"));
    const struct {
        const char* text;
        const char* icon;
        void (*run)(SealPreView&);
    } entries[] = {
        {"原始尺寸", "zoom100.ico", [](SealPreView& v) { v.zoom100(); }},
        {"适合尺寸", "zoomfit.ico", [](SealPreView& v) { v.resetView(); }},
        {"图片放大", "zoomin.ico", [](SealPreView& v) { v.zoomIn(); }},
        {"图片缩小", "zoomout.ico", [](SealPreView& v) { v.zoomOut(); }},
    };
    for (const auto& e : entries) {
        QAction* action = make_action(&window, QString::fromUtf8(e.text), QString::fromUtf8(e.icon));
        // The view is the connection's context, so the connection ends with the view; each entry's
        // function pointer is copied into its lambda.
        QObject::connect(action, &QAction::triggered, &view, [&view, run = e.run] { run(view); });
        menu->addAction(action);
        // The same action sits in the menu and on the zoom toolbar, so both trigger the same zoom.
        zoom_bar.addAction(action);
    }
    return menu;
}

QMenu* add_view_menu(QMainWindow& window, const std::function<void(bool)>& tool_bars,
                     const std::function<void(bool)>& status_bar)
{
    QMenu* menu = window.menuBar()->addMenu(QStringLiteral("查看(&V)"));
    const auto add_toggle = [&](const QString& text, const std::function<void(bool)>& toggled) {
        QAction* action = make_action(&window, text);
        action->setCheckable(true);
        // Each toggle starts checked, so its first click passes false and hides its bars.
        action->setChecked(true);
        QObject::connect(action, &QAction::toggled, &window, toggled);
        menu->addAction(action);
    };
    add_toggle(QStringLiteral("工具栏"), tool_bars);
    add_toggle(QStringLiteral("状态栏"), status_bar);
    return menu;
}

void create_status_bar(QMainWindow& window)
{
    window.statusBar()->showMessage(QStringLiteral("Ready"));
}

bool confirm(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, window_box_title, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Escape presses no button.
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    // A box that run_modal did not run counts as a refusal.
    if (!run_modal(box)) return false;
    return box.clickedButton() == ok;
}

void inform(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, window_box_title, text, QMessageBox::Ok);
}

void warn(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, window_box_title, text, QMessageBox::Ok);
}

void warn_busy(QWidget* parent)
{
    warn(parent, QStringLiteral("当前状态下不允许该操作！"));
}

void warn_error(QWidget* parent, const QString& prefix, const std::error_code& ec)
{
    // The service refuses a GUI action with "busy" rather than block the
    // GUI thread on a lock that a waiting operator box holds.
    if (ec == seal_errc::error_system_busy) {
        warn_busy(parent);
        return;
    }
    // The message is converted from the local 8-bit encoding and appended to the prefix; an empty
    // prefix shows the message alone.
    warn(parent, prefix + QString::fromLocal8Bit(ec.message().c_str()));
}

std::vector<seal_position> placed_positions(QWidget* parent, const SealPreScene& scene)
{
    // When the list is empty, the prompt is shown and the empty list is still returned.
    std::vector<seal_position> positions = scene.picked_positions();
    if (positions.empty()) inform(parent, QStringLiteral("请点击鼠标“左键”确定其位置!"));
    return positions;
}

void pause_and_hide(QMainWindow& window, position_choice& choice, seal_service* service)
{
    // The task moves to window_left before the request is answered with pause; without a service
    // only the answer and the hide happen.
    if (service) service->life().make(task_life::move::window_left);
    choice.answer(position_answer::pause);
    window.hide();
}

void run_step(action_runner* runner, QWidget& window, QObject* trigger, std::shared_ptr<seal_service> service,
              std::function<std::error_code(seal_service&)> step, const QString& prefix,
              std::function<void()> succeeded)
{
    // Without a runner or a service nothing runs and nothing is shown.
    if (runner == nullptr || !service) return;
    runner->run(
        window, trigger, [service = std::move(service), step = std::move(step)] { return step(*service); },
        [&window, prefix, succeeded = std::move(succeeded)](std::error_code ec) {
            // Errors go through warn_error with the action's prefix; succeeded runs only when
            // there is no error and a callback was given.
            if (ec)
                warn_error(&window, prefix, ec);
            else if (succeeded)
                succeeded();
        });
}

void edit_seal_pressures(QWidget& parent, QObject* trigger, action_runner* runner,
                         const std::shared_ptr<seal_service>& service)
{
    if (!service) return;
    // The values are the loaded parameters: no machine request.
    CfgPressTimeDlg dialog(service->machine().get_seal_pressure_times(), &parent);
    if (!run_modal(dialog) || dialog.result() != QDialog::Accepted) return;
    // The edited values are copied into the step, so the dialog can end before the save runs.
    run_step(
        runner, parent, trigger, service,
        [values = dialog.values()](seal_service& s) { return s.machine().save_seal_pressure_times(values); },
        QStringLiteral("保存参数错误："));
}

}  // namespace kelo::gui
