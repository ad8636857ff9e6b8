// Task start and the sealing process end to end: the real seal service on
// the simulated machine, the fake back-end, a file-fed camera, and the real
// hub and sealing window with the offscreen clerk. Assertions are on what
// the machine and the back-end received, the record file, the "Image"
// folder and the trace of the state word.
#include "workflow_rig.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QPushButton>

#include "app/error_category.h"
#include "gui/seal_pre_view.h"
#include "support/case_name.h"
#include "support/task_life_test_access.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;
namespace command = sim::command_type;

using sim::le16;
using sim::le32;

// Machine steps of a picked position through the rig's entry of slot 2 at
// 90 degrees, [1.5, 0.25, 2, -0.5, 100, 200], with the margins 100 and 50.
std::pair<std::uint16_t, std::uint16_t> rig_steps(const seal_position& p)
{
    const float t = static_cast<float>(p.x + 100);
    const float u = static_cast<float>(p.y + 50);
    return {static_cast<std::uint16_t>(static_cast<int>((1.5f * t + 0.25f * u) + 100.0f)),
            static_cast<std::uint16_t>(static_cast<int>((2.0f * u + -0.5f * t) + 200.0f))};
}

bool contains(const std::vector<int>& trace, std::initializer_list<int> run)
{
    return std::search(trace.begin(), trace.end(), run.begin(), run.end()) != trace.end();
}

class SealingWorkflow : public workflow_rig {
protected:
    // The requests of the types that move something, in order.
    std::vector<std::uint8_t> movements() const { return sim::movements(received()); }

    // The answers to one stamp: confirmed, then judged; queued before the
    // stamp is placed, as every box must be expected before it shows.
    void expect_stamp(const char* validity = "是", const char* button = "盖章")
    {
        expect_answer("您确定在此处盖章？", button);
        expect_answer("本次用印结果是否有效？", validity);
    }
};

// ------------------------------------------------------------ task start

TEST_F(SealingWorkflow, TaskStartedInStateThreeIsReportedOnceAsThirteen)
{
    const struct {
        int arriving;
        int stored;
        int reports;
    } cases[] = {{3, 13, 1}, {4, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arriving);
        backend->clear_requests();
        task_record t = sealing_task(1, 0);
        t.taskState = c.arriving;
        EXPECT_NO_ERROR(off_gui([&] { return service->start().set_task(t); }));
        EXPECT_EQ(service->life().current().taskState, c.stored);
        EXPECT_EQ(service->life().state(), 1);
        const auto reports = calls_of("UpdateSealTaskInfo");
        ASSERT_EQ(static_cast<int>(reports.size()), c.reports);
        if (c.reports) {
            EXPECT_EQ(reports[0].body.value("taskState", 0), 13);
        }
        task_life_test_access::set_state(service->life(), service_state::idle);
    }
}

TEST_F(SealingWorkflow, MaintenanceTaskKeepsTheSealCountsAndShowsItsWindow)
{
    ASSERT_NO_ERROR(off_gui([&] { return service->start().set_task(sealing_task(3, 2)); }));
    task_life_test_access::set_state(service->life(), service_state::idle);
    task_record m = sealing_task(0, 0);
    m.mode = 1;
    const std::error_code started = start(m);
    ASSERT_FALSE(started) << started.message();
    EXPECT_EQ(service->life().current().firstSealNum, 3);
    EXPECT_EQ(service->life().current().secondSealNum, 2);
    // The window is shown and then titled, by two queued calls: await both.
    const QString title = QStringLiteral("Sigmora－－维护");
    ASSERT_TRUE(process_events_until([&] { return srv().isVisible() && srv().windowTitle() == title; }, 10s))
        << srv().windowTitle().toStdString();
    EXPECT_FALSE(ctrl().isVisible());
    EXPECT_EQ(service->life().state(), 1);
    EXPECT_EQ(service->life().snapshot().process_started, 0);
}

TEST_F(SealingWorkflow, OtherModeShowsNothing)
{
    task_record t = sealing_task(1, 0);
    t.mode = 2;
    ASSERT_NO_ERROR(start(t));
    EXPECT_NO_ERROR(off_gui([&] { return service->start().start_task(); }));
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(hub->visible_window(), nullptr);
}

TEST_F(SealingWorkflow, StartWithoutAMachineReturnsTheOpeningError)
{
    task_record t = sealing_task(1, 0);
    t.mode = 2;
    ASSERT_NO_ERROR(start(t));
    off_gui([&] {
        service->machine().release_device();
        return std::error_code();
    });
    link.reset();  // the machine is gone
    task_life_test_access::set_state(service->life(), static_cast<service_state::word>(4));
    const std::error_code ec = off_gui([&] { return service->start().start_task(); });
    // The opening's own error: no machine answers on the link (the link
    // released after the task's start, so not the error of a first opening).
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, seal_error(-2)) << ec.message();
    EXPECT_EQ(service->life().state(), 4);
    EXPECT_EQ(service->life().snapshot().process_started, 0);
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(hub->visible_window(), nullptr);
}

// ------------------------------------------------------------ stamping

TEST_F(SealingWorkflow, OneValidStamp)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    EXPECT_EQ(ctrl().windowTitle(), QStringLiteral("Sigmora－－用印"));
    EXPECT_EQ(payloads(command::paper_door).size(), 1u);
    // The document and the front picture, by name (the front one by its
    // stamp's start) and image type.
    std::vector<std::string> before_position;
    for (const auto& c : calls_of("addImgInfo")) {
        const std::string f = c.files.empty() ? std::string() : c.files[0];
        before_position.push_back((f.rfind("T1_2", 0) == 0 ? std::string("T1_2") : f) + ":" +
                                  std::to_string(c.body.value("imgTpye", 0)));
    }
    forget_requests();
    backend->clear_requests();

    expect_stamp();
    expect_box("本次用印机使用完成，系统将退出！");
    const seal_position p = place_stamp(QPointF(110, 95));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());

    // The machine: select and turn, pressure, the stamp in flight recorded
    // (two blocks), stamp at the converted position, the judged stamp's
    // record, the counted stamp's record, the settled record, the paper
    // door twice at the end.
    EXPECT_EQ(movements(), (std::vector<std::uint8_t>{command::select_seal, command::press_time,
                                                      command::write_memory, command::write_memory, command::stamp_ink,
                                                      command::write_memory, command::write_memory,
                                                      command::write_memory, command::write_memory,
                                                      command::write_memory, command::write_memory,
                                                      command::paper_door, command::paper_door}));
    const auto selects = payloads(command::select_seal);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0], (std::vector<std::uint8_t>{rig_slot_inked, 90, 0}));
    EXPECT_EQ(payloads(command::press_time)[0], (std::vector<std::uint8_t>{rig_slot_inked, 0xB0, 0x04}));
    const auto stamp = payloads(command::stamp_ink).at(0);
    const auto steps = rig_steps(p);
    EXPECT_EQ(le16(stamp, 0), steps.first);
    EXPECT_EQ(le16(stamp, 2), steps.second);
    EXPECT_EQ(stamp[4], 0);

    // The back-end after the position: the count, the result, then the task
    // completed; the document and front pictures went before.
    const auto calls = backend_calls();
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.operation);
    // Each report is followed by its log entry.
    EXPECT_EQ(ops, (std::vector<std::string>{"UpdateSealTaskInfo", "addLogInfo", "addImgInfo", "addLogInfo",
                                             "UpdateSealTaskInfo", "addLogInfo"}))
        << ::testing::PrintToString(ops);
    const auto uploads = calls_of("addImgInfo");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].files, std::vector<std::string>{"sealed_T1_f_1_origin.jpg"});
    EXPECT_EQ(uploads[0].body.value("imgTpye", 0), 2);
    EXPECT_EQ(uploads[0].body.value("isValid", 0), 1);
    const auto counts = calls_of("UpdateSealTaskInfo");
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(counts[1].body.value("taskState", 0), 5);

    EXPECT_EQ(image_files(), 0);
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,0,0,1,0,0,0,0");
    EXPECT_EQ(before_position, (std::vector<std::string>{"T1_f_1_origin.jpg:1", "T1_2:3"}));
    const auto machine_copy = machine->memory(2528, 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(machine_copy.data())), "0,T1,2,1,1,0,0,1,0,0,0,0");
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {1, 26, 27}));
    EXPECT_TRUE(contains(trace, {1, 5, 0})) << ::testing::PrintToString(trace);
    EXPECT_TRUE(process_events_until([&] { return !ctrl().isVisible(); }, 10s));
}

TEST_F(SealingWorkflow, TwoSealsWithAnInvalidStampAnsweredNoThenYes)
{
    // Main seal: invalid, then its void page, then valid.
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 1)));
    expect_stamp("否");
    expect_paper("请在盖章无效的材料上加盖作废章");
    expect_paper();
    place_stamp(QPointF(60, 60));
    expect_stamp();
    expect_paper("附属印章");
    place_stamp(QPointF(60, 60));
    // Attached seal, slot 1 (no ink).
    expect_stamp();
    expect_box("本次用印机使用完成，系统将退出！");
    place_stamp(QPointF(150, 120));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());

    std::vector<std::string> files;
    for (const auto& c : calls_of("addImgInfo"))
        for (const auto& f : c.files) files.push_back(f);
    const std::vector<std::string> results(files.begin(), files.end());
    auto has = [&](const char* name) { return std::find(files.begin(), files.end(), name) != files.end(); };
    EXPECT_TRUE(has("sealed_T1_f_1_invalid_origin.jpg")) << ::testing::PrintToString(files);
    EXPECT_TRUE(has("sealed_T1_f_1_invalidx_origin.jpg"));
    EXPECT_TRUE(has("sealed_T1_f_1_origin.jpg"));
    EXPECT_TRUE(has("T1_s_1_origin.jpg"));
    EXPECT_TRUE(has("sealed_T1_s_1_origin.jpg"));
    EXPECT_EQ(payloads(command::stamp_plain).size(), 1u);
    EXPECT_EQ(payloads(command::stamp_ink).size(), 2u);
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,1,0,1,1,1,0,0");
    EXPECT_TRUE(contains(state_trace(), {27, 3, 1}));
    EXPECT_EQ(image_files(), 0);
}

TEST_F(SealingWorkflow, DeviceErrorOnTheStampIsTakenUpAtTheNextStart)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    expect_answer("您确定在此处盖章？", "盖章");
    expect_box("盖章错误");
    // The stamp command itself gets the device error.
    machine->refuse(sim::command_type::stamp_ink, 1, 0xFFFF0010u);
    place_stamp(QPointF(110, 95));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    const auto risks = calls_of("addRiskInfo");
    ASSERT_EQ(risks.size(), 1u);
    EXPECT_EQ(record_file_text(), "11,T1,2,1,0,0,1,1,0,0,0,0");
    EXPECT_TRUE(contains(state_trace(), {27, 11, 0}));

    // Another task is refused while the record is not settled.
    expect_box("上次用印任务有异常，请继续处理上次用印任务！");
    EXPECT_EQ(start(sealing_task(1, 0, "T2")), seal_error(-1023));
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(service->life().state(), 0);

    // The same task again: the stamp is judged, counted once, not stamped
    // again, and the task is done.
    forget_requests();
    backend->clear_requests();
    log->clear();
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("本次用印机使用完成，系统将退出！");
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,0,0,1,0,0,0,0");
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_GE(counts.size(), 1u);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
}

// The clerk's ways out from the real sealing window.
struct way_out_case {
    const char* name;
    const char* action;
    const char* question;
    std::vector<int> tail;           // the states at the end
    int completion_reports;          // UpdateSealTaskInfo with task state 6
    bool paper_door_at_end;
};

void PrintTo(const way_out_case& c, std::ostream* os)
{
    *os << c.name;
}

class WayOut : public SealingWorkflow, public ::testing::WithParamInterface<way_out_case> {};

TEST_P(WayOut, EndsTheProcess)
{
    const way_out_case& c = GetParam();
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(2, 0)));
    ASSERT_TRUE(request_pending());
    forget_requests();
    expect_answer(c.question, "确定");
    if (c.completion_reports) expect_box("本次用印机使用完成，系统将退出！");
    QAction* action = nullptr;
    for (QAction* a : ctrl().findChildren<QAction*>())
        if (a->text() == QString::fromUtf8(c.action)) action = a;
    ASSERT_NE(action, nullptr);
    QTimer::singleShot(0, action, &QAction::trigger);
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_FALSE(ctrl().isVisible());
    const std::vector<int> trace = state_trace();
    std::vector<int> tail(trace.end() - static_cast<long>(std::min(trace.size(), c.tail.size())), trace.end());
    EXPECT_EQ(tail, c.tail) << ::testing::PrintToString(trace);
    int forced = 0;
    for (const auto& r : calls_of("UpdateSealTaskInfo")) forced += r.body.value("taskState", 0) == 6;
    EXPECT_EQ(forced, c.completion_reports);
    EXPECT_EQ(payloads(command::paper_door).size(), c.paper_door_at_end ? 1u : 0u);
    EXPECT_EQ(record_file_text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, WayOut,
    ::testing::Values(way_out_case{"pause", "暂停用印", "暂停用印，系统将退出！", {27, 8, 0}, 0, true},
                      // the process's settle opens the door; the end does not.
                      way_out_case{"interrupt", "强制中断用印", "强制中断，系统将退出！", {27, 2, 5, 0}, 1, true}),
    kelo::test::case_name());

TEST_F(SealingWorkflow, RetakeAndSealSwitchAskForPaperAgain)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 1)));
    ASSERT_TRUE(request_pending());
    // Take the picture again: the paper prompt comes again.
    expect_paper();
    QTimer::singleShot(0, [this] { ctrl().on_seal_process_recapture(); });
    ASSERT_TRUE(process_events_until([&] { return ctrl().pending_request() == nullptr; }, 10s));
    ASSERT_TRUE(request_pending());
    EXPECT_EQ(ctrl().pending_request()->seal_kind, 1);
    // Switch to the attached seal: asked again with it.
    expect_paper("附属印章");
    ctrl().switch_button()->click();
    EXPECT_EQ(ctrl().switch_button()->text(), QStringLiteral("切换主印章"));
    ASSERT_TRUE(process_events_until([&] { return ctrl().pending_request() == nullptr; }, 10s));
    ASSERT_TRUE(request_pending());
    EXPECT_EQ(ctrl().pending_request()->seal_kind, 2);
    EXPECT_EQ(service->life().snapshot().current_slot, 1);
    expect_answer("暂停用印，系统将退出！", "确定");
    QTimer::singleShot(0, [this] { ctrl().on_seal_process_exit(); });
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {26, 27, 1, 26, 27, 1, 26, 27, 8, 0})) << ::testing::PrintToString(trace);
}

TEST_F(SealingWorkflow, ClosingDuringTheValidityQuestionLeavesTheStampToBeTakenUp)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    backend->clear_requests();
    expect_answer("您确定在此处盖章？", "盖章");
    // The program quits while the question waits.
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("是否有效"), QString(),
                [](QDialog&) { QCoreApplication::quit(); }});
    place_stamp(QPointF(110, 95));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(hub->closing());
    // Neither valid nor void was reported; the stamp waits, uncounted.
    EXPECT_TRUE(calls_of("UpdateSealTaskInfo").empty());
    EXPECT_TRUE(calls_of("addImgInfo").empty());
    EXPECT_EQ(record_file_text(), "12,T1,2,1,0,0,1,1,0,0,0,0");
    EXPECT_TRUE(contains(state_trace(), {27, 12, 0}));
    // The application's loop runs once more, so later event loops work.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}


// ------------------------------------------------------------ counts and pictures

TEST_F(SealingWorkflow, TaskWithNothingLeftGoesStraightToTheEnd)
{
    task_record t = sealing_task(2, 0);
    t.firstSealNumEx = 2;
    expect_box("本次用印机使用完成，系统将退出！");
    ASSERT_NO_ERROR(start(t));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    const auto reports = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body.value("taskState", 0), 5);
    EXPECT_TRUE(uploads().empty());
    // Opened by the ending and again by the end steps.
    EXPECT_EQ(payloads(command::paper_door).size(), 2u);
    const std::vector<int> trace = state_trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), 26), 0);
    EXPECT_TRUE(contains(trace, {5, 0})) << ::testing::PrintToString(trace);
    EXPECT_EQ(record_file_text(), "");
}

TEST_F(SealingWorkflow, SecondSealOnlyTaskStampsWithTheAttachedSeal)
{
    expect_paper("附属印章");
    ASSERT_NO_ERROR(start(sealing_task(0, 1)));
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(uploads(), (std::vector<std::string>{"T1_s_1_origin.jpg:1", "front:1", "sealed_T1_s_1_origin.jpg:1"}));
    // Slot 1 stamps without ink.
    EXPECT_EQ(payloads(command::stamp_plain).size(), 1u);
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    EXPECT_EQ(calls_of("UpdateSealTaskInfo").at(0).body.value("secondSealNumEx", -1), 1);
    EXPECT_EQ(record_file_text(), "0,T1,2,0,0,0,0,1,1,1,0,0");
}

TEST_F(SealingWorkflow, SecondInvalidStampIsNamedWithVoidCountTwo)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    for (int voided = 1; voided <= 2; ++voided) {
        expect_stamp("否");
        expect_paper("请在盖章无效的材料上加盖作废章");
        expect_paper();
        place_stamp(QPointF(110, 95));
    }
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(uploads(), (std::vector<std::string>{
                             "T1_f_1_origin.jpg:1", "front:1", "sealed_T1_f_1_invalid_origin.jpg:0",
                             "sealed_T1_f_1_invalidx_origin.jpg:0", "T1_f_1_origin.jpg:1", "front:1",
                             "sealed_T1_f_2_invalid_origin.jpg:0", "sealed_T1_f_2_invalidx_origin.jpg:0",
                             "T1_f_1_origin.jpg:1", "front:1", "sealed_T1_f_1_origin.jpg:1"}));
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,2,0,1,0,0,0,0");
}

TEST_F(SealingWorkflow, WithoutFrontPicturesOnlyTheDocumentAndResultGoUp)
{
    write_config("IsSavePrePicture=0\n");
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(uploads(), (std::vector<std::string>{"T1_f_1_origin.jpg:1", "sealed_T1_f_1_origin.jpg:1"}));
}

// The picture save: scaled by JpegZoom, and its two failures.
struct picture_save_case {
    const char* name;
    const char* zoom;        // the JpegZoom setting
    bool folder_blocked;     // a file where the folder must go
    bool empty_picture;
    int error;               // seal error, 0 for success
    int width;               // of the saved picture
};

void PrintTo(const picture_save_case& c, std::ostream* os)
{
    *os << c.name;
}

class PictureSave : public SealingWorkflow, public ::testing::WithParamInterface<picture_save_case> {};

TEST_P(PictureSave, Outcome)
{
    const picture_save_case& c = GetParam();
    write_config(std::string("JpegZoom=") + c.zoom + "\n");
    ASSERT_NO_ERROR(service->cameras().load_jpeg_params());
    const std::string dir = (scratch / "pictures").string();
    if (c.folder_blocked) std::ofstream(dir) << "not a folder";
    const cv::Mat picture = c.empty_picture ? cv::Mat() : cv::Mat(120, 200, CV_8UC3, cv::Scalar(40, 80, 160));
    const std::error_code ec = service->cameras().save_image_jpg(dir, "p.jpg", picture);
    EXPECT_EQ(ec, c.error ? seal_error(c.error) : std::error_code()) << ec.message();
    const cv::Mat saved = cv::imread(dir + "/p.jpg");
    EXPECT_EQ(saved.cols, c.width);
    if (c.width) {
        EXPECT_EQ(saved.rows, c.width * 120 / 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jpeg, PictureSave,
    ::testing::Values(picture_save_case{"whole", "100", false, false, 0, 200},
                      picture_save_case{"half", "50", false, false, 0, 100},
                      picture_save_case{"folder_blocked", "100", true, false, -1009, 0},
                      picture_save_case{"empty_picture", "100", false, true, -1015, 0},
                      picture_save_case{"zero_percent", "0", false, false, -1015, 0}),
    kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
