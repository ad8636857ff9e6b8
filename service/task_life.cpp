// The task's life: the state word, the count of sealing processes and the
// idle wait, the current task, and the last-seal record with its two
// copies and the check that keeps a new sealing task from starting over an
// unfinished one.
#include "service/task_life.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "service/last_seal_record.h"
#include "service/operator_interface.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

constexpr std::size_t record_file_read_limit = 1024;

std::string record_file(const task_record& task)
{
    return fmt::format("{}/{}_info.dat", executable_dir(), static_cast<std::int32_t>(task.scmid));
}

// The sealing process (worker) and the clear action may replace the file
// at the same time; they share one temporary name.
std::mutex& record_file_mutex()
{
    static std::mutex m;
    return m;
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces `path` whole: the bytes go to a temporary file in the same
// folder, reach the disk, and the temporary file is renamed over `path`.
// A crash or a power cut leaves either the old record or the new one,
// never a torn one. On a failure, `failed` names the path that failed.
std::error_code replace_file(const std::string& path, const std::string& bytes, std::string& failed)
{
    const std::string temporary = path + ".tmp";
    failed = temporary;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code ec;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) ec = {errno, std::generic_category()};
    if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
    if (!ec && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ec = {errno, std::generic_category()};
        failed = path;
    }
    if (ec) {
        ::unlink(temporary.c_str());
        return ec;
    }
    // The rename itself reaches the disk with its folder.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

// The file's text, or false when it cannot be opened.
bool read_record_file(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::array<char, record_file_read_limit> buffer{};
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    text = std::string(buffer.data(), strnlen(buffer.data(), static_cast<std::size_t>(in.gcount())));
    return true;
}

}  // namespace

task_life::task_life(last_seal_memory& memory, operator_interface& hub) : memory_(memory), hub_(hub) {}

// ------------------------------------------------------------ the state word

namespace {

// The words a move is taken from, one bit a word.
using word_set = std::uint32_t;
constexpr word_set any_word = ~word_set{0};
constexpr word_set only(service_state::word w)
{
    return word_set{1} << w;
}
constexpr bool holds(word_set set, int w)
{
    return w >= 0 && w < 32 ? ((set >> w) & 1) != 0 : set == any_word;
}

struct move_rule {
    task_life::move move;
    service_state::word enters;
    word_set from;
};

using service_state::word;
using move = task_life::move;

// One row a move, in the order of task_life::move.
constexpr move_rule move_rules[] = {
    {move::task_started, word::running, any_word},
    {move::pass_begun, word::running, any_word},
    {move::position_asked, word::waiting_for_position, any_word},
    {move::position_answered, word::answer_received, any_word},
    {move::stamp_voided, word::voiding, any_word},
    {move::process_paused, word::paused, any_word},
    {move::process_interrupted, word::interrupted, any_word},
    {move::all_made, word::all_made, any_word},
    {move::process_ended, word::idle, any_word},
    {move::job_opened, word::calibrating, any_word},
    {move::accuracy_test_begun, word::running, any_word},
    {move::marks_withheld, word::calibrating, any_word},
    {move::job_failed, word::error, any_word},
    {move::job_closed, word::running, only(word::calibrating)},
    {move::seal_event_taken, word::idle, any_word},
    {move::window_left, word::idle, any_word},
};

constexpr bool rules_in_order()
{
    int i = 0;
    for (const move_rule& r : move_rules)
        if (static_cast<int>(r.move) != i++) return false;
    return i == static_cast<int>(move::window_left) + 1;
}
static_assert(rules_in_order(), "one row a move, in the order of task_life::move");

bool is_failure_word(int w)
{
    return w == word::error || (w >= word::failed_stamp && w <= word::failed_takeup_paper);
}

}  // namespace

service_state::word task_life::enters(move m)
{
    return move_rules[static_cast<int>(m)].enters;
}

bool task_life::make(move m)
{
    const move_rule& rule = move_rules[static_cast<int>(m)];
    int now = state_.load();
    do {
        if (!holds(rule.from, now)) return false;
    } while (!state_.compare_exchange_weak(now, rule.enters));
    return true;
}

service_state::word task_life::step_failed(service_state::word code)
{
    const service_state::word entered = is_failure_word(code) ? code : service_state::error;
    state_.store(entered);
    return entered;
}

// ------------------------------------------------------------ processes and the idle wait

int task_life::wait_idle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (process_count_ + job_count_ == 0) return state_.load();
    const auto deadline = std::chrono::steady_clock::now() + idle_wait_limit;
    while (event_busy_ != 0 && process_count_ + job_count_ != 0) {
        if (idle_cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return state_.load();
}

bool task_life::idle_wait_over()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return event_busy_ == 0 || process_count_ == 0;
}

bool task_life::process_running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return process_count_ + job_count_ > 0;
}

void task_life::process_started()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++process_count_;
}

void task_life::process_ended()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // "SealShowWindow" may have queued a further process behind this one.
    if (process_count_ > 0) --process_count_;
    leaving_ = false;
    // Every waiting "SealGetState" answers as soon as the process ends.
    if (process_count_ == 0) idle_cv_.notify_all();
}

void task_life::leave_window(const std::function<void()>& hide)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (process_count_ > 0) leaving_ = true;
    if (process_count_ <= 1) hide();
}

void task_life::take_seal_event(int busy)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        event_busy_ = busy;
    }
    make(move::seal_event_taken);
}

// ------------------------------------------------------------ the gate

std::error_code task_life::pass_gate(road way, const std::function<std::error_code()>& go,
                                     const std::function<void()>& forward)
{
    task_record task_before;
    last_seal_info kept_before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entering_ || job_count_ > 0) return seal_errc::error_system_busy;
        if (way == road::new_task) {
            // Busy as well while a sealing process is still queued or
            // running with the state reading 0 (a seal-control event, or
            // the process's last steps).
            if (state_.load() != service_state::idle || process_count_ > 0) return seal_errc::error_system_busy;
            task_before = task_;
            kept_before = kept_;
            started_ = false;
        } else if (!started_) {
            return seal_errc::seal_not_do_init;
        } else {
            // A process that is not on its way out keeps its window: a
            // further one behind it would run after it hid the window.
            const int staying = process_count_ - (leaving_ ? 1 : 0);
            const bool maintaining =
                task_.mode == task_mode::maintenance && state_.load() != service_state::idle;
            if (staying > 0 || maintaining) {
                if (forward) forward();
                return {};
            }
        }
        entering_ = true;
    }
    // The road ends here however `go` ends, a throw included.
    std::error_code ec = seal_errc::param_exception;
    struct road_end {
        task_life& life;
        road way;
        const task_record& task_before;
        const last_seal_info& kept_before;
        const std::error_code& ec;
        ~road_end()
        {
            std::lock_guard<std::mutex> lock(life.mutex_);
            life.entering_ = false;
            if (way != road::new_task) {
                // A left maintenance task taken up again is running as at
                // its start.
                if (!ec && life.task_.mode == task_mode::maintenance) life.state_.store(service_state::running);
                return;
            }
            if (ec) {
                // What a refused task stored or loaded is never run: the
                // task and the record the next process settles stay the
                // earlier ones.
                life.task_ = task_before;
                life.kept_ = kept_before;
                life.state_.store(service_state::idle);
            } else {
                life.started_ = true;
            }
        }
    } end{*this, way, task_before, kept_before, ec};
    ec = go();
    return ec;
}

// ------------------------------------------------------------ maintenance jobs

std::error_code task_life::begin_job()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entering_ || task_.mode != task_mode::maintenance || process_count_ + job_count_ > 0)
        return seal_errc::error_system_busy;
    ++job_count_;
    return {};
}

void task_life::end_job()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (job_count_ > 0) --job_count_;
    // Every waiter answers at once.
    if (process_count_ + job_count_ == 0) idle_cv_.notify_all();
}

std::error_code task_life::leave_maintenance()
{
    // Under the lock: no job begins between the check and the state word.
    std::lock_guard<std::mutex> lock(mutex_);
    if (job_count_ > 0) return seal_errc::error_system_busy;
    make(move::window_left);
    return {};
}

// ------------------------------------------------------------ the current task

task_record task_life::snapshot()
{
    std::lock_guard<std::mutex> lock(mutex_);
    task_record copy = task_;
    copy.process_started = process_count_ > 0 ? 1 : 0;
    return copy;
}

bool task_life::store(const task_record& rec)
{
    // The sealing window copies the task under this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    task_record& task = task_;
    bool report = false;
    task.serverUri = rec.serverUri;
    task.taskID = rec.taskID;
    task.UserID = rec.UserID;
    task.tokenUser = rec.tokenUser;
    task.password = rec.password;
    task.scmid = rec.scmid;
    task.scmKey = rec.scmKey;
    task.merchantNo = rec.merchantNo;
    task.taskName = rec.taskName;
    task.taskState = rec.taskState;
    task.mode = rec.mode;
    if (rec.mode == task_mode::sealing) {
        task.firstSealPos = rec.firstSealPos;
        task.firstSealNum = rec.firstSealNum;
        task.firstSealNumEx = rec.firstSealNumEx;
        task.secondSealPos = rec.secondSealPos;
        task.secondSealNum = rec.secondSealNum;
        task.secondSealNumEx = rec.secondSealNumEx;
        task.current_requested = rec.firstSealNum;
        task.current_ordinal = rec.firstSealNumEx;
        task.current_slot = rec.firstSealPos;
        if (task.taskState == backend_code::task_started) {
            task.taskState = backend_code::task_sealing;
            report = true;
        }
    }
    return report;
}

void task_life::replace(const task_record& rec)
{
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = rec;
}

// ------------------------------------------------------------ the last-seal record

last_seal_info task_life::kept_record()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

std::error_code task_life::save_file(const std::string& text)
{
    const std::string bytes = text.substr(0, text.find('\0'));
    std::lock_guard<std::mutex> lock(record_file_mutex());
    std::string failed;
    if (const std::error_code ec = replace_file(record_file(task_), bytes, failed)) {
        // A folder at the record's name (or its temporary one) fails every
        // save: say so plainly.
        std::error_code ignored;
        if (std::filesystem::is_directory(failed, ignored))
            get_logger()->error("save last seal info local error:{} is taken by a folder", failed);
        else
            get_logger()->error("save last seal info local error:{}: {}", failed, ec.message());
        return seal_errc::save_last_seal_info_local_failed;
    }
    return {};
}

std::error_code task_life::write_record(const last_seal_info& record)
{
    const std::string text = last_seal_text(record);
    // For the current task the file copy must never be behind the machine
    // copy: a record the file did not take goes to neither.
    if (auto ec = save_file(text)) return ec;
    {
        // Kept even when the machine write fails: the file now holds it, and
        // the stamp it names was dealt with as far as the back-end knows.
        std::lock_guard<std::mutex> lock(mutex_);
        kept_ = record;
    }
    return memory_.save_last_seal_info(text);
}

std::error_code task_life::check_at_start()
{
    std::string machine_text;
    if (auto ec = memory_.read_last_seal_info_raw(machine_text)) return ec;
    std::string file_text;
    const bool file_read = read_record_file(record_file(task_), file_text);

    // An unfinished record of another task blocks every new sealing task,
    // whichever copy holds it, and even with a count torn: what it names is
    // still to be settled.
    const auto unfinished_elsewhere = [this](const std::string& text) {
        const std::vector<std::string> f = last_seal_fields(text);
        return f.size() == last_seal_field_count && f[0] != "0" && f[1] != task_.taskID;
    };
    const auto refuse = [this] {
        hub_.messagebox(gb2312_from_utf8("上次用印任务有异常，请继续处理上次用印任务！"));
        return seal_errc::last_seal_info_exception;
    };
    // Neither copy usable: the cleared record, so that no record of an
    // earlier task stays behind in memory to be taken up.
    const last_seal_info cleared = *last_seal_from_text(cleared_last_seal_text);
    // A copy whose numbers do not all read (torn by a power cut between its
    // two blocks, say) is not usable.
    const std::optional<last_seal_info> machine = last_seal_from_text(machine_text);
    if (unfinished_elsewhere(machine_text)) return refuse();
    {
        // Kept from here on even when the file refuses the task.
        std::lock_guard<std::mutex> lock(mutex_);
        kept_ = machine.value_or(cleared);
    }
    if (file_read && unfinished_elsewhere(file_text)) return refuse();
    const std::optional<last_seal_info> file =
        file_read ? last_seal_from_text(file_text) : std::optional<last_seal_info>();
    const auto of_this_task = [this](const std::optional<last_seal_info>& r) {
        return r && r->task_id == task_.taskID;
    };
    // Every record goes to the file first and a put-back leaves this task's
    // record there: for this task the file is never behind the machine. It
    // wins over a machine copy of this task or none, and over any copy when
    // it has something to settle.
    const bool file_wins = of_this_task(file) && (!machine || of_this_task(machine) || file->state != 0);
    last_seal_info loaded = cleared;
    if (file_wins)
        loaded = *file;
    else if (machine)
        loaded = *machine;
    else if (file)
        loaded = *file;

    if (file_wins && machine_text != file_text.substr(0, last_seal_area_size)) {
        if (auto ec = memory_.save_last_seal_info_held(file_text)) return ec;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = loaded;
    if (loaded.task_id != task_.taskID) return {};
    // The record knows of stamps that the business application may not
    // have seen before the power went.
    task_.firstSealNumEx = std::max(task_.firstSealNumEx, loaded.first_num_ex);
    task_.secondSealNumEx = std::max(task_.secondSealNumEx, loaded.second_num_ex);
    return {};
}

std::error_code task_life::clear_records()
{
    return write_record(*last_seal_from_text(cleared_last_seal_text));
}

}  // namespace kelo
