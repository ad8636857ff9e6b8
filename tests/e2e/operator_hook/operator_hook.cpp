/*
 * Drives the host program's Qt widgets from lines appended to a command file and reports what it
 * sees as lines of an events file. Each 20 ms tick reads the lines that are new, reports and
 * answers newly shown dialogs, then runs queued commands from the head until one has to wait.
 * Answer lines go to a queue of their own and are matched against modal dialogs in order. Other
 * commands stay at the head and are retried each tick until the window, view or action they need
 * is there. The plugin class creates the hook only for its own key and only when KELO_OPERATOR_DIR
 * is set.
 */
#include "operator_hook.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMainWindow>
#include <QPixmap>
#include <QTextStream>
#include <QtPlugin>
#include <QGenericPlugin>

namespace kelo::test {

namespace {

// Takes the first visible main window in QApplication's top-level order, or null when none is
// shown.
QMainWindow* visible_main_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<QMainWindow*>(widget);
        if (window != nullptr && window->isVisible()) return window;
    }
    return nullptr;
}

// Accepts a null window so that the result of visible_main_window can be passed straight in.
QGraphicsView* preview_of(QWidget* window)
{
    if (window == nullptr) return nullptr;
    for (QGraphicsView* view : window->findChildren<QGraphicsView*>())
        if (view->isVisible() && view->scene() != nullptr) return view;
    return nullptr;
}

// The preview waits for a position while its red cursor marker, the one
// item stacked above the picture and the placed markers, is shown.
bool armed(QGraphicsView* view)
{
    for (QGraphicsItem* item : view->scene()->items())
        if (item->isVisible() && item->zValue() > 0) return true;
    return false;
}

}  // namespace

operator_hook::operator_hook(const QString& dir)
    : commands_(dir + QStringLiteral("/commands")), events_(dir + QStringLiteral("/events"))
{
    // Append and unbuffered: every event reaches the file as it is written, and lines of earlier
    // runs stay in it.
    events_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    connect(&timer_, &QTimer::timeout, this, &operator_hook::tick);
    timer_.start(20);
    event({QStringLiteral("ready")});
}

void operator_hook::event(const QStringList& fields)
{
    QString line = fields.join(QLatin1Char('\t'));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    events_.write((line + QLatin1Char('\n')).toUtf8());
}

// Commands are read before dialogs are checked, so an answer line and the box it answers can
// arrive within one tick; a command that returns false stays at the head and blocks those behind
// it.
void operator_hook::tick()
{
    read_commands();
    watch_dialogs();
    while (!pending_.empty() && run(pending_.front())) {
        event({QStringLiteral("done"), pending_.front().join(QLatin1Char(' '))});
        pending_.pop_front();
    }
}

void operator_hook::read_commands()
{
    // The commands file is opened lazily; when it cannot be opened yet, the next tick tries again.
    if (!commands_.isOpen() && !commands_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return;
    // partial_ keeps the bytes after the last newline, so a line written in pieces, such as
    // "place\t1" and then "10\t95\n", is parsed only once it is whole.
    partial_ += commands_.readAll();
    int end;
    while ((end = partial_.indexOf('\n')) >= 0) {
        const QStringList fields = QString::fromUtf8(partial_.left(end)).split(QLatin1Char('\t'));
        partial_.remove(0, end + 1);
        if (fields.isEmpty() || fields[0].isEmpty()) continue;
        // Answers never enter pending_, so they never hold up the command queue.
        if (fields[0] == QLatin1String("answer")) {
            answers_.push_back({fields.value(1), fields.value(2), fields.value(3)});
        } else {
            pending_.push_back(fields);
        }
    }
}

void operator_hook::watch_dialogs()
{
    for (QDialog* dialog : dialogs_.newly_shown()) {
        const dialog_seen seen = qt_driver::describe(*dialog);
        event({QStringLiteral("dialog"), seen.title, seen.text, seen.buttons.join(QLatin1Char(','))});
        // Every new dialog is reported, but only modal ones use up the head answer; a mismatch
        // reports and keeps that answer for the next dialog.
        if (answers_.empty() || dialog->windowModality() == Qt::NonModal) continue;

        const scripted_answer& a = answers_.front();
        if (seen.title != a.title || !seen.text.contains(a.text)) {
            event({QStringLiteral("mismatch"), QStringLiteral("expected %1 / %2").arg(a.title, a.text)});
            continue;
        }
        // An empty button counts as answered without a press, and the answer is dropped.
        if (!a.button.isEmpty() && !qt_driver::press(*dialog, a.button)) {
            event({QStringLiteral("mismatch"), QStringLiteral("no button %1 in %2").arg(a.button, seen.text)});
            continue;
        }
        event({QStringLiteral("answered"), seen.text.isEmpty() ? seen.title : seen.text, a.button});
        answers_.pop_front();
    }
}

bool operator_hook::run(const QStringList& command)
{
    const QString& kind = command[0];
    if (kind == QLatin1String("place") || kind == QLatin1String("commit")) {
        QGraphicsView* view = preview_of(visible_main_window());
        const QPointF at(command.value(1).toDouble(), command.value(2).toDouble());
        if (kind == QLatin1String("commit")) {
            // A commit waits only for a preview; a place also waits until the marker is armed.
            if (view == nullptr) return false;
            qt_driver::click(*view, at, Qt::RightButton, true);
            return true;
        }
        if (view == nullptr || !armed(view)) return false;
        const QString angle = command.value(3);
        if (!angle.isEmpty()) {
            // Every combo box that lists the angle text is set to it.
            for (QComboBox* box : visible_main_window()->findChildren<QComboBox*>())
                if (box->findText(angle) >= 0) box->setCurrentText(angle);
        }
        qt_driver::click(*view, at, Qt::LeftButton, false);
        return true;
    }
    if (kind == QLatin1String("trigger")) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            for (QAction* action : top->findChildren<QAction*>()) {
                if (qt_driver::plain(action->text()) == command.value(1)) {
                    // Deferred so that an action which opens a modal box runs after this tick
                    // returns, rather than inside it while its command is still at the head.
                    QTimer::singleShot(0, action, &QAction::trigger);
                    return true;
                }
            }
        }
        return false;
    }
    if (kind == QLatin1String("shot")) {
        QMainWindow* window = visible_main_window();
        if (window == nullptr) return false;
        // The grab is saved and true returned even when the save fails.
        window->grab().save(command.value(1));
        return true;
    }
    // An unknown kind is reported and then dropped, so that it does not block the queue.
    event({QStringLiteral("mismatch"), QStringLiteral("unknown command ") + kind});
    return true;
}

class operator_hook_plugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "operator_hook.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString dir = qEnvironmentVariable("KELO_OPERATOR_DIR");
        // The key is compared without regard to case; without the folder variable no hook is made.
        if (key.compare(QLatin1String("kelo_operator"), Qt::CaseInsensitive) != 0 || dir.isEmpty()) return nullptr;
        return new operator_hook(dir);
    }
};

}  // namespace kelo::test

#include "operator_hook.moc"
