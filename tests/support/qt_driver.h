#pragma once
// Driving Qt widgets the way an operator would: finding the boxes and
// dialogs on screen, pressing their buttons by text, clicking picture points
// of a graphics view. Qt only, nothing of the program: shared by the
// in-process offscreen operator and the operator plugin loaded into the real
// program. Everything here runs on the GUI thread.
#include <QDialog>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>

class QGraphicsView;

namespace kelo::test {

// What the operator saw of one box or dialog.
struct dialog_seen {
    QString title;
    QString text;         // a message box's text; empty for other dialogs
    QStringList buttons;  // texts of its visible buttons, mnemonics removed
};

namespace qt_driver {

// A button or action text without its mnemonic marks.
QString plain(QString text);

// The visible boxes and dialogs, topmost modal one first.
QList<QDialog*> visible_dialogs();
dialog_seen describe(QDialog& dialog);
// Clicks the visible button with this text (mnemonics ignored). The click is
// queued, so a box that the click opens does not block the caller. False
// when there is no such button.
bool press(QDialog& dialog, const QString& button);

// The mouse over a view's picture: a move, or a click (move, press, release)
// at a scene point. Queued events suit a click that opens a modal box.
void move_mouse(QGraphicsView& view, const QPointF& scene_point);
void click(QGraphicsView& view, const QPointF& scene_point, Qt::MouseButton button, bool queued);

// The dialogs that became visible since the last call; a dialog closed and
// shown again counts anew.
class dialog_watch {
public:
    QList<QDialog*> newly_shown();

private:
    QList<QPointer<QDialog>> handled_;
};

}  // namespace qt_driver
}  // namespace kelo::test
