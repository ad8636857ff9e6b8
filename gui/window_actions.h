#pragma once
// What the sealing and the maintenance window share: the picture menu and
// tool bar, the view toggles, the status bar, the boxes with which an action
// asks, warns and reports a failure, and the pressure dialog. GUI thread
// only.
#include <string>
#include <system_error>

#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace kelo {
class seal_service;
}

namespace kelo::gui {

class SealPreView;

extern const QString window_box_title;  // "Sigmora"

// A menu action without a shortcut; `icon` is a name under ":/res/" or empty.
QAction* make_action(QWidget* owner, const QString& text, const QString& icon = QString());
// The menu "图像(&P)" with its four zoom actions on `view`, also put on
// `zoom_bar` in the same order.
QMenu* add_picture_menu(QMainWindow& window, SealPreView& view, QToolBar& zoom_bar);
// The status bar saying "Ready".
void create_status_bar(QMainWindow& window);

// "确定" (default) and "取消", no button on Escape; true on "确定".
bool confirm(QWidget* parent, const QString& text);
// A warning with one OK button.
void warn(QWidget* parent, const QString& text);
// "当前状态下不允许该操作！".
void warn_busy(QWidget* parent);
// `prefix` followed by the error's message.
void warn_error(QWidget* parent, const QString& prefix, const std::error_code& ec);

// The pressure of each slot edited in the pressure dialog and saved when
// accepted; "保存参数错误：" on a failed save.
void edit_seal_pressures(QWidget* parent, seal_service& service);

}  // namespace kelo::gui
