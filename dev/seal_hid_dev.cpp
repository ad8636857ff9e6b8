#include "dev/seal_hid_dev.h"

#include <cerrno>

#include "app/error_category.h"
#include "dev/frame.h"

namespace kelo::dev {
namespace {

// A bound on the reports thrown away at once; a machine that sends without
// end cannot hold the caller.
constexpr int max_discarded_reports = 256;

// One report through the library: n bytes; 0, nothing came or went (end of
// file); negative, the library's failure.
std::size_t report_result(int n, const std::error_code& failure, std::error_code& ec)
{
    if (n > 0) return static_cast<std::size_t>(n);
    ec = n == 0 ? misc_errc::end_of_file : failure;
    return 0;
}

}  // namespace

std::error_code seal_hid_dev::do_open(const std::string& path)
{
    if (io_.is_open()) return misc_errc::handle_already_opened;
    return io_.open(path);
}

std::size_t seal_hid_dev::write(const std::uint8_t* request, std::size_t size, std::error_code& ec)
{
    ec.clear();
    if (size == 0 || !usable(ec)) return 0;
    const std::size_t n = report_result(io_.write(request, size), misc_errc::hid_write_error, ec);
    return n > 0 ? n - 1 : 0;  // the report number is not counted
}

std::size_t seal_hid_dev::read(std::uint8_t* answer, std::size_t capacity, std::error_code& ec)
{
    ec.clear();
    if (capacity == 0 || !usable(ec)) return 0;
    return report_result(io_.read(answer, capacity), misc_errc::hid_read_error, ec);
}

std::error_code seal_hid_dev::discard_input()
{
    std::error_code ec;
    if (!usable(ec)) return ec;
    std::uint8_t report[frame_area_size];
    for (int i = 0; i < max_discarded_reports; ++i) {
        const int n = io_.read(report, sizeof report, 0);
        if (n == 0) return {};
        if (n < 0) return misc_errc::hid_read_error;
    }
    return {};
}

bool seal_hid_dev::usable(std::error_code& ec) const
{
    // The library has no check of its own for a missing handle.
    if (!io_.is_open()) ec = {EBADF, std::system_category()};
    return !ec;
}

}  // namespace kelo::dev
