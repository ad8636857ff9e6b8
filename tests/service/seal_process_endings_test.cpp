// The sealing process's endings on fakes: a one-stamp task run with one of
// its peers failing a step in turn (the photographs, the stamp, the
// back-end's reports, the record's writes, the void page), from a fresh
// start and from a stamp an earlier process left to be taken up. Each row
// pins the states the process went through, the boxes, the back-end's
// reports (risks included), the record in each copy and what the machine
// was asked.
#include <initializer_list>
#include <regex>

#include <gtest/gtest.h>

#include "service/seal_process.h"
#include "service/task_life.h"
#include "support/case_name.h"
#include "support/fake_backend.h"
#include "support/fake_cameras.h"
#include "support/fake_last_seal_memory.h"
#include "support/fake_machine.h"
#include "support/fake_operator.h"
#include "support/log_capture.h"
#include "support/task_fixture.h"

namespace kelo::test {
namespace {

using strings = std::vector<std::string>;

// The same id is given to the fixture's record file and to the task that each run replaces into
// its life.
constexpr std::uint32_t machine_id = 72;

// Joins the lists in the given order, so cat({{"a"}, {"b", "c"}}) gives {"a", "b", "c"}. Empty
// parts add nothing, which lets rows splice in an empty tail.
strings cat(std::initializer_list<strings> parts)
{
    strings out;
    for (const strings& piece : parts) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// Which fake fails, and its call.
enum class part { machine, cameras, backend, memory, file };
// One armed failure: the fake named by which fails the nth call of operation. A row lists as many
// of these as it needs, and all of them are armed before the run.
struct failure {
    part which;
    const char* operation;  // for the file: none (every write fails)
    // Calls are counted from one. For example, front_upload_refused fails the second addimginfo,
    // so the document's upload goes through and the backend_asked list ends with both documented
    // entries.
    int nth;
};

// One parameter row. It names the starting record, the clerk's answers and the failures, and it
// pins everything the test compares after the run.
struct ending_case {
    const char* name;
    const char* record;  // the unsettled record in both copies at the start; null: none
    int judgement;       // the clerk's answer to the validity question
    int answer;          // the answer to the first position request (the later ones pause)
    // An empty list means no fake fails, as in all_made and the plain take-ups.
    std::vector<failure> failing;
    std::vector<int> states;  // the state word's changes, in order
    strings boxes;            // boxes and questions, in order
    // The record file's whole text after the run. It is "" when nothing was written or the file
    // was left empty.
    const char* file_after;
    // The fake machine memory's text after the run, compared with the file to show where the two
    // copies part. For example, settled_unrecorded_by_the_machine_copy leaves them unequal.
    const char* machine_after;
    // The fake machine's calls in order, each written as name(arguments).
    strings machine_asked;
    strings backend_asked;  // the front picture, named by the time, as "front"
    int done_after = -1;    // the task's main-seal done count; -1: not looked at
};

// Box texts are compared exactly against hub.shown(), so any change to a message breaks the rows
// that expect it.
const char* const question = "本次用印结果是否有效？";
const char* const all_made_box = "本次用印机使用完成，系统将退出！";
// Values queued in hub.answers for the validity question. left_unjudged and takeup_unjudged use
// closing_answer instead, and those rows record no judgement.
const int valid = 1;
const int invalid = 0;
// Answering the first position request with this value makes the process stamp. pause and
// interrupt are used by the rows that end there.
const int stamp = position_answer::stamp;

// The machine's steps up to a made stamp, and the pictures of a document.
const strings stamped = {"wait_paper_ready(0)", "slot_record(2)", "seal_control(2,110,95,0,0,0)", "stamp"};
// The two uploads made before a position is asked: the document picture, then the front picture.
// The front picture's time-based name is rewritten to "front" by the regex in the test.
const strings documented = {"addimginfo(T1_f_1_origin.jpg,1,1,1)", "addimginfo(front,3,1,1)"};
// A valid result sends the count report first and then the sealed picture. valid_upload_refused
// fails the third addimginfo, which is the upload in this list.
const strings valid_sent = {"update_sealtaskinfo", "addimginfo(sealed_T1_f_1_origin.jpg,2,1,1)"};
// The invalid result picture goes up with 0 where the valid one has 1.
const strings invalid_sent = {"addimginfo(sealed_T1_f_1_invalid_origin.jpg,2,0,1)"};
// The picture of the void page. It follows invalid_sent when the void pass gets that far.
const strings void_page_sent = {"addimginfo(sealed_T1_f_1_invalidx_origin.jpg,2,0,1)"};
// A further pass that stops at the position request (paused).
const strings paused_pass = {"wait_paper_ready(0)", "slot_record(2)"};

// For example, risk("X") gives the single entry "add_riskinfo(1,1,X)", ready to be passed to cat.
strings risk(const char* text)
{
    return {std::string("add_riskinfo(1,1,") + text + ")"};
}

// Records of the task "T1" (one stamp of the main seal in slot 2).
const char* const in_flight = "11,T1,2,1,0,0,1,0,0,0,0,0";
// The settled record after a valid stamp. It differs from made_voided only in which of the two
// middle fields is 1.
const char* const made_counted = "0,T1,2,1,1,0,0,0,0,0,0,0";
const char* const made_voided = "0,T1,2,1,0,1,0,0,0,0,0,0";

// Each row starts with no record in either copy, so every pass begins with the document pictures.
// Rows whose run ends before any record write expect "" in both copies.
const std::vector<ending_case> pass_cases = {
    {"all_made", nullptr, valid, stamp, {},  //
     {1, 1, 26, 27, 1, 5, 0}, {question, all_made_box}, made_counted, made_counted,
     cat({stamped, {"open_paper_door_now", "open_paper_door_now"}}),
     cat({documented, valid_sent, {"update_sealtaskinfo"}}), 1},
    {"completion_report_refused", nullptr, valid, stamp, {{part::backend, "update_sealtaskinfo", 2}},  //
     {1, 1, 26, 27, 1, 5, 0}, {question}, made_counted, made_counted, cat({stamped, {"open_paper_door_now"}}),
     cat({documented, valid_sent, {"update_sealtaskinfo"}}), 1},
    {"paused", nullptr, valid, position_answer::pause, {},  //
     {1, 1, 26, 27, 8, 0}, {}, "", "", cat({paused_pass, {"open_paper_door_now"}}), documented, 0},
    {"interrupted", nullptr, valid, position_answer::interrupt, {},  //
     {1, 1, 26, 27, 2, 5, 0}, {all_made_box}, "", "", cat({paused_pass, {"open_paper_door_now"}}),
     cat({documented, {"update_sealtaskinfo"}}), 0},
    {"document_paper_not_ready", nullptr, valid, stamp, {{part::machine, "wait_paper_ready", 1}},  //
     {1, 1, 7, 0}, {}, "", "", {"wait_paper_ready(0)"}, {}},
    {"document_photo_failed", nullptr, valid, stamp, {{part::cameras, "photograph_sheet", 1}},  //
     {1, 1, 7, 0}, {"拍照错误！"}, "", "", {"wait_paper_ready(0)"}, {}},
    {"document_upload_refused", nullptr, valid, stamp, {{part::backend, "addimginfo", 1}},  //
     {1, 1, 7, 0}, {}, "", "", {"wait_paper_ready(0)"}, {"addimginfo(T1_f_1_origin.jpg,1,1,1)"}},
    {"front_photo_failed", nullptr, valid, stamp, {{part::cameras, "take_photo", 1}},  //
     {1, 1, 7, 0}, {"前置摄像头拍照错误！"}, "", "", {"wait_paper_ready(0)"}, {"addimginfo(T1_f_1_origin.jpg,1,1,1)"}},
    {"front_upload_refused", nullptr, valid, stamp, {{part::backend, "addimginfo", 2}},  //
     {1, 1, 7, 0}, {}, "", "", {"wait_paper_ready(0)"}, documented},
    {"stamp_not_reached", nullptr, valid, stamp, {{part::machine, "seal_control", 1}},  //
     {1, 1, 26, 27, 7, 0}, {"盖章错误"}, "", "", {"wait_paper_ready(0)", "slot_record(2)", "seal_control(2,110,95,0,0,0)"},
     cat({documented, risk("盖章错误")})},
    {"in_flight_refused_by_the_machine_copy", nullptr, valid, stamp, {{part::memory, "save_last_seal_info", 1}},  //
     {1, 1, 26, 27, 7, 0}, {"记录用印信息失败！"}, "0,T1,2,1,0,0,0,0,0,0,0,0", "0,T1,2,1,0,0,0,0,0,0,0,0",
     {"wait_paper_ready(0)", "slot_record(2)", "seal_control(2,110,95,0,0,0)"}, documented},
    {"in_flight_refused_by_the_file", nullptr, valid, stamp, {{part::file, nullptr, 0}},  //
     {1, 1, 26, 27, 7, 0}, {"记录用印信息失败！"}, "", "",
     {"wait_paper_ready(0)", "slot_record(2)", "seal_control(2,110,95,0,0,0)"}, documented},
    {"stamp_refused", nullptr, valid, stamp, {{part::machine, "stamp", 1}},  //
     {1, 1, 26, 27, 11, 0}, {"盖章错误"}, in_flight, in_flight, stamped, cat({documented, risk("盖章错误")})},
    {"stamp_refused_and_its_record_refused", nullptr, valid, stamp,
     {{part::machine, "stamp", 1}, {part::memory, "save_last_seal_info", 2}},  //
     {1, 1, 26, 27, 11, 7, 0}, {"盖章错误"}, in_flight, in_flight, stamped, cat({documented, risk("盖章错误")})},
    {"result_photo_failed", nullptr, valid, stamp, {{part::cameras, "photograph_sheet", 2}},  //
     {1, 1, 26, 27, 12, 0}, {"拍照错误！"}, "12,T1,2,1,0,0,1,0,0,0,0,0", "12,T1,2,1,0,0,1,0,0,0,0,0", stamped,
     cat({documented, risk("印后拍照错误")})},
    {"left_unjudged", nullptr, closing_answer, stamp, {},  //
     {1, 1, 26, 27, 12, 0}, {question}, "12,T1,2,1,0,0,1,0,0,0,0,0", "12,T1,2,1,0,0,1,0,0,0,0,0", stamped,
     documented, 0},
    {"judged_valid_unrecorded", nullptr, valid, stamp, {{part::memory, "save_last_seal_info", 2}},  //
     {1, 1, 26, 27, 15, 0}, {question, "记录用印信息失败！"}, "15,T1,2,1,1,0,1,0,0,0,0,0",
     "15,T1,2,1,1,0,1,0,0,0,0,0", stamped, cat({documented, risk("记录用印信息失败！")}), 1},
    {"count_report_refused", nullptr, valid, stamp, {{part::backend, "update_sealtaskinfo", 1}},  //
     {1, 1, 26, 27, 13, 0}, {question, "用印次数更新错误！"}, "13,T1,2,1,1,0,1,0,0,0,0,0",
     "13,T1,2,1,1,0,1,0,0,0,0,0", stamped, cat({documented, {"update_sealtaskinfo"}, risk("用印次数更新错误")}), 1},
    {"counted_unrecorded", nullptr, valid, stamp, {{part::memory, "save_last_seal_info", 3}},  //
     {1, 1, 26, 27, 15, 0}, {question, "记录用印信息失败！"}, "15,T1,2,1,1,0,1,0,0,0,0,0",
     "15,T1,2,1,1,0,1,0,0,0,0,0", stamped, cat({documented, {"update_sealtaskinfo"}, risk("记录用印信息失败！")}), 1},
    {"valid_upload_refused", nullptr, valid, stamp, {{part::backend, "addimginfo", 3}},  //
     {1, 1, 26, 27, 14, 0}, {question, "印后图片上传失败！"}, "14,T1,2,1,1,0,1,0,0,0,0,0",
     "14,T1,2,1,1,0,1,0,0,0,0,0", stamped, cat({documented, valid_sent, risk("印后图片上传失败！")}), 1},
    // The file holds the settled record: the stamp is settled, the machine
    // copy is put right at the next start.
    {"settled_unrecorded_by_the_machine_copy", nullptr, valid, stamp, {{part::memory, "save_last_seal_info", 4}},  //
     {1, 1, 26, 27, 15, 0}, {question, "记录用印信息失败！"}, made_counted, "14,T1,2,1,1,0,1,0,0,0,0,0", stamped,
     cat({documented, valid_sent, risk("记录用印信息失败！")}), 1},
    {"voided_then_paused", nullptr, invalid, stamp, {},  //
     {1, 1, 26, 27, 3, 1, 26, 27, 8, 0}, {question}, made_voided, made_voided,
     cat({stamped, {"wait_paper_ready(1)"}, paused_pass, {"open_paper_door_now"}}),
     cat({documented, invalid_sent, void_page_sent, documented}), 0},
    {"void_unrecorded", nullptr, invalid, stamp, {{part::memory, "save_last_seal_info", 2}},  //
     {1, 1, 26, 27, 3, 19, 0}, {question, "记录用印作废计数信息失败！"}, "19,T1,2,1,0,1,1,0,0,0,0,0",
     "19,T1,2,1,0,1,1,0,0,0,0,0", stamped, cat({documented, risk("记录用印作废计数信息失败！")})},
    {"invalid_upload_refused", nullptr, invalid, stamp, {{part::backend, "addimginfo", 3}},  //
     {1, 1, 26, 27, 3, 16, 0}, {question, "无效图片上传失败！"}, "16,T1,2,1,0,1,1,0,0,0,0,0",
     "16,T1,2,1,0,1,1,0,0,0,0,0", stamped, cat({documented, invalid_sent, risk("无效图片上传失败！")})},
    {"void_paper_not_ready", nullptr, invalid, stamp, {{part::machine, "wait_paper_ready", 2}},  //
     {1, 1, 26, 27, 3, 20, 0}, {question, "开关进纸门失败！"}, "20,T1,2,1,0,1,1,0,0,0,0,0",
     "20,T1,2,1,0,1,1,0,0,0,0,0", cat({stamped, {"wait_paper_ready(1)"}}), cat({documented, invalid_sent})},
    {"void_photo_failed", nullptr, invalid, stamp, {{part::cameras, "photograph_sheet", 3}},  //
     {1, 1, 26, 27, 3, 17, 0}, {question, "加盖作废章页拍照失败！"}, "17,T1,2,1,0,1,1,0,0,0,0,0",
     "17,T1,2,1,0,1,1,0,0,0,0,0", cat({stamped, {"wait_paper_ready(1)"}}),
     cat({documented, invalid_sent, risk("加盖作废章页拍照失败！")})},
    {"void_upload_refused", nullptr, invalid, stamp, {{part::backend, "addimginfo", 4}},  //
     {1, 1, 26, 27, 3, 18, 0}, {question, "加盖作废章页上传失败！"}, "18,T1,2,1,0,1,1,0,0,0,0,0",
     "18,T1,2,1,0,1,1,0,0,0,0,0", cat({stamped, {"wait_paper_ready(1)"}}),
     cat({documented, invalid_sent, void_page_sent, risk("加盖作废章页上传失败！")})},
    {"voided_unrecorded_by_the_machine_copy", nullptr, invalid, stamp, {{part::memory, "save_last_seal_info", 3}},  //
     {1, 1, 26, 27, 3, 19, 0}, {question, "记录用印作废计数信息失败！"}, made_voided, "16,T1,2,1,0,1,1,0,0,0,0,0",
     cat({stamped, {"wait_paper_ready(1)"}}),
     cat({documented, invalid_sent, void_page_sent, risk("记录用印作废计数信息失败！")})},
};

// The take-up of the stamp an earlier process left: its record is in both
// copies at the start. A failed take-up leaves the state word as it ends
// there and the process goes at once.
const char* const judged_counted = "13,T1,2,1,1,0,1,0,0,0,0,0";
// A record judged invalid but not yet settled. takeup_invalid_upload_refused leaves it in both
// copies, and the void_* take-up rows start from it.
const char* const judged_voided = "16,T1,2,1,0,1,1,0,0,0,0,0";
// A record whose count has been reported but whose valid picture has not been sent.
// takeup_upload_refused leaves it in both copies.
const char* const counted_unsent = "14,T1,2,1,1,0,1,0,0,0,0,0";

// Each row starts from a record written to both copies. machine_asked holds no stamp steps unless
// the run goes on to a fresh pass, as in taken_up_void_then_paused.
const std::vector<ending_case> takeup_cases = {
    {"taken_up_valid", in_flight, valid, stamp, {},  //
     {1, 1, 5, 0}, {question, all_made_box}, made_counted, made_counted,
     {"open_paper_door_now", "open_paper_door_now"}, cat({valid_sent, {"update_sealtaskinfo"}}), 1},
    {"judged_valid_not_asked_again", judged_counted, valid, stamp, {},  //
     {1, 1, 5, 0}, {all_made_box}, made_counted, made_counted, {"open_paper_door_now", "open_paper_door_now"},
     cat({valid_sent, {"update_sealtaskinfo"}}), 1},
    {"taken_up_void_then_paused", in_flight, invalid, position_answer::pause, {},  //
     {1, 1, 26, 27, 8, 0}, {question}, made_voided, made_voided,
     cat({{"wait_paper_ready(1)"}, paused_pass, {"open_paper_door_now"}}),
     cat({invalid_sent, void_page_sent, documented}), 0},
    {"takeup_photo_failed", in_flight, valid, stamp, {{part::cameras, "photograph_sheet", 1}},  //
     {1, 0}, {"拍照错误！"}, in_flight, in_flight, {}, {}, 0},
    {"takeup_unjudged", in_flight, closing_answer, stamp, {},  //
     {1, 0}, {question}, in_flight, in_flight, {}, {}, 0},
    {"takeup_judgement_unrecorded", in_flight, valid, stamp, {{part::memory, "save_last_seal_info", 1}},  //
     {1, 23, 0}, {question, "记录异常用印处理信息失败！"}, judged_counted, in_flight, {}, risk("记录异常用印处理信息失败！"), 0},
    // The task's count goes back: the record keeps it for the next take-up.
    {"takeup_count_refused", in_flight, valid, stamp, {{part::backend, "update_sealtaskinfo", 1}},  //
     {1, 21, 0}, {question, "异常用印次数更新错误！"}, judged_counted, judged_counted, {},
     cat({{"update_sealtaskinfo"}, risk("异常用印次数更新错误")}), 0},
    {"takeup_counted_unrecorded", in_flight, valid, stamp, {{part::memory, "save_last_seal_info", 2}},  //
     {1, 23, 0}, {question, "记录异常用印处理信息失败！"}, counted_unsent, judged_counted, {},
     cat({{"update_sealtaskinfo"}, risk("记录异常用印处理信息失败！")}), 1},
    {"takeup_upload_refused", in_flight, valid, stamp, {{part::backend, "addimginfo", 1}},  //
     {1, 22, 0}, {question, "异常印后图片上传失败！"}, counted_unsent, counted_unsent, {},
     cat({valid_sent, risk("异常印后图片上传失败！")}), 1},
    {"takeup_settled_unrecorded", in_flight, valid, stamp, {{part::memory, "save_last_seal_info", 3}},  //
     {1, 23, 0}, {question, "记录异常用印处理信息失败！"}, made_counted, counted_unsent, {},
     cat({valid_sent, risk("记录异常用印处理信息失败！")}), 1},
    {"takeup_invalid_upload_refused", in_flight, invalid, stamp, {{part::backend, "addimginfo", 1}},  //
     {1, 24, 0}, {question, "异常印后无效图片上传失败！"}, judged_voided, judged_voided, {},
     cat({invalid_sent, risk("异常印后无效图片上传失败！")})},
    {"takeup_void_paper_not_ready", judged_voided, valid, stamp, {{part::machine, "wait_paper_ready", 1}},  //
     {1, 25, 0}, {"异常印后开进纸门失败！"}, judged_voided, judged_voided, {"wait_paper_ready(1)"},
     cat({invalid_sent, risk("异常印后开进纸门失败！")})},
    {"takeup_void_photo_failed", judged_voided, valid, stamp, {{part::cameras, "photograph_sheet", 2}},  //
     {1, 0}, {"拍照错误！"}, judged_voided, judged_voided, {"wait_paper_ready(1)"}, invalid_sent},
    {"takeup_void_upload_refused", judged_voided, valid, stamp, {{part::backend, "addimginfo", 2}},  //
     {1, 0}, {}, judged_voided, judged_voided, {"wait_paper_ready(1)"}, cat({invalid_sent, void_page_sent})},
    {"takeup_void_unrecorded", judged_voided, valid, stamp, {{part::memory, "save_last_seal_info", 1}},  //
     {1, 0}, {}, made_voided, judged_voided, {"wait_paper_ready(1)"}, cat({invalid_sent, void_page_sent})},
};

// googletest prints a parameter with this overload, so a failing row is shown by its name and not
// as a byte dump.
void PrintTo(const ending_case& c, std::ostream* os)
{
    *os << c.name;
}

// A new fixture, and with it a new record_file, is made for every row of both suites.
class SealProcessEnding : public ::testing::TestWithParam<ending_case> {
protected:
    record_file file{machine_id};
};

// The states entered, from the log.
std::vector<int> state_trace(const log_capture& log)
{
    // Each log line holding the mark adds the integer that follows it. For example, "... seal
    // process state 26" adds 26. Lines without the mark are skipped.
    std::vector<int> states;
    const std::string mark = "seal process state ";
    for (const std::string& line : log.lines()) {
        const auto at = line.find(mark);
        // std::stoi stops at the first non-digit, so text after the number does not matter. It
        // throws if no number follows the mark.
        if (at != std::string::npos) states.push_back(std::stoi(line.substr(at + mark.size())));
    }
    return states;
}

// Builds the fakes, puts the row's record into both copies, arms the failures, runs one sealing
// process and then compares every observed result with the row.
TEST_P(SealProcessEnding, EndsAsItsStepFailed)
{
    const ending_case& c = GetParam();
    fake_operator hub;
    fake_machine machine;
    fake_cameras cameras(hub);
    fake_backend backend;
    // The fake memory always gets a string: the row's record, or "" when the row has none.
    fake_last_seal_memory memory(c.record ? c.record : "");
    // The file is written only when a record is given, so a fresh-start row begins with the file
    // untouched.
    if (c.record != nullptr) file.write(c.record);
    task_life life(memory, hub);
    life.replace(sealing_task(machine_id, 1, 0));
    // The start check must return false for every row, including those that start with a record.
    // Otherwise the test stops here.
    ASSERT_FALSE(life.check_at_start());
    memory.forget();

    // Only one answer is queued, so at most one validity question in a row gets c.judgement.
    hub.answers = {c.judgement};
    // A single position request is answered with c.answer and one position. The existing comment
    // on answer covers what happens to later requests.
    hub.positions = {{c.answer, {seal_position{0, 95, 110}}, 1}};
    // The failures are armed after the start check and before the run, so the calls made by the
    // start check are not counted toward any nth.
    for (const failure& f : c.failing) {
        switch (f.which) {
        case part::machine: machine.fail(f.operation, f.nth); break;
        case part::cameras: cameras.fail(f.operation, f.nth); break;
        case part::backend: backend.fail(f.operation, f.nth); break;
        case part::memory: memory.fail(f.operation, f.nth); break;
        // The file ignores operation and nth and refuses every write, as the row's comment says.
        case part::file: file.refuse_writes(); break;
        }
    }
    // The capture is made before the run so that state_trace sees every state line the process
    // logs.
    log_capture log;
    life.process_started();
    sealing_process(life, machine, cameras, backend, hub).run();

    EXPECT_EQ(state_trace(log), c.states);
    // Every row, failed or not, must end with the service idle and the process no longer running.
    EXPECT_EQ(life.state(), service_state::idle);
    EXPECT_FALSE(life.process_running());
    EXPECT_EQ(hub.shown(), c.boxes);
    EXPECT_EQ(file.text(), c.file_after);
    EXPECT_EQ(memory.text, c.machine_after);
    EXPECT_EQ(machine.asked(), c.machine_asked);
    strings reports = backend.asked();
    // A name made of T1_ and fourteen digits, such as T1_12345678901234.jpg, becomes "front". This
    // lets the rows match uploads whose names depend on the time.
    for (std::string& r : reports) r = std::regex_replace(r, std::regex("T1_[0-9]{14}\\.jpg"), "front");
    EXPECT_EQ(reports, c.backend_asked);
    // Rows that keep the default of -1 do not check the task's done count.
    if (c.done_after >= 0) {
        EXPECT_EQ(life.current().firstSealNumEx, c.done_after);
    }
}

// Both suites share this one test body. The fresh-start rows run under the Pass prefix.
INSTANTIATE_TEST_SUITE_P(Pass, SealProcessEnding, ::testing::ValuesIn(pass_cases), case_name{});
// The take-up rows run under the TakeUp prefix, so their names never clash with the Pass rows.
INSTANTIATE_TEST_SUITE_P(TakeUp, SealProcessEnding, ::testing::ValuesIn(takeup_cases), case_name{});

}  // namespace
}  // namespace kelo::test
