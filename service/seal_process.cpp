// The sealing process on the worker thread: the take-up of a stamp that an
// earlier process left unfinished, then one pass per stamp (paper, document
// photograph, the clerk's position, stamp, result photograph, validity,
// counts, pictures and the last-seal record), its failure endings and the
// end steps; also the picture save and the task state texts.
#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "app/settings.h"
#include "dev/protocol_session.h"
#include "service/operator_interface.h"
#include "service/last_seal_record.h"
#include "service/seal_process_context.h"
#include "service/seal_service.h"
#include "service/service_codes.h"
#include "service/text_codec.h"

namespace kelo {

// One failure ending: a box, a risk report and a state, each optional.
struct stamp_failure {
    // When the state is entered: before the box, between the box and the
    // report, or last.
    enum order { state_first, state_before_risk, state_last };
    int state;         // keep_state: the state word stays as it is
    const char* box;   // null: no box
    const char* risk;  // null: no risk report
    order when = state_last;
};

// The endings of the steps after a judged stamp, one table for the sealing
// pass and one for the take-up.
struct stamp_failures {
    stamp_failure count_report;
    stamp_failure valid_upload;
    stamp_failure valid_record;
    stamp_failure invalid_upload;
    stamp_failure void_paper;
    stamp_failure void_photo;
    stamp_failure void_upload;
    stamp_failure void_record;
};

struct dealt_stamp {
    std::string task_id;
    bool main_seal;
    int number;  // the ordinal or the void count the pictures carry
    // The record once the stamp is dealt with: its counts taken in, state 0.
    last_seal_info settled;
};

namespace {

constexpr int keep_state = -1;

constexpr stamp_failure stamp_refused{service_state::failed_stamp, "盖章错误", "盖章错误",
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

constexpr stamp_failures pass_failures{
    {service_state::failed_count_report, "用印次数更新错误！", "用印次数更新错误"},
    {service_state::failed_valid_upload, "印后图片上传失败！", "印后图片上传失败！"},
    {service_state::failed_valid_record, "记录用印信息失败！", "记录用印信息失败！"},
    {service_state::failed_invalid_upload, "无效图片上传失败！", "无效图片上传失败！"},
    {service_state::failed_void_paper, "开关进纸门失败！", nullptr, stamp_failure::state_first},
    {service_state::failed_void_photo, "加盖作废章页拍照失败！", "加盖作废章页拍照失败！"},
    {service_state::failed_void_upload, "加盖作废章页上传失败！", "加盖作废章页上传失败！"},
    {service_state::failed_void_record, "记录用印作废计数信息失败！", "记录用印作废计数信息失败！"},
};

constexpr stamp_failures takeup_failures{
    {service_state::failed_takeup_count, "异常用印次数更新错误！", "异常用印次数更新错误"},
    {service_state::failed_takeup_upload, "异常印后图片上传失败！", "异常印后图片上传失败！"},
    {service_state::failed_takeup_record, "记录异常用印处理信息失败！", "记录异常用印处理信息失败！"},
    {service_state::failed_takeup_invalid_upload, "异常印后无效图片上传失败！", "异常印后无效图片上传失败！"},
    {service_state::failed_takeup_paper, "异常印后开进纸门失败！", "异常印后开进纸门失败！"},
    takeup_photo_failed,
    // The void page is in hand: the upload and the record have said enough.
    {keep_state, nullptr, nullptr},
    {keep_state, nullptr, nullptr},
};

bool is_stamp_failure(int s)
{
    return s >= service_state::failed_stamp && s <= service_state::failed_void_paper;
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

// settle_task_state is handed the record itself for a failure code.
static_assert(std::is_standard_layout_v<last_seal_info>, "a record's address is its state's");

// Every state change of the process goes here, so that the log shows the
// short-lived ones too.
void enter_state(std::atomic<int>& word, int value)
{
    word.store(value);
    get_logger()->debug("seal process state {}", value);
}

}  // namespace

std::string seal_service::task_state_text(int code)
{
    switch (code) {
    case 5: return gb("正常完成");
    case 6: return gb("强制结束");
    case 7: return gb("作废");
    case 8: return gb("异常");
    case 10: return gb("系统强制结束");
    case 11: return gb("开始维护");
    case 12: return gb("正在维护");
    case 13: return gb("开始用印");
    case 14: return gb("正在用印");
    default: return std::to_string(code);
    }
}

std::error_code seal_service::save_image_jpg(const std::string& dir, const std::string& name,
                                             const cv::Mat& picture)
{
    std::error_code fs_ec;
    std::filesystem::create_directories(dir, fs_ec);
    if (fs_ec || !std::filesystem::is_directory(dir)) return seal_errc::folder_error;
    std::vector<unsigned char> bytes;
    try {
        cv::Mat scaled;
        const double scale = jpeg_zoom / 100.0;
        cv::resize(picture, scaled, cv::Size(), scale, scale, cv::INTER_LINEAR);
        if (!cv::imencode(".jpg", scaled, bytes, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality})) return seal_errc::jpeg_encode_error;
    } catch (const cv::Exception& e) {
        // An empty picture or a scale of 0 percent.
        get_logger()->error("save_image_jpg {}: {}", name, e.what());
        return seal_errc::jpeg_encode_error;
    }
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return {};
}

void seal_service::show_picture(const cv::Mat& picture)
{
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
    main_widget->view_img(jpeg);
}

void seal_service::enter_failure_ending(const stamp_failure& failure)
{
    auto enter = [&](stamp_failure::order when) {
        if (failure.state != keep_state && failure.when == when) enter_state(state, failure.state);
    };
    enter(stamp_failure::state_first);
    if (failure.box != nullptr) main_widget->messagebox(gb(failure.box));
    enter(stamp_failure::state_before_risk);
    if (failure.risk != nullptr) {
        const int task_type = backend_code::sealing_task;
        const int risk_type = backend_code::risk_sealing;
        add_riskinfo(&task_type, &risk_type, gb(failure.risk));
    }
    enter(stamp_failure::state_last);
}

std::error_code seal_service::send_picture(const cv::Mat& picture, const std::string& name, int image_type,
                                           int valid, const stamp_failure& failure)
{
    save_image_jpg(image_dir(), name, picture);
    const int source = backend_code::sealing_task;
    if (auto ec = addimginfo(image_dir() + "/" + name, &image_type, &valid, &source)) {
        enter_failure_ending(failure);
        return ec;
    }
    return {};
}

std::error_code seal_service::photograph(cv::Mat& picture, const stamp_failure& failure)
{
    if (auto ec = take_photo(picture, 0)) {
        enter_failure_ending(failure);
        return ec;
    }
    show_picture(picture);
    return {};
}

std::optional<bool> seal_service::judge_stamp()
{
    if (!task.ask_validity) return true;
    const int answer = main_widget->question_yesno(gb("本次用印结果是否有效？"));
    if (answer == closing_answer) return std::nullopt;
    return answer == 1;
}

std::error_code seal_service::record_stamp(const last_seal_info& record, const stamp_failure& failure)
{
    if (auto ec = write_last_seal(record)) {
        enter_failure_ending(failure);
        return ec;
    }
    return {};
}

// The caller has counted the stamp (under wait_mutex). Once the back-end
// has the count, the record says so, so that a power cut before the
// picture is sent never counts the stamp twice; the settled record is
// written last. write_last_seal replaces the kept one under wait_mutex.
std::error_code seal_service::report_valid_stamp(const cv::Mat& result, const dealt_stamp& stamp,
                                                 const stamp_failures& failures,
                                                 const std::function<void()>& count_refused)
{
    const std::string name = picture_name(picture::valid_result, stamp.task_id, stamp.main_seal, stamp.number);
    if (auto ec = update_sealtaskinfo()) {
        if (count_refused) count_refused();
        enter_failure_ending(failures.count_report);
        return ec;
    }
    if (auto ec = record_stamp(counted_record(stamp), failures.valid_record)) return ec;
    if (auto ec = send_picture(result, name, backend_code::image_result, 1, failures.valid_upload)) return ec;
    return record_stamp(stamp.settled, failures.valid_record);
}

// The caller has counted the void (under wait_mutex); the record is
// written last, as for a valid stamp.
std::error_code seal_service::void_and_report(const cv::Mat& result, const dealt_stamp& stamp,
                                              const stamp_failures& failures)
{
    const std::string invalid_name =
        picture_name(picture::invalid_result, stamp.task_id, stamp.main_seal, stamp.number);
    const std::string void_name = picture_name(picture::void_page, stamp.task_id, stamp.main_seal, stamp.number);
    if (auto ec = send_picture(result, invalid_name, backend_code::image_result, 0, failures.invalid_upload))
        return ec;
    if (auto ec = wait_paper_ready(paper_kind::void_page)) {
        enter_failure_ending(failures.void_paper);
        return ec;
    }
    cv::Mat void_page;
    if (auto ec = photograph(void_page, failures.void_photo)) return ec;
    if (auto ec = send_picture(void_page, void_name, backend_code::image_result, 0, failures.void_upload))
        return ec;
    return record_stamp(stamp.settled, failures.void_record);
}

std::error_code seal_service::settle_task_state(const int* state_record)
{
    const int code = *state_record;
    auto open_paper = [this] {
        return with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
    };

    if (code == service_state::all_made || code == service_state::interrupted) {
        {
            std::lock_guard<std::mutex> lock(wait_mutex);
            task.taskState =
                code == service_state::all_made ? backend_code::task_completed : backend_code::task_forced_end;
        }
        if (auto ec = update_sealtaskinfo()) return ec;
        main_widget->messagebox(gb("本次用印机使用完成，系统将退出！"));
        main_widget->hide_main_window();
        open_paper();
        return {};
    }
    if (code == service_state::error) {
        enter_state(state, service_state::error);
        main_widget->hide_main_window();
        return open_paper();
    }
    if (!is_stamp_failure(code)) return {};
    // Only a last-seal record carries a failure code, as its first member.
    return take_up_stamp(*reinterpret_cast<const last_seal_info*>(state_record));
}

std::error_code seal_service::take_up_stamp(const last_seal_info& record)
{
    // A record of another task is none of this task's work: it reads as the
    // cleared record.
    if (record.task_id != task.taskID) return {};
    // The stamp the record names is still in the machine. The take-up works
    // on a copy: the kept record changes only with what is written, so that
    // a failed take-up leaves it to be taken up again.
    last_seal_info rec = record;
    cv::Mat document;
    if (auto ec = photograph(document, takeup_photo_failed)) return ec;
    const std::optional<bool> valid = judge_stamp();
    if (!valid) return take_up_left_unjudged();
    const bool main_seal = rec.first_flag == 1;
    int& rec_done = main_seal ? rec.first_num_ex : rec.second_num_ex;
    int& rec_void = main_seal ? rec.first_void_count : rec.second_void_count;
    const bool uncounted = rec.state == service_state::failed_stamp || rec.state == service_state::failed_result_photo;
    auto settled = [&rec] {
        last_seal_info r = rec;
        r.state = 0;
        r.first_flag = 0;
        r.second_flag = 0;
        return r;
    };

    if (*valid) {
        int done_before = 0;
        if (uncounted) {
            ++rec_done;
            // The stamp is the record's next one. The back-end may have taken
            // its count before the power went, and the start request then
            // says so: it is counted once either way.
            std::lock_guard<std::mutex> lock(wait_mutex);
            int& done = main_seal ? task.firstSealNumEx : task.secondSealNumEx;
            done_before = done;
            done = std::max(done, rec_done);
        }
        // The back-end did not take the count: the next take-up counts the
        // stamp, not this one.
        return report_valid_stamp(document, {rec.task_id, main_seal, rec_done, settled()}, takeup_failures, [&] {
            if (!uncounted) return;
            std::lock_guard<std::mutex> lock(wait_mutex);
            (main_seal ? task.firstSealNumEx : task.secondSealNumEx) = done_before;
        });
    }
    if (uncounted) ++rec_void;
    return void_and_report(document, {rec.task_id, main_seal, rec_void, settled()}, takeup_failures);
}

void seal_service::clear_preview()
{
    main_widget->view_img({});
}

void seal_service::carry_over_record(const last_seal_info& unsettled)
{
    // Void counts and the seal in use belong to one task: a record of
    // another task must not carry them over.
    std::lock_guard<std::mutex> lock(wait_mutex);
    if (last_seal.task_id == task.taskID) {
        task.first_void_count = last_seal.first_void_count;
        task.second_void_count = last_seal.second_void_count;
        task.current_seal_kind = unsettled.second_flag == 1 && unsettled.first_flag != 1 ? 2 : 1;
    } else {
        task.first_void_count = 0;
        task.second_void_count = 0;
        task.current_seal_kind = 1;
    }
}

bool seal_service::choose_seal()
{
    std::lock_guard<std::mutex> lock(wait_mutex);
    auto take = [this](bool first) {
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
}

bool seal_service::take_document(bool main_seal, int ordinal)
{
    if (wait_paper_ready(paper_kind::document)) {
        enter_state(state, service_state::error);
        return false;
    }
    cv::Mat document;
    if (photograph(document, document_photo_failed)) return false;
    // The front picture is named by the time the document was taken.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    const std::string front_name =
        fmt::format("{}_{:d}{:02d}{:02d}{:02d}{:02d}{:02d}.jpg", task.taskID, t.tm_year + 1900, t.tm_mon + 1,
                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string document_name = picture_name(picture::document, task.taskID, main_seal, ordinal);
    if (send_picture(document, document_name, backend_code::image_document, 1, document_upload_failed)) return false;
    if (get_value("Camera", "IsSavePrePicture", 1, config_file().c_str()) == 0) return true;
    cv::Mat front;
    if (take_photo(front, 1)) {
        enter_failure_ending(front_photo_failed);
        return false;
    }
    return !send_picture(front, front_name, backend_code::image_front, 1, document_upload_failed);
}

int seal_service::ask_position(const seal_slot_record& slot_record, seal_process_context& ctx)
{
    enter_state(state, service_state::waiting_for_position);
    ctx.point_count = 1;
    ctx.shape = 0;
    ctx.angle = 0;
    ctx.width = slot_record.width;
    ctx.height = slot_record.height;
    ctx.seal_kind = task.current_seal_kind;
    std::future<int> answer_future = ctx.result.get_future();
    main_widget->start_seal_process(&ctx);
    const int answer = answer_future.get();
    enter_state(state, service_state::answer_received);
    return answer;
}

seal_service::stamp_outcome seal_service::deal_with_stamp(const cv::Mat& result, bool main_seal, int ordinal)
{
    const std::optional<bool> valid = judge_stamp();
    if (!valid) {
        // Nobody judged the stamp: it is recorded as made but not counted,
        // and the next start takes it up.
        enter_state(state, service_state::failed_result_photo);
        return stamp_outcome::stop;
    }
    if (*valid) {
        {
            std::lock_guard<std::mutex> lock(wait_mutex);
            ++(main_seal ? task.firstSealNumEx : task.secondSealNumEx);
        }
        if (report_valid_stamp(result, {task.taskID, main_seal, ordinal, record_of_task(0, task, 0, 0)},
                               pass_failures))
            return stamp_outcome::stop;
    } else {
        int void_count = 0;
        {
            std::lock_guard<std::mutex> lock(wait_mutex);
            void_count = ++(main_seal ? task.first_void_count : task.second_void_count);
        }
        enter_state(state, service_state::voiding);
        if (void_and_report(result, {task.taskID, main_seal, void_count, record_of_task(0, task, 0, 0)},
                            pass_failures))
            return stamp_outcome::stop;
    }
    clear_preview();
    return stamp_outcome::next;
}

seal_service::stamp_outcome seal_service::one_stamp()
{
    enter_state(state, service_state::running);
    if (!choose_seal()) {
        const int all_made = service_state::all_made;
        settle_task_state(&all_made);
        enter_state(state, service_state::all_made);
        return stamp_outcome::stop;
    }
    const int slot = task.current_slot;
    const int ordinal = task.current_ordinal;
    const bool main_seal = task.current_seal_kind == 1;
    if (!take_document(main_seal, ordinal)) return stamp_outcome::stop;

    const seal_slot_record slot_record = params.slot(slot);
    seal_process_context ctx;
    const int answer = ask_position(slot_record, ctx);
    if (answer == position_answer::seal_switched) {
        if (ctx.seal_kind != task.current_seal_kind) {
            std::lock_guard<std::mutex> lock(wait_mutex);
            task.current_seal_kind = ctx.seal_kind;
        }
        return stamp_outcome::document_again;
    }
    if (answer == position_answer::interrupt) {
        const int interrupted = service_state::interrupted;
        settle_task_state(&interrupted);
        enter_state(state, service_state::interrupted);
        return stamp_outcome::stop;
    }
    if (answer < position_answer::recapture) {
        enter_state(state, service_state::paused);
        return stamp_outcome::stop;
    }
    if (answer == position_answer::recapture || ctx.positions.empty()) return stamp_outcome::document_again;

    const seal_position& at = ctx.positions.front();
    if (!record_in_flight()) return stamp_outcome::stop;
    if (seal_control(slot, at.x, at.y, at.angle, slot_record.ink != 0, answer == position_answer::cross_page)) {
        enter_failure_ending(stamp_refused);
        return stamp_outcome::stop;
    }
    cv::Mat result;
    if (photograph(result, result_photo_failed)) return stamp_outcome::stop;
    return deal_with_stamp(result, main_seal, ordinal);
}

bool seal_service::record_in_flight()
{
    const last_seal_info before = last_seal_record();
    if (!record_task(service_state::failed_stamp)) return true;
    // Without its record in the machine the stamp is not made; the file
    // gets back what it held, so that no stamp is taken up that was never
    // made.
    write_last_seal(before);
    enter_failure_ending(in_flight_unrecorded);
    return false;
}

std::error_code seal_service::record_task(int record_state)
{
    const bool main_seal = task.current_seal_kind == 1;
    const int failed = is_stamp_failure(record_state) ? 1 : 0;
    return write_last_seal(record_of_task(record_state, task, main_seal ? failed : 0, main_seal ? 0 : failed));
}

void seal_service::end_process()
{
    if (is_stamp_failure(state.load()) && record_task(state.load())) enter_state(state, service_state::error);
    main_widget->hide_main_window();
    const int last = state.load();
    if (last == service_state::all_made || last == service_state::running || last == service_state::paused)
        with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
    if (last == service_state::running || last == service_state::interrupted || last == service_state::voiding)
        enter_state(state, service_state::all_made);
    enter_state(state, 0);
    mark_process_ended();
    clear_preview();
}

void seal_service::seal_process()
{
    enter_state(state, service_state::running);
    clear_preview();
    // The seal the process broke off on, as the record stood before it is
    // settled.
    const last_seal_info unsettled = last_seal_record();
    if (settle_task_state(&unsettled.state)) {
        // The record stays unsettled for the next start; the window and the
        // preview stay as they are.
        enter_state(state, 0);
        mark_process_ended();
        return;
    }
    carry_over_record(unsettled);
    while (one_stamp() != stamp_outcome::stop) {
    }
    end_process();
}

}  // namespace kelo
