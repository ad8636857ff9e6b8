/*
 * Drives a Qt GUI in tests through an offscreen QApplication, an event pump with a time limit, and
 * operator_helper. Every 20 ms, operator_helper records each newly shown dialog and answers modal
 * ones from a script of title, text, action and button. A dialog that mismatches the script's
 * front, or arrives with the script empty, waits in unanswered_ and is rejected and reported as a
 * failure once it is overdue.
 */
#include "support/operator_helper.h"

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextCodec>
#include <QThread>

#include "gui/seal_pre_view.h"

namespace kelo::test {

QApplication& offscreen_application()
{
    // Never destroyed: at exit Qt's own globals are gone before statics of
    // ours would be. The test main has chosen the platform (offscreen unless
    // the run names one).
    static QApplication* app = nullptr;
    // The application is made on the first call only; later calls return the same one.
    if (app == nullptr) {
        static int argc = 1;
        static char name[] = "kelo_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        // Closing a test's last window therefore does not make the application quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *app;
}

bool process_events_until(const std::function<bool()>& ready, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        // Returns false once limit passes with ready still false; ready is checked before each
        // pump, so a condition already true returns at once.
        if (clock.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

operator_helper::operator_helper(QObject* parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &operator_helper::watch);
    // watch runs on this timer, so dialogs are answered only while the test thread processes
    // events, as process_events_until does.
    timer_.start(20);
}

operator_helper::~operator_helper() = default;

void operator_helper::expect(operator_answer answer)
{
    script_.push_back(std::move(answer));
}

bool operator_helper::wait_answered(std::chrono::milliseconds limit)
{
    // True once every expected answer is used; false if limit passes first.
    return process_events_until([this] { return script_.empty(); }, limit);
}

int operator_helper::count_seen(const QString& text) const
{
    int n = 0;
    for (const dialog_seen& dialog : seen_)
        if (dialog.text.contains(text)) ++n;
    return n;
}

QList<QDialog*> operator_helper::visible_dialogs()
{
    return qt_driver::visible_dialogs();
}

dialog_seen operator_helper::describe(QDialog& dialog)
{
    return qt_driver::describe(dialog);
}

bool operator_helper::press(QDialog& dialog, const QString& button)
{
    return qt_driver::press(dialog, button);
}

void operator_helper::move_mouse(gui::SealPreView& view, const QPointF& scene_point)
{
    qt_driver::move_mouse(view, scene_point);
}

void operator_helper::place_markers(gui::SealPreView& view, const std::vector<QPointF>& scene_points)
{
    for (const QPointF& point : scene_points) qt_driver::click(view, point, Qt::LeftButton, false);
}

void operator_helper::commit(gui::SealPreView& view, const QPointF& scene_point)
{
    qt_driver::click(view, scene_point, Qt::RightButton, true);
}

bool operator_helper::screenshot(QWidget& widget, const QString& path)
{
    return widget.grab().save(path);
}

void operator_helper::watch()
{
    const auto now = std::chrono::steady_clock::now();
    for (QDialog* dialog : dialogs_.newly_shown()) {
        const dialog_seen seen = describe(*dialog);
        seen_.push_back(seen);
        // The script answers boxes and dialogs that wait for the operator,
        // not windows that merely show something (the live video).
        if (dialog->windowModality() == Qt::NonModal) continue;
        if (script_.empty()) {
            unanswered_.push_back({dialog, seen, now});
            continue;
        }

        const operator_answer& answer = script_.front();
        // A mismatch leaves the script's front in place, so the next dialog is checked against the
        // same answer.
        if (seen.title != answer.title || !seen.text.contains(answer.text)) {
            mismatches_.append(QStringLiteral("expected \"%1\" / \"%2\", saw \"%3\" / \"%4\"")
                                   .arg(answer.title, answer.text, seen.title, seen.text));
            unanswered_.push_back({dialog, seen, now});
            continue;
        }
        // The screenshot is taken before act and the button, so it shows the dialog as it first
        // appeared.
        if (!answer.screenshot.isEmpty()) screenshot(*dialog, answer.screenshot);
        if (answer.act) answer.act(*dialog);
        if (!answer.button.isEmpty() && !press(*dialog, answer.button)) {
            mismatches_.append(QStringLiteral("no button \"%1\" in \"%2\" (%3)")
                                   .arg(answer.button, seen.text, seen.buttons.join(QLatin1Char(','))));
            unanswered_.push_back({dialog, seen, now});
            continue;
        }
        // The answer is used up only when every step succeeded.
        script_.pop_front();
    }
    // Runs on every tick, even with no new dialog, so overdue boxes are closed on time.
    close_unanswered();
}

void operator_helper::close_unanswered()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<unanswered_box> overdue;
    for (auto it = unanswered_.begin(); it != unanswered_.end();) {
        // Dialogs that were deleted or hidden are dropped without a failure.
        if (it->dialog.isNull() || !it->dialog->isVisible()) {
            it = unanswered_.erase(it);
        } else if (now - it->since >= unexpected_box_limit) {
            overdue.push_back(std::move(*it));
            it = unanswered_.erase(it);
        } else {
            ++it;
        }
    }
    for (unanswered_box& box : overdue) {
        const QString line = QStringLiteral("unexpected box \"%1\" / \"%2\" (%3) closed after %4 ms")
                                 .arg(box.seen.title, box.seen.text, box.seen.buttons.join(QLatin1Char(',')))
                                 .arg(unexpected_box_limit.count());
        mismatches_.append(line);
        ADD_FAILURE() << line.toStdString();
        // Ends its event loop, so that the waits below it get control back.
        if (box.dialog) box.dialog->reject();
    }
}

}  // namespace kelo::test
