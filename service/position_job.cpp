// Position calibration and accuracy test (position_job.h), run as a window
// action (the hub's action thread), each counted as a job of the
// maintenance task in the task's life for as long as it runs.
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "service/operator_interface.h"
#include "service/position_job.h"
#include "service/sealing_parts.h"
#include "service/seal_process.h"
#include "service/seal_process_context.h"
#include "service/task_life.h"
#include "service/text_codec.h"

namespace kelo {

namespace {


// The box of a photograph that failed, as the cameras show it by default.
constexpr const char* photo_failed_box = "拍照错误！";

// Image type, validity and source of every picture of these jobs.
constexpr int job_upload_value = 2;

// Where the three calibration stamps go, in stamping order, in machine
// steps: the top mark, the lower-right one, the lower-left one.
struct machine_step {
    std::uint16_t x;
    std::uint16_t y;
};
constexpr machine_step calibration_stamps[3] = {{3500, 2500}, {1000, 6000}, {6000, 6000}};

// Why the marks are asked for again when they give no usable map.
constexpr const char* unusable_marks_text = "3个位置不能在同一直线上，请重新选定！";

// The affine map that takes the marks [top, lower left, lower right] (picture
// pixels, `offset_x` and `offset_y` added as the conversion adds them) onto
// (3500, 2500), (6000, 6000) and (1000, 6000). False for marks that give no
// usable map (on one line, D = 0).
bool solve_entry(const std::vector<seal_position>& marks, int offset_x, int offset_y, float c[6])
{
    const int x0 = marks[0].x, y0 = marks[0].y;
    const int x1 = marks[1].x, y1 = marks[1].y;
    const int x2 = marks[2].x, y2 = marks[2].y;
    const int a = y0 - y2;
    const int b = y2 - y1;
    const int cc = x0 - x2;
    const int d = x2 - x1;
    const int det = b * cc - a * d;
    if (det == 0) return false;
    // The constants are differences of the stamp positions: 2500 = 6000 -
    // 3500, 5000 = 6000 - 1000, -3500 = 2500 - 6000.
    c[0] = static_cast<float>(2500 * b + 5000 * a) / static_cast<float>(det);
    c[1] = static_cast<float>(2500 * d + 5000 * cc) / static_cast<float>(-det);
    c[2] = static_cast<float>(-3500 * d) / static_cast<float>(-det);
    c[3] = static_cast<float>(-3500 * b) / static_cast<float>(det);
    const float x1f = static_cast<float>(x1 + offset_x);
    const float y1f = static_cast<float>(y1 + offset_y);
    c[4] = 6000.0f - c[0] * x1f - c[1] * y1f;
    c[5] = 6000.0f - c[2] * y1f - c[3] * x1f;
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(c[i])) return false;
    }
    return true;
}

// A job counted in the task's life from its begin to its end.
class job_hold {
public:
    explicit job_hold(task_life& life) : life_(life), refused_(life.begin_job()) {}
    ~job_hold()
    {
        if (!refused_) life_.end_job();
    }
    job_hold(const job_hold&) = delete;
    job_hold& operator=(const job_hold&) = delete;

    // Busy when the task's life refused the job.
    const std::error_code& refused() const { return refused_; }

private:
    task_life& life_;
    const std::error_code refused_;
};

}  // namespace

const task_record& position_job::task() const
{
    return life_.current();
}

bool position_job::open_position_job()
{
    life_.make(task_life::move::job_opened);
    hub_.view_img({});
    if (!machine_.use_stock()) return true;

    int door = door_state::closed;
    if (machine_.get_door_state(door)) {
        hub_.messagebox(gb2312_from_utf8("安全门状态异常！"));
        return false;
    }
    if (door != door_state::closed) {
        hub_.messagebox(gb2312_from_utf8("安全门开启，不允许此操作！"));
        return false;
    }
    std::uint16_t locked = 0;
    if (machine_.get_seal_lock_states(locked, 2)) {
        hub_.messagebox(gb2312_from_utf8("章库锁状态异常！"));
        return false;
    }
    if (locked != 0) {
        machine_.set_seal_lock_states(0);
        if (machine_.switch_stock_lock(true)) {
            hub_.messagebox(gb2312_from_utf8("解锁印章失败！"));
            return false;
        }
    }
    return true;
}

void position_job::close_position_job()
{
    machine_.open_paper_door_now();
    life_.make(task_life::move::job_closed);
    hub_.view_img({});
}

bool position_job::photograph_blank_sheet(cv::Mat& sheet)
{
    if (machine_.wait_paper_ready(paper_kind::blank) || cameras_.photograph_sheet(sheet, photo_failed_box)) {
        life_.make(task_life::move::job_failed);
        return false;
    }
    return true;
}

std::error_code position_job::keep_job_picture(const cv::Mat& picture, const std::string& name)
{
    cameras_.show_picture(picture);
    cameras_.save_image_jpg(image_dir(), name, picture);
    const int upload_value = job_upload_value;
    return backend_.addimginfo(image_dir() + "/" + name, upload_value, upload_value, upload_value);
}

std::error_code position_job::coord_adjust(int slot, int angle)
{
    const job_hold job(life_);
    if (job.refused()) return job.refused();
    if (!open_position_job()) return {};
    const seal_slot_record record = machine_.slot_record(slot);
    const std::string name = fmt::format("{}_adjust_{}.jpg", task().taskID, slot);

    for (;;) {
        cv::Mat sheet;
        if (!photograph_blank_sheet(sheet)) break;
        if (machine_.take_seal_at(slot, angle)) {
            life_.make(task_life::move::job_failed);
            break;
        }
        cameras_.show_picture(sheet);
        for (const machine_step& at : calibration_stamps) {
            get_logger()->info("step:[{},{}]", at.x, at.y);
            const std::error_code ec = machine_.stamp_at(at.x, at.y, record.ink != 0);
            if (ec) {
                hub_.messagebox(gb2312_from_utf8("盖章错误"));
                break;
            }
        }
        if (cameras_.photograph_sheet(sheet, photo_failed_box)) {
            life_.make(task_life::move::job_failed);
            break;
        }
        if (keep_job_picture(sheet, name)) {
            life_.make(task_life::move::job_failed);
            break;
        }

        // The marks are asked for again until they give a usable map: an
        // entry solved from marks on one line would send the machine
        // infinities.
        float c[6] = {};
        int answer = position_answer::stamp;
        seal_process_context ctx;
        for (;;) {
            seal_process_context request;
            answer = ask_position(hub_, request, 3, angle, record, 1);
            ctx.positions = std::move(request.positions);
            if (!places_stamp(answer) || ctx.positions.size() != 3) break;
            const crop_margins m = machine_.margins();
            if (solve_entry(ctx.positions, m.left, m.top, c)) break;
            get_logger()->error("coord_adjust marks give no usable conversion, asked again");
            hub_.messagebox(gb2312_from_utf8(unusable_marks_text));
            // A fresh copy of the picture clears the unusable marks.
            cameras_.show_picture(sheet);
        }
        if (answer == position_answer::recapture) continue;
        if (!places_stamp(answer) || ctx.positions.size() != 3) {
            life_.make(task_life::move::marks_withheld);
            break;
        }

        const int index = conv_entry_index(machine_.current_slot_count(), slot, angle);
        if (slot < 1 || slot > machine_.current_slot_count() || index >= conv_entry_count) {
            get_logger()->error("save_machine_param coordConvertor seal_coord_conv_index {} error:{}", index,
                                make_error_code(seal_errc::slot_range_error).message());
            life_.make(task_life::move::job_failed);
            break;
        }
        if (const std::error_code ec = machine_.write_conv_entry(index, c)) {
            get_logger()->error("save_machine_param coordConvertor seal_coord_conv_index {} error:{}", index,
                                ec.message());
            life_.make(task_life::move::job_failed);
        }
        break;
    }
    close_position_job();
    return {};
}

std::error_code position_job::coord_test(int slot, int angle)
{
    const job_hold job(life_);
    if (job.refused()) return job.refused();
    if (!open_position_job()) return {};
    life_.make(task_life::move::accuracy_test_begun);
    const seal_slot_record record = machine_.slot_record(slot);
    const std::string name = fmt::format("{}_adjust_test_{}.jpg", task().taskID, slot);

    for (;;) {
        cv::Mat sheet;
        if (!photograph_blank_sheet(sheet)) break;
        cameras_.show_picture(sheet);

        seal_process_context request;
        const int answer = ask_position(hub_, request, 1, angle, record, 1);
        if (answer == position_answer::recapture) continue;
        if (!places_stamp(answer)) {
            life_.make(task_life::move::marks_withheld);
            break;
        }
        if (request.positions.empty()) continue;

        // The job's angle, whatever the marker says: the test checks the
        // entry of that angle.
        const seal_position& at = request.positions.front();
        if (machine_.seal_control(slot, at.x, at.y, angle, record.ink != 0, answer == position_answer::cross_page, {})) {
            hub_.messagebox(gb2312_from_utf8("盖章错误"));
            break;
        }
        if (cameras_.photograph_sheet(sheet, photo_failed_box)) break;
        keep_job_picture(sheet, name);
        break;
    }
    close_position_job();
    return {};
}

}  // namespace kelo
