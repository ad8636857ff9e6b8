// The sealing process when its peers fail in the middle of a task: the
// simulated machine stops answering, answers garbage or goes away, the fake
// back-end closes, answers garbage or answers late, the document camera
// goes away. Each task must end in its failure state with its box, its risk
// report and its failure record, return to state 0 without hanging, and the
// next task must work once the peer is back.
#include "workflow_rig.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <QMessageBox>
#include <QTimer>

#include "app/error_category.h"
#include "app/paths.h"
#include "service/backend_transfer.h"
#include "service/seal_process.h"
#include "service/task_start.h"
#include "support/case_name.h"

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
    std::vector<std::string> risk_texts() const
    {
        std::vector<std::string> out;
        for (const backend_call& c : calls_of("addRiskInfo"))
            out.push_back(c.body.is_object() ? c.body.value("riskMark", "") : std::string());
        return out;
    }

    // A record left by an earlier run of the program, in both places.
    void preload_record(const std::string& text)
    {
        std::vector<std::uint8_t> area(64, 0);
        std::copy(text.begin(), text.end(), area.begin());
        machine->load_memory(2528, area);
        std::ofstream(beside_executable(std::to_string(rig_machine_id) + "_info.dat"), std::ios::binary) << text;
    }

    // "SealShowWindow": the stored task's window again, and for a sealing
    // task a further process.
    std::error_code show_window()
    {
        return off_gui([&] { return service->start().start_task(); });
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
            [&] { return service->life().state() == 0 && service->life().snapshot().process_started == 0; }, limit));
        EXPECT_TRUE(operator_done());
    }

    // The same task again, with every peer back: the failed stamp is judged
    // valid, the task ends normally and the record is settled.
    // `done` is what the start request says was already made.
    // The stamp the failure left is taken up and the task completes; the
    // clerk is asked about it unless `done` says they judged it valid
    // already (the counted stamp's record).
    void same_task_works_again(int done = 0)
    {
        forget_requests();
        backend->clear_requests();
        log->clear();
        if (done == 0) expect_answer("本次用印结果是否有效？", "是");
        expect_box("本次用印机使用完成，系统将退出！");
        task_record t = sealing_task(1, 0);
        t.firstSealNumEx = done;
        ASSERT_NO_ERROR(start(t));
        ASSERT_TRUE(process_ended());
        EXPECT_TRUE(operator_done());
        EXPECT_EQ(service->life().state(), 0);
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

void PrintTo(const machine_fault_case& c, std::ostream* os)
{
    *os << c.name;
}

class MachineFault : public FaultWorkflow, public ::testing::WithParamInterface<machine_fault_case> {};

// The stamp's answer is lost or unreadable: the stamp ends in state 11 and
// the next start takes it up.
TEST_P(MachineFault, OnTheStampEndsInElevenAndIsTakenUpLater)
{
    start_until_position();
    // The stamp command's answer meets the fault.
    machine->inject_on(command::stamp_ink, 1, GetParam().fault);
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
    kelo::test::case_name());

// The machine is gone before it takes the seal: no stamp is made, none is
// recorded, and the next start asks for the stamp anew.
TEST_F(FaultWorkflow, MachineGoneBeforeTheStampMakesNoStampAndWorksWhenBack)
{
    start_until_position();
    const std::string record_before = record_file_text();
    link.reset();
    stamp_and_fail({"盖章错误"});
    EXPECT_EQ(record_file_text(), record_before);
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {27, 7, 0})) << ::testing::PrintToString(trace);
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"盖章错误"});
    EXPECT_TRUE(machine->stamps().empty());

    link = std::make_unique<sim::hid_link>(*machine, hid_standin_socket());
    forget_requests();
    backend->clear_requests();
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(machine->stamps().size(), 1u);
    EXPECT_EQ(record_file_text(), settled_record);
    EXPECT_EQ(machine_record_text(), settled_record);
}

// The machine refuses a request before the stamp command: the seal's take
// and turn, its pressure, or the record in flight. No stamp, the record
// stays as it was in both places, and nothing is left to take up.
struct before_stamp_case {
    const char* name;
    std::uint8_t refused;
    const char* box;
    const char* risk;  // null: no risk report
};

void PrintTo(const before_stamp_case& c, std::ostream* os)
{
    *os << c.name;
}

class BeforeTheStamp : public FaultWorkflow, public ::testing::WithParamInterface<before_stamp_case> {};

TEST_P(BeforeTheStamp, RefusedRequestMakesNoStampAndRecordsNone)
{
    const before_stamp_case& c = GetParam();
    start_until_position();
    const std::string file_before = record_file_text();
    const std::string machine_before = machine_record_text();
    machine->refuse(c.refused, 1, 0xFFFF0010u);
    stamp_and_fail({c.box});
    EXPECT_TRUE(machine->stamps().empty());
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    // A record put back is the task's own with nothing in flight.
    auto same = [](const std::string& now, const std::string& before) {
        return now == before || (before.empty() && now == "0,T1,2,1,0,0,0,1,0,0,0,0");
    };
    EXPECT_TRUE(same(record_file_text(), file_before)) << record_file_text();
    EXPECT_TRUE(same(machine_record_text(), machine_before)) << machine_record_text();
    EXPECT_TRUE(contains(state_trace(), {27, 7, 0})) << ::testing::PrintToString(state_trace());
    EXPECT_EQ(risk_texts(), c.risk ? std::vector<std::string>{c.risk} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Stamp, BeforeTheStamp,
    ::testing::Values(before_stamp_case{"seal_take", command::select_seal, "盖章错误", "盖章错误"},
                      before_stamp_case{"pressure", command::press_time, "盖章错误", "盖章错误"},
                      before_stamp_case{"record_in_flight", command::write_memory, "记录用印信息失败！", nullptr}),
    kelo::test::case_name());

// ------------------------------------------------------------ the link cut under the paper prompts

// The cable is pulled while the clerk is asked for the document or for the
// void page, and put back `back_after` later (at once for 0, never below
// 0). The clerk then closes the tray.
struct link_cut_case {
    const char* name;
    const char* prompt;  // the prompt under which the cable is pulled
    std::chrono::milliseconds back_after;
    // Pulled instead as the prompt's paper-door command reaches the
    // machine, which leaves it unanswered: the prompt comes once it is back.
    bool at_door_command = false;
};

void PrintTo(const link_cut_case& c, std::ostream* os)
{
    *os << c.name;
}

constexpr const char* document_prompt = "请放入用印文本";
constexpr const char* void_page_prompt = "请在盖章无效的材料上加盖作废章";

class PaperPromptFault : public FaultWorkflow {
protected:
    // The clerk closes the tray under `prompt` after `disturb` ran, unless
    // `disturb` closes it itself (`tray_by_disturb`).
    void paper_with(const char* prompt, const std::function<void()>& disturb, bool tray_by_disturb = false)
    {
        op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(prompt), QString(),
                    [this, disturb, tray_by_disturb](QDialog&) {
                        disturb();
                        if (!tray_by_disturb) close_tray();
                    }});
    }

    void close_tray()
    {
        machine->modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
    }

    // Up to `prompt`, which gets `disturb`, then `boxes` acknowledged: for
    // the void page, after a first stamp judged invalid.
    void start_with(const char* prompt, const std::function<void()>& disturb,
                    const std::vector<const char*>& boxes = {}, bool tray_by_disturb = false)
    {
        const bool void_page = std::string(prompt) == void_page_prompt;
        if (void_page) {
            expect_paper();
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer("本次用印结果是否有效？", "否");
        }
        paper_with(prompt, disturb, tray_by_disturb);
        for (const char* text : boxes) expect_box(text);
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        if (void_page) place_stamp(QPointF(110, 95));
    }

    bool idle_again()
    {
        return process_events_until(
            [&] { return service->life().state() == 0 && service->life().snapshot().process_started == 0; }, 60s);
    }
};

class LinkCutUnderThePaperPrompt : public PaperPromptFault, public ::testing::WithParamInterface<link_cut_case> {
protected:
    void TearDown() override
    {
        if (cutting.joinable()) cutting.join();
        PaperPromptFault::TearDown();
    }

    // The cable pulled as the `nth` paper-door command from now arrives,
    // put back `back_after` later.
    void cut_at_door_command(int nth, std::chrono::milliseconds back_after)
    {
        machine->inject_on(command::paper_door, nth, sim::faults::silent());
        const std::size_t seen = payloads(command::paper_door).size() + static_cast<std::size_t>(nth);
        cutting = std::thread([this, seen, back_after] {
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (payloads(command::paper_door).size() < seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            link->cut();
            std::this_thread::sleep_for(back_after);
            link->restore();
        });
    }

    std::thread cutting;
};

// Back, at once or 3 s later: the wait rides it out, opens the same machine
// again, the stamp is made and counted once. Away for good: the process
// ends within the bound with the box, and the program still answers the
// state.
TEST_P(LinkCutUnderThePaperPrompt, TheStampIsMadeOnceOrTheProcessEndsWithTheBox)
{
    const link_cut_case& c = GetParam();
    const bool void_page = std::string(c.prompt) == void_page_prompt;
    const bool away = c.back_after.count() < 0;
    if (away) service->machine().set_machine_away_limit(2s);
    if (c.at_door_command) cut_at_door_command(void_page ? 2 : 1, c.back_after);
    std::function<void()> disturb = [this, c] {
        if (c.at_door_command) return;
        link->cut();
        if (c.back_after.count() == 0) {
            link->restore();
        } else if (c.back_after.count() > 0) {
            QTimer::singleShot(c.back_after, &ctrl(), [this] { link->restore(); });
        }
    };
    std::vector<const char*> boxes;
    if (away) boxes = {"用印机无响应"};
    if (away && void_page) boxes.push_back("开关进纸门失败！");
    start_with(c.prompt, disturb, boxes);
    if (away) {
        ASSERT_TRUE(idle_again());
        EXPECT_TRUE(operator_done());
        // The void page's failure record cannot reach the machine either.
        EXPECT_TRUE(void_page ? contains(state_trace(), {20, 7, 0}) : contains(state_trace(), {7, 0}))
            << ::testing::PrintToString(state_trace());
        EXPECT_EQ(payloads(command::stamp_ink).size(), void_page ? 1u : 0u);
        int answered = -1;
        ASSERT_NO_ERROR(off_gui([&] {
            answered = service->life().wait_idle();
            return std::error_code();
        }));
        EXPECT_EQ(answered, 0);
        // Logged once, then summed up now and then: not at every poll.
        EXPECT_LE(log->count("general detect failed"), 3);
        return;
    }
    if (void_page) expect_paper();
    ASSERT_TRUE(request_pending());
    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("本次用印机使用完成，系统将退出！");
    place_stamp(QPointF(110, 95));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(payloads(command::stamp_ink).size(), void_page ? 2u : 1u);
    const std::string settled = void_page ? "0,T1,2,1,1,1,0,1,0,0,0,0" : settled_record;
    EXPECT_EQ(record_file_text(), settled);
    EXPECT_EQ(machine_record_text(), settled);
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_FALSE(counts.empty());
    int reported = 0;
    for (const auto& call : counts) reported = std::max(reported, call.body.value("firstSealNumEx", -1));
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(counts.back().body.value("taskState", 0), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Machine, LinkCutUnderThePaperPrompt,
    ::testing::Values(link_cut_case{"document_back_at_once", document_prompt, 0ms},
                      link_cut_case{"document_back_after_3s", document_prompt, 3000ms},
                      link_cut_case{"document_stays_away", document_prompt, -1ms},
                      link_cut_case{"void_page_back_after_3s", void_page_prompt, 3000ms},
                      link_cut_case{"void_page_stays_away", void_page_prompt, -1ms},
                      link_cut_case{"document_door_command_lost_back_after_3s", document_prompt, 3000ms, true},
                      link_cut_case{"void_page_door_command_lost_back_after_3s", void_page_prompt, 3000ms, true}),
    kelo::test::case_name());

// "SealRelease" while the clerk is asked for paper: the wait ends at once,
// the clerk is told, the process takes its failure ending and nothing polls
// the released machine.
struct release_case {
    const char* name;
    const char* prompt;
    int ending;  // the failure state the process passes through
};

void PrintTo(const release_case& c, std::ostream* os)
{
    *os << c.name;
}

class ReleaseUnderThePaperPrompt : public PaperPromptFault, public ::testing::WithParamInterface<release_case> {
protected:
    void TearDown() override
    {
        if (releasing.joinable()) releasing.join();
        PaperPromptFault::TearDown();
    }

    // "SealRelease" as a server thread would make it while the prompt is
    // up; the clerk closes the tray once it has returned, so that the paper
    // wait cannot go on with the released machine.
    void release_then_close_tray()
    {
        releasing = std::thread([this] {
            service->machine().release_device();
            close_tray();
        });
    }

    std::thread releasing;
};

TEST_P(ReleaseUnderThePaperPrompt, TheProcessEndsAtOnceAndNothingPollsTheMachine)
{
    const release_case& c = GetParam();
    std::vector<const char*> boxes = {"用印机已释放"};
    if (c.ending == 20) boxes.push_back("开关进纸门失败！");
    start_with(c.prompt, [this] { release_then_close_tray(); }, boxes, true);
    ASSERT_TRUE(idle_again());
    EXPECT_TRUE(operator_done());
    // The void page's failure record cannot reach the released machine.
    EXPECT_TRUE(c.ending == 20 ? contains(state_trace(), {20, 7, 0}) : contains(state_trace(), {7, 0}))
        << ::testing::PrintToString(state_trace());
    EXPECT_LE(log->count("general detect failed"), 1);
    EXPECT_EQ(payloads(command::stamp_ink).size(), c.ending == 20 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Machine, ReleaseUnderThePaperPrompt,
                         ::testing::Values(release_case{"document", document_prompt, 7},
                                           release_case{"void_page", void_page_prompt, 20}),
                         kelo::test::case_name());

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

void PrintTo(const backend_fault_case& c, std::ostream* os)
{
    *os << c.name;
}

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
    kelo::test::case_name());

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
    ASSERT_TRUE(process_events_until([&] { return service->life().state() == 27; }, 30s));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(record_file_text(), settled_record);
    EXPECT_EQ(image_files(), 0);
    EXPECT_TRUE(risk_texts().empty());
}

// An answer later than the transfer's time-out: the transfer gives up, and
// the task ends on the count report as when the back-end is down. The
// two-minute limit is shortened to ten seconds here; the path is the same.
TEST_F(FaultWorkflow, BackendSlowerThanItsTimeOutEndsInThirteen)
{
    set_backend_time_out(10s);
    struct default_time_out {
        ~default_time_out() { set_backend_time_out(backend_time_out); }
    } restore;
    start_until_position();
    answer late;
    late.delay = 30s;
    backend->queue_answer("UpdateSealTaskInfo", late);
    stamp_and_fail({"本次用印结果是否有效？", "更新用印任务信息失败！", "用印次数更新错误！"});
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
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_EQ(service->life().snapshot().process_started, 0);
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
    // The camera was opened with the machine; its frames stop when the
    // token is asked for, after the machine's reload.
    answer token;
    token.on_arrival = [this] { remove_frames(scratch / "frames"); };
    backend->queue_answer("getToken", token);
    const std::error_code started = start(sealing_task(1, 0));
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
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    // No front picture was taken or uploaded.
    EXPECT_EQ(uploads(), std::vector<std::string>{"T1_f_1_origin.jpg:1"});
    forget_requests();
    backend->clear_requests();
    log->clear();
    remove_frames(scratch / "frames");
    stamp_and_fail({"拍照错误！"});
    EXPECT_EQ(risk_texts(), std::vector<std::string>{"印后拍照错误"});
    EXPECT_EQ(record_file_text(), failure_record(12, 0));
}


// ------------------------------------------------------------ every failure ending

// Where a failure ending's fault is set up.
enum class fault_at {
    stamp_refused,        // the machine refuses the stamp
    camera_gone,          // the document camera no longer opens
    backend_closed,       // the back-end closes the connection of one call
    machine_at_question,  // the next machine exchange after the validity answer fails
    machine_at_upload,    // the next machine exchange after one upload arrived fails
    frames_at_void_paper, // the camera's frames stop when the void page is put in
};

const char* const void_prompt = "请在盖章无效的材料上加盖作废章";

struct ending_case {
    const char* name;
    int state;
    fault_at fault;
    const char* operation;  // backend_closed: the call; machine_at_upload: "addImgInfo"
    int nth;                // which call of `operation` (1 the first)
    const char* judged;     // "是", "否", or null when the ending comes before the question
    std::vector<const char*> boxes;  // in order after the question; void_prompt is the void page's prompt
    const char* risk;       // null: no risk report
    int done;               // the main seal's counts in the failure record
    int voided;
    // Where the file took the settling record and the machine refused it,
    // the stamp is settled: the copies as they stand then.
    const char* file_after = nullptr;
    const char* machine_after = nullptr;
};

void PrintTo(const ending_case& c, std::ostream* os)
{
    *os << c.name;
}

class FailureEnding : public FaultWorkflow, public ::testing::WithParamInterface<ending_case> {
protected:
    // Answers that pass, queued before the one that fails or watches.
    void script_backend(const char* operation, int nth, answer last)
    {
        for (int i = 1; i < nth; ++i) backend->queue_answer(operation, answer{});
        backend->queue_answer(operation, std::move(last));
    }

    void arrange(const ending_case& c)
    {
        switch (c.fault) {
        case fault_at::stamp_refused:
            machine->refuse(command::stamp_ink, 1, 0xFFFF0010u);
            break;
        case fault_at::camera_gone:
            gone = std::make_unique<scoped_opener>(gone_camera());
            break;
        case fault_at::backend_closed:
            script_backend(c.operation, c.nth, closed());
            break;
        case fault_at::machine_at_upload: {
            answer watched;
            sim::machine* m = machine.get();
            watched.on_arrival = [m] { m->inject(sim::faults::status(0xFFFF0010u), 1); };
            script_backend(c.operation, c.nth, watched);
            break;
        }
        case fault_at::machine_at_question:
        case fault_at::frames_at_void_paper:
            break;
        }
    }

    // The boxes of the case, expected in order.
    void expect_boxes(const ending_case& c)
    {
        if (c.judged) {
            std::function<void(QDialog&)> act;
            if (c.fault == fault_at::machine_at_question)
                act = [this](QDialog&) { machine->inject(sim::faults::status(0xFFFF0010u), 1); };
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("本次用印结果是否有效？"),
                        QString::fromUtf8(c.judged), act});
        }
        for (const char* text : c.boxes) {
            if (std::string(text) != void_prompt) {
                expect_box(text);
                continue;
            }
            const bool stop_frames = c.fault == fault_at::frames_at_void_paper;
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(text), QString(), [this, stop_frames](QDialog&) {
                            if (stop_frames) remove_frames(scratch / "frames");
                            machine->modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
                        }});
        }
    }

    std::unique_ptr<scoped_opener> gone;
};

std::string ending_record(int state, int done, int voided)
{
    return std::to_string(state) + ",T1,2,1," + std::to_string(done) + "," + std::to_string(voided) +
           ",1,1,0,0,0,0";
}

TEST_P(FailureEnding, BoxRiskRecordAndBackToIdle)
{
    const ending_case& c = GetParam();
    start_until_position();
    arrange(c);
    expect_answer("您确定在此处盖章？", "盖章");
    expect_boxes(c);
    place_stamp(QPointF(110, 95));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    gone.reset();

    EXPECT_EQ(risk_texts(), c.risk ? std::vector<std::string>{c.risk} : std::vector<std::string>{});
    const std::string expected = ending_record(c.state, c.done, c.voided);
    EXPECT_EQ(record_file_text(), c.file_after ? c.file_after : expected);
    EXPECT_EQ(machine_record_text(), c.machine_after ? c.machine_after : expected);
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {c.state, 0})) << ::testing::PrintToString(trace);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), 7), 0) << ::testing::PrintToString(trace);
    EXPECT_EQ(service->life().state(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sealing, FailureEnding,
    ::testing::Values(
        ending_case{"s11_stamp", 11, fault_at::stamp_refused, nullptr, 0, nullptr, {"盖章错误"}, "盖章错误", 0, 0},
        ending_case{"s12_result_photo", 12, fault_at::camera_gone, nullptr, 0, nullptr, {"拍照错误！"},
                    "印后拍照错误", 0, 0},
        ending_case{"s13_count_report", 13, fault_at::backend_closed, "UpdateSealTaskInfo", 1, "是",
                    {"更新用印任务信息失败！", "用印次数更新错误！"}, "用印次数更新错误", 1, 0},
        ending_case{"s14_valid_upload", 14, fault_at::backend_closed, "addImgInfo", 1, "是",
                    {"上传影像失败！", "印后图片上传失败！"}, "印后图片上传失败！", 1, 0},
        ending_case{"s15_valid_record", 15, fault_at::machine_at_question, nullptr, 0, "是", {"记录用印信息失败！"},
                    "记录用印信息失败！", 1, 0},
        ending_case{"s16_invalid_upload", 16, fault_at::backend_closed, "addImgInfo", 1, "否",
                    {"上传影像失败！", "无效图片上传失败！"}, "无效图片上传失败！", 0, 1},
        ending_case{"s17_void_photo", 17, fault_at::frames_at_void_paper, nullptr, 0, "否",
                    {void_prompt, "加盖作废章页拍照失败！"}, "加盖作废章页拍照失败！", 0, 1},
        ending_case{"s18_void_upload", 18, fault_at::backend_closed, "addImgInfo", 2, "否",
                    {void_prompt, "上传影像失败！", "加盖作废章页上传失败！"}, "加盖作废章页上传失败！", 0, 1},
        ending_case{"s19_void_record", 19, fault_at::machine_at_upload, "addImgInfo", 2, "否",
                    {void_prompt, "记录用印作废计数信息失败！"}, "记录用印作废计数信息失败！", 0, 1,
                    "0,T1,2,1,0,1,0,1,0,0,0,0", "16,T1,2,1,0,1,1,1,0,0,0,0"},
        ending_case{"s20_void_paper", 20, fault_at::machine_at_upload, "addImgInfo", 1, "否", {"开关进纸门失败！"},
                    nullptr, 0, 1}),
    kelo::test::case_name());

// The failure endings of the take-up at the next start: the record of a
// stamp that failed in state 11 is in both places when the task starts.
const char* const unsettled_record = "11,T1,2,1,0,0,1,1,0,0,0,0";

// What a take-up leaves in the file and the machine when it ends in
// `state`. The clerk's answer is written first (13 counted, 16 voided), so
// that no later start asks again; once the back-end took the count, the
// counted stamp's record (14). In 23 the machine refused the judged record
// and keeps the stamp in flight, the file holds the judgement.
struct kept_after_take_up {
    int state;
    const char* machine;
    const char* file;
};

const char* const judged_valid_record = "13,T1,2,1,1,0,1,1,0,0,0,0";
const char* const counted_record = "14,T1,2,1,1,0,1,1,0,0,0,0";
const char* const judged_invalid_record = "16,T1,2,1,0,1,1,1,0,0,0,0";

constexpr kept_after_take_up kept_after_take_ups[] = {
    {21, judged_valid_record, judged_valid_record},     {22, counted_record, counted_record},
    {23, unsettled_record, judged_valid_record},        {24, judged_invalid_record, judged_invalid_record},
    {25, judged_invalid_record, judged_invalid_record},
};

class TakeUpEnding : public FailureEnding {};

TEST_P(TakeUpEnding, BoxRiskRecordKeptAndBackToIdle)
{
    const ending_case& c = GetParam();
    preload_record(unsettled_record);
    backend->clear_requests();
    log->clear();
    arrange(c);
    expect_boxes(c);
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());

    EXPECT_EQ(risk_texts(), std::vector<std::string>{c.risk});
    // A record to take the stamp up again stays, on the road the clerk chose.
    const auto kept = std::find_if(std::begin(kept_after_take_ups), std::end(kept_after_take_ups),
                                   [&c](const kept_after_take_up& k) { return k.state == c.state; });
    ASSERT_NE(kept, std::end(kept_after_take_ups));
    EXPECT_EQ(machine_record_text(), kept->machine);
    EXPECT_EQ(record_file_text(), kept->file);
    const std::vector<int> trace = state_trace();
    EXPECT_TRUE(contains(trace, {c.state, 0})) << ::testing::PrintToString(trace);
    EXPECT_EQ(service->life().state(), 0);
    // No stamp was asked for.
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    EXPECT_EQ(std::count(trace.begin(), trace.end(), 26), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TakeUp, TakeUpEnding,
    ::testing::Values(
        ending_case{"s21_count_report", 21, fault_at::backend_closed, "UpdateSealTaskInfo", 1, "是",
                    {"更新用印任务信息失败！", "异常用印次数更新错误！"}, "异常用印次数更新错误", 0, 0},
        ending_case{"s22_valid_upload", 22, fault_at::backend_closed, "addImgInfo", 1, "是",
                    {"上传影像失败！", "异常印后图片上传失败！"}, "异常印后图片上传失败！", 0, 0},
        ending_case{"s23_record", 23, fault_at::machine_at_question, nullptr, 0, "是",
                    {"记录异常用印处理信息失败！"}, "记录异常用印处理信息失败！", 0, 0},
        ending_case{"s24_invalid_upload", 24, fault_at::backend_closed, "addImgInfo", 1, "否",
                    {"上传影像失败！", "异常印后无效图片上传失败！"}, "异常印后无效图片上传失败！", 0, 0},
        ending_case{"s25_void_paper", 25, fault_at::machine_at_upload, "addImgInfo", 1, "否",
                    {"异常印后开进纸门失败！"}, "异常印后开进纸门失败！", 0, 0}),
    kelo::test::case_name());

// "SealRelease" under the take-up's void-page prompt at the next start: the
// take-up ends as the pass's failure ending does, the window hidden.
TEST_F(ReleaseUnderThePaperPrompt, TakeUpsVoidPageEndsWithTheWindowHidden)
{
    preload_record(unsettled_record);
    expect_answer("本次用印结果是否有效？", "否");
    paper_with(void_page_prompt, [this] { release_then_close_tray(); }, true);
    expect_box("用印机已释放");
    expect_box("异常印后开进纸门失败！");
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(idle_again());
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(contains(state_trace(), {25, 0})) << ::testing::PrintToString(state_trace());
    EXPECT_TRUE(process_events_until([&] { return hub->visible_window() == nullptr; }, 10s));
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
}

// The take-up judged invalid: the invalid result and the void page go up
// as invalid, the void is counted in the record, and the stamp is asked
// for again.
TEST_F(FaultWorkflow, TakeUpJudgedInvalidVoidsTheStampAndAsksAgain)
{
    preload_record(unsettled_record);
    expect_answer("本次用印结果是否有效？", "否");
    expect_paper(void_prompt);
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(request_pending());
    EXPECT_EQ(record_file_text(), "0,T1,2,1,0,1,0,1,0,0,0,0");
    EXPECT_EQ(machine_record_text(), "0,T1,2,1,0,1,0,1,0,0,0,0");
    ASSERT_TRUE(last_stamp_valid());

    EXPECT_EQ(uploads(), (std::vector<std::string>{"sealed_T1_f_1_invalid_origin.jpg:0",
                                                   "sealed_T1_f_1_invalidx_origin.jpg:0", "T1_f_1_origin.jpg:1",
                                                   "front:1", "sealed_T1_f_1_origin.jpg:1"}));
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,1,0,1,0,0,0,0");
    EXPECT_EQ(payloads(command::stamp_ink).size(), 1u);
    EXPECT_TRUE(risk_texts().empty());
}

// ------------------------------------------------------------ a further process of the same task

// "SealShowWindow" queues another process for the stored task without a new
// start check: it must go on from what the last process wrote.
TEST_F(FaultWorkflow, SecondProcessAfterAValidStampAsksForTheNextOne)
{
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(2, 0)));
    expect_answer("您确定在此处盖章？", "盖章");
    expect_answer("本次用印结果是否有效？", "是");
    expect_paper();
    place_stamp(QPointF(110, 95));
    ASSERT_TRUE(request_pending());
    expect_answer("暂停用印，系统将退出！", "确定");
    QTimer::singleShot(0, [this] { ctrl().on_seal_process_exit(); });
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(record_file_text(), "0,T1,2,2,1,0,0,1,0,0,0,0");

    backend->clear_requests();
    forget_requests();
    expect_paper();
    ASSERT_NO_ERROR(show_window());
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(uploads(), (std::vector<std::string>{"T1_f_2_origin.jpg:1", "front:1", "sealed_T1_f_2_origin.jpg:1"}));
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 2);
    EXPECT_EQ(counts[1].body.value("taskState", 0), 5);
    EXPECT_EQ(counts[1].body.value("firstSealNumEx", -1), 2);
    EXPECT_EQ(payloads(command::stamp_ink).size(), 1u);
    EXPECT_EQ(record_file_text(), "0,T1,2,2,2,0,0,1,0,0,0,0");
}

TEST_F(FaultWorkflow, SecondProcessAfterATakeUpDoesNotJudgeTheStampAgain)
{
    start_until_position();
    machine->refuse(command::stamp_ink, 1, 0xFFFF0010u);
    stamp_and_fail({"盖章错误"});
    same_task_works_again();

    backend->clear_requests();
    forget_requests();
    expect_box("本次用印机使用完成，系统将退出！");
    ASSERT_NO_ERROR(show_window());
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_TRUE(calls_of("addImgInfo").empty());
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].body.value("taskState", 0), 5);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(record_file_text(), settled_record);
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
}

TEST_F(FaultWorkflow, SecondProcessAfterAFailureEndingTakesTheStampUp)
{
    start_until_position();
    machine->refuse(command::stamp_ink, 1, 0xFFFF0010u);
    stamp_and_fail({"盖章错误"});
    ASSERT_EQ(record_file_text(), failure_record(11, 0));

    backend->clear_requests();
    forget_requests();
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("本次用印机使用完成，系统将退出！");
    ASSERT_NO_ERROR(show_window());
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(uploads(), std::vector<std::string>{"sealed_T1_f_1_origin.jpg:1"});
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(counts[1].body.value("taskState", 0), 5);
    EXPECT_EQ(record_file_text(), settled_record);
    EXPECT_EQ(machine_record_text(), settled_record);
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
}

// A further process runs only once the one before it has ended:
// "SealShowWindow" while a process runs brings its window forward and
// queues nothing. While each process runs the task counts as started, even
// when a seal-control event has set the state to 0, so that no other task's
// start slips in and has their stamps counted to it. Only the program shows
// the sealing window: after each pause the business application asks for it
// again.
TEST_F(FaultWorkflow, FurtherProcessesKeepTheTaskStartedWhileTheyRun)
{
    // A process queued behind the running one would ask for paper with no
    // window. Each pass's watch is set before its process starts: the
    // process may ask for paper while the start still hands back.
    std::shared_ptr<int> stray = close_on_stray_paper(1);
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(3, 0)));
    for (int pass = 1; pass <= 3; ++pass) {
        ASSERT_TRUE(request_pending()) << "pass " << pass;
        ASSERT_NO_ERROR(show_window());
        EXPECT_EQ(service->life().snapshot().process_started, 1) << "pass " << pass;
        EXPECT_TRUE(service->life().process_running()) << "pass " << pass;
        // "BeginSealControl" sets the state to 0 while the process runs.
        seal_event control;
        control.kind = 0;
        off_gui([&] {
            service->post_event(control);
            return std::error_code();
        });
        EXPECT_EQ(start(sealing_task(1, 0, "T2")), seal_error(-1008)) << "pass " << pass;
        // The refused start changed nothing: the process still runs.
        EXPECT_TRUE(service->life().process_running()) << "pass " << pass;
        EXPECT_EQ(service->life().snapshot().taskID, "T1");

        expect_answer("暂停用印，系统将退出！", "确定");
        QTimer::singleShot(0, [this] { ctrl().on_seal_process_exit(); });
        ASSERT_TRUE(operator_done());
        ASSERT_TRUE(process_ended()) << "pass " << pass;
        ASSERT_EQ(*stray, 0) << "a process ran behind the paused one, pass " << pass;
        EXPECT_FALSE(ctrl().isVisible());
        if (pass < 3) {
            // Nothing runs: the window road runs a further process.
            stray = close_on_stray_paper(pass + 1);
            expect_paper();
            ASSERT_NO_ERROR(show_window());
        }
    }
    EXPECT_EQ(service->life().snapshot().process_started, 0);
    EXPECT_FALSE(service->life().process_running());
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
}

// T1 broke off on a stamp; then the machine's record was cleared and the
// file removed (a replaced machine). T2 is not asked about T1's stamp, is
// not credited with it, and T1's picture does not go up under T2.
TEST_F(FaultWorkflow, AnotherTaskNeverTakesUpAFailureWhoseRecordIsGone)
{
    start_until_position();
    machine->refuse(command::stamp_ink, 1, 0xFFFF0010u);
    stamp_and_fail({"盖章错误"});
    ASSERT_EQ(record_file_text(), failure_record(11, 0));
    machine->load_memory(2528, std::vector<std::uint8_t>(64, 0));
    std::filesystem::remove(beside_executable(std::to_string(rig_machine_id) + "_info.dat"));

    backend->clear_requests();
    forget_requests();
    expect_paper();
    ASSERT_NO_ERROR(start(sealing_task(1, 0, "T2")));
    ASSERT_TRUE(last_stamp_valid());
    EXPECT_EQ(uploads(), (std::vector<std::string>{"T2_f_1_origin.jpg:1", "front:1", "sealed_T2_f_1_origin.jpg:1"}));
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(counts[1].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(payloads(command::stamp_ink).size(), 1u);
    EXPECT_EQ(record_file_text(), "0,T2,2,1,1,0,0,1,0,0,0,0");
}

// A take-up whose count the back-end did not take leaves the stamp to be
// counted by the next process, once, without asking the clerk again.
TEST_F(FaultWorkflow, SecondProcessAfterAFailedTakeUpCountsTheStampOnce)
{
    preload_record(unsettled_record);
    backend->queue_answer("UpdateSealTaskInfo", closed());
    expect_answer("本次用印结果是否有效？", "是");
    expect_box("更新用印任务信息失败！");
    expect_box("异常用印次数更新错误！");
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());

    backend->clear_requests();
    expect_box("本次用印机使用完成，系统将退出！");
    ASSERT_NO_ERROR(show_window());
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(counts[1].body.value("firstSealNumEx", -1), 1);
    EXPECT_EQ(record_file_text(), settled_record);
}

// ------------------------------------------------------------ settling a task state

// The sealing process's settle roads: finish the task (5 all made, 2 interrupted),
// end on an error (7), take up the stamp of the kept record (a failure
// state), or nothing. A stamp the clerk judged before is taken up on the
// road they chose, without the question; a clerk stands by who would
// answer "是".
struct settle_case {
    const char* name;
    int code;
    const char* record;      // the record of an earlier run, in both places; null: none
    const char* answer;      // the take-up's question answered so; null: it must not be asked
    bool closing_box;        // the task's closing message
    // Each "UpdateSealTaskInfo" as (taskState, firstSealNumEx): a finished
    // task's state, or the stored task's (4) with the count taken up.
    std::vector<std::pair<int, int>> reports;
    int state_after;         // the service's state word afterwards (1: the task stays stored)
    bool paper_door;         // the paper door opened
    std::vector<std::string> uploads;
    const char* record_after;  // null: the record file is not written
};

void PrintTo(const settle_case& c, std::ostream* os)
{
    *os << c.name;
}

class Settle : public FaultWorkflow, public ::testing::WithParamInterface<settle_case> {};

TEST_P(Settle, EachStateCodeTakesItsRoad)
{
    const settle_case& c = GetParam();
    if (c.record) preload_record(c.record);
    ASSERT_NO_ERROR(off_gui([&] {
        std::error_code ec = service->start().set_task(sealing_task(1, 0));
        if (!ec) ec = service->start().prepare_stored_task(0);
        return ec;
    }));
    const std::string record_before = record_file_text();
    forget_requests();
    backend->clear_requests();
    if (c.answer) expect_answer("本次用印结果是否有效？", c.answer);
    // The void road asks for the void page.
    if (std::any_of(c.uploads.begin(), c.uploads.end(),
                    [](const std::string& u) { return u.find("invalidx") != std::string::npos; }))
        expect_paper(void_prompt);
    if (c.closing_box) expect_box("本次用印机使用完成，系统将退出！");
    const std::shared_ptr<int> unasked = c.answer ? std::make_shared<int>(0)
                                                  : stand_by("本次用印结果是否有效？", "是", [] { return true; });

    const int code = c.code;
    EXPECT_NO_ERROR(off_gui([&] {
        return sealing_process(service->life(), service->machine(), service->cameras(), service->backend(), *hub)
            .settle(code);
    }));
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(*unasked, 0);

    std::vector<std::pair<int, int>> reported;
    for (const backend_call& r : calls_of("UpdateSealTaskInfo"))
        reported.emplace_back(r.body.value("taskState", -1), r.body.value("firstSealNumEx", -1));
    EXPECT_EQ(reported, c.reports);
    EXPECT_EQ(service->life().state(), c.state_after);
    EXPECT_EQ(payloads(command::paper_door).size(), c.paper_door ? 1u : 0u);
    EXPECT_EQ(uploads(), c.uploads);
    EXPECT_EQ(record_file_text(), c.record_after ? std::string(c.record_after) : record_before);
    EXPECT_EQ(machine->stamps().size(), 0u);
}

const char* const voided_record = "0,T1,2,1,0,1,0,1,0,0,0,0";

INSTANTIATE_TEST_SUITE_P(
    Roads, Settle,
    ::testing::Values(
        settle_case{"all_made", 5, nullptr, nullptr, true, {{5, 0}}, 1, true, {}, nullptr},
        settle_case{"interrupted", 2, nullptr, nullptr, true, {{6, 0}}, 1, true, {}, nullptr},
        settle_case{"error", 7, nullptr, nullptr, false, {}, 7, true, {}, nullptr},
        settle_case{"nothing_to_settle", 0, nullptr, nullptr, false, {}, 1, false, {}, nullptr},
        // Made, never judged: the clerk is asked.
        settle_case{"take_up_asked_valid", 11, unsettled_record, "是", false, {{4, 1}}, 1, false, {valid_1},
                    settled_record},
        settle_case{"take_up_asked_invalid", 12, "12,T1,2,1,0,0,1,1,0,0,0,0", "否", false, {}, 1, true,
                    {invalid_1, void_page_1}, voided_record},
        // Judged valid and counted: the count and the picture go up, no question.
        settle_case{"take_up_counted", 13, judged_valid_record, nullptr, false, {{4, 1}}, 1, false, {valid_1},
                    settled_record},
        settle_case{"take_up_count_taken", 14, counted_record, nullptr, false, {{4, 1}}, 1, false, {valid_1},
                    settled_record},
        // Judged invalid and voided: the void road, no question, voided once.
        settle_case{"take_up_voided", 16, judged_invalid_record, nullptr, false, {}, 1, true,
                    {invalid_1, void_page_1}, voided_record},
        settle_case{"take_up_void_page_due", 20, "20,T1,2,1,0,1,1,1,0,0,0,0", nullptr, false, {}, 1, true,
                    {invalid_1, void_page_1}, voided_record}),
    kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
