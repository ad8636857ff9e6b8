// The last-seal record: its text, its copy in machine memory at 2528 and in
// "<executable directory>/<machine id>_info.dat", and the check that keeps
// a new sealing task from starting over an unfinished one.
#include "service/last_seal_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dev/protocol_session.h"
#include "service/operator_interface.h"
#include "service/seal_service.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

constexpr std::uint32_t last_seal_address = 2528;
constexpr std::uint32_t last_seal_backup_address = 2656;
constexpr std::size_t last_seal_area_size = 64;
constexpr std::size_t record_file_read_limit = 1024;

using machine_area = std::array<std::uint8_t, last_seal_area_size>;

// The text's bytes, zero-padded; a text of 64 bytes or more is cut and then
// has no terminating zero.
machine_area machine_copy(const std::string& text)
{
    machine_area area{};
    std::memcpy(area.data(), text.data(), std::min(text.size(), area.size()));
    return area;
}

std::string text_until_zero(const char* bytes, std::size_t size)
{
    return std::string(bytes, strnlen(bytes, size));
}

std::error_code logged_save(const std::error_code& ec)
{
    if (ec) get_logger()->error("save last seal info error:{}", ec.message());
    return ec;
}

std::string record_file(const task_record& task)
{
    return fmt::format("{}/{}_info.dat", executable_dir(), static_cast<std::int32_t>(task.scmid));
}

// The sealing process (worker) and the clear action (GUI thread) may replace
// the file at the same time; they share one temporary name.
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
    text = text_until_zero(buffer.data(), static_cast<std::size_t>(in.gcount()));
    return true;
}

}  // namespace

// ------------------------------------------------------------ text form

std::string last_seal_text(const last_seal_info& r)
{
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}", r.state, r.task_id, r.first_pos, r.first_num,
                       r.first_num_ex, r.first_void_count, r.first_flag, r.second_pos, r.second_num,
                       r.second_num_ex, r.second_void_count, r.second_flag);
}

std::vector<std::string> last_seal_fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::optional<last_seal_info> last_seal_from_text(const std::string& text)
{
    const std::vector<std::string> f = last_seal_fields(text);
    if (f.size() != last_seal_field_count) return std::nullopt;
    bool whole = true;
    const auto number = [&whole](const std::string& field) {
        int value = 0;
        const char* end = field.data() + field.size();
        const auto [at, ec] = std::from_chars(field.data(), end, value);
        if (field.empty() || ec != std::errc() || at != end) whole = false;
        return value;
    };
    last_seal_info r;
    r.state = number(f[0]);
    r.task_id = f[1];
    r.first_pos = number(f[2]);
    r.first_num = number(f[3]);
    r.first_num_ex = number(f[4]);
    r.first_void_count = number(f[5]);
    r.first_flag = number(f[6]);
    r.second_pos = number(f[7]);
    r.second_num = number(f[8]);
    r.second_num_ex = number(f[9]);
    r.second_void_count = number(f[10]);
    r.second_flag = number(f[11]);
    if (!whole) return std::nullopt;
    return r;
}

// ------------------------------------------------------------ the two copies

std::error_code seal_service::save_last_seal_info_local(const std::string& text)
{
    const std::string bytes = text.substr(0, text.find('\0'));
    std::lock_guard<std::mutex> lock(record_file_mutex());
    std::string failed;
    if (const std::error_code ec = replace_file(record_file(task), bytes, failed)) {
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

std::error_code seal_service::save_last_seal_info(const std::string& text)
{
    const machine_area area = machine_copy(text);
    return logged_save(write_memory(last_seal_address, area.data(), area.size()));
}

std::error_code seal_service::write_last_seal(const last_seal_info& record)
{
    const std::string text = last_seal_text(record);
    // For the current task the file copy must never be behind the machine
    // copy: a record the file did not take goes to neither.
    if (auto ec = save_last_seal_info_local(text)) return ec;
    {
        // Kept even when the machine write fails: the file now holds it, and
        // the stamp it names was dealt with as far as the back-end knows.
        std::lock_guard<std::mutex> lock(task_mutex);
        last_seal = record;
    }
    return save_last_seal_info(text);
}

last_seal_info seal_service::last_seal_record()
{
    std::lock_guard<std::mutex> lock(task_mutex);
    return last_seal;
}

std::error_code seal_service::save_last_seal_info_backup(const std::string& text)
{
    const machine_area area = machine_copy(text);
    return logged_save(write_memory(last_seal_backup_address, area.data(), area.size()));
}

std::error_code seal_service::read_last_seal_info_raw(std::string& out)
{
    const service_lock hold = hold_service();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ensure_device_ready()) return ec;
    machine_area area{};
    if (auto ec = with_session([&](dev::protocol_session& s) {
            return s.read_memory(area.data(), static_cast<int>(last_seal_address), static_cast<int>(area.size()));
        })) {
        get_logger()->error("read last seal info error:{}", ec.message());
        return seal_errc::read_last_seal_info_failed;
    }
    out = text_until_zero(reinterpret_cast<const char*>(area.data()), area.size());
    get_logger()->info("read last seal info :{}", out);
    return {};
}

std::string seal_service::read_last_seal_info()
{
    std::string text;
    if (read_last_seal_info_raw(text)) return {};
    return text;
}

// ------------------------------------------------------------ start check and clearing

std::error_code seal_service::check_last_seal_info()
{
    std::string machine_text;
    if (auto ec = read_last_seal_info_raw(machine_text)) return ec;
    std::string file_text;
    const bool file_read = read_record_file(record_file(task), file_text);

    // An unfinished record of another task blocks every new sealing task,
    // whichever copy holds it, and even with a count torn: what it names is
    // still to be settled.
    const auto unfinished_elsewhere = [this](const std::string& text) {
        const std::vector<std::string> f = last_seal_fields(text);
        return f.size() == last_seal_field_count && f[0] != "0" && f[1] != task.taskID;
    };
    const auto refuse = [this] {
        main_widget->messagebox(gb2312_from_utf8("上次用印任务有异常，请继续处理上次用印任务！"));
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
        std::lock_guard<std::mutex> lock(task_mutex);
        last_seal = machine.value_or(cleared);
    }
    if (file_read && unfinished_elsewhere(file_text)) return refuse();
    const std::optional<last_seal_info> file =
        file_read ? last_seal_from_text(file_text) : std::optional<last_seal_info>();
    const auto of_this_task = [this](const std::optional<last_seal_info>& r) {
        return r && r->task_id == task.taskID;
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
        const service_lock hold = hold_service();
        if (!hold.owns_lock()) return seal_errc::error_system_busy;
        if (auto ec = save_last_seal_info(file_text)) return ec;
    }

    std::lock_guard<std::mutex> lock(task_mutex);
    last_seal = loaded;
    if (loaded.task_id != task.taskID) return {};
    // The record knows of stamps that the business application may not
    // have seen before the power went.
    task.firstSealNumEx = std::max(task.firstSealNumEx, loaded.first_num_ex);
    task.secondSealNumEx = std::max(task.secondSealNumEx, loaded.second_num_ex);
    return {};
}

std::error_code seal_service::clear_seal_exception()
{
    save_last_seal_info_local(cleared_last_seal_text);
    if (auto ec = save_last_seal_info(cleared_last_seal_text)) return ec;
    return add_loginfo(backend_code::maintenance_task, log_operation::exception_cleared, gb2312_from_utf8("清除异常信息"));
}

}  // namespace kelo
