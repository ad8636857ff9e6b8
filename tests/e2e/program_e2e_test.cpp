// The unmodified kelo_tal binary end to end: a local client starts tasks
// over HTTP, the clerk (the operator hook) answers in the real windows, the
// simulated machine, the streaming cameras and the fake back-end stand in
// for the hardware and the bank. Assertions are on what the machine and the
// back-end received, the files the program left and its log.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "program_rig.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;
namespace command = sim::command_type;

const bool skip_registered = (usb_testbed::skip_unless_mocked(), true);

using sim::le16;
using sim::le32;

// Polls `ready` four times a second (a state query is a request to the
// program, each one logged) until it holds or `limit` has passed.
template <class Ready>
bool poll(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

// The position the window handed over, as the program logs it before it
// converts it: "seal control:{ slot,x,y,angle,...".
std::pair<int, int> logged_position(const std::string& log)
{
    const auto at = log.rfind("seal control:{ ");
    if (at == std::string::npos) return {-1, -1};
    int slot = 0, x = -1, y = -1;
    std::sscanf(log.c_str() + at, "seal control:{ %d,%d,%d", &slot, &x, &y);
    return {x, y};
}

// Machine steps of a picked position through the rig's entry of slot 2 at
// 90 degrees, [1.5, 0.25, 2, -0.5, 100, 200], with the margins 100 and 50.
std::pair<std::uint16_t, std::uint16_t> rig_steps(std::pair<int, int> p)
{
    const float t = static_cast<float>(p.first + 100);
    const float u = static_cast<float>(p.second + 50);
    return {static_cast<std::uint16_t>(static_cast<int>((1.5f * t + 0.25f * u) + 100.0f)),
            static_cast<std::uint16_t>(static_cast<int>((2.0f * u + -0.5f * t) + 200.0f))};
}

const char* const home_page_line = "<h1>Welcome to VARLEN Stampora</h1>";

class ProgramE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        rig = std::make_unique<program_rig>(name);
        ASSERT_EQ(rig->error(), "");
    }
    void TearDown() override
    {
        if (HasFailure()) std::cerr << "---- program log\n" << rig->log_text() << "---- end of log\n";
        rig.reset();
    }

    // Starts the program (the nth time in this test) and waits until it
    // serves and the hook is in.
    void start(int nth = 1)
    {
        rig->start();
        ASSERT_TRUE(rig->wait_log("server running ......", nth));
        ASSERT_TRUE(rig->wait_event({"ready"}, nth));
    }

    // The clerk puts the paper in and closes the tray when asked.
    void paper_in_when_asked(const std::string& prompt, int times = 1)
    {
        ASSERT_TRUE(rig->wait_event({"dialog", prompt}, times)) << prompt;
        rig->machine().modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
    }

    std::vector<std::uint8_t> types_of_requests() const
    {
        std::vector<std::uint8_t> out;
        for (const auto& r : rig->machine().requests()) out.push_back(r.type);
        return out;
    }
    std::vector<std::vector<std::uint8_t>> payloads(std::uint8_t type) const
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : rig->machine().requests())
            if (r.type == type) out.push_back(r.payload);
        return out;
    }
    std::vector<std::string> operations() const
    {
        std::vector<std::string> out;
        for (const auto& r : rig->backend().requests()) out.push_back(r.operation);
        return out;
    }

    std::unique_ptr<program_rig> rig;
};

TEST_F(ProgramE2e, SealingTaskFromAClientToTheRecordFile)
{
    start();
    EXPECT_NE(rig->home_page().find(home_page_line), std::string::npos);
    EXPECT_EQ(rig->state(), 0);

    rig->answer("Sigmora", "请放入用印文本", "");
    rig->answer("Sigmora", "您确定在此处盖章？", "盖章");
    rig->answer("Sigmora", "本次用印结果是否有效？", "是");
    rig->answer("Sigmora", "本次用印机使用完成，系统将退出！", "OK");
    const api_reply started = rig->post("/sealstarttask", rig->task_body("T1", 1, 0).dump());
    EXPECT_EQ(started.status, 0) << started.raw;

    paper_in_when_asked("请放入用印文本");
    // The business application follows the task.
    ASSERT_TRUE(poll([&] { return rig->state() == 26; }));
    EXPECT_NE(rig->home_page().find(home_page_line), std::string::npos);
    rig->machine().clear_requests();
    rig->backend().clear_requests();

    rig->command({"place", "110", "95", "90"});
    rig->command({"commit", "110", "95"});
    ASSERT_TRUE(rig->wait_event({"answered", "本次用印机使用完成"}));
    ASSERT_TRUE(poll([&] { return rig->state() == 0; }));

    // The machine: select and turn, pressure, the stamp in flight recorded
    // (two blocks), stamp, the judged stamp's record, the counted stamp's
    // record, the settled record, the paper door twice at the end.
    EXPECT_EQ(sim::movements(rig->machine().requests()),
              (std::vector<std::uint8_t>{command::select_seal, command::press_time, command::write_memory,
                                         command::write_memory, command::stamp_ink, command::write_memory,
                                         command::write_memory, command::write_memory, command::write_memory,
                                         command::write_memory, command::write_memory, command::paper_door,
                                         command::paper_door}));
    EXPECT_EQ(payloads(command::select_seal).at(0), (std::vector<std::uint8_t>{rig_slot_inked, 90, 0}));
    EXPECT_EQ(payloads(command::press_time).at(0), (std::vector<std::uint8_t>{rig_slot_inked, 0xB0, 0x04}));
    const auto stamp = payloads(command::stamp_ink).at(0);
    const auto steps = rig_steps(logged_position(rig->log_text()));
    EXPECT_EQ(le16(stamp, 0), steps.first);
    EXPECT_EQ(le16(stamp, 2), steps.second);

    EXPECT_EQ(operations(), (std::vector<std::string>{"UpdateSealTaskInfo", "addLogInfo", "addImgInfo", "addLogInfo",
                                                      "UpdateSealTaskInfo", "addLogInfo"}));
    EXPECT_EQ(rig->record_file_text(), "0,T1,2,1,1,0,0,1,0,0,0,0");
    EXPECT_EQ(rig->image_files(), std::vector<std::string>{});
    EXPECT_NE(rig->home_page().find(home_page_line), std::string::npos);

    EXPECT_GT(rig->document_camera().frames_served(), 0);

    EXPECT_EQ(rig->stop(SIGTERM, 20s), 0);
}

TEST_F(ProgramE2e, MaintenanceTaskWithACalibration)
{
    start();
    const api_reply started = rig->post("/servicestarttask", rig->task_body("M1", 0, 0).dump());
    EXPECT_EQ(started.status, 0) << started.raw;
    EXPECT_EQ(rig->state(), 1);
    rig->machine().clear_requests();
    rig->backend().clear_requests();

    // Slot 1 at 0 degrees, the blank sheet, three marks, the confirmation.
    rig->answer("选择印章和角度", "", "确定");
    rig->answer("Sigmora", "请放入空白纸", "");
    rig->answer("Sigmora", "选定盖章位置", "确定");
    rig->command({"trigger", "盖章位置校准"});
    paper_in_when_asked("请放入空白纸");
    rig->command({"place", "180", "160"});
    rig->command({"place", "110", "30"});
    rig->command({"place", "40", "150"});
    rig->command({"commit", "100", "100"});
    ASSERT_TRUE(rig->wait_event({"answered", "选定盖章位置"}));
    ASSERT_TRUE(poll([&] {
        for (const auto& r : rig->machine().requests())
            if (r.type == command::write_memory && le32(r.payload, 0) == 272) return true;
        return false;
    }));
    EXPECT_EQ(rig->home_page().find(home_page_line) != std::string::npos, true);

    // Three plain stamps, then the new entry of slot 1 at 0 degrees written
    // in two blocks at its place, then the time.
    std::vector<std::pair<int, int>> stamps;
    for (const auto& p : payloads(command::stamp_plain)) stamps.emplace_back(le16(p, 0), le16(p, 2));
    EXPECT_EQ(stamps, (std::vector<std::pair<int, int>>{{3500, 2500}, {1000, 6000}, {6000, 6000}}));
    std::vector<std::pair<std::uint32_t, int>> writes;
    for (const auto& r : rig->machine().requests())
        if (r.type == command::write_memory) writes.emplace_back(le32(r.payload, 0), r.payload[4]);
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, int>>{{4096 + 72, 24}, {4192, 8}, {272, 8}}));
    EXPECT_EQ(rig->image_files(), std::vector<std::string>{});
    EXPECT_EQ(rig->state(), 1);

    EXPECT_EQ(rig->stop(SIGINT, 20s), 0);
    EXPECT_EQ(rig->count_log("server stop -- hit signal :2 | Success"), 1);
}

// ------------------------------------------------------------ shutdown

// Start requests still waiting for their reply when the program is stopped.
using pending_posts = std::vector<std::future<api_reply>>;

struct shutdown_case {
    const char* name;
    int signal;
    // Brings the program to the state in which it is stopped.
    std::function<void(program_rig&, pending_posts&)> reach;
};

void PrintTo(const shutdown_case& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramShutdown : public ProgramE2e, public ::testing::WithParamInterface<shutdown_case> {};

void start_sealing(program_rig& rig, pending_posts& posts)
{
    rig.answer("Sigmora", "请放入用印文本", "");
    posts.push_back(std::async(std::launch::async, [&rig, body = rig.task_body("T1", 1, 0).dump()] {
        return rig.post("/sealstarttask", body);
    }));
    ASSERT_TRUE(rig.wait_event({"dialog", "请放入用印文本"}));
}

const shutdown_case shutdown_cases[] = {
    {"idle", SIGTERM, [](program_rig&, pending_posts&) {}},
    {"waiting_for_paper", SIGINT, start_sealing},
    {"waiting_for_a_position", SIGTERM,
     [](program_rig& rig, pending_posts& posts) {
         start_sealing(rig, posts);
         rig.machine().modify([](sim::machine_state& s) { s.status_byte |= 0x20; });
         ASSERT_TRUE(poll([&] { return rig.state() == 26; }));
     }},
    {"during_a_backend_call", SIGINT,
     [](program_rig& rig, pending_posts& posts) {
         answer slow;
         slow.delay = std::chrono::seconds(60);
         rig.backend().set_answer("getToken", slow);
         posts.push_back(std::async(std::launch::async, [&rig, body = rig.task_body("T1", 1, 0).dump()] {
             return rig.post("/sealstarttask", body);
         }));
         ASSERT_TRUE(rig.backend().wait_for_requests(1, 30s));
     }},
    // "SealGetState" after "BeginSealControl" waits up to 20 s for the
    // process.
    {"with_a_request_waiting_for_the_process", SIGTERM,
     [](program_rig& rig, pending_posts& posts) {
         start_sealing(rig, posts);
         const std::string job = (std::filesystem::temp_directory_path() / "kelo_e2e_waiting_job").string();
         const api_reply control = rig.post(
             "/talctrl", "<request><item name=\"action\">BeginSealControl</item><item name=\"flag\">0</item>"
                         "<item name=\"Mode\">0</item><item name=\"Offset\">0</item><item name=\"SealNum\">1"
                         "</item><item name=\"SealPos\">1</item><item name=\"Path\">" + job + "</item></request>");
         ASSERT_EQ(control.status, 0) << control.raw;
         const int requests = rig.count_log("body size:");
         posts.push_back(std::async(std::launch::async, [&rig] { return rig.action("/talctrl", "SealGetState"); }));
         ASSERT_TRUE(rig.wait_log("body size:", requests + 1));
     }},
};

TEST_P(ProgramShutdown, EndsInOrderWithinAFewSeconds)
{
    start();
    pending_posts posts;
    GetParam().reach(*rig, posts);
    if (HasFatalFailure()) return;
    const auto status = rig->stop(GetParam().signal, 10s);
    // The stopped program's connections are gone with it.
    for (auto& p : posts) {
        if (!status) rig->program()->signal(SIGKILL);
        p.wait();
    }
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    const std::string log = rig->log_text();
    const std::string hit = "server stop -- hit signal :" + std::to_string(GetParam().signal) + " | Success";
    // Every step of the stop logged its end, in order.
    std::size_t at = 0;
    for (const std::string& line : {hit, std::string("app stop ......"), std::string("server stop ......"),
                                   std::string("hub stop ......"), std::string("service stop ......"),
                                   std::string("app exit ......")}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(States, ProgramShutdown, ::testing::ValuesIn(shutdown_cases),
                         kelo::test::case_name());

// SIGTERM while a window action or a job waits on the machine: 开进纸门 on
// a machine silent to handshakes after a release, or a calibration whose
// stamp is never answered. The program ends within 15 s all the same.
struct silent_stop_case {
    const char* name;
    bool calibration;  // else 开进纸门 after a release
};

void PrintTo(const silent_stop_case& c, std::ostream* os)
{
    *os << c.name;
}

class StopWhileTheMachineIsSilent : public ProgramE2e, public ::testing::WithParamInterface<silent_stop_case> {};

TEST_P(StopWhileTheMachineIsSilent, EndsWithinFifteenSeconds)
{
    start();
    const api_reply started = rig->post("/servicestarttask", rig->task_body("M1", 0, 0).dump());
    ASSERT_EQ(started.status, 0) << started.raw;
    if (GetParam().calibration) {
        rig->machine().inject_on(command::stamp_plain, 1, sim::faults::silent());
        rig->answer("选择印章和角度", "", "确定");
        rig->answer("Sigmora", "请放入空白纸", "");
        rig->command({"trigger", "盖章位置校准"});
        paper_in_when_asked("请放入空白纸");
        ASSERT_TRUE(poll([&] { return !payloads(command::stamp_plain).empty(); }));
    } else {
        EXPECT_EQ(rig->action("/talsrvc", "SealRelease").status, 0);
        rig->machine().inject(sim::faults::silent(), -1);
        rig->machine().clear_requests();
        rig->command({"trigger", "开进纸门"});
        ASSERT_TRUE(poll([&] { return !rig->machine().requests().empty(); }));
    }
    std::this_thread::sleep_for(1500ms);
    const auto status = rig->stop(SIGTERM, 15s);
    ASSERT_TRUE(status.has_value()) << "still running 15 s after SIGTERM";
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWhileTheMachineIsSilent,
                         ::testing::Values(silent_stop_case{"paper_door_after_a_release", false},
                                           silent_stop_case{"calibration_stamp_unanswered", true}),
                         kelo::test::case_name());

TEST_F(ProgramE2e, StampInterruptedBySigtermIsTakenUpAtTheNextStart)
{
    start();
    rig->answer("Sigmora", "请放入用印文本", "");
    rig->answer("Sigmora", "您确定在此处盖章？", "盖章");
    // The validity question stays open: the program is stopped meanwhile.
    rig->answer("Sigmora", "本次用印结果是否有效？", "");
    EXPECT_EQ(rig->post("/sealstarttask", rig->task_body("T1", 1, 0).dump()).status, 0);
    paper_in_when_asked("请放入用印文本");
    rig->command({"place", "110", "95", "90"});
    rig->command({"commit", "110", "95"});
    ASSERT_TRUE(rig->wait_event({"answered", "本次用印结果是否有效？"}));
    EXPECT_EQ(payloads(command::stamp_ink).size(), 1u);
    EXPECT_EQ(rig->stop(SIGTERM, 10s), 0);
    const std::string interrupted = rig->record_file_text();

    // The next start: the same task again, the stamp judged now.
    rig->machine().clear_requests();
    rig->backend().clear_requests();
    start(2);
    rig->answer("Sigmora", "本次用印结果是否有效？", "是");
    const api_reply again = rig->post("/sealstarttask", rig->task_body("T1", 1, 0).dump());
    EXPECT_EQ(again.status, 0) << again.raw << " record " << interrupted;
    ASSERT_TRUE(rig->wait_event({"answered", "本次用印结果是否有效？", "是"}));
    ASSERT_TRUE(poll([&] { return rig->record_file_text().rfind("0,", 0) == 0; }));
    EXPECT_TRUE(payloads(command::stamp_ink).empty());
    std::vector<std::string> files;
    for (const auto& r : rig->backend().requests())
        for (const auto& part : r.parts)
            if (part.name == "xfile") files.push_back(part.file_name.value_or(""));
    EXPECT_NE(std::find(files.begin(), files.end(), "sealed_T1_f_1_origin.jpg"), files.end())
        << ::testing::PrintToString(files) << " record before " << interrupted;
    EXPECT_EQ(rig->stop(SIGTERM, 20s), 0);
}

}  // namespace
}  // namespace kelo::test
