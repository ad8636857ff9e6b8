// The sealing process on the worker thread (the words are explained in
// seal_process.h): the take-up, then one pass per stamp (paper, document
// photograph, the clerk's position, stamp, result photograph, validity,
// counts, pictures and the last-seal record), its failure endings and the
// end steps.
#include <algorithm>
#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "app/settings.h"
#include "service/operator_interface.h"
#include "service/last_seal_record.h"
#include "service/seal_process.h"
#include "service/seal_process_context.h"
#include "service/service_codes.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

constexpr stamp_failure stamp_refused{service_state::failed_stamp, "盖章错误", "盖章错误",
                                      stamp_failure::state_before_risk};
// The machine failed before the stamp command (its status, the seal's take
// and turn, the pressure): the same box and report, but no stamp was made,
// so none is recorded to be taken up.
constexpr stamp_failure stamp_not_reached{service_state::error, "盖章错误", "盖章错误",
                                          stamp_failure::state_before_risk};
constexpr stamp_failure result_photo_failed{service_state::failed_result_photo, "拍照错误！", "印后拍照错误"};
// The document's photograph: no stamp yet to report.
constexpr stamp_failure document_photo_failed{service_state::error, "拍照错误！", nullptr};
constexpr stamp_failure front_photo_failed{service_state::error, "前置摄像头拍照错误！", nullptr};
// The stamp's record in flight did not reach the machine: no stamp is made
// without it.
constexpr stamp_failure in_flight_unrecorded{service_state::error, "记录用印信息失败！", nullptr};
// The take-up leaves the state of a failed photograph to the process.
constexpr stamp_failure takeup_photo_failed{keep_state, "拍照错误！", nullptr};
// The document or front picture refused: the upload has shown its own box.
constexpr stamp_failure document_upload_failed{service_state::error, nullptr, nullptr};

// The pass's endings after a judged stamp, one per row of pass_failures.
constexpr stamp_failure pass_count_refused{service_state::failed_count_report, "用印次数更新错误！",
                                           "用印次数更新错误"};
constexpr stamp_failure pass_valid_upload_refused{service_state::failed_valid_upload, "印后图片上传失败！",
                                                  "印后图片上传失败！"};
constexpr stamp_failure pass_valid_unrecorded{service_state::failed_valid_record, "记录用印信息失败！",
                                              "记录用印信息失败！"};
constexpr stamp_failure pass_invalid_upload_refused{service_state::failed_invalid_upload, "无效图片上传失败！",
                                                    "无效图片上传失败！"};
constexpr stamp_failure pass_void_paper_failed{service_state::failed_void_paper, "开关进纸门失败！", nullptr,
                                               stamp_failure::state_first};
constexpr stamp_failure pass_void_photo_failed{service_state::failed_void_photo, "加盖作废章页拍照失败！",
                                               "加盖作废章页拍照失败！"};
constexpr stamp_failure pass_void_upload_refused{service_state::failed_void_upload, "加盖作废章页上传失败！",
                                                 "加盖作废章页上传失败！"};
constexpr stamp_failure pass_void_unrecorded{service_state::failed_void_record, "记录用印作废计数信息失败！",
                                             "记录用印作废计数信息失败！"};

constexpr stamp_failures pass_failures{
    pass_count_refused,          pass_valid_upload_refused, pass_valid_unrecorded,    pass_invalid_upload_refused,
    pass_void_paper_failed,      pass_void_photo_failed,    pass_void_upload_refused, pass_void_unrecorded,
};

// The take-up's endings, one per row of takeup_failures.
constexpr stamp_failure takeup_count_refused{service_state::failed_takeup_count, "异常用印次数更新错误！",
                                             "异常用印次数更新错误"};
constexpr stamp_failure takeup_valid_upload_refused{service_state::failed_takeup_upload, "异常印后图片上传失败！",
                                                    "异常印后图片上传失败！"};
constexpr stamp_failure takeup_unrecorded{service_state::failed_takeup_record, "记录异常用印处理信息失败！",
                                          "记录异常用印处理信息失败！"};
constexpr stamp_failure takeup_invalid_upload_refused{service_state::failed_takeup_invalid_upload,
                                                      "异常印后无效图片上传失败！", "异常印后无效图片上传失败！"};
constexpr stamp_failure takeup_void_paper_failed{service_state::failed_takeup_paper, "异常印后开进纸门失败！",
                                                 "异常印后开进纸门失败！"};
// The void page is in hand: the upload and the record have said enough.
constexpr stamp_failure takeup_void_page_unsent{keep_state, nullptr, nullptr};

constexpr stamp_failures takeup_failures{
    takeup_count_refused,     takeup_valid_upload_refused, takeup_unrecorded,       takeup_invalid_upload_refused,
    takeup_void_paper_failed, takeup_photo_failed,         takeup_void_page_unsent, takeup_void_page_unsent,
};

bool is_stamp_failure(int s)
{
    return s >= service_state::failed_stamp && s <= service_state::failed_void_paper;
}

// A failure record whose stamp the clerk has judged: valid and counted (13
// to 15), or invalid and voided (16 to 20). 11 and 12 are made, not judged.
bool judged_valid(int s)
{
    return s >= service_state::failed_count_report && s <= service_state::failed_valid_record;
}

bool judged_invalid(int s)
{
    return s >= service_state::failed_invalid_upload && s <= service_state::failed_void_paper;
}

// Nobody answered the take-up's question (the program is closing): the
// take-up ends unjudged and the record stays for the next start, which
// takes the stamp up again.
std::error_code take_up_left_unjudged()
{
    return seal_errc::select_seal_pos_cancle;
}

std::string gb(const char* utf8)
{
    return gb2312_from_utf8(utf8);
}

enum class picture { document, valid_result, invalid_result, void_page };

// "f" names the main seal, "s" the attached one.
std::string picture_name(picture kind, const std::string& task_id, bool main_seal, int number)
{
    const char* letter = main_seal ? "f" : "s";
    switch (kind) {
    case picture::document: return fmt::format("{}_{}_{}_origin.jpg", task_id, letter, number);
    case picture::valid_result: return fmt::format("sealed_{}_{}_{}_origin.jpg", task_id, letter, number);
    case picture::invalid_result: return fmt::format("sealed_{}_{}_{}_invalid_origin.jpg", task_id, letter, number);
    case picture::void_page: return fmt::format("sealed_{}_{}_{}_invalidx_origin.jpg", task_id, letter, number);
    }
    return {};
}

last_seal_info record_of_task(int state, const task_record& t, int f_flag, int s_flag)
{
    return {state, t.taskID, t.firstSealPos, t.firstSealNum, t.firstSealNumEx, t.first_void_count,
            f_flag, t.secondSealPos, t.secondSealNum, t.secondSealNumEx, t.second_void_count, s_flag};
}

// A valid stamp whose count the back-end has taken and whose picture is
// still to send: its take-up sends the picture and counts nothing again.
last_seal_info counted_record(const dealt_stamp& stamp)
{
    last_seal_info r = stamp.settled;
    r.state = service_state::failed_valid_upload;
    (stamp.main_seal ? r.first_flag : r.second_flag) = 1;
    return r;
}

}  // namespace

int ask_position(operator_interface& hub, seal_process_context& request, int point_count, int angle,
                 const seal_slot_record& record, int seal_kind)
{
    request.point_count = point_count;
    request.shape = 0;
    request.angle = angle;
    request.width = record.width;
    request.height = record.height;
    request.seal_kind = seal_kind;
    std::future<int> answer = request.result.get_future();
    hub.start_seal_process(&request);
    return answer.get();
}

// ------------------------------------------------------------ steps


// Every state change of the process is logged, so that the log shows the
// short-lived ones too.
void sealing_process::enter_state(task_life::move step)
{
    if (life.make(step)) get_logger()->debug("seal process state {}", task_life::enters(step));
}

void sealing_process::fail_step(service_state::word code)
{
    get_logger()->debug("seal process state {}", life.step_failed(code));
}

void sealing_process::leave_window()
{
    life.leave_window([this] { hub.hide_main_window(); });
}

std::error_code sealing_process::open_paper_door()
{
    return machine.open_paper_door_now();
}

void sealing_process::enter_failure_ending(const stamp_failure& failure, bool box_shown)
{
    auto enter = [&](stamp_failure::order when) {
        if (failure.state != keep_state && failure.when == when)
            fail_step(static_cast<service_state::word>(failure.state));
    };
    enter(stamp_failure::state_first);
    if (failure.box != nullptr && !box_shown) hub.messagebox(gb(failure.box));
    enter(stamp_failure::state_before_risk);
    if (failure.risk != nullptr) {
        const int task_type = backend_code::sealing_task;
        const int risk_type = backend_code::risk_sealing;
        backend.add_riskinfo(task_type, risk_type, gb(failure.risk));
    }
    enter(stamp_failure::state_last);
}

std::error_code sealing_process::send_picture(const cv::Mat& picture, const std::string& name, int image_type,
                                              int valid, const stamp_failure& failure)
{
    cameras.save_image_jpg(image_dir(), name, picture);
    const int source = backend_code::sealing_task;
    if (auto ec = backend.addimginfo(image_dir() + "/" + name, image_type, valid, source)) {
        enter_failure_ending(failure);
        return ec;
    }
    return {};
}

std::error_code sealing_process::photograph(cv::Mat& picture, const stamp_failure& failure)
{
    // The box of a failed photograph comes before the rest of its ending.
    if (auto ec = cameras.photograph_sheet(picture, failure.box)) {
        enter_failure_ending(failure, true);
        return ec;
    }
    cameras.show_picture(picture);
    return {};
}

std::optional<bool> sealing_process::judge_stamp()
{
    if (!life.current().ask_validity) return true;
    const int answer = hub.question_yesno(gb("本次用印结果是否有效？"));
    if (answer == closing_answer) return std::nullopt;
    return answer == 1;
}

std::error_code sealing_process::record_stamp(const last_seal_info& record, const stamp_failure& failure)
{
    if (auto ec = life.write_record(record)) {
        enter_failure_ending(failure);
        return ec;
    }
    return {};
}

// The caller has counted the stamp (in the task's life). Once the back-end
// has the count, the record says so, so that a power cut before the
// picture is sent never counts the stamp twice; the settled record is
// written last; the task's life keeps it.
std::error_code sealing_process::report_valid_stamp(const cv::Mat& result, const dealt_stamp& stamp,
                                                    const stamp_failures& failures,
                                                    const std::function<void()>& count_refused)
{
    const std::string name = picture_name(picture::valid_result, stamp.task_id, stamp.main_seal, stamp.number);
    if (auto ec = backend.update_sealtaskinfo()) {
        if (count_refused) count_refused();
        enter_failure_ending(failures.count_report);
        return ec;
    }
    if (auto ec = record_stamp(counted_record(stamp), failures.valid_record)) return ec;
    if (auto ec = send_picture(result, name, backend_code::image_result, 1, failures.valid_upload)) return ec;
    return record_stamp(stamp.settled, failures.valid_record);
}

// The caller has counted the void (in the task's life); the record is
// written last, as for a valid stamp.
std::error_code sealing_process::void_and_report(const cv::Mat& result, const dealt_stamp& stamp,
                                                 const stamp_failures& failures)
{
    const std::string invalid_name =
        picture_name(picture::invalid_result, stamp.task_id, stamp.main_seal, stamp.number);
    const std::string void_name = picture_name(picture::void_page, stamp.task_id, stamp.main_seal, stamp.number);
    if (auto ec = send_picture(result, invalid_name, backend_code::image_result, 0, failures.invalid_upload))
        return ec;
    if (auto ec = machine.wait_paper_ready(paper_kind::void_page)) {
        enter_failure_ending(failures.void_paper);
        return ec;
    }
    cv::Mat void_page;
    if (auto ec = photograph(void_page, failures.void_photo)) return ec;
    if (auto ec = send_picture(void_page, void_name, backend_code::image_result, 0, failures.void_upload))
        return ec;
    return record_stamp(stamp.settled, failures.void_record);
}

// ------------------------------------------------------------ settling

std::error_code sealing_process::settle(int code)
{
    switch (code) {
    case service_state::all_made: return finish_task(backend_code::task_completed);
    case service_state::interrupted: return finish_task(backend_code::task_forced_end);
    case service_state::error: return end_on_error();
    default: break;
    }
    if (!is_stamp_failure(code)) return {};
    // A failure code is the state of the kept record: its stamp is taken up.
    return take_up_stamp(life.kept_record());
}

std::error_code sealing_process::finish_task(int task_state)
{
    life.change([task_state](task_record& task) { task.taskState = task_state; });
    if (auto ec = backend.update_sealtaskinfo()) return ec;
    hub.messagebox(gb("本次用印机使用完成，系统将退出！"));
    leave_window();
    open_paper_door();
    return {};
}

std::error_code sealing_process::end_on_error()
{
    fail_step(service_state::error);
    leave_window();
    return open_paper_door();
}

std::error_code sealing_process::take_up_stamp(const last_seal_info& record)
{
    // A record of another task is none of this task's work: it reads as the
    // cleared record.
    if (record.task_id != life.current().taskID) return {};
    // The stamp the record names is still in the machine. The take-up works
    // on a copy: the kept record changes only with what is written, so that
    // a failed take-up leaves it to be taken up again.
    last_seal_info rec = record;
    cv::Mat document;
    if (auto ec = photograph(document, takeup_photo_failed)) return ec;
    // A judgement the record holds is the clerk's: the take-up goes on along
    // that road and never asks again.
    const bool judged_now = !judged_valid(rec.state) && !judged_invalid(rec.state);
    const std::optional<bool> valid = judged_now ? judge_stamp() : std::optional<bool>(judged_valid(rec.state));
    if (!valid) return take_up_left_unjudged();
    const bool main_seal = rec.first_flag == 1;
    int& rec_done = main_seal ? rec.first_num_ex : rec.second_num_ex;
    int& rec_void = main_seal ? rec.first_void_count : rec.second_void_count;
    auto settled = [&rec] {
        last_seal_info r = rec;
        r.state = service_state::idle;
        r.first_flag = 0;
        r.second_flag = 0;
        return r;
    };

    if (*valid) {
        if (judged_now) {
            // The answer is recorded with the count it raises before
            // anything goes to the back-end.
            ++rec_done;
            rec.state = service_state::failed_count_report;
            if (auto ec = record_stamp(rec, takeup_unrecorded)) return ec;
        }
        // The stamp is the record's last counted one. The back-end may have
        // taken its count before the power went, and the start request then
        // says so: it is counted once either way.
        const int done_before = life.change([&](task_record& task) {
            int& done = main_seal ? task.firstSealNumEx : task.secondSealNumEx;
            const int before = done;
            done = std::max(done, rec_done);
            return before;
        });
        // The back-end did not take the count: the task's count goes back;
        // the record keeps it for the next take-up.
        return report_valid_stamp(document, {rec.task_id, main_seal, rec_done, settled()}, takeup_failures, [&] {
            life.change([&](task_record& task) {
                (main_seal ? task.firstSealNumEx : task.secondSealNumEx) = done_before;
            });
        });
    }
    if (judged_now) {
        ++rec_void;
        rec.state = service_state::failed_invalid_upload;
        if (auto ec = record_stamp(rec, takeup_unrecorded)) return ec;
    }
    return void_and_report(document, {rec.task_id, main_seal, rec_void, settled()}, takeup_failures);
}

// ------------------------------------------------------------ passes

void sealing_process::clear_preview()
{
    hub.view_img({});
}

void sealing_process::carry_over_record(const last_seal_info& unsettled)
{
    // Void counts and the seal in use belong to one task: a record of
    // another task must not carry them over.
    const last_seal_info kept = life.kept_record();
    life.change([&](task_record& task) {
        if (kept.task_id == task.taskID) {
            task.first_void_count = kept.first_void_count;
            task.second_void_count = kept.second_void_count;
            task.current_seal_kind = unsettled.second_flag == 1 && unsettled.first_flag != 1 ? 2 : 1;
        } else {
            task.first_void_count = 0;
            task.second_void_count = 0;
            task.current_seal_kind = 1;
        }
    });
}

bool sealing_process::choose_seal()
{
    return life.change([](task_record& task) {
        auto take = [&task](bool first) {
            const int done = first ? task.firstSealNumEx : task.secondSealNumEx;
            const int wanted = first ? task.firstSealNum : task.secondSealNum;
            if (done + 1 > wanted) return false;
            task.current_seal_kind = first ? 1 : 2;
            task.current_slot = first ? task.firstSealPos : task.secondSealPos;
            task.current_requested = wanted;
            task.current_ordinal = done + 1;
            return true;
        };
        const bool first_first = task.current_seal_kind == 1;
        return take(first_first) || take(!first_first);
    });
}

bool sealing_process::take_document(bool main_seal, int ordinal)
{
    if (machine.wait_paper_ready(paper_kind::document)) {
        fail_step(service_state::error);
        return false;
    }
    cv::Mat document;
    if (photograph(document, document_photo_failed)) return false;
    // The front picture is named by the time the document was taken.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string& task_id = life.current().taskID;
    const std::string front_name =
        fmt::format("{}_{:d}{:02d}{:02d}{:02d}{:02d}{:02d}.jpg", task_id, t.tm_year + 1900, t.tm_mon + 1,
                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string document_name = picture_name(picture::document, task_id, main_seal, ordinal);
    if (send_picture(document, document_name, backend_code::image_document, 1, document_upload_failed)) return false;
    if (get_value("Camera", "IsSavePrePicture", 1, config_file().c_str()) == 0) return true;
    cv::Mat front;
    if (cameras.take_photo(front, camera_role::front)) {
        enter_failure_ending(front_photo_failed);
        return false;
    }
    return !send_picture(front, front_name, backend_code::image_front, 1, document_upload_failed);
}

int sealing_process::ask_stamp_position(const seal_slot_record& slot_record, seal_process_context& ctx)
{
    enter_state(task_life::move::position_asked);
    const int answer = ask_position(hub, ctx, 1, 0, slot_record, life.current().current_seal_kind);
    enter_state(task_life::move::position_answered);
    return answer;
}

sealing_process::stamp_outcome sealing_process::deal_with_stamp(const cv::Mat& result, bool main_seal, int ordinal)
{
    const std::optional<bool> valid = judge_stamp();
    if (!valid) {
        // Nobody judged the stamp: it is recorded as made but not counted,
        // and the next start takes it up.
        fail_step(service_state::failed_result_photo);
        return stamp_outcome::stop;
    }
    // The answer is recorded with the count it raises before anything goes
    // to the back-end, so that a start after a power cut goes on along the
    // road the clerk chose and never asks again.
    const task_record& task = life.current();
    if (*valid) {
        life.change([main_seal](task_record& t) { ++(main_seal ? t.firstSealNumEx : t.secondSealNumEx); });
        if (record_task(service_state::failed_count_report)) {
            enter_failure_ending(pass_valid_unrecorded);
            return stamp_outcome::stop;
        }
        if (report_valid_stamp(result, {task.taskID, main_seal, ordinal, record_of_task(0, task, 0, 0)},
                               pass_failures))
            return stamp_outcome::stop;
    } else {
        const int void_count = life.change(
            [main_seal](task_record& t) { return ++(main_seal ? t.first_void_count : t.second_void_count); });
        enter_state(task_life::move::stamp_voided);
        if (record_task(service_state::failed_invalid_upload)) {
            enter_failure_ending(pass_void_unrecorded);
            return stamp_outcome::stop;
        }
        if (void_and_report(result, {task.taskID, main_seal, void_count, record_of_task(0, task, 0, 0)},
                            pass_failures))
            return stamp_outcome::stop;
    }
    clear_preview();
    return stamp_outcome::next;
}

sealing_process::stamp_outcome sealing_process::one_stamp()
{
    enter_state(task_life::move::pass_begun);
    if (!choose_seal()) {
        finish_task(backend_code::task_completed);
        enter_state(task_life::move::all_made);
        return stamp_outcome::stop;
    }
    const task_record& task = life.current();
    const int slot = task.current_slot;
    const int ordinal = task.current_ordinal;
    const bool main_seal = task.current_seal_kind == 1;
    if (!take_document(main_seal, ordinal)) return stamp_outcome::stop;

    const seal_slot_record slot_record = machine.slot_record(slot);
    seal_process_context ctx;
    const int answer = ask_stamp_position(slot_record, ctx);
    if (answer == position_answer::seal_switched) {
        if (ctx.seal_kind != task.current_seal_kind)
            life.change([&ctx](task_record& t) { t.current_seal_kind = ctx.seal_kind; });
        return stamp_outcome::document_again;
    }
    if (answer == position_answer::recapture) return stamp_outcome::document_again;
    // The clerk's way out is taken at once: the window road now queues a
    // further process rather than show this one's window again.
    if (!places_stamp(answer)) leave_window();
    if (answer == position_answer::interrupt) {
        finish_task(backend_code::task_forced_end);
        enter_state(task_life::move::process_interrupted);
        return stamp_outcome::stop;
    }
    if (!places_stamp(answer)) {
        // The pause, also when the program is closing.
        enter_state(task_life::move::process_paused);
        return stamp_outcome::stop;
    }
    if (ctx.positions.empty()) return stamp_outcome::document_again;

    const seal_position& at = ctx.positions.front();
    // The stamp is recorded in flight once the seal is taken and its
    // pressure set, right before the stamp command: a cut or a failure
    // while the machine takes and turns the seal leaves no stamp to take up.
    bool in_flight = false;
    std::error_code unrecorded;
    const std::error_code stamped =
        machine.seal_control(slot, at.x, at.y, at.angle, slot_record.ink != 0, answer == position_answer::cross_page,
                         [&] {
                             unrecorded = record_task(service_state::failed_stamp);
                             in_flight = !unrecorded;
                             return unrecorded;
                         });
    if (unrecorded) {
        // Without its record in the machine the stamp is not made. The file
        // gets this task's record as it stands, nothing in flight: the
        // machine copy may hold the record in flight all the same (its
        // answer lost), and the file, which wins for this task, says that no
        // stamp is to be taken up.
        record_task(service_state::idle);
        enter_failure_ending(in_flight_unrecorded);
        return stamp_outcome::stop;
    }
    if (stamped) {
        enter_failure_ending(in_flight ? stamp_refused : stamp_not_reached);
        return stamp_outcome::stop;
    }
    cv::Mat result;
    if (photograph(result, result_photo_failed)) return stamp_outcome::stop;
    return deal_with_stamp(result, main_seal, ordinal);
}

std::error_code sealing_process::record_task(int record_state)
{
    const task_record& task = life.current();
    const bool main_seal = task.current_seal_kind == 1;
    const int failed = is_stamp_failure(record_state) ? 1 : 0;
    return life.write_record(record_of_task(record_state, task, main_seal ? failed : 0, main_seal ? 0 : failed));
}

void sealing_process::end_process()
{
    const int ended_on = life.state();
    // Once the file holds the record that settles the stamp, the stamp is
    // settled, whatever failed after: a failure state written over it would
    // have the next start count or void it again.
    const bool unsettled = is_stamp_failure(life.kept_record().state);
    if (is_stamp_failure(ended_on) && unsettled && record_task(ended_on)) fail_step(service_state::error);
    leave_window();
    const int last = life.state();
    if (last == service_state::all_made || last == service_state::running || last == service_state::paused)
        open_paper_door();
    if (last == service_state::running || last == service_state::interrupted || last == service_state::voiding)
        enter_state(task_life::move::all_made);
    enter_state(task_life::move::process_ended);
    life.process_ended();
    clear_preview();
}

void sealing_process::run()
{
    enter_state(task_life::move::pass_begun);
    clear_preview();
    // The seal the process broke off on, as the record stood before it is
    // settled.
    const last_seal_info unsettled = life.kept_record();
    const std::error_code settled =
        is_stamp_failure(unsettled.state) ? take_up_stamp(unsettled) : settle(unsettled.state);
    if (settled) {
        // The record stays unsettled for the next start; the window goes as
        // a pass's failure ending takes it, the preview stays as it is.
        leave_window();
        enter_state(task_life::move::process_ended);
        life.process_ended();
        return;
    }
    carry_over_record(unsettled);
    while (one_stamp() != stamp_outcome::stop) {
    }
    end_process();
}

}  // namespace kelo
