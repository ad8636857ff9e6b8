/*
 * Finds the visible dialogs, reads their title, message text and buttons, clicks buttons by text,
 * and sends mouse events to a graphics view's viewport. Button clicks always go through the event
 * queue; mouse events are sent at once or posted, as the caller asks. dialog_watch builds on
 * visible_dialogs and uses guarded pointers to remember which dialogs it has already reported
 * until they close or are destroyed.
 */
#include "support/qt_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsView>
#include <QMessageBox>
#include <QMouseEvent>

namespace kelo::test::qt_driver {
namespace {

void send_mouse(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                Qt::MouseButtons buttons, bool queued)
{
    // Local and window positions are the same viewport point. A posted event is heap-allocated and
    // owned by Qt's queue. A sent one lives on the stack and is handled before this returns.
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    if (queued) {
        QCoreApplication::postEvent(target,
                                    new QMouseEvent(type, local, local, global, button, buttons, Qt::NoModifier));
    } else {
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
}

}  // namespace

QString plain(QString text)
{
    // "&Save" becomes "Save"; every ampersand goes, so an escaped "&&" vanishes as well.
    return text.remove(QLatin1Char('&'));
}

QList<QDialog*> visible_dialogs()
{
    QList<QDialog*> dialogs;
    // The active modal dialog goes first; the loop below skips it, so it is listed once.
    if (auto* top = qobject_cast<QDialog*>(QApplication::activeModalWidget()); top != nullptr && top->isVisible())
        dialogs.append(top);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && !dialogs.contains(dialog)) dialogs.append(dialog);
    }
    return dialogs;
}

dialog_seen describe(QDialog& dialog)
{
    dialog_seen seen;
    seen.title = dialog.windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) seen.text = box->text();
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty()) seen.buttons.append(plain(button->text()));
    return seen;
}

bool press(QDialog& dialog, const QString& button)
{
    for (QAbstractButton* candidate : dialog.findChildren<QAbstractButton*>()) {
        if (candidate->isVisible() && plain(candidate->text()) == plain(button)) {
            // Only the first matching visible button is clicked, on a later event pass. A button
            // that opens its own modal box would otherwise not return until that box closed.
            QMetaObject::invokeMethod(candidate, &QAbstractButton::click, Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

void move_mouse(QGraphicsView& view, const QPointF& scene_point)
{
    send_mouse(view.viewport(), QEvent::MouseMove, view.mapFromScene(scene_point), Qt::NoButton, Qt::NoButton,
               false);
}

void click(QGraphicsView& view, const QPointF& scene_point, Qt::MouseButton button, bool queued)
{
    const QPoint at = view.mapFromScene(scene_point);
    QWidget* viewport = view.viewport();
    send_mouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, queued);
    send_mouse(viewport, QEvent::MouseButtonPress, at, button, button, queued);
    send_mouse(viewport, QEvent::MouseButtonRelease, at, button, Qt::NoButton, queued);
}

QList<QDialog*> dialog_watch::newly_shown()
{
    // Runs backwards, so a removal does not shift entries still to check. Forgetting closed
    // dialogs lets one shown again be reported anew.
    for (int i = handled_.size() - 1; i >= 0; --i)
        if (handled_[i].isNull() || !handled_[i]->isVisible()) handled_.removeAt(i);
    QList<QDialog*> shown;
    for (QDialog* dialog : visible_dialogs()) {
        if (handled_.contains(QPointer<QDialog>(dialog))) continue;
        handled_.append(QPointer<QDialog>(dialog));
        shown.append(dialog);
    }
    return shown;
}

}  // namespace kelo::test::qt_driver
