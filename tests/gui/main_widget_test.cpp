// The hub: requests from other threads and from the GUI thread, their
// routing to the current task's window, the tray, and the closing mode.
#include "gui/main_widget.h"

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <unistd.h>


#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "gui/seal_pre_scene.h"
#include "gui/seal_pre_view.h"
#include "gui/text_conversion.h"
#include "gui/video_view_dlg.h"
#include "gui_test_support.h"
#include "support/case_name.h"

namespace kelo::gui {
namespace {

using namespace std::chrono_literals;
using test::operator_answer;
using test::process_events_until;
using test::to_gb2312;

// Polls a future without blocking: a zero wait reports ready only when the result is already set,
// so the GUI thread can keep pumping events in process_events_until while another thread waits on
// the hub.
template <class T>
bool ready(const std::future<T>& f)
{
    return f.wait_for(0s) == std::future_status::ready;
}

class MainWidgetHub : public test::gui_fixture {
protected:
    // Destroys the hub first thing in teardown; for tests that already reset it, reset on a null
    // pointer does nothing.
    ~MainWidgetHub() override { hub.reset(); }

    // Shows a window through the hub, as a task start does.
    void show_window(int mode)
    {
        // The window may appear only once events are processed, so the helper pumps events until
        // one is visible and fails the test after five seconds.
        hub->main_window(mode);
        ASSERT_TRUE(process_events_until([&] { return hub->visible_window() != nullptr; }, 5s));
    }

    // A member, so it is built after the gui_fixture base and its offscreen_app, which means the
    // application exists before the hub does.
    std::unique_ptr<MainWidget> hub = std::make_unique<MainWidget>();
};

TEST(Gb2312ToUtf8, ConvertsStopsAndCuts)
{
    // Round trip: a text made GB2312 here must come back unchanged, and plain ASCII passes through
    // as it is.
    const std::string chinese = to_gb2312("请放入文件");
    EXPECT_EQ(gb2312_to_utf8(chinese.c_str()), "请放入文件");
    EXPECT_EQ(gb2312_to_utf8("plain"), "plain");
    // An invalid sequence ends the text there.
    const std::string broken = to_gb2312("盖章") + "\xFF\xFF" + to_gb2312("完成");
    EXPECT_EQ(gb2312_to_utf8(broken.c_str()), "盖章");
    // 400 characters are 1200 bytes of UTF-8: cut to the 341 whole ones that
    // fit into 1023 bytes.
    std::string long_text;
    // GB2312 holds each of these characters in two bytes, so the converter is given 800 bytes; the
    // expected result is the first 1023 bytes of the UTF-8 text, which is a character boundary
    // because 341 × 3 = 1023.
    for (int i = 0; i < 400; ++i) long_text += "章";
    const std::string cut = gb2312_to_utf8(to_gb2312(long_text).c_str());
    EXPECT_EQ(cut.size(), 1023u);
    EXPECT_EQ(cut, long_text.substr(0, 1023));
}

TEST_F(MainWidgetHub, TrayHasItsTooltipAndOnlyTheExitAction)
{
    QSystemTrayIcon* tray = hub->tray_icon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Kelo印控仪系统后台服务"));
    EXPECT_TRUE(tray->isVisible());
    ASSERT_NE(tray->contextMenu(), nullptr);
    const QList<QAction*> actions = tray->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("退出"));

    // "退出" ends the event loop.
    QTimer::singleShot(0, actions[0], &QAction::trigger);
    QTimer guard;  // so that a broken action cannot hang the test
    guard.setSingleShot(true);
    bool timed_out = false;
    // If the action never quits, the guard ends the loop itself with code 1 after ten seconds;
    // both the exit code check and timed_out then catch that failure instead of the test hanging.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    // The trigger was queued with a zero timer, so it fires only once exec() runs; exec returning
    // 0 means the action's own quit ended the loop.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timed_out);
}

// One answer case: yes_no picks question_yesno over messagebox, button is the label the operator
// presses, expected the value the call must return for that press.
struct blocking_case {
    const char* name;
    bool yes_no;
    const char* button;
    int expected;
};

// Lets gtest name the case by its name field in failure messages instead of printing raw bytes.
void PrintTo(const blocking_case& c, std::ostream* os)
{
    *os << c.name;
}

class BlockingRequest : public MainWidgetHub, public ::testing::WithParamInterface<blocking_case> {};

// The request comes from a std::async thread, so the hub has to carry it to the GUI thread and
// keep the caller blocked until the box is answered; meanwhile the main thread pumps events so the
// box can appear and op can press the button.
TEST_P(BlockingRequest, FromAnotherThreadWaitsForTheOperator)
{
    const blocking_case& c = GetParam();
    const std::string text = to_gb2312("本次用印结果是否有效？");
    std::future<int> answer = std::async(std::launch::async, [&] {
        return c.yes_no ? hub->question_yesno(text) : hub->messagebox(text);
    });
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("本次用印结果是否有效？"), QString::fromUtf8(c.button)});
    // Bounded at 20 seconds: if the box never shows or the answer never reaches the waiting
    // thread, the test fails here instead of blocking in get().
    ASSERT_TRUE(process_events_until([&] { return ready(answer); }, 20s));
    EXPECT_EQ(answer.get(), c.expected);
    EXPECT_TRUE(op.mismatches().isEmpty()) << op.mismatches().join('\n').toStdString();
}

// On the GUI thread the call runs its box at once in a nested loop, so the operator's answer is
// registered before the call; it also writes a screenshot of the box, which must be non-empty and
// is removed afterwards.
TEST_P(BlockingRequest, OnTheGuiThreadRunsAtOnce)
{
    const blocking_case& c = GetParam();
    // The process id in the file name keeps test processes running at the same time from sharing
    // one screenshot file.
    const std::filesystem::path shot =
        std::filesystem::temp_directory_path() / ("gui_box_" + std::to_string(::getpid()) + ".png");
    test::operator_answer answer_it{QStringLiteral("Sigmora"), QStringLiteral("请确认"), QString::fromUtf8(c.button)};
    answer_it.screenshot = QString::fromStdString(shot.string());
    op.expect(answer_it);
    const std::string text = to_gb2312("请确认");
    const int answer = c.yes_no ? hub->question_yesno(text) : hub->messagebox(text);
    EXPECT_EQ(answer, c.expected);
    EXPECT_TRUE(op.mismatches().isEmpty()) << op.mismatches().join('\n').toStdString();
    EXPECT_GT(std::filesystem::file_size(shot), 0u);
    std::filesystem::remove(shot);
}

// messagebox's only button must return QMessageBox::Ok; the yes/no question returns 1 for the yes
// button and 0 for the no button.
INSTANTIATE_TEST_SUITE_P(Answers, BlockingRequest,
                         ::testing::Values(blocking_case{"messagebox_ok", false, "OK", QMessageBox::Ok},
                                           blocking_case{"yes", true, "是", 1},
                                           blocking_case{"no", true, "否", 0}),
                         kelo::test::case_name());

// Rejecting the box, as closing it without a click does, must count as the no answer 0.
TEST_F(MainWidgetHub, YesNoClosedWithoutAClickIsNo)
{
    operator_answer close_it{QStringLiteral("Sigmora"), QString(), QString(), [](QDialog& box) { box.reject(); }};
    op.expect(close_it);
    EXPECT_EQ(hub->question_yesno(to_gb2312("继续吗？")), 0);
}

// Signals crossing threads are queued, and a queued argument needs a registered meta type;
// starting at methodOffset walks only MainWidget's own methods, skipping those of its bases, and
// every parameter of each signal must have a known type.
TEST_F(MainWidgetHub, EveryQueuedSignalArgumentTypeIsRegistered)
{
    const QMetaObject* meta = hub->metaObject();
    int signals_checked = 0;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal) continue;
        ++signals_checked;
        for (int p = 0; p < method.parameterCount(); ++p)
            EXPECT_NE(method.parameterType(p), int(QMetaType::UnknownType))
                << method.methodSignature().toStdString() << " argument " << p;
    }
    // Pins the number of signals checked, so adding or removing one makes this test fail until the
    // count is updated.
    EXPECT_EQ(signals_checked, 12);
}

// The picture and the position request come from one thread in that order; the window must handle
// them in that order, leaving the marker armed on the new picture.
TEST_F(MainWidgetHub, PictureBeforePositionRequestFromOneThread)
{
    show_window(0);
    seal_process_context ctx;
    ctx.width = 40;
    ctx.height = 30;
    std::future<int> result = ctx.result.get_future();
    // The core thread's calls only queue work for the GUI thread, so the test waits for the
    // request to arrive at the window before joining.
    std::thread core([&] {
        hub->view_img(test::jpeg_picture(640, 480));
        hub->start_seal_process(&ctx);
    });
    TalCtrlWindow& window = hub->ctrl_window();
    ASSERT_TRUE(process_events_until([&] { return window.pending_request() == &ctx; }, 10s));
    core.join();
    // Had the picture come second, it would have disarmed the marker.
    EXPECT_TRUE(window.scene()->armed());
    EXPECT_EQ(window.scene()->picture().size(), QSize(640, 480));
    EXPECT_EQ(window.view()->prompt(), QStringLiteral("请您选择盖章位置。"));

    // Cancelling the choice must answer the request with pause and hide the window.
    window.cancel_position_choice();
    EXPECT_EQ(result.get(), position_answer::pause);
    EXPECT_FALSE(window.isVisible());
}

// No window is shown, so nobody can choose a position: the request must be answered with recapture
// at once and no box shown to the operator.
TEST_F(MainWidgetHub, PositionRequestWithoutVisibleWindowIsRetakenAtOnce)
{
    seal_process_context ctx;
    std::future<int> result = ctx.result.get_future();
    std::thread core([&] { hub->start_seal_process(&ctx); });
    ASSERT_TRUE(process_events_until([&] { return ready(result); }, 10s));
    core.join();
    EXPECT_EQ(result.get(), position_answer::recapture);
    EXPECT_TRUE(op.seen().empty());
}

// With both windows shown, the current task's window (the one the last
// main_window named) gets the task's title, picture and position request;
// the other window keeps what it had.
struct both_shown_case {
    const char* name;
    // Kind of the window shown first; kind 1 selects the service window and any other the control
    // window, as the selections below read it.
    int first;
    int current;  // the current task's kind
};

void PrintTo(const both_shown_case& c, std::ostream* os)
{
    *os << c.name;
}

class BothWindowsShown : public MainWidgetHub, public ::testing::WithParamInterface<both_shown_case> {};

TEST_P(BothWindowsShown, TheCurrentTasksWindowGetsTheRequests)
{
    const both_shown_case& c = GetParam();
    // The first main_window shows one window, the second call shows the other, and the test waits
    // until both are visible.
    show_window(c.first);
    hub->main_window(c.current);
    ASSERT_TRUE(process_events_until(
        [&] { return hub->ctrl_window().isVisible() && hub->srv_window().isVisible(); }, 5s));

    // The static_cast gives both branches of the conditional the common QMainWindow type.
    QMainWindow& target = c.current == 1 ? static_cast<QMainWindow&>(hub->srv_window()) : hub->ctrl_window();
    QMainWindow& other = c.current == 1 ? static_cast<QMainWindow&>(hub->ctrl_window()) : hub->srv_window();
    auto pending = [&](int mode) {
        return mode == 1 ? hub->srv_window().pending_request() : hub->ctrl_window().pending_request();
    };
    auto picture = [&](int mode) {
        return mode == 1 ? hub->srv_window().scene()->picture().size() : hub->ctrl_window().scene()->picture().size();
    };
    // Saved before the task's calls so the other window's title can be checked unchanged
    // afterwards.
    const QString other_title = other.windowTitle();

    seal_process_context ctx;
    // The service window's request asks for three points, the control window's for one.
    ctx.point_count = c.current == 1 ? 3 : 1;
    std::future<int> result = ctx.result.get_future();
    std::thread core([&] {
        hub->set_window_title(to_gb2312("任务"));
        hub->view_img(test::jpeg_picture(320, 200));
        hub->start_seal_process(&ctx);
    });
    // Waits until the current task's window holds the request, then checks that title and 320 ×
    // 200 picture went there too.
    ASSERT_TRUE(process_events_until([&] { return pending(c.current) == &ctx; }, 10s));
    core.join();
    EXPECT_EQ(target.windowTitle(), QStringLiteral("任务"));
    EXPECT_EQ(picture(c.current), QSize(320, 200));
    EXPECT_EQ(other.windowTitle(), other_title);
    // The first window got neither the request nor the task's picture.
    EXPECT_EQ(pending(c.first), nullptr);
    EXPECT_NE(picture(c.first), QSize(320, 200));
    // Cancelling on the window that holds the request answers it with pause, so the future is
    // ready and get() does not block.
    if (c.current == 1)
        hub->srv_window().cancel_position_choice();
    else
        hub->ctrl_window().cancel_position_choice();
    EXPECT_EQ(result.get(), position_answer::pause);
}

// Both orders: control window first with a maintenance task current, and service window first with
// a sealing task current.
INSTANTIATE_TEST_SUITE_P(Kinds, BothWindowsShown,
                         ::testing::Values(both_shown_case{"maintenance_task", 0, 1},
                                           both_shown_case{"sealing_task", 1, 0}),
                         kelo::test::case_name());

// A second position request while a window holds one (a job's three marks
// asked beside the clerk's stamp, say) is answered at once; the first stays
// and the program's close answers it, so neither asker waits for ever.
TEST_F(MainWidgetHub, SecondPositionRequestNeverDropsTheFirst)
{
    // Runs once per window kind with a fresh hub each time, since each pass ends by closing and
    // destroying the hub.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        hub = std::make_unique<MainWidget>();
        show_window(mode);
        const auto pending = [&] {
            return mode == 0 ? hub->ctrl_window().pending_request() : hub->srv_window().pending_request();
        };
        seal_process_context first;
        seal_process_context second;
        second.point_count = 3;
        std::future<int> first_result = first.result.get_future();
        std::future<int> second_result = second.result.get_future();
        // Each asker's request is queued to the GUI thread, not waited for.
        std::thread([&] { hub->start_seal_process(&first); }).join();
        ASSERT_TRUE(process_events_until([&] { return pending() == &first; }, 10s));
        std::thread([&] { hub->start_seal_process(&second); }).join();
        // Not asserted on its own, so the next line can report which request is stuck.
        process_events_until([&] { return ready(second_result); }, 10s);
        ASSERT_TRUE(ready(second_result)) << "the second request is still waiting";
        EXPECT_EQ(second_result.get(), position_answer::pause);
        // The held request is still the first one and its asker is still waiting.
        EXPECT_EQ(pending(), &first);
        EXPECT_FALSE(ready(first_result));

        // begin_closing answers the held request synchronously: the future is ready right after
        // the call, with no event processing in between.
        hub->begin_closing();
        ASSERT_TRUE(ready(first_result));
        EXPECT_EQ(first_result.get(), position_answer::pause);
        hub.reset();
    }
}

TEST_F(MainWidgetHub, MainWindowModes)
{
    hub->main_window(7);
    // A predicate that never holds turns process_events_until into a plain 100 ms pump of events;
    // mode 7 is neither window kind, so nothing may show.
    process_events_until([] { return false; }, 100ms);
    EXPECT_EQ(hub->visible_window(), nullptr);
    show_window(1);
    EXPECT_TRUE(hub->srv_window().isVisible());
    EXPECT_FALSE(hub->ctrl_window().isVisible());
    // Checked without pumping events, so hiding takes effect before hide_main_window returns.
    hub->hide_main_window();
    EXPECT_EQ(hub->visible_window(), nullptr);
}

// Called on the GUI thread, view_img changes the scene at once; an empty picture brings back the
// logo shown before any picture, which must have a size.
TEST_F(MainWidgetHub, EmptyPictureShowsTheIdleLogo)
{
    show_window(0);
    const QSize logo = hub->ctrl_window().scene()->picture().size();
    hub->view_img(test::jpeg_picture(100, 80));
    EXPECT_EQ(hub->ctrl_window().scene()->picture().size(), QSize(100, 80));
    hub->view_img({});
    EXPECT_EQ(hub->ctrl_window().scene()->picture().size(), logo);
    EXPECT_FALSE(logo.isEmpty());
}

struct switch_case {
    int flag;
    int seal_kind;
    const char* text;
};

TEST_F(MainWidgetHub, SwitchButtonTextFromTheWorkerThread)
{
    // Flag 1 with seal kind 2 gives one text and flag 1 with kinds 1 and 7 the other; flag 0
    // leaves whatever the case before set, here the first text.
    const switch_case cases[] = {
        {1, 2, "切换主印章"},
        {0, 1, "切换主印章"},  // flag 0 changes nothing
        {1, 1, "切换附属印章"},
        {1, 7, "切换附属印章"},
    };
    for (const switch_case& c : cases) {
        // Joining the worker and then pumping 50 ms of events lets the queued change reach the
        // button before its text is read.
        std::thread worker([&] { hub->set_seal_switch_text(c.flag, c.seal_kind); });
        worker.join();
        process_events_until([] { return false; }, 50ms);
        EXPECT_EQ(hub->ctrl_window().switch_button()->text(), QString::fromUtf8(c.text))
            << "flag " << c.flag << " kind " << c.seal_kind;
    }
}

TEST_F(MainWidgetHub, PromptStaysUntilHiddenAndIsReplacedSafely)
{
    // Hiding when no prompt has ever been shown must do nothing.
    hub->hide_message();  // no prompt yet: nothing

    std::thread worker([&] { hub->show_message(to_gb2312("请放入文件，关闭进纸门")); });
    worker.join();
    // The prompt has no button; the operator only looks, and the core hides it.
    // The next prompt comes while the first one is still open (its event
    // loop runs further down the stack), as a GUI-thread request.
    operator_answer first{QStringLiteral("Sigmora"), QStringLiteral("请放入文件"), QString(),
                          [&](QDialog&) {
                              // Queued with a zero timer, the second prompt is requested from
                              // inside the first prompt's nested event loop, not from within the
                              // operator callback itself.
                              QTimer::singleShot(0, [&] { hub->show_message(to_gb2312("第二个提示")); });
                          }};
    operator_answer second{QStringLiteral("Sigmora"), QStringLiteral("第二个提示"), QString(),
                           [&](QDialog&) { hub->hide_message(); }};
    op.expect(first);
    op.expect(second);
    // Both prompts answered, none left open, and the first showed no buttons at all.
    ASSERT_TRUE(op.wait_answered(10s));
    ASSERT_TRUE(process_events_until([] { return test::operator_helper::visible_dialogs().isEmpty(); }, 5s));
    ASSERT_EQ(op.seen().size(), 2u);
    EXPECT_TRUE(op.seen()[0].buttons.isEmpty());
}

// button is the label pressed in the confirmation box, result the answer the future must carry,
// cross_page the value the window writes into the context.
struct commit_case {
    const char* name;
    const char* button;
    int result;
    int cross_page;
};

void PrintTo(const commit_case& c, std::ostream* os)
{
    *os << c.name;
}

class SealingCommit : public MainWidgetHub, public ::testing::WithParamInterface<commit_case> {};

TEST_P(SealingCommit, PlacedMarkerIsCommitted)
{
    const commit_case& c = GetParam();
    show_window(0);
    seal_process_context ctx;
    std::future<int> result = ctx.result.get_future();
    std::thread core([&] {
        hub->view_img(test::jpeg_picture(1200, 900));
        hub->start_seal_process(&ctx);
    });
    TalCtrlWindow& window = hub->ctrl_window();
    ASSERT_TRUE(process_events_until([&] { return window.pending_request() == &ctx; }, 10s));
    core.join();

    // A commit before any marker only reminds the clerk.
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("请点击鼠标“左键”确定其位置!"), QStringLiteral("OK")});
    // A commit before any marker is placed only brings the reminder box; the request stays
    // pending.
    test::operator_helper::commit(*window.view(), QPointF(600, 450));
    ASSERT_TRUE(op.wait_answered(10s));
    EXPECT_EQ(window.pending_request(), &ctx);

    // One marker at the same point, then a commit: now the confirmation box asks, and the chosen
    // button decides the answer.
    test::operator_helper::place_markers(*window.view(), {QPointF(600, 450)});
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("您确定在此处盖章？"), QString::fromUtf8(c.button)});
    test::operator_helper::commit(*window.view(), QPointF(600, 450));
    ASSERT_TRUE(process_events_until([&] { return ready(result); }, 10s));
    EXPECT_EQ(result.get(), c.result);
    EXPECT_EQ(ctx.cross_page, c.cross_page);
    ASSERT_EQ(ctx.positions.size(), 1u);
    // The reported position must lie within 3 picture pixels of the click at (600, 450) in the
    // 1200 × 900 picture.
    EXPECT_NEAR(ctx.positions[0].x, 600, 3);
    EXPECT_NEAR(ctx.positions[0].y, 450, 3);
    // Answering clears both the pending request and the prompt drawn over the picture.
    EXPECT_EQ(window.pending_request(), nullptr);
    EXPECT_TRUE(window.view()->prompt().isEmpty());
    EXPECT_TRUE(op.mismatches().isEmpty()) << op.mismatches().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Buttons, SealingCommit,
                         ::testing::Values(commit_case{"stamp", "盖章", position_answer::stamp, 0},
                                           commit_case{"cross_page", "盖骑缝章", position_answer::cross_page, 1}),
                         kelo::test::case_name());

TEST_F(MainWidgetHub, MaintenanceCommitNeedsAllThreePositions)
{
    show_window(1);
    seal_process_context ctx;
    // The maintenance job asks three positions, so the commit is accepted only with three markers.
    ctx.point_count = 3;
    std::future<int> result = ctx.result.get_future();
    std::thread job([&] {
        hub->view_img(test::jpeg_picture(1500, 1500));
        hub->start_seal_process(&ctx);
    });
    TalSrvWindow& window = hub->srv_window();
    ASSERT_TRUE(process_events_until([&] { return window.pending_request() == &ctx; }, 10s));
    job.join();

    // Nothing placed: the generic text; too few: the counted one.
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("请点击鼠标“左键”确定其位置!"), QStringLiteral("OK")});
    // No marker yet: the generic reminder.
    test::operator_helper::commit(*window.view(), QPointF(700, 700));
    ASSERT_TRUE(op.wait_answered(10s));
    EXPECT_EQ(window.pending_request(), &ctx);
    test::operator_helper::place_markers(*window.view(), {QPointF(1100, 1100), QPointF(750, 300)});
    // Two markers of three: the reminder naming the required count instead.
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("请点击鼠标“左键”3次，确定3个位置!"), QStringLiteral("OK")});
    test::operator_helper::commit(*window.view(), QPointF(700, 700));
    ASSERT_TRUE(op.wait_answered(10s));
    EXPECT_EQ(window.pending_request(), &ctx);
    // The generic reminder appeared once only, so the second commit showed the counted reminder
    // and not both.
    EXPECT_EQ(op.count_seen(QStringLiteral("请点击鼠标“左键”确定其位置!")), 1);

    // The third marker completes the set, and the commit now brings the confirmation box.
    test::operator_helper::place_markers(*window.view(), {QPointF(400, 1100)});
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("选定盖章位置"), QStringLiteral("确定")});
    test::operator_helper::commit(*window.view(), QPointF(700, 700));
    ASSERT_TRUE(process_events_until([&] { return ready(result); }, 10s));
    EXPECT_EQ(result.get(), position_answer::stamp);
    ASSERT_EQ(ctx.positions.size(), 3u);
    // Top, lower left, lower right, whatever the order of the clicks.
    EXPECT_NEAR(ctx.positions[0].x, 750, 4);
    EXPECT_NEAR(ctx.positions[1].x, 400, 4);
    EXPECT_NEAR(ctx.positions[2].x, 1100, 4);
}

// ---- live video --------------------------------------------------------

using test::picture_source;

class LiveVideo : public MainWidgetHub {
protected:
    // The core's request, from another thread; -100 when it never returns.
    int open_video(std::shared_ptr<picture_source> source, int camera = 0)
    {
        // The lambda captures source and camera by reference; if the wait times out, returning
        // destroys `opened`, whose destructor blocks until the std::async call ends, so the
        // references stay valid.
        std::future<int> opened = std::async(std::launch::async, [&] {
            return hub->video_view_dlg(video_interface_proxy{source, camera});
        });
        if (!process_events_until([&] { return ready(opened); }, 10s)) return -100;
        return opened.get();
    }
};

TEST_F(LiveVideo, OpensAndClosesFromAnotherThread)
{
    auto source = std::make_shared<picture_source>(test::jpeg_picture(32, 24));
    // Camera 2 is passed through the proxy; 0 means the dialog opened.
    EXPECT_EQ(open_video(source, 2), 0);
    QPointer<VideoViewDlg> dialog = hub->video_dialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    // More than two fetches shows the dialog keeps pulling frames, not just one when it opens.
    ASSERT_TRUE(process_events_until([&] { return source->fetches > 2; }, 10s));

    // The close request comes from another thread; the dialog is destroyed, which the QPointer
    // sees as null.
    std::thread([&] { hub->close_video_view_dlg(); }).join();
    ASSERT_TRUE(process_events_until([&] { return dialog.isNull(); }, 10s));
    // After closing, 300 ms of events must bring no further fetch: the frame polling stopped with
    // the dialog.
    const int fetches = source->fetches;
    process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(source->fetches, fetches);
    // Closing again with no dialog open must do nothing.
    hub->close_video_view_dlg();  // none open: nothing
}

TEST_F(LiveVideo, ClosedWhileItsErrorBoxIsOpen)
{
    // An empty source yields frames of zero bytes, which the test expects to bring up the error
    // box.
    auto source = std::make_shared<picture_source>();
    ASSERT_EQ(open_video(source), 0);
    QPointer<VideoViewDlg> dialog = hub->video_dialog();
    ASSERT_FALSE(dialog.isNull());
    // The core closes the dialog while its error box still runs its loop.
    op.expect({QStringLiteral("Sigmora"), QStringLiteral("获取视频数据错误"), QString(), [&](QDialog& box) {
                   // The close request is made from another thread and joined inside the box's
                   // callback, so the dialog is closed while the box's own loop is still running.
                   std::thread([&] { hub->close_video_view_dlg(); }).join();
                   // The QPointer guards the later press: if closing the dialog already destroyed
                   // the box, the timer does nothing.
                   QPointer<QDialog> open_box = &box;
                   QTimer::singleShot(200, [open_box] {
                       if (open_box) test::operator_helper::press(*open_box, QStringLiteral("OK"));
                   });
               }});
    ASSERT_TRUE(op.wait_answered(10s));
    ASSERT_TRUE(process_events_until([&] { return dialog.isNull(); }, 10s));
    // Exactly one error box was seen, though the source kept giving empty frames.
    EXPECT_EQ(op.count_seen(QStringLiteral("获取视频数据错误")), 1);
}

TEST_F(LiveVideo, HubTakesTheDialogAlong)
{
    auto source = std::make_shared<picture_source>(test::jpeg_picture(32, 24));
    ASSERT_EQ(open_video(source), 0);
    QPointer<VideoViewDlg> dialog = hub->video_dialog();
    ASSERT_FALSE(dialog.isNull());
    // Destroying the hub must destroy the open dialog too, with no event processing in between.
    hub.reset();
    EXPECT_TRUE(dialog.isNull());
}

// ---- closing mode ------------------------------------------------------

TEST_F(MainWidgetHub, QuittingWhileAQuestionWaitsAnswersItAsClosing)
{
    const std::string text = to_gb2312("本次用印结果是否有效？");
    // The question comes from another thread, so its box runs on the GUI thread while this thread
    // waits.
    std::future<int> answer = std::async(std::launch::async, [&] { return hub->question_yesno(text); });
    operator_answer quit{QStringLiteral("Sigmora"), QStringLiteral("是否有效"), QString(),
                         [](QDialog&) { QCoreApplication::quit(); }};
    op.expect(quit);
    ASSERT_TRUE(process_events_until([&] { return ready(answer); }, 20s));
    // Neither valid (1) nor invalid (0): the operator never answered.
    EXPECT_EQ(answer.get(), closing_answer);
    EXPECT_TRUE(hub->closing());
    // Later requests are answered at once, without a box.
    EXPECT_EQ(hub->messagebox(text), closing_answer);
    seal_process_context ctx;
    hub->start_seal_process(&ctx);
    // The position request made on the GUI thread is answered pause before start_seal_process
    // returns, so get() does not block.
    EXPECT_EQ(ctx.result.get_future().get(), position_answer::pause);
    // Only the first question's box was ever shown.
    EXPECT_EQ(op.seen().size(), 1u);
    hub.reset();
    // After quit, later event loops return at once; one empty loop run restores them for the next
    // tests.
    test::reset_after_quit();
}

TEST_F(MainWidgetHub, DestroyingTheHubAnswersTheBackgroundJobsRequests)
{
    std::promise<std::pair<int, int>> job_answers;
    std::promise<void> started;
    MainWidget* widget = hub.get();  // the job outlives the unique_ptr's hold
    // The job runs on another thread: it signals its start, then blocks first in messagebox and
    // then on the position future, both answered only by the hub.
    hub->actions().run(
        hub->srv_window(), nullptr,
        [&, widget] {
            started.set_value();
            const int message = widget->messagebox(to_gb2312("校准完成"));
            seal_process_context ctx;
            std::future<int> position = ctx.result.get_future();
            widget->start_seal_process(&ctx);
            job_answers.set_value({message, position.get()});
            return 0;
        },
        [](int) {});
    std::future<std::pair<int, int>> answers = job_answers.get_future();
    // Begun: the runner's stop drops a step that has not.
    started.get_future().wait();
    // The GUI thread handles no event any more, as after the event loop ended.
    hub.reset();
    // Destroying the hub answered both requests before reset returned: the message with
    // closing_answer and the position with pause.
    ASSERT_TRUE(ready(answers));
    EXPECT_EQ(answers.get(), std::make_pair(closing_answer, position_answer::pause));
}

TEST_F(MainWidgetHub, QuitAppCancelsTheWindowsRequestAndJoins)
{
    show_window(0);
    seal_process_context ctx;
    std::future<int> result = ctx.result.get_future();
    std::thread core([&] { hub->start_seal_process(&ctx); });
    ASSERT_TRUE(process_events_until([&] { return hub->ctrl_window().pending_request() == &ctx; }, 10s));
    core.join();

    // quitApp answers the pending request with pause, hides the window and enters closing mode,
    // all before it returns.
    hub->quitApp();
    EXPECT_EQ(result.get(), position_answer::pause);
    EXPECT_FALSE(hub->ctrl_window().isVisible());
    EXPECT_TRUE(hub->closing());
    hub.reset();
    // The hub is destroyed first, then one empty loop run undoes the effect of the quit on later
    // event loops.
    test::reset_after_quit();
}

TEST_F(MainWidgetHub, DestructorLetsARunningJobFinish)
{
    std::atomic<bool> finished{false};
    std::promise<void> started;
    hub->actions().run(
        hub->srv_window(), nullptr,
        [&] {
            started.set_value();
            // The job is still sleeping when reset starts, so finished being true right after
            // reset shows the hub's destruction waited for it.
            std::this_thread::sleep_for(200ms);
            finished = true;
            return 0;
        },
        [](int) {});
    started.get_future().wait();
    hub.reset();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kelo::gui
