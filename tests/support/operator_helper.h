#pragma once
// The offscreen operator: plays the clerk and the supervisor in tests of the
// GUI. On Qt's offscreen platform it watches for modal boxes and dialogs,
// records their title, text and buttons, answers them from a script by
// pressing a button by its text, places markers on the document preview and
// commits them, and saves screenshots.
//
// Everything here runs on the GUI thread. The watcher is a timer, so it also
// answers boxes that run their own event loop further down the stack (a
// blocking request made on the GUI thread, a window's confirmation box).
//
// A modal box that the script does not answer, and that nothing else (a
// test's own clerk, the program's closing) closes within about two seconds,
// fails the test naming its text and is closed: its event loop would
// otherwise hold every wait of the test below it on the stack.
#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "support/qt_driver.h"

class QApplication;

namespace kelo::gui {
class SealPreView;
}

namespace kelo::test {

// The application object on Qt's offscreen platform (unless QT_QPA_PLATFORM
// says otherwise), set up as the program sets it up: UTF-8 locale codec, no
// quitting when the last window closes. Created on the first call.
QApplication& offscreen_application();

// Handles the GUI thread's events until `ready` holds or `limit` has passed.
bool process_events_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);

// One scripted answer, used for the next modal box or dialog that shows up.
struct operator_answer {
    operator_answer(QString title_, QString text_, QString button_ = QString(),
                    std::function<void(QDialog&)> act_ = nullptr)
        : title(std::move(title_)), text(std::move(text_)), button(std::move(button_)), act(std::move(act_))
    {
    }

    QString title;   // must equal the dialog's title
    QString text;    // must occur in its text; empty matches any
    QString button;  // pressed; empty leaves the dialog open
    // Run before the press (typing into the dialog's fields, say).
    std::function<void(QDialog&)> act;
    QString screenshot;  // when set, the dialog is saved there first
};

class operator_helper : public QObject {
public:
    explicit operator_helper(QObject* parent = nullptr);
    ~operator_helper() override;

    void expect(operator_answer answer);
    // Handles events until every expected answer has been given.
    bool wait_answered(std::chrono::milliseconds limit);

    const std::vector<dialog_seen>& seen() const { return seen_; }
    int count_seen(const QString& text) const;
    // One line per dialog that did not match the answer it was meant for,
    // and per box closed for having stayed unanswered.
    const QStringList& mismatches() const { return mismatches_; }

    // How long a modal box the script did not answer may stay open before
    // the test fails and the box is closed.
    static constexpr std::chrono::milliseconds unexpected_box_limit{2000};

    // The visible boxes and dialogs, topmost modal one first.
    static QList<QDialog*> visible_dialogs();
    static dialog_seen describe(QDialog& dialog);
    // Clicks the visible button with this text (mnemonics ignored). The
    // click is queued, so a box that the click opens does not block the
    // caller. False when there is no such button.
    static bool press(QDialog& dialog, const QString& button);

    // The mouse over the preview: a move to a picture point, left clicks that
    // place markers, and a right click that commits (queued, because the
    // window answers a commit with a modal box).
    static void move_mouse(gui::SealPreView& view, const QPointF& scene_point);
    static void place_markers(gui::SealPreView& view, const std::vector<QPointF>& scene_points);
    static void commit(gui::SealPreView& view, const QPointF& scene_point);

    static bool screenshot(QWidget& widget, const QString& path);

private:
    struct unanswered_box {
        QPointer<QDialog> dialog;
        dialog_seen seen;
        std::chrono::steady_clock::time_point since;
    };

    void watch();
    // Fails the test for each unanswered box older than the limit and
    // closes it; forgets those that have gone.
    void close_unanswered();

    QTimer timer_;
    std::deque<operator_answer> script_;
    std::vector<dialog_seen> seen_;
    QStringList mismatches_;
    std::vector<unanswered_box> unanswered_;
    qt_driver::dialog_watch dialogs_;
};

}  // namespace kelo::test
