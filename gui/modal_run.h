#pragma once
// Runs a dialog modally in an event loop of our own, so that the caller can
// tell an operator's answer from the end of the program: quitting the
// application ends every running event loop, and QDialog::exec() would
// return as if the dialog had been answered.
class QDialog;

namespace kelo::gui {

// Shows `dialog` application-modal and waits until it finishes. Returns true
// when it finished (a button, accept, reject, Escape, the close control),
// false when the event loop was ended from outside: the application is
// quitting. The dialog is hidden in both cases.
bool run_modal(QDialog& dialog);

}  // namespace kelo::gui
