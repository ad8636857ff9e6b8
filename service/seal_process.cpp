// The sealing process on the worker thread: the take-up of a stamp that an
// earlier process left unfinished, then one pass per stamp (paper, document
// photograph, the clerk's position, stamp, result photograph, validity,
// counts, pictures and the last-seal record), its failure endings and the
// end steps; also the picture save and the task state texts.
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>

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

namespace {

bool is_stamp_failure(int s)
{
    return s >= service_state::failed_stamp && s <= service_state::failed_void_paper;
}

// The take-up cannot judge a stamp once nobody is there to answer: it ends,
// and the next start takes the stamp up again.
std::error_code operator_gone()
{
    return seal_errc::select_seal_pos_cancle;
}

std::string gb(const char* utf8)
{
    return gb2312_from_utf8(utf8);
}

const char* seal_letter(bool main_seal)
{
    return main_seal ? "f" : "s";
}

last_seal_info record_of_task(int state, const task_record& t, int f_flag, int s_flag)
{
    return {state, t.taskID, t.firstSealPos, t.firstSealNum, t.firstSealNumEx, t.first_void_count,
            f_flag, t.secondSealPos, t.secondSealNum, t.secondSealNumEx, t.second_void_count, s_flag};
}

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

    // Only the last-seal record carries a failure state; the stamp it names
    // is still in the machine. The take-up works on a copy: the kept record
    // changes only with what is written, so that a failed take-up leaves it
    // to be taken up again.
    last_seal_info rec = last_seal_record();
    auto fail = [this](int failed_state, const char* text, const char* risk) {
        main_widget->messagebox(gb(text));
        const int task_type = backend_code::sealing_task;
        const int risk_type = backend_code::risk_sealing;
        add_riskinfo(&task_type, &risk_type, gb(risk));
        enter_state(state, failed_state);
    };
    auto upload = [this](const std::string& name, int image_type, int valid) {
        const int source = backend_code::sealing_task;
        return addimginfo(image_dir() + "/" + name, &image_type, &valid, &source);
    };
    auto record = [&] {
        last_seal_info settled = rec;
        settled.state = 0;
        settled.first_flag = 0;
        settled.second_flag = 0;
        return write_last_seal(settled);
    };

    cv::Mat document;
    if (auto ec = take_photo(document, 0)) {
        main_widget->messagebox(gb("拍照错误！"));
        return ec;
    }
    show_picture(document);
    bool valid = true;
    if (task.ask_validity) {
        const int answer = main_widget->question_yesno(gb("本次用印结果是否有效？"));
        if (answer == closing_answer) return operator_gone();
        valid = answer == 1;
    }
    const bool main_seal = rec.first_flag == 1;
    const char* letter = seal_letter(main_seal);
    int& rec_done = main_seal ? rec.first_num_ex : rec.second_num_ex;
    int& rec_void = main_seal ? rec.first_void_count : rec.second_void_count;
    const bool uncounted = rec.state == service_state::failed_stamp || rec.state == service_state::failed_result_photo;

    if (valid) {
        auto count_stamp = [&](int step) {
            std::lock_guard<std::mutex> lock(wait_mutex);
            (main_seal ? task.firstSealNumEx : task.secondSealNumEx) += step;
        };
        if (uncounted) {
            count_stamp(1);
            ++rec_done;
        }
        const std::string name = fmt::format("sealed_{}_{}_{}_origin.jpg", rec.task_id, letter, rec_done);
        if (auto ec = update_sealtaskinfo()) {
            // The back-end did not take the count: the next take-up counts
            // the stamp, not this one.
            if (uncounted) count_stamp(-1);
            fail(service_state::failed_takeup_count, "异常用印次数更新错误！", "异常用印次数更新错误");
            return ec;
        }
        save_image_jpg(image_dir(), name, document);
        if (auto ec = upload(name, backend_code::image_result, 1)) {
            fail(service_state::failed_takeup_upload, "异常印后图片上传失败！", "异常印后图片上传失败！");
            return ec;
        }
        if (auto ec = record()) {
            fail(service_state::failed_takeup_record, "记录异常用印处理信息失败！", "记录异常用印处理信息失败！");
            return ec;
        }
        return {};
    }

    if (uncounted) ++rec_void;
    const std::string invalid_name = fmt::format("sealed_{}_{}_{}_invalid_origin.jpg", rec.task_id, letter, rec_void);
    const std::string void_name = fmt::format("sealed_{}_{}_{}_invalidx_origin.jpg", rec.task_id, letter, rec_void);
    save_image_jpg(image_dir(), invalid_name, document);
    if (auto ec = upload(invalid_name, backend_code::image_result, 0)) {
        fail(service_state::failed_takeup_invalid_upload, "异常印后无效图片上传失败！", "异常印后无效图片上传失败！");
        return ec;
    }
    if (auto ec = wait_paper_ready(paper_kind::void_page)) {
        fail(service_state::failed_takeup_paper, "异常印后开进纸门失败！", "异常印后开进纸门失败！");
        return ec;
    }
    cv::Mat void_page;
    if (auto ec = take_photo(void_page, 0)) {
        main_widget->messagebox(gb("拍照错误！"));
        return ec;
    }
    show_picture(void_page);
    save_image_jpg(image_dir(), void_name, void_page);
    if (auto ec = upload(void_name, backend_code::image_result, 0)) return ec;
    return record();
}

void seal_service::seal_process()
{
    auto clear_preview = [this] { main_widget->view_img({}); };
    auto upload = [this](const std::string& name, int image_type, int valid) {
        const int source = backend_code::sealing_task;
        return addimginfo(image_dir() + "/" + name, &image_type, &valid, &source);
    };
    auto main_seal = [this] { return task.current_seal_kind == 1; };
    // The record after a stamp dealt with, to the file and then the machine;
    // only the machine's copy counts.
    auto record = [&](int record_state) {
        const bool m = main_seal();
        const int failed = is_stamp_failure(record_state) ? 1 : 0;
        return write_last_seal(record_of_task(record_state, task, m ? failed : 0, m ? 0 : failed));
    };
    // A failed stamping step: its box, its risk report and its state, in the
    // order the step asks for.
    auto fail = [this](int failed_state, const char* text, const char* risk) {
        // The paper failure is stated before its box, the stamp failure
        // before its report, the others last.
        if (failed_state == service_state::failed_void_paper) enter_state(state, failed_state);
        main_widget->messagebox(gb(text));
        if (failed_state == service_state::failed_stamp) enter_state(state, failed_state);
        if (risk != nullptr) {
            const int task_type = backend_code::sealing_task;
            const int risk_type = backend_code::risk_sealing;
            add_riskinfo(&task_type, &risk_type, gb(risk));
        }
        if (failed_state != service_state::failed_stamp && failed_state != service_state::failed_void_paper) enter_state(state, failed_state);
    };
    // The seal that still has stamps, the current one first; false when
    // every stamp is made.
    auto choose_seal = [this] {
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
    };

    enter_state(state, service_state::running);
    clear_preview();
    // The seal the process broke off on, as the record stood before it is
    // settled.
    const last_seal_info unsettled = last_seal_record();
    if (settle_task_state(&unsettled.state)) {
        enter_state(state, 0);
        mark_process_ended();
        return;
    }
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

    for (;;) {
        enter_state(state, service_state::running);
        if (!choose_seal()) {
            const int all_made = service_state::all_made;
            settle_task_state(&all_made);
            enter_state(state, service_state::all_made);
            break;
        }
        const int slot = task.current_slot;
        const int ordinal = task.current_ordinal;
        const char* letter = seal_letter(main_seal());

        if (wait_paper_ready(paper_kind::document)) {
            enter_state(state, service_state::error);
            break;
        }
        cv::Mat document;
        if (take_photo(document, 0)) {
            main_widget->messagebox(gb("拍照错误！"));
            enter_state(state, service_state::error);
            break;
        }
        show_picture(document);
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        const std::string front_name =
            fmt::format("{}_{:d}{:02d}{:02d}{:02d}{:02d}{:02d}.jpg", task.taskID, t.tm_year + 1900, t.tm_mon + 1,
                        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        const std::string document_name = fmt::format("{}_{}_{}_origin.jpg", task.taskID, letter, ordinal);
        save_image_jpg(image_dir(), document_name, document);
        if (upload(document_name, backend_code::image_document, 1)) {
            enter_state(state, service_state::error);
            break;
        }
        if (get_value("Camera", "IsSavePrePicture", 1, config_file().c_str()) != 0) {
            cv::Mat front;
            if (take_photo(front, 1)) {
                main_widget->messagebox(gb("前置摄像头拍照错误！"));
                enter_state(state, service_state::error);
                break;
            }
            save_image_jpg(image_dir(), front_name, front);
            if (upload(front_name, backend_code::image_front, 1)) {
                enter_state(state, service_state::error);
                break;
            }
        }

        enter_state(state, service_state::waiting_for_position);
        const seal_slot_record slot_record = params.slot(slot);
        seal_process_context ctx;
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

        if (answer == position_answer::seal_switched) {
            if (ctx.seal_kind != task.current_seal_kind) {
                std::lock_guard<std::mutex> lock(wait_mutex);
                task.current_seal_kind = ctx.seal_kind;
            }
            continue;
        }
        if (answer == position_answer::interrupt) {
            const int interrupted = service_state::interrupted;
            settle_task_state(&interrupted);
            enter_state(state, service_state::interrupted);
            break;
        }
        if (answer < position_answer::recapture) {
            enter_state(state, service_state::paused);
            break;
        }
        if (answer == position_answer::recapture || ctx.positions.empty()) continue;

        const seal_position& at = ctx.positions.front();
        if (seal_control(slot, at.x, at.y, at.angle, slot_record.ink != 0, answer == position_answer::cross_page)) {
            fail(service_state::failed_stamp, "盖章错误", "盖章错误");
            break;
        }
        cv::Mat result;
        if (take_photo(result, 0)) {
            fail(service_state::failed_result_photo, "拍照错误！", "印后拍照错误");
            break;
        }
        show_picture(result);

        bool valid = true;
        if (task.ask_validity) {
            const int judged = main_widget->question_yesno(gb("本次用印结果是否有效？"));
            if (judged == closing_answer) {
                // Nobody judged the stamp: it is recorded as made but not
                // counted, and the next start takes it up.
                enter_state(state, service_state::failed_result_photo);
                break;
            }
            valid = judged == 1;
        }

        if (valid) {
            const std::string name = fmt::format("sealed_{}_{}_{}_origin.jpg", task.taskID, letter, ordinal);
            {
                std::lock_guard<std::mutex> lock(wait_mutex);
                ++(main_seal() ? task.firstSealNumEx : task.secondSealNumEx);
            }
            if (update_sealtaskinfo()) {
                fail(service_state::failed_count_report, "用印次数更新错误！", "用印次数更新错误");
                break;
            }
            save_image_jpg(image_dir(), name, result);
            if (upload(name, backend_code::image_result, 1)) {
                fail(service_state::failed_valid_upload, "印后图片上传失败！", "印后图片上传失败！");
                break;
            }
            if (record(0)) {
                fail(service_state::failed_valid_record, "记录用印信息失败！", "记录用印信息失败！");
                break;
            }
            clear_preview();
            continue;
        }

        int void_count = 0;
        {
            std::lock_guard<std::mutex> lock(wait_mutex);
            void_count = ++(main_seal() ? task.first_void_count : task.second_void_count);
        }
        const std::string invalid_name = fmt::format("sealed_{}_{}_{}_invalid_origin.jpg", task.taskID, letter, void_count);
        const std::string void_name = fmt::format("sealed_{}_{}_{}_invalidx_origin.jpg", task.taskID, letter, void_count);
        enter_state(state, service_state::voiding);
        save_image_jpg(image_dir(), invalid_name, result);
        if (upload(invalid_name, backend_code::image_result, 0)) {
            fail(service_state::failed_invalid_upload, "无效图片上传失败！", "无效图片上传失败！");
            break;
        }
        if (wait_paper_ready(paper_kind::void_page)) {
            fail(service_state::failed_void_paper, "开关进纸门失败！", nullptr);
            break;
        }
        cv::Mat void_page;
        if (take_photo(void_page, 0)) {
            fail(service_state::failed_void_photo, "加盖作废章页拍照失败！", "加盖作废章页拍照失败！");
            break;
        }
        show_picture(void_page);
        save_image_jpg(image_dir(), void_name, void_page);
        if (upload(void_name, backend_code::image_result, 0)) {
            fail(service_state::failed_void_upload, "加盖作废章页上传失败！", "加盖作废章页上传失败！");
            break;
        }
        if (record(0)) {
            fail(service_state::failed_void_record, "记录用印作废计数信息失败！", "记录用印作废计数信息失败！");
            break;
        }
        clear_preview();
    }

    // The end steps.
    if (is_stamp_failure(state.load()) && record(state.load())) enter_state(state, service_state::error);
    main_widget->hide_main_window();
    const int last = state.load();
    if (last == service_state::all_made || last == service_state::running || last == service_state::paused)
        with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
    if (last == service_state::running || last == service_state::interrupted || last == service_state::voiding) enter_state(state, service_state::all_made);
    enter_state(state, 0);
    mark_process_ended();
    clear_preview();
}

}  // namespace kelo
