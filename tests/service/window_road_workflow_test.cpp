// The window road ("SealShowWindow") while a task is under way, as the
// business application and the clerk meet it: the unmodified service on the
// simulated machine, the real hub and windows, real clicks on the menus, and
// only the program itself ever showing a window. The road answers by what
// runs; a clerk is never left with a process and no window, a completed
// task is reported once, and a left maintenance task taken up again keeps a
// sealing task out, while each task's pictures, title and position requests
// go to its own window.
#include "workflow_rig.h"

#include <future>

#include <QAction>
#include <QMainWindow>
#include <QTimer>

#include "app/error_category.h"
#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;

const char* const paper_prompt = "请放入用印文本";
const char* const closing_box = "本次用印机使用完成，系统将退出！";

class WindowRoad : public workflow_rig {
protected:
    void TearDown() override
    {
        // A process left without a window waits for a clerk who cannot
        // reach it: the closing mode ends it, so that the rig can go.
        if (HasFailure() && hub) hub->begin_closing();
        release_backend();
        workflow_rig::TearDown();
    }

    // The back-end holds its answer to the next "UpdateSealTaskInfo" until
    // release_backend: a process reporting its task's end waits there.
    void hold_next_task_report()
    {
        answer held;
        held.on_arrival = [released = held_report_.get_future().share()] { released.wait(); };
        backend->queue_answer("UpdateSealTaskInfo", held);
    }
    void release_backend()
    {
        if (held_) return;
        held_ = true;
        held_report_.set_value();
    }

    // "SealShowWindow", as a request handler runs it.
    std::error_code show_window()
    {
        return off_gui([&] { return service->start().start_task(); });
    }

    // The entry `text` of a window the program has shown, clicked.
    void click(QMainWindow& window, const char* text)
    {
        ASSERT_TRUE(window.isVisible()) << "\"" << text << "\" is in a window the program does not show";
        for (QAction* a : window.findChildren<QAction*>()) {
            if (a->text() != QString::fromUtf8(text)) continue;
            QTimer::singleShot(0, a, &QAction::trigger);
            return;
        }
        ADD_FAILURE() << "no action " << text;
    }

    // The clerk's way out of the position request, confirmed, and `then_box`
    // acknowledged when it comes.
    void way_out(const char* action, const char* question, const char* then_box = nullptr)
    {
        ASSERT_TRUE(request_pending());
        expect_answer(question, "确定");
        if (then_box) expect_box(then_box);
        click(ctrl(), action);
        ASSERT_TRUE(operator_done());
    }
    void pause() { way_out("暂停用印", "暂停用印，系统将退出！"); }

    void start_maintenance()
    {
        task_record m = sealing_task(0, 0);
        m.mode = task_mode::maintenance;
        ASSERT_NO_ERROR(start(m));
        ASSERT_TRUE(process_events_until([&] { return srv().isVisible(); }, 10s));
    }

    void leave_maintenance()
    {
        expect_answer("退出维护！", "确定");
        click(srv(), "退出系统");
        ASSERT_TRUE(operator_done());
        ASSERT_TRUE(process_events_until([&] { return !srv().isVisible(); }, 10s));
    }

    // Waits until no process runs; a paper prompt beyond the `expected`
    // ones (a process behind no window) ends the wait at once.
    void until_nothing_runs(int expected)
    {
        const std::shared_ptr<int> stray = close_on_stray_paper(expected);
        process_events_until([&] { return !service->life().process_running() || *stray > 0; }, 60s);
        EXPECT_EQ(*stray, 0) << "the box \"" << paper_prompt << "\" came with no window to leave it from";
        EXPECT_FALSE(service->life().process_running());
    }

    // The sealing window's state of the current request: its picture came,
    // its prompt asks for the position.
    void request_in_sealing_window()
    {
        ASSERT_TRUE(request_pending());
        EXPECT_TRUE(ctrl().isVisible());
        EXPECT_EQ(ctrl().windowTitle(), QStringLiteral("Sigmora－－用印"));
        EXPECT_TRUE(ctrl().scene()->armed());
        EXPECT_EQ(srv().pending_request(), nullptr);
    }

    int reports_of(int task_state) const
    {
        int n = 0;
        for (const backend_call& c : calls_of("UpdateSealTaskInfo")) n += c.body.value("taskState", 0) == task_state;
        return n;
    }

    const QString paper = QString::fromUtf8(paper_prompt);

private:
    std::promise<void> held_report_;
    bool held_ = false;
};

// ------------------------------------------------------------ each fault

// The clerk leaves the position request after "SealShowWindow" came while
// the process ran: the process ends with its window, nothing runs behind it
// with the tray open, and the next task is let in.
struct way_out_case {
    const char* name;
    const char* action;
    const char* question;
    bool ends_task;  // the back-end hears the task ended (6), with the closing box
};

void PrintTo(const way_out_case& c, std::ostream* os)
{
    *os << c.name;
}

class WayOutAfterTheWindowRoad : public WindowRoad, public ::testing::WithParamInterface<way_out_case> {};

TEST_P(WayOutAfterTheWindowRoad, LeavesNoProcessBehind)
{
    const way_out_case& c = GetParam();
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    seal_process_context* request = ctrl().pending_request();

    EXPECT_NO_ERROR(show_window());
    process_events_until([] { return false; }, 100ms);
    EXPECT_TRUE(ctrl().isVisible());
    EXPECT_EQ(ctrl().pending_request(), request);
    EXPECT_EQ(service->life().state(), service_state::waiting_for_position);

    way_out(c.action, c.question, c.ends_task ? closing_box : nullptr);
    until_nothing_runs(1);
    EXPECT_FALSE(ctrl().isVisible());
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_EQ(reports_of(6), c.ends_task ? 1 : 0);
    EXPECT_EQ(calls_of("addImgInfo").size(), 2u) << "the document went up again";
    EXPECT_TRUE(machine->stamps().empty());

    // The next task is let in.
    expect_paper();
    EXPECT_NO_ERROR(start(sealing_task(1, 0, "T2")));
    pause();
    until_nothing_runs(2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutAfterTheWindowRoad,
    ::testing::Values(way_out_case{"pause", "暂停用印", "暂停用印，系统将退出！", false},
                      way_out_case{"interruption", "强制中断用印", "强制中断，系统将退出！", true}),
    kelo::test::case_name());

// "SealShowWindow" while the one-stamp task runs, then the stamp judged
// valid: one completion, one closing box.
TEST_F(WindowRoad, ACompletedTaskIsReportedOnce)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    EXPECT_NO_ERROR(show_window());

    const std::shared_ptr<int> closings = stand_by(closing_box, "OK", [] { return true; });
    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    request_in_sealing_window();
    if (HasFatalFailure()) return;
    place_stamp(QPointF(110, 95));
    until_nothing_runs(1);
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(*closings, 1);
    EXPECT_EQ(reports_of(5), 1);
    EXPECT_EQ(machine->stamps().size(), 1u);
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,0,0,1,0,0,0,0");
}

// The supervisor left the maintenance; "SealShowWindow" shows its window
// again and takes the task up again: a sealing task is refused until the
// supervisor leaves again, and then gets its own window's requests.
TEST_F(WindowRoad, ALeftMaintenanceTaskShownAgainIsTakenUpAgain)
{
    start_maintenance();
    leave_maintenance();
    EXPECT_EQ(service->life().state(), 0);

    EXPECT_NO_ERROR(show_window());
    ASSERT_TRUE(process_events_until([&] { return srv().isVisible(); }, 10s));
    EXPECT_EQ(srv().windowTitle(), QStringLiteral("Sigmora－－维护"));
    EXPECT_EQ(service->life().state(), 1);
    ASSERT_EQ(start(sealing_task(1, 0, "T2")), seal_error(-1008)) << "a sealing task let in beside the maintenance";
    EXPECT_EQ(service->life().current().mode, task_mode::maintenance);
    EXPECT_TRUE(srv().isVisible());
    EXPECT_FALSE(ctrl().isVisible());

    leave_maintenance();
    EXPECT_EQ(service->life().state(), 0);
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0, "T2")));
    request_in_sealing_window();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(srv().isVisible());
    pause();
    until_nothing_runs(1);
}

// Both windows shown by the program: the maintenance goes on when a
// seal-control event ("BeginSealControl") sets the state to 0 and a sealing
// task is let in. The sealing task's picture, title and position request go
// to the sealing window only; its stamp is placed and confirmed there.
TEST_F(WindowRoad, EachTasksRequestsGoToItsOwnWindow)
{
    start_maintenance();
    off_gui([&] {
        seal_event control;
        control.kind = 0;
        service->post_event(control);
        return std::error_code();
    });
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0, "T2")));
    ASSERT_TRUE(process_events_until([&] { return ctrl().isVisible(); }, 10s));
    ASSERT_TRUE(srv().isVisible());
    const QSize idle_picture = srv().scene()->picture().size();

    request_in_sealing_window();
    if (HasFatalFailure()) return;
    EXPECT_EQ(srv().windowTitle(), QStringLiteral("Sigmora－－维护"));
    EXPECT_EQ(srv().scene()->picture().size(), idle_picture);
    EXPECT_TRUE(srv().view()->prompt().isEmpty());

    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    expect_box(closing_box);
    place_stamp(QPointF(110, 95));
    until_nothing_runs(1);
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(machine->stamps().size(), 1u);
    EXPECT_EQ(reports_of(5), 1);
}

// ------------------------------------------------------------ the table

// The window road in each situation: its answer, the sealing processes run
// from the program's start (each asks for the document once), the window
// shown afterwards and the state word once the outcome has settled (26: a
// process at its position request). Every process still waiting is paused
// at the end and no further one may follow.
enum class situation {
    idle,              // nothing started since the program began
    process_running,   // at its position request
    process_queued,    // queued behind one on its way out (the interruption's closing box still open)
    pause_just_taken,  // the process has taken the clerk's pause and is ending or ended
    maintenance_running,
    maintenance_left,
};
enum class shown { none, sealing, maintenance };

struct road_case {
    const char* name;
    situation in;
    int answer;
    int processes;
    shown window;
    int state_after;
};

void PrintTo(const road_case& c, std::ostream* os)
{
    *os << c.name;
}

class WindowRoadTable : public WindowRoad, public ::testing::WithParamInterface<road_case> {};

TEST_P(WindowRoadTable, Outcome)
{
    const road_case& c = GetParam();
    switch (c.in) {
    case situation::idle: break;
    case situation::process_running:
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        ASSERT_TRUE(request_pending());
        break;
    case situation::process_queued: {
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        // The interrupted process holds at its report of the task's end; the
        // window road queues a further process behind it.
        hold_next_task_report();
        way_out("强制中断用印", "强制中断，系统将退出！");
        ASSERT_TRUE(process_events_until([&] { return !calls_of("UpdateSealTaskInfo").empty(); }, 30s));
        expect_box(closing_box);
        expect_paper();
        ASSERT_NO_ERROR(show_window());
        ASSERT_TRUE(service->life().process_running());
        break;
    }
    case situation::pause_just_taken:
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        pause();
        ASSERT_TRUE(process_events_until(
            [&] { return service->life().state() == service_state::paused || !service->life().process_running(); },
            30s));
        expect_paper();
        break;
    case situation::maintenance_running: start_maintenance(); break;
    case situation::maintenance_left:
        start_maintenance();
        leave_maintenance();
        break;
    }
    if (HasFatalFailure()) return;

    const std::error_code ec = show_window();
    EXPECT_EQ(ec, c.answer == 0 ? std::error_code() : seal_error(c.answer)) << ec.message();
    // The queued process's predecessor ends once the back-end answers, its
    // closing box acknowledged.
    if (c.in == situation::process_queued) release_backend();
    switch (c.window) {
    case shown::sealing:
        request_in_sealing_window();
        if (HasFatalFailure()) return;
        break;
    case shown::maintenance: EXPECT_TRUE(process_events_until([&] { return srv().isVisible(); }, 10s)); break;
    case shown::none: process_events_until([] { return false; }, 100ms); break;
    }
    EXPECT_EQ(ctrl().isVisible(), c.window == shown::sealing);
    EXPECT_EQ(srv().isVisible(), c.window == shown::maintenance);
    EXPECT_EQ(service->life().state(), c.state_after);

    if (ctrl().pending_request() != nullptr) pause();
    until_nothing_runs(c.processes);
    EXPECT_EQ(op->count_seen(QString::fromUtf8(closing_box)), c.in == situation::process_queued ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, WindowRoadTable,
    ::testing::Values(road_case{"idle", situation::idle, -2, 0, shown::none, 0},
                      road_case{"process_running", situation::process_running, 0, 1, shown::sealing, 26},
                      road_case{"process_queued", situation::process_queued, 0, 2, shown::sealing, 26},
                      road_case{"pause_just_taken", situation::pause_just_taken, 0, 2, shown::sealing, 26},
                      road_case{"maintenance_running", situation::maintenance_running, 0, 0, shown::maintenance, 1},
                      road_case{"maintenance_left", situation::maintenance_left, 0, 0, shown::maintenance, 1}),
    kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
