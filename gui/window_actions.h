#pragma once
// What the sealing and the maintenance window share: the picture menu and
// tool bar, the view menu, the status bar, the boxes with which an action
// asks, tells, warns and reports a failure, the operator's placed positions,
// the pause that leaves a request, the pressure dialog, and the way an
// action's machine or back-end step leaves the GUI thread. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <QString>

#include "service/seal_process_context.h"

class QAction;
class QMainWindow;
class QMenu;
class QObject;
class QToolBar;
class QWidget;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class SealPreScene;
class SealPreView;
class action_runner;
class position_choice;

extern const QString window_box_title;  // "Sigmora"

// A menu action without a shortcut; `icon` is a name under ":/res/" or empty.
QAction* make_action(QWidget* owner, const QString& text, const QString& icon = QString());
// The menu "图像(&P)" with its four zoom actions on `view`, also put on
// `zoom_bar` in the same order.
QMenu* add_picture_menu(QMainWindow& window, SealPreView& view, QToolBar& zoom_bar);
// The menu "查看(&V)" with "工具栏" and "状态栏", both checkable and checked;
// their toggles go to `tool_bars` and `status_bar`.
QMenu* add_view_menu(QMainWindow& window, const std::function<void(bool)>& tool_bars,
                     const std::function<void(bool)>& status_bar);
// The status bar saying "Ready".
void create_status_bar(QMainWindow& window);

// "确定" (default) and "取消", no button on Escape; true on "确定".
bool confirm(QWidget* parent, const QString& text);
// An information box with one OK button.
void inform(QWidget* parent, const QString& text);
// A warning with one OK button.
void warn(QWidget* parent, const QString& text);
// "当前状态下不允许该操作！".
void warn_busy(QWidget* parent);
// `prefix` followed by the error's message.
void warn_error(QWidget* parent, const QString& prefix, const std::error_code& ec);

// The positions placed on `scene`; none after telling the operator
// "请点击鼠标“左键”确定其位置!".
std::vector<seal_position> placed_positions(QWidget* parent, const SealPreScene& scene);
// Answers the waiting request "pause and leave", the service's state going
// to 0 first, and hides `window`.
void pause_and_hide(QMainWindow& window, position_choice& choice, seal_service* service);

// A window's step on the machine or the back-end: `step` on the runner's
// thread (action_runner.h), then, back on the GUI thread, `prefix` and its
// error in a warning on `window` when it failed, else `succeeded`. `trigger`
// is the action that started it. Nothing without a runner or a service.
void run_step(action_runner* runner, QWidget& window, QObject* trigger, std::shared_ptr<seal_service> service,
              std::function<std::error_code(seal_service&)> step, const QString& prefix,
              std::function<void()> succeeded = {});

// The pressure of each slot edited in the pressure dialog and saved when
// accepted, the save a step of `runner`; "保存参数错误：" on a failed save.
void edit_seal_pressures(QWidget& parent, QObject* trigger, action_runner* runner,
                         const std::shared_ptr<seal_service>& service);

}  // namespace kelo::gui
