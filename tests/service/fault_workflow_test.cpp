// The sealing process when its peers fail in the middle of a task: the
// simulated machine stops answering, answers garbage or goes away, the fake
// back-end closes, answers garbage or answers late, the document camera
// goes away. Each task must end in its failure state with its box, its risk
// report and its failure record, return to state 0 without hanging, and the
// next task must work once the peer is back.
#include "workflow_rig.h"

#include <algorithm>
#include <filesystem>

#include <QMessageBox>

#include "app/paths.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;
namespace command = sim::command_type;

// The rig's task after one stamp of the main seal that failed in `state`;
// `done` is 1 when the stamp was counted before the failure.
std::string failure_record(int state, int done)
{
    return std::to_string(state) + ",T1,2,1," + std::to_string(done) + ",0,1,1,0,0,0,0";
}

const char* const settled_record = "0,T1,2,1,1,0,0,1,0,0,0,0";

bool contains(const std::vector<int>& trace, std::initializer_list<int> run)
{
    return std::search(trace.begin(), trace.end(), run.begin(), run.end()) != trace.end();
}

class FaultWorkflow : public workflow_rig {
protected:
    std::vector<backend_call> calls_of(const std::string& operation) const
    {
        std::vector<backend_call> out;
        for (const backend_call& c : backend_calls())
            if (c.operation == operation) out.push_back(c);
        return out;
    }

    std::vector<std::string> risk_texts() const
    {
        std::vector<std::string> out;
        for (const backend_call& c : calls_of("addRiskInfo"))
            out.push_back(c.body.is_object() ? c.body.value("riskMark", "") : std::string());
        return out;
    }

    // Starts the one-stamp task and waits for the clerk's position request.
    void start_until_position()
    {
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        ASSERT_TRUE(request_pending());
        forget_requests();
        backend->clear_requests();
        log->clear();
    }

    // Places the stamp, with the confirmation answered and `boxes` (texts or
    // parts of them) acknowledged in order, and waits up to `limit` for the
    // end.
    void stamp_and_fail(const std::vector<const char*>& boxes, std::chrono::seconds limit = 60s)
    {
        expect_answer("您确定在此处盖章？", "盖章");
        for (const char* text : boxes) {
            if (std::string(text) == "本次用印结果是否有效？")
                expect_answer(text, "是");
            else
                expect_box(text);
        }
        place_stamp(QPointF(110, 95));
        ASSERT_TRUE(process_events_until(
            [&] { return service->current_state() == 0 && service->task_snapshot().process_started == 0; }, limit));
        EXPECT_TRUE(operator_done());
    }

    // The same task again, with every peer back: the failed stamp is judged
    // valid, the task ends normally and the record is settled.
    // `done` is what the start request says was already made.
    void same_task_works_again(int done = 0)
    {
        forget_requests();
        backend->clear_requests();
        log->clear();
        expect_answer("本次用印结果是否有效？", "是");
        expect_box("本次用印机使用完成，系统将退出！");
        task_record t = sealing_task(1, 0);
        t.firstSealNumEx = done;
        ASSERT_NO_ERROR(start(t));
        ASSERT_TRUE(process_ended());
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(service->current_state(), 0);
        EXPECT_EQ(record_file_text(), settled_record);
        EXPECT_TRUE(payloads(command::stamp_ink).empty());
        bool reported_done = false;
        for (const auto& c : calls_of("UpdateSealTaskInfo")) reported_done |= c.body.value("taskState", 0) == 5;
        EXPECT_TRUE(reported_done);
    }
};

// ------------------------------------------------------------ the machine

struct machine_fault_case {
    const char* name;
    sim::answer_fault fault;
};

class MachineFault : public FaultWorkflow, public ::testing::WithParamInterface<machine_fault_case> {};

// The stamp's answer is lost or unreadable: the stamp ends in state 11 and
// the next start takes it up.
TEST_P(MachineFault, OnTheStampEndsInElevenAndIsTakenUpLater)
{
    start_until_position();
    // Nothing talks to the machine while the clerk places the stamp: the
    // stamping step's first exchange meets the fault.
    machine->inject(GetParam().fault, 1);
    stamp_and_fail({"盖章错误"});
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"盖章错误"});
    EXPECT_EQ(record_file_text(), failure_record(11, 0));
    // The failure record reached the machine too.
    const auto copy = machine->memory(2528, 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.data())), failure_record(11, 0));
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {27, 11, 0})) << ::testing::PrintToString(trace);
    machine->clear_faults();
    same_task_works_again();
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, MachineFault,
    ::testing::Values(machine_fault_case{"no_answer", sim::faults::silent()},
                      machine_fault_case{"bad_first_byte", sim::faults::first_byte(0x00)},
                      machine_fault_case{"truncated_frame", sim::faults::truncated(4)},
                      machine_fault_case{"bad_check_bytes", sim::faults::bad_check()},
                      machine_fault_case{"garbage", sim::faults::raw({0xDE, 0xAD, 0xBE, 0xEF})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultWorkflow, MachineGoneMidTaskEndsWithoutHangingAndWorksWhenBack)
{
    start_until_position();
    link.reset();
    stamp_and_fail({"盖章错误"});
    EXPECT_EQ(record_file_text(), failure_record(11, 0));
    // The failure record could not reach the machine: the process ends on
    // that error.
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {27, 11, 7, 0})) << ::testing::PrintToString(trace);
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"盖章错误"});

    link = std::make_unique<sim::hid_link>(*machine, (scratch / "hid").string());
    same_task_works_again();
}

// ------------------------------------------------------------ the back-end

struct backend_fault_case {
    const char* name;
    const char* operation;  // the call after the stamp that fails
    answer reply;
    const char* own_box;    // the call's own box, null when it only logs
    const char* box;
    int state;
    const char* risk;
    int kept_pictures;      // pictures left in the "Image" folder for later
};

answer closed()
{
    answer a;
    a.close = true;
    return a;
}

answer garbage()
{
    answer a;
    a.raw_body = "<html>502 Bad Gateway</html>";
    return a;
}

answer server_error()
{
    answer a;
    a.http_status = 500;
    a.raw_body = "Internal Server Error";
    return a;
}

class BackendFault : public FaultWorkflow, public ::testing::WithParamInterface<backend_fault_case> {};

TEST_P(BackendFault, AfterTheStampEndsInItsStateAndKeepsTheRecord)
{
    const backend_fault_case& c = GetParam();
    start_until_position();
    backend->queue_answer(c.operation, c.reply);
    std::vector<const char*> boxes{"本次用印结果是否有效？"};
    if (c.own_box) boxes.push_back(c.own_box);
    boxes.push_back(c.box);
    stamp_and_fail(boxes);
    EXPECT_EQ(risk_texts(), std::vector<std::string>{c.risk});
    // The stamp was counted before the failure: the record says so, and the
    // picture the back-end did not take waits in the folder.
    EXPECT_EQ(record_file_text(), failure_record(c.state, 1));
    EXPECT_EQ(image_files(), c.kept_pictures);
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {27, c.state, 0})) << ::testing::PrintToString(trace);
    same_task_works_again(1);
}

INSTANTIATE_TEST_SUITE_P(
    AfterStamp, BackendFault,
    ::testing::Values(
        backend_fault_case{"count_report_closed", "UpdateSealTaskInfo", closed(), "更新用印任务信息失败！",
                           "用印次数更新错误！", 13, "用印次数更新错误", 0},
        backend_fault_case{"count_report_server_error", "UpdateSealTaskInfo", server_error(),
                           "更新用印任务信息失败！", "用印次数更新错误！", 13, "用印次数更新错误", 0},
        backend_fault_case{"upload_closed", "addImgInfo", closed(), "上传影像失败！", "印后图片上传失败！", 14,
                           "印后图片上传失败！", 1},
        backend_fault_case{"upload_garbage", "addImgInfo", garbage(), "上传影像失败！", "印后图片上传失败！", 14,
                           "印后图片上传失败！", 1},
        // An answer without "code" is a failed transfer ("param_exception.").
        backend_fault_case{"count_report_garbage", "UpdateSealTaskInfo", garbage(),
                           "更新用印任务信息失败！param_exception.", "用印次数更新错误！", 13, "用印次数更新错误", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer time-out is fixed far beyond a test's patience: a late
// answer that still comes in time must not disturb the task.
TEST_F(FaultWorkflow, SlowBackendAnswerStillCompletesTheTask)
{
    start_until_position();
    answer slow;
    slow.delay = 3s;
    backend->queue_answer("UpdateSealTaskInfo", slow);
    backend->queue_answer("addImgInfo", slow);
    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("本次用印机使用完成，系统将退出！");
    place_stamp(QPointF(110, 95));
    // The state stays readable from this thread while the calls wait.
    ASSERT_TRUE(process_events_until([&] { return service->current_state() == 27; }, 30s));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(record_file_text(), settled_record);
    EXPECT_EQ(image_files(), 0);
    EXPECT_TRUE(risk_texts().empty());
}

// An answer later than the transfer's fixed two-minute time-out: the
// transfer gives up, and the task ends on the count report as when the
// back-end is down.
TEST_F(FaultWorkflow, BackendSlowerThanItsTimeOutEndsInThirteen)
{
    start_until_position();
    answer late;
    late.delay = 150s;
    backend->queue_answer("UpdateSealTaskInfo", late);
    stamp_and_fail({"本次用印结果是否有效？", "更新用印任务信息失败！", "用印次数更新错误！"}, 180s);
    EXPECT_TRUE(contains(state_trace(), {27, 13, 0})) << ::testing::PrintToString(state_trace());
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"用印次数更新错误"});
    EXPECT_EQ(record_file_text(), failure_record(13, 1));
    same_task_works_again(1);
}

// The back-end goes away altogether: every call fails at once, each with
// its own box; the task ends on the count report and nothing hangs.
TEST_F(FaultWorkflow, BackendDownMidTaskEndsInThirteenWithoutHanging)
{
    start_until_position();
    backend.reset();
    stamp_and_fail({"本次用印结果是否有效？", "更新用印任务信息失败！", "用印次数更新错误！", "记录风险信息失败！"});
    EXPECT_EQ(record_file_text(), failure_record(13, 1));
    EXPECT_TRUE(contains(state_trace(), {27, 13, 0})) << ::testing::PrintToString(state_trace());
    // The picture was never offered for upload.
    EXPECT_EQ(image_files(), 0);

    backend = std::make_unique<fake_backend>();
    write_config();
    same_task_works_again(1);
}

// ------------------------------------------------------------ the camera

// A camera that no longer opens, as when it was unplugged.
camera::capture_opener gone_camera()
{
    return [](const std::string&) { return std::make_unique<cv::VideoCapture>(); };
}

TEST_F(FaultWorkflow, CameraGoneBeforeTheResultPhotoEndsInTwelve)
{
    start_until_position();
    // The front picture closed the document camera: the result photograph
    // opens it again, and it is gone.
    auto gone = std::make_unique<scoped_opener>(gone_camera());
    stamp_and_fail({"拍照错误！"});
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"印后拍照错误"});
    EXPECT_EQ(record_file_text(), failure_record(12, 0));
    EXPECT_TRUE(contains(state_trace(), {27, 12, 0})) << ::testing::PrintToString(state_trace());
    gone.reset();
    same_task_works_again();
}

// Loading the machine for the task opens the document camera: a task whose
// camera is gone is refused before any process starts.
TEST_F(FaultWorkflow, CameraGoneAtTaskStartRefusesTheTask)
{
    scoped_opener gone(gone_camera());
    EXPECT_TRUE(start(sealing_task(1, 0)));
    EXPECT_EQ(service->current_state(), 0);
    EXPECT_EQ(service->task_snapshot().process_started, 0);
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    process_events_until([] { return false; }, 200ms);
    EXPECT_EQ(hub->visible_window(), nullptr);
}

void remove_frames(const std::filesystem::path& dir)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
}

TEST_F(FaultWorkflow, CameraGoneBeforeTheDocumentPhotoEndsInSeven)
{
    expect_paper();
    expect_box("拍照错误！");
    const std::error_code started = off_gui([&]() -> std::error_code {
        const task_record t = sealing_task(1, 0);
        std::error_code ec = service->set_task(t);
        if (!ec) ec = service->reload_task(service->current_task());
        // The camera was opened with the machine; its frames stop now.
        remove_frames(scratch / "frames");
        if (!ec) ec = service->get_token();
        if (!ec) ec = service->check_last_seal_info();
        if (!ec) ec = service->start_task();
        return ec;
    });
    ASSERT_FALSE(started) << started.message();
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(contains(state_trace(), {1, 7, 0})) << ::testing::PrintToString(state_trace());
    EXPECT_TRUE(calls_of("addRiskInfo").empty());
    EXPECT_EQ(record_file_text(), "");
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
}

// The document camera stays open between the document and the result
// photograph when no front picture is taken; its frames stop in between.
TEST_F(FaultWorkflow, CameraFramesStopWhileOpenEndsInTwelve)
{
    write_config("IsSavePrePicture=0\n");
    start_until_position();
    remove_frames(scratch / "frames");
    stamp_and_fail({"拍照错误！"});
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"印后拍照错误"});
    EXPECT_EQ(record_file_text(), failure_record(12, 0));
}

}  // namespace
}  // namespace kelo::test
