#pragma once
// What the operator dialogs share: no context-help button in the title bar,
// and a last row with "确定" (accepts) and "取消" (rejects).
class QDialog;
class QVBoxLayout;

namespace kelo::gui {

void remove_help_button(QDialog& dialog);
void add_dialog_buttons(QDialog& dialog, QVBoxLayout& layout);

}  // namespace kelo::gui
