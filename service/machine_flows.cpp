// The machine's flows with the operator, the cameras and the back-end
// (machine_flows.h): loading the machine for a task, the maintenance
// task's safety door, seal settings, exception clearing and end, and the
// operator's side of the paper wait.
#include "service/machine_flows.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "service/sealing_parts.h"
#include "service/backend_client.h"
#include "service/camera_set.h"
#include "service/machine_link.h"
#include "service/operator_interface.h"
#include "service/seal_machine.h"
#include "service/service_codes.h"
#include "service/service_lock.h"
#include "service/task_life.h"
#include "service/text_codec.h"

#include <fmt/format.h>

namespace kelo {

namespace {

using namespace std::chrono_literals;

// Up to door_polls reads, door_poll_period apart: about one second after the release for the door
// to report closed.
constexpr std::chrono::milliseconds door_poll_period = 200ms;
constexpr int door_polls = 5;

// Back-end log entries of a maintenance task.
constexpr int recordings_valid = 1;

// Operator texts are held as GB2312; the log takes them as they are written.
struct door_message {
    const char* log;
    const char* box;
};

// Indexed by door - 1 for a door state above closed and up to tamper_fault, so the entries keep
// the order of those states. The log text is written as it stands; the box text is converted to
// GB2312 when shown.
const door_message sealing_door_messages[] = {
    {"Initial\tERR-0x01 安全门电子锁未关闭", "ERR-0x01 安全门电子锁未关闭！"},
    {"Initial\tERR-0x02 安全门机械锁未关闭", "ERR-0x02 安全门机械锁未关闭！"},
    {"Initial\tERR-0x03 安全门防作弊异常", "ERR-0x03 安全门防作弊异常！"},
};

const door_message maintenance_door_messages[] = {
    {"Initial\tERR-0x04 安全门电子锁未关闭，请在维护操作结束后尽快关闭安全门！",
     "ERR-0x04 安全门电子锁未关闭，请在维护操作结束后尽快关闭安全门！"},
    {"Initial\tERR-0x05 安全门机械锁未关闭，请在维护操作结束后尽快关闭安全门！",
     "ERR-0x05 安全门机械锁未关闭，请在维护操作结束后尽快关闭安全门！"},
    {"Initial\tERR-0x06 安全门防作弊异常，请在维护操作结束后尽快关闭安全门！",
     "ERR-0x06 安全门防作弊异常，请在维护操作结束后尽快关闭安全门！"},
};

// Compared with the task's current_seal_kind; any other value takes the attached-seal prompt.
constexpr int main_seal = 1;

// Empty for a type that is not a paper_kind; show_paper_prompt then shows nothing. The document
// prompt puts current_requested first and current_ordinal second.
std::string paper_prompt(int type, const task_record& task)
{
    switch (type) {
    case paper_kind::document:
        return fmt::format(task.current_seal_kind == main_seal
                               ? "主印章 共需盖{}章，当前正在盖第{}个章。请放入用印文本，并关闭进纸托盘..."
                               : "附属印章 共需盖{}章，当前正在盖第{}个章。请放入用印文本，并关闭进纸托盘...",
                           task.current_requested, task.current_ordinal);
    case paper_kind::void_page:
        return "请在盖章无效的材料上加盖作废章，然后放入用印机，并关闭进纸托盘...";
    case paper_kind::blank:
        return "请放入空白纸，并关闭进纸托盘...";
    default:
        return {};
    }
}

}  // namespace

const task_record& machine_flows::task() const
{
    return life_.current();
}

// ------------------------------------------------------------ loading for a task

std::error_code machine_flows::load_machine_param(const task_record& rec)
{
    // Made current before the opening, so the task stands even when any step below fails.
    life_.replace(rec);
    std::error_code ec = machine_.open_for_task(rec);
    if (ec) return ec;
    cameras_.load_jpeg_params();

    int door = door_state::closed;
    if ((ec = machine_.get_door_state(door))) return ec;
    // A state above tamper_fault passes without a message. Only a sealing task (mode 0) stops
    // here; a maintenance task is warned and loads on.
    if (door != door_state::closed && door <= door_state::tamper_fault) {
        const bool sealing = rec.mode == 0;
        const door_message& m = (sealing ? sealing_door_messages : maintenance_door_messages)[door - 1];
        get_logger()->error("{}", m.log);
        hub_.messagebox(gb2312_from_utf8(m.box));
        if (sealing) return seal_errc::exit_elec_not_close;
    }

    if ((ec = machine_.read_machine_id_area())) return ec;

    // Camera 1 is only set up for HID machines.
    if (!machine_.hid_machine()) return seal_errc::camera_no_found;
    if ((ec = cameras_.open_document_camera())) return ec;

    return machine_.engage_safe_board_when_used();
}

// ------------------------------------------------------------ maintenance

std::error_code machine_flows::switch_stock_lock(bool unlock, const char* failure)
{
    // The same door_opened entry is logged for a lock failure and for an unlock failure.
    const std::error_code ec = machine_.switch_stock_lock(unlock);
    if (ec) {
        const std::string text = gb2312_from_utf8(failure);
        hub_.messagebox(text);
        backend_.add_loginfo(backend_code::maintenance_task, log_operation::door_opened, text);
        // The machine's failure stands whatever the back-end answered.
    }
    return ec;
}

std::error_code machine_flows::release_stock()
{
    // Without a seal stock there is nothing to release: success, with the seal locks untouched.
    if (!machine_.use_stock()) return {};
    machine_.set_seal_lock_states(0);
    return switch_stock_lock(true, "章库解锁异常！");
}

std::error_code machine_flows::switch_safety_door()
{
    // Held for the whole switch, including the polling sleeps.
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = machine_.ready_with_seal_returned()) return ec;
    int door = door_state::closed;
    if (auto ec = machine_.get_door_state(door)) return ec;

    // Each step is recorded with the back-end before the door moves: a door
    // that cannot be accounted for is not operated.
    std::error_code record;
    // Closed means this call opens it: the stock is locked first, and a lock failure stops before
    // any recording or back-end entry.
    if (door == door_state::closed) {
        if (auto ec = switch_stock_lock(false, "章库锁定异常！")) return ec;
        std::string target;
        // The door opens all the same; the missing recording shows in the log.
        if (auto ec = cameras_.start_video_record(camera_role::door, target)) get_logger()->error("safety door recording error:{}", ec.message());
        record = backend_.add_loginfo(backend_code::maintenance_task, log_operation::door_opened, gb2312_from_utf8("打开安全门"));
    } else {
        record = backend_.add_loginfo(backend_code::maintenance_task, log_operation::door_closed, gb2312_from_utf8("关闭安全门"));
    }
    // A failed back-end entry stops before the door is released.
    if (record) return record;

    // The same release serves both directions; the state read after it decides which entry is
    // logged.
    if (auto ec = machine_.release_safety_door()) return ec;

    if (auto ec = machine_.get_door_state(door)) return ec;
    for (int i = 0; i < door_polls && door != door_state::closed; ++i) {
        std::this_thread::sleep_for(door_poll_period);
        int now = door;
        // A failed read keeps the last state seen. The loop ends at the first closed read: closed
        // on the third poll means about 600 ms.
        if (!machine_.get_door_state(now)) door = now;
    }
    // Still open after the polls, the door counts as opened: the recording runs on and the stock
    // stays locked.
    if (door != door_state::closed) {
        return backend_.add_loginfo(backend_code::maintenance_task, log_operation::door_opened, gb2312_from_utf8("安全门已打开"));
    }

    cameras_.stop_camera_record(camera_role::door);
    if (auto ec = release_stock()) return ec;
    return backend_.add_loginfo(backend_code::maintenance_task, log_operation::door_closed, gb2312_from_utf8("安全门已关闭"));
}

std::error_code machine_flows::end_maintain()
{
    // On the operator's thread, machine requests made here do not wait for an opening.
    const machine_link::window_scope window(hub_.on_operator_thread());
    int door = door_state::closed;
    if (auto ec = machine_.get_door_state(door)) {
        hub_.messagebox(gb2312_from_utf8("检测安全门状态失败！"));
        return ec;
    }
    if (door != door_state::closed) {
        hub_.messagebox(gb2312_from_utf8("请关闭安全门后再结束维护！"));
        return seal_errc::exit_door_not_close;
    }
    // Released only once the door is confirmed closed.
    if (auto ec = release_stock()) return ec;

    // The recordings of this task: "<task id>_....avi" in the picture folder.
    const std::string dir = image_dir() + "/";
    std::vector<std::string> names;
    std::error_code list_ec;  // a missing folder holds no recordings
    // Iteration stops at the first error; a missing folder leaves `names` empty and the task is
    // still reported complete.
    for (std::filesystem::directory_iterator it(dir, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
        const std::string name = it->path().filename().string();
        const auto underscore = name.find('_');
        if (underscore == std::string::npos || name.find(".avi") == std::string::npos) continue;
        // The part before the first underscore must equal the task id: "T42_door.avi" matches task
        // "T42", and "T42x_door.avi" does not.
        if (name.substr(0, underscore) == task().taskID) names.push_back(name);
    }
    // Sorted, so the paths are sent in name order.
    std::sort(names.begin(), names.end());
    if (!names.empty()) {
        std::string paths;
        // Full paths joined by ";", e.g. "<dir>/T42_a.avi;<dir>/T42_b.avi".
        for (const std::string& name : names) {
            if (!paths.empty()) paths += ";";
            paths += dir + name;
        }
        // A failed upload stops before the task is reported complete.
        if (auto ec = backend_.addimginfo(paths, backend_code::image_recording, recordings_valid,
                                 backend_code::maintenance_task))
            return ec;
    }
    return backend_.update_servicetaskinfo(backend_code::task_completed);
}

std::error_code machine_flows::save_seal_info(const std::vector<seal_info>& rows)
{
    // A failed write logs nothing with the back-end.
    if (auto ec = machine_.write_seal_info(rows)) return ec;
    return backend_.add_loginfo(backend_code::maintenance_task, log_operation::seal_info_set, gb2312_from_utf8("设置印章信息"));
}

// ------------------------------------------------------------ the paper wait

void machine_flows::show_paper_prompt(int type)
{
    const std::string prompt = paper_prompt(type, task());
    if (!prompt.empty()) hub_.show_message(gb2312_from_utf8(prompt.c_str()));
    // Only for a document is the seal switch given the current seal kind.
    if (type == paper_kind::document) hub_.set_seal_switch_text(1, task().current_seal_kind);
}

void machine_flows::end_paper_prompt(const char* box)
{
    // Hidden in every case; the box follows only when one is given.
    hub_.hide_message();
    if (box) hub_.messagebox(gb2312_from_utf8(box));
}

std::error_code machine_flows::clear_seal_exception()
{
    // A failed clearing is returned without a back-end entry.
    if (auto ec = life_.clear_records()) return ec;
    return backend_.add_loginfo(backend_code::maintenance_task, log_operation::exception_cleared, gb2312_from_utf8("清除异常信息"));
}

}  // namespace kelo
