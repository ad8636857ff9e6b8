#pragma once
// The clerk and the supervisor for runs of the real program: a Qt generic
// plugin that the program's own QApplication loads when the environment
// says so (QT_PLUGIN_PATH naming this plugin's folder, QT_QPA_GENERIC_PLUGINS
// "kelo_operator"). It drives the program's widgets the way the offscreen
// operator of the in-process tests does, from commands that a test appends
// to "$KELO_OPERATOR_DIR/commands", and reports what it saw and did as lines
// of "$KELO_OPERATOR_DIR/events". Nothing of the program is changed or
// linked in: it finds the windows, boxes, views and actions through Qt.
//
// Command lines (fields separated by tabs):
//   answer <title> <text> <button>  the next modal box or dialog whose title
//                                   is <title> and whose text contains
//                                   <text> gets <button> pressed (an empty
//                                   button leaves it open)
//   place <x> <y> [<angle>]         once the visible window's preview waits
//                                   for a position (its marker armed), turn
//                                   the marker to <angle> and left-click the
//                                   picture point (x, y)
//   commit <x> <y>                  right-click the picture point
//   trigger <action text>           trigger the visible window's action
//   shot <path>                     save the visible main window
// Event lines: "dialog\t<title>\t<text>\t<buttons>" for every box or dialog
// shown, "answered\t<text>\t<button>", "mismatch\t<what>", "done\t<command>"
// after each command of the other kinds.
//
// Everything runs on the GUI thread, from a 20 ms timer; the timer fires in
// the nested event loops of modal boxes too.
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>

#include "support/qt_driver.h"

namespace kelo::test {

class operator_hook : public QObject {
public:
    explicit operator_hook(const QString& dir);

private:
    struct scripted_answer {
        QString title;
        QString text;
        QString button;
    };

    void tick();
    void read_commands();
    void watch_dialogs();
    // Runs the head command; false while it has to wait.
    bool run(const QStringList& command);
    void event(const QStringList& fields);

    QTimer timer_;
    QFile commands_;
    QFile events_;
    QByteArray partial_;
    std::deque<QStringList> pending_;
    std::deque<scripted_answer> answers_;
    qt_driver::dialog_watch dialogs_;
};

}  // namespace kelo::test
