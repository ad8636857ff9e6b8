/*
 * Shows a dialog as application-modal inside a local event loop, in place of exec(). It returns
 * true when the dialog finished, and false when the loop ended some other way, such as
 * QCoreApplication::exit ending every loop.
 */
#include "gui/modal_run.h"

#include <QDialog>
#include <QEventLoop>

namespace kelo::gui {

bool run_modal(QDialog& dialog)
{
    // Any value that QCoreApplication::exit() is never given by this program.
    constexpr int finished_code = 0x5ea1;

    QEventLoop loop;
    const auto connection =
        QObject::connect(&dialog, &QDialog::finished, &loop, [&loop] { loop.exit(finished_code); });
    const bool was_modal = dialog.testAttribute(Qt::WA_ShowModal);
    dialog.setAttribute(Qt::WA_ShowModal, true);
    // Clears a result from an earlier run, so a caller reading result() sees only this run's code.
    dialog.setResult(0);
    dialog.show();
    const int code = loop.exec(QEventLoop::DialogExec);
    QObject::disconnect(connection);
    dialog.setAttribute(Qt::WA_ShowModal, was_modal);
    if (code == finished_code) return true;
    // The dialog did not finish itself, so it is hidden here to avoid leaving it on screen.
    dialog.hide();
    return false;
}

}  // namespace kelo::gui
