// The power goes at a point of a sealing pass: the service, its machine
// link and its back-end link die without their end steps, while the
// machine's memory, the record file and the back-end's books stay. The
// program is started again on the same machine, the business application
// posts the same task, and the clerk finishes it. Whatever the point, every
// stamp the machine made is counted or voided exactly once, and a pass cut
// before its stamp reached the machine is never counted.
#include "workflow_rig.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <QTimer>

#include "app/error_category.h"
#include "app/paths.h"
#include "support/case_name.h"

namespace kelo::test {
namespace {

using namespace std::chrono_literals;
namespace command = sim::command_type;

const char* const question = "本次用印结果是否有效？";
const char* const void_prompt = "请在盖章无效的材料上加盖作废章";
const char* const closing_box = "本次用印机使用完成，系统将退出！";

// Where the power goes.
enum class cut_at {
    confirmation,     // the clerk confirms the position: nothing recorded yet
    seal_move,        // the machine takes and turns the seal: nothing recorded yet
    stamp_command,    // the stamp in flight is recorded, its command does not reach the machine
    question,         // the stamp made, the validity question on screen
    valid_answer,     // "是" answered, the count report not yet at the back-end
    count_report,     // the back-end took the count, the result picture not yet sent
    valid_upload,     // the back-end took the result picture, the record not yet written
    void_paper,       // "否" answered, the invalid result sent, the void page asked for
    void_upload,      // the back-end took the void page, the record not yet written
    // The in-flight record's first block reached the machine, its second
    // did not: the machine copy is torn.
    record_blocks,
    // The in-flight record reached the machine, its answer did not: the
    // cable dropped, the program put the file back, not the machine copy.
    record_answer_lost,
    // The settling record in the file, not in the machine: on the void road
    // and on the valid road.
    void_settling,
    valid_settling,
    // The same, and the failure ending runs its course before the power
    // goes: the process ends by itself.
    void_settled_then_ending,
    valid_settled_then_ending,
    // The record file cannot be replaced from the clerk's "是" on; no cut.
    judged_file_refused,
};

// What the started-again task does with the stamp: nothing, ask the clerk
// (who answers "是" or "否"), or go on along the road the clerk chose before
// the cut without asking. Where it must not ask, a clerk stands by who
// would answer "是".
// `settled`: nothing to take up, and the record's counts complete the task.
enum class take_up { none, valid, invalid, resumed_valid, resumed_void, settled };

struct cut_case {
    const char* name;
    cut_at at;
    int posted_done;     // the main seal's done count of the second start request
    take_up judged;      // the take-up's question, if any
    int stamps;          // stamps the machine made in all
    int counted;         // the back-end's final done count
    int voided;          // the void count of the final record
    std::vector<const char*> results;  // the result pictures the back-end took, in order
    const char* task_id = rig_task_id;
    // The machine's copy of the record when the program starts again; null:
    // not looked at.
    const char* machine_at_restart = nullptr;
};

void PrintTo(const cut_case& c, std::ostream* os)
{
    *os << c.name;
}

class power_cut_rig : public workflow_rig {
protected:
    void TearDown() override
    {
        // A question nobody is scripted to answer (a take-up that asks when
        // it must not) is answered as the closing program answers it, so
        // that the row fails instead of waiting on the worker for ever.
        if (hub) hub->begin_closing();
        unblock_record_file();
        workflow_rig::TearDown();
    }

    std::string record_path() const { return beside_executable(std::to_string(rig_machine_id) + "_info.dat"); }

    // The record is replaced through this temporary name: a folder there
    // keeps the file as it stood.
    void block_record_file() const { std::filesystem::create_directory(record_path() + ".tmp"); }
    void unblock_record_file() const
    {
        std::error_code ec;
        std::filesystem::remove(record_path() + ".tmp", ec);
    }

    // The power goes: from now on nothing the old service does reaches the
    // machine, the record file or the back-end. With `answers_stop`, every
    // question of the old service goes unanswered from now on too.
    void cut_power(bool answers_stop = true)
    {
        link.reset();
        block_record_file();
        // Nothing listens there.
        std::ofstream(beside_executable("vqx.ini"), std::ios::binary) << "[RequestUrl]\nurl=http://127.0.0.1:1\n";
        if (answers_stop) hub->begin_closing();
    }

    // The old service runs out on its dead peers and goes; the program
    // starts again on the same machine, with its record file and back-end.
    void start_again()
    {
        ASSERT_TRUE(process_ended());
        hub->set_seal_service(nullptr);
        service.reset();
        hub.reset();
        unblock_record_file();
        link = std::make_unique<sim::hid_link>(*machine, hid_standin_socket());
        write_config();
        hub = std::make_unique<gui::MainWidget>();
        service = std::make_shared<seal_service>(*hub);
        hub->set_seal_service(service);
    }

    // A back-end call that holds its answer until the test has cut the
    // power; the back-end has recorded it when it arrives.
    struct held_call {
        std::shared_ptr<std::atomic<bool>> arrived = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    };

    held_call hold(const char* operation, int nth)
    {
        held_call held;
        answer watched;
        watched.on_arrival = [arrived = held.arrived, done = held.release->get_future().share()] {
            arrived->store(true);
            done.wait_for(60s);
        };
        for (int i = 1; i < nth; ++i) backend->queue_answer(operation, answer{});
        backend->queue_answer(operation, watched);
        return held;
    }

    void cut_when_arrived(held_call& held)
    {
        ASSERT_TRUE(process_events_until([&] { return held.arrived->load(); }, 60s));
        cut_power();
        held.release->set_value();
    }

    // The result pictures (valid, invalid, void page) the back-end took.
    std::vector<std::string> results() const
    {
        std::vector<std::string> out;
        for (const std::string& u : uploads())
            if (u.rfind("sealed_", 0) == 0) out.push_back(u);
        return out;
    }

    // The clerk's "是" to the validity question of the stamp made before
    // the cut, should it show, outside the script (until the new process
    // makes a stamp of its own): a take-up that must not ask is answered,
    // and counted, instead of waiting for ever.
    void say_valid_if_asked()
    {
        const std::size_t made_before = machine->stamps().size();
        take_up_questions =
            stand_by(question, "是", [this, made_before] { return machine->stamps().size() == made_before; });
    }

    std::shared_ptr<int> take_up_questions = std::make_shared<int>(0);

    // The first pass of the one-stamp task, up to the cut.
    void first_pass(const cut_case& c)
    {
        auto cut = [this](QDialog&) { cut_power(); };
        if (c.at == cut_at::record_blocks) {
            // An earlier start of the task left its record, nothing made.
            const std::string earlier = std::string("0,") + c.task_id + ",2,1,0,0,0,1,0,0,0,0";
            std::vector<std::uint8_t> area(64, 0);
            std::copy(earlier.begin(), earlier.end(), area.begin());
            machine->load_memory(2528, area);
            std::ofstream(record_path(), std::ios::binary) << earlier;
        }
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0, c.task_id)));
        ASSERT_TRUE(request_pending());
        held_call held;
        switch (c.at) {
        case cut_at::confirmation:
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("您确定在此处盖章？"), QString::fromUtf8("盖章"), cut});
            place_stamp(QPointF(110, 95));
            break;
        case cut_at::seal_move:
            // The seal's move takes the machine a while: it has not answered
            // when the power goes.
            machine->inject_on(command::select_seal, 1, sim::faults::silent());
            expect_answer("您确定在此处盖章？", "盖章");
            place_stamp(QPointF(110, 95));
            ASSERT_TRUE(process_events_until(
                [this] {
                    const auto seen = received_types();
                    return std::find(seen.begin(), seen.end(), command::select_seal) != seen.end();
                },
                60s));
            cut_power();
            break;
        case cut_at::stamp_command:
            // The machine refuses the stamp and the power goes at the box:
            // the command was never carried out.
            machine->refuse(command::stamp_ink, 1, 0xFFFF0010u);
            expect_answer("您确定在此处盖章？", "盖章");
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("盖章错误"), QStringLiteral("OK"), cut});
            place_stamp(QPointF(110, 95));
            break;
        case cut_at::question:
            expect_answer("您确定在此处盖章？", "盖章");
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(question), QString::fromUtf8("是"), cut});
            place_stamp(QPointF(110, 95));
            break;
        case cut_at::valid_answer:
            // The answer reaches the old process; its record of the
            // judgement finds no machine, and the box that says so is the
            // last it shows.
            expect_answer("您确定在此处盖章？", "盖章");
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(question), QString::fromUtf8("是"),
                        [this](QDialog&) { cut_power(false); }});
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("记录用印信息失败！"), QStringLiteral("OK"),
                        [this](QDialog&) { hub->begin_closing(); }});
            place_stamp(QPointF(110, 95));
            break;
        case cut_at::count_report:
            held = hold("UpdateSealTaskInfo", 1);
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer(question, "是");
            place_stamp(QPointF(110, 95));
            cut_when_arrived(held);
            break;
        case cut_at::valid_upload:
            held = hold("addImgInfo", 1);
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer(question, "是");
            place_stamp(QPointF(110, 95));
            cut_when_arrived(held);
            break;
        case cut_at::void_paper:
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer(question, "否");
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(void_prompt), QString(), cut});
            place_stamp(QPointF(110, 95));
            break;
        case cut_at::void_upload:
            held = hold("addImgInfo", 2);
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer(question, "否");
            expect_paper(void_prompt);
            place_stamp(QPointF(110, 95));
            cut_when_arrived(held);
            break;
        case cut_at::record_blocks: {
            // The second block is neither carried out nor answered.
            sim::answer_fault lost = sim::faults::silent();
            lost.status = 0xFFFF0010u;
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("您确定在此处盖章？"), QString::fromUtf8("盖章"),
                        [this, lost](QDialog&) { machine->inject_on(command::write_memory, 2, lost); }});
            place_stamp(QPointF(110, 95));
            ASSERT_TRUE(process_events_until([this] { return record_writes_at(2560) > 0; }, 60s));
            // The program waits for the block's answer: the file goes first,
            // so that nothing it does once the machine is gone reaches it.
            block_record_file();
            cut_power();
            break;
        }
        case cut_at::record_answer_lost:
            // Carried out, not answered; then the cable drops. The program
            // goes on: the file is written, the machine is gone.
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("您确定在此处盖章？"), QString::fromUtf8("盖章"),
                        [this](QDialog&) { machine->inject_on(command::write_memory, 1, sim::faults::silent()); }});
            expect_box("记录用印信息失败！");
            place_stamp(QPointF(110, 95));
            ASSERT_TRUE(process_events_until([this] { return record_writes_at(2528) > 0; }, 60s));
            link.reset();
            break;
        case cut_at::void_settling:
        case cut_at::valid_settling:
        case cut_at::void_settled_then_ending:
        case cut_at::valid_settled_then_ending: {
            // Once the last picture is taken the machine refuses the next
            // write, the settling record's; the power goes at its box, or
            // once the process has ended.
            answer last_picture;
            last_picture.on_arrival = [this] { machine->refuse(command::write_memory, 1, 0xFFFF0010u); };
            const bool void_road = c.at == cut_at::void_settling || c.at == cut_at::void_settled_then_ending;
            const bool ending = c.at == cut_at::void_settled_then_ending || c.at == cut_at::valid_settled_then_ending;
            for (int i = 1; i < (void_road ? 2 : 1); ++i) backend->queue_answer("addImgInfo", answer{});
            backend->queue_answer("addImgInfo", last_picture);
            expect_answer("您确定在此处盖章？", "盖章");
            expect_answer(question, void_road ? "否" : "是");
            if (void_road) expect_paper(void_prompt);
            op->expect({QStringLiteral("Sigmora"),
                        QString::fromUtf8(void_road ? "记录用印作废计数信息失败！" : "记录用印信息失败！"),
                        QStringLiteral("OK"), ending ? std::function<void(QDialog&)>() : cut});
            place_stamp(QPointF(110, 95));
            if (ending) {
                ASSERT_TRUE(process_ended());
                // However the process ended, the file holds the stamp settled.
                EXPECT_EQ(record_file_text(), std::string(void_road ? "0,T1,2,1,0,1,0,1,0,0,0,0"
                                                                    : "0,T1,2,1,1,0,0,1,0,0,0,0"));
                cut_power();
            }
            break;
        }
        case cut_at::judged_file_refused:
            expect_answer("您确定在此处盖章？", "盖章");
            op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(question), QString::fromUtf8("是"),
                        [this](QDialog&) { block_record_file(); }});
            expect_box("记录用印信息失败！");
            place_stamp(QPointF(110, 95));
            // The program is closed once the process has ended.
            ASSERT_TRUE(process_ended());
            link.reset();
            break;
        }
        EXPECT_TRUE(operator_done());
    }

    // The machine's received writes of a record block at `address`.
    int record_writes_at(std::uint32_t address) const
    {
        int n = 0;
        for (const auto& p : payloads(command::write_memory))
            if (p.size() >= 4 && (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24) == address) ++n;
        return n;
    }
};

class PowerCut : public power_cut_rig, public ::testing::WithParamInterface<cut_case> {};

TEST_P(PowerCut, EveryStampCountedOrVoidedOnceAfterTheRestart)
{
    const cut_case& c = GetParam();
    first_pass(c);
    if (HasFatalFailure()) return;
    start_again();
    if (HasFatalFailure()) return;
    if (c.machine_at_restart) {
        EXPECT_EQ(machine_record_text(), c.machine_at_restart);
    }

    switch (c.judged) {
    case take_up::valid: expect_answer(question, "是"); break;
    case take_up::invalid:
        expect_answer(question, "否");
        expect_paper(void_prompt);
        break;
    case take_up::none:
    case take_up::resumed_valid:
    case take_up::settled: say_valid_if_asked(); break;
    case take_up::resumed_void:
        say_valid_if_asked();
        expect_paper(void_prompt);
        break;
    }
    task_record again = sealing_task(1, 0, c.task_id);
    again.firstSealNumEx = c.posted_done;
    if (c.judged == take_up::valid || c.judged == take_up::resumed_valid || c.judged == take_up::settled) {
        // The stamp taken up completes the task.
        expect_box(closing_box);
        ASSERT_NO_ERROR(start(again));
        ASSERT_TRUE(process_ended());
        EXPECT_TRUE(operator_done());
    } else {
        expect_paper();
        ASSERT_NO_ERROR(start(again));
        ASSERT_TRUE(last_stamp_valid());
    }

    // The clerk judged the stamp before the cut, or it was never made.
    EXPECT_EQ(*take_up_questions, 0);
    EXPECT_EQ(machine->stamps().size(), static_cast<std::size_t>(c.stamps));
    const auto counts = calls_of("UpdateSealTaskInfo");
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back().body.value("taskState", 0), 5);
    EXPECT_EQ(counts.back().body.value("firstSealNumEx", -1), c.counted);
    // No report ever said more than was made.
    for (const backend_call& report : counts) EXPECT_LE(report.body.value("firstSealNumEx", -1), c.counted);
    EXPECT_EQ(results(), std::vector<std::string>(c.results.begin(), c.results.end()));
    const std::string settled = std::string("0,") + c.task_id + ",2,1," + std::to_string(c.counted) + "," + std::to_string(c.voided) + ",0,1,0,0,0,0";
    EXPECT_EQ(record_file_text(), settled);
    EXPECT_EQ(machine_record_text(), settled);
}

class RoadsAfterACut : public power_cut_rig {};

// The stamp of task T1 is made and the power goes at the validity question.
// After the restart another task is refused, and the window's road
// ("SealShowWindow", which the box tells the application to take) runs
// nothing for it: T1's stamp stays recorded in both copies and is taken up
// when T1 is posted again.
TEST_F(RoadsAfterACut, ARefusedStartRunsNothingAndTheEarlierStampStays)
{
    first_pass(cut_case{"question_open", cut_at::question, 0, take_up::valid, 1, 1, 0, {valid_1}});
    if (HasFatalFailure()) return;
    start_again();
    if (HasFatalFailure()) return;
    const std::string in_flight = "11,T1,2,1,0,0,1,1,0,0,0,0";
    ASSERT_EQ(record_file_text(), in_flight);
    ASSERT_EQ(machine_record_text(), in_flight);

    expect_box("上次用印任务有异常，请继续处理上次用印任务！");
    EXPECT_EQ(start(sealing_task(1, 0, "T2")), seal_error(-1023));
    EXPECT_TRUE(operator_done());
    EXPECT_NE(service->life().current().taskID, "T2");
    EXPECT_EQ(off_gui([&] { return service->start().start_task(); }), seal_error(-2));
    process_events_until([] { return false; }, 1s);
    EXPECT_EQ(machine->stamps().size(), 1u);
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_FALSE(service->life().process_running());
    EXPECT_EQ(record_file_text(), in_flight);
    EXPECT_EQ(machine_record_text(), in_flight);

    // T1 again: its stamp is asked about and counted once.
    expect_answer(question, "是");
    expect_box(closing_box);
    ASSERT_NO_ERROR(start(sealing_task(1, 0)));
    ASSERT_TRUE(process_ended());
    EXPECT_TRUE(operator_done());
    EXPECT_EQ(results(), std::vector<std::string>{valid_1});
    EXPECT_EQ(record_file_text(), "0,T1,2,1,1,0,0,1,0,0,0,0");
}

// The roads into a process through the task's life's gate, in each
// situation. The window's own roads (退出系统, 结束维护, a calibration) are
// tried with a job running in the maintenance workflow's tests; here the
// maintenance window is not shown.
enum class situation { idle, start_refused, start_failed_after_check, sealing_running };
enum class road { start_request, show_window };

struct road_case {
    const char* name;
    situation in;
    road way;
    int result;           // the road's answer, 0 for success
    const char* box;      // the box the road shows, if any
};

void PrintTo(const road_case& c, std::ostream* os)
{
    *os << c.name;
}

class RoadTable : public power_cut_rig, public ::testing::WithParamInterface<road_case> {};

TEST_P(RoadTable, Outcome)
{
    const road_case& c = GetParam();
    const std::string unfinished_other = "11,T9,2,1,0,0,1,1,0,0,0,0";
    const std::string unfinished_own = "11,T1,2,1,0,0,1,1,0,0,0,0";
    switch (c.in) {
    case situation::idle: break;
    case situation::start_refused: {
        std::vector<std::uint8_t> area(64, 0);
        std::copy(unfinished_other.begin(), unfinished_other.end(), area.begin());
        machine->load_memory(2528, area);
        std::ofstream(record_path(), std::ios::binary) << unfinished_other;
        expect_box("上次用印任务有异常，请继续处理上次用印任务！");
        ASSERT_EQ(start(sealing_task(1, 0)), seal_error(-1023));
        break;
    }
    case situation::start_failed_after_check:
        // The file wins for the task and the machine refuses to be put
        // right from it: the check fails after loading a record.
        std::ofstream(record_path(), std::ios::binary) << unfinished_own;
        machine->refuse(command::write_memory, 1, 0xFFFF0010u);
        ASSERT_TRUE(static_cast<bool>(start(sealing_task(1, 0))));
        break;
    case situation::sealing_running:
        expect_paper();
        ASSERT_NO_ERROR(start(sealing_task(1, 0)));
        ASSERT_TRUE(request_pending());
        break;
    }
    ASSERT_TRUE(operator_done());
    const std::string file_before = record_file_text();
    const std::string machine_before = machine_record_text();
    const std::string task_before = service->life().current().taskID;

    if (c.box) expect_box(c.box);
    std::error_code ec;
    if (c.way == road::start_request) {
        // A task with nothing left to stamp: passing, it ends at once.
        ec = start(sealing_task(0, 0, "T2"));
    } else {
        ec = off_gui([&] { return service->start().start_task(); });
    }
    EXPECT_EQ(ec, c.result == 0 ? std::error_code() : seal_error(c.result)) << ec.message();
    EXPECT_TRUE(operator_done());
    if (c.in == situation::sealing_running) {
        EXPECT_EQ(service->life().current().taskID, "T1");
        return;
    }
    if (c.result == 0) {
        ASSERT_TRUE(process_ended());
        return;
    }
    // Refused: nothing ran, nothing changed.
    process_events_until([] { return false; }, 300ms);
    EXPECT_EQ(machine->stamps().size(), 0u);
    EXPECT_FALSE(service->life().process_running());
    EXPECT_EQ(service->life().state(), 0);
    EXPECT_EQ(service->life().current().taskID, task_before);
    EXPECT_EQ(record_file_text(), file_before);
    EXPECT_EQ(machine_record_text(), machine_before);
}

INSTANTIATE_TEST_SUITE_P(
    Gate, RoadTable,
    ::testing::Values(
        road_case{"start_when_idle", situation::idle, road::start_request, 0, closing_box},
        road_case{"start_after_a_refusal", situation::start_refused, road::start_request, -1023,
                  "上次用印任务有异常，请继续处理上次用印任务！"},
        road_case{"start_after_a_failure", situation::start_failed_after_check, road::start_request, -1023,
                  "上次用印任务有异常，请继续处理上次用印任务！"},
        road_case{"start_while_sealing", situation::sealing_running, road::start_request, -1008, nullptr},
        road_case{"window_when_idle", situation::idle, road::show_window, -2, nullptr},
        road_case{"window_after_a_refusal", situation::start_refused, road::show_window, -2, nullptr},
        road_case{"window_after_a_failure", situation::start_failed_after_check, road::show_window, -2, nullptr},
        // Another process of the started task, queued behind this one.
        road_case{"window_while_sealing", situation::sealing_running, road::show_window, 0, nullptr}),
    kelo::test::case_name());


INSTANTIATE_TEST_SUITE_P(
    Pass, PowerCut,
    ::testing::Values(
        cut_case{"before_the_record_in_flight", cut_at::confirmation, 0, take_up::none, 1, 1, 0, {valid_1}},
        // No stamp is recorded before the seal is in hand: none is taken up.
        cut_case{"during_the_seals_move", cut_at::seal_move, 0, take_up::none, 1, 1, 0, {valid_1}},
        // The clerk sees an unstamped document and judges it invalid.
        cut_case{"before_the_stamp_command", cut_at::stamp_command, 0, take_up::invalid, 1, 1, 1,
                 {invalid_1, void_page_1, valid_1}},
        cut_case{"question_open", cut_at::question, 0, take_up::valid, 1, 1, 0, {valid_1}},
        cut_case{"valid_answer_before_the_count", cut_at::valid_answer, 0, take_up::valid, 1, 1, 0, {valid_1}},
        cut_case{"count_taken_posted_with_none_done", cut_at::count_report, 0, take_up::resumed_valid, 1, 1, 0, {valid_1}},
        cut_case{"count_taken_posted_with_it_done", cut_at::count_report, 1, take_up::resumed_valid, 1, 1, 0, {valid_1}},
        // The picture goes up again under its own name; nothing is counted again.
        cut_case{"upload_taken_before_the_record", cut_at::valid_upload, 0, take_up::resumed_valid, 1, 1, 0,
                 {valid_1, valid_1}},
        // The clerk's "否" stands: the stamp is voided once and never counted.
        cut_case{"void_counted_before_the_void_page", cut_at::void_paper, 0, take_up::resumed_void, 2, 1, 1,
                 {invalid_1, invalid_1, void_page_1, valid_1}},
        // Nobody can tell whether the back-end took the void page: it is
        // asked for once more under the same name, and voided once.
        cut_case{"void_page_taken_before_the_record", cut_at::void_upload, 0, take_up::resumed_void, 2, 1, 1,
                 {invalid_1, void_page_1, invalid_1, void_page_1, valid_1}},
        // The torn machine copy is unusable: the file's in-flight record is
        // taken up, and the clerk sees the unstamped document.
        cut_case{"between_the_record_blocks", cut_at::record_blocks, 0, take_up::invalid, 1, 1, 1,
                 {"sealed_T7777777777777_f_1_invalid_origin.jpg:0", "sealed_T7777777777777_f_1_invalidx_origin.jpg:0",
                  "sealed_T7777777777777_f_1_origin.jpg:1"},
                 "T7777777777777", "11,T7777777777777,2,1,0,0,1,1,0,,0,0"},
        // No stamp command went: nothing is asked, voided or counted.
        cut_case{"in_flight_record_answer_lost", cut_at::record_answer_lost, 0, take_up::none, 1, 1, 0, {valid_1},
                 rig_task_id, "11,T1,2,1,0,0,1,1,0,0,0,0"},
        cut_case{"void_settled_in_the_file_only", cut_at::void_settling, 0, take_up::none, 2, 1, 1,
                 {invalid_1, void_page_1, valid_1}, rig_task_id, "16,T1,2,1,0,1,1,1,0,0,0,0"},
        cut_case{"valid_settled_in_the_file_only", cut_at::valid_settling, 0, take_up::settled, 1, 1, 0, {valid_1},
                 rig_task_id, "14,T1,2,1,1,0,1,1,0,0,0,0"},
        // A failure ending after the settling record never unsettles it:
        // nothing is asked, sent or voided again.
        cut_case{"void_settled_then_the_ending", cut_at::void_settled_then_ending, 0, take_up::none, 2, 1, 1,
                 {invalid_1, void_page_1, valid_1}, rig_task_id, "16,T1,2,1,0,1,1,1,0,0,0,0"},
        cut_case{"valid_settled_then_the_ending", cut_at::valid_settled_then_ending, 0, take_up::settled, 1, 1, 0,
                 {valid_1}, rig_task_id, "14,T1,2,1,1,0,1,1,0,0,0,0"},
        // The judgement never reached the record: the back-end has no count
        // and the clerk's second answer stands.
        cut_case{"record_file_refused_at_the_judgement", cut_at::judged_file_refused, 0, take_up::invalid, 2, 1, 1,
                 {invalid_1, void_page_1, valid_1}, rig_task_id, "11,T1,2,1,0,0,1,1,0,0,0,0"}),
    kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
