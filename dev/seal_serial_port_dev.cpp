#include "dev/seal_serial_port_dev.h"

#include <cerrno>

#include <termios.h>

#include "app/error_category.h"
#include "dev/frame.h"

namespace kelo::dev {
namespace {

// The line settings, each applied as its own change of the attributes.
void set_speed(termios& tio)
{
    ::cfsetspeed(&tio, B9600);
}

void set_no_flow_control(termios& tio)
{
    tio.c_iflag &= ~(IXON | IXOFF);
    tio.c_cflag &= ~CRTSCTS;
}

void set_no_parity(termios& tio)
{
    tio.c_iflag |= IGNPAR;
    tio.c_cflag &= ~(PARENB | PARODD);
}

void set_eight_data_bits(termios& tio)
{
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8;
}

void set_one_stop_bit(termios& tio)
{
    tio.c_cflag &= ~CSTOPB;
}

void (*const line_settings[])(termios&) = {
    set_speed, set_no_flow_control, set_no_parity, set_eight_data_bits, set_one_stop_bit,
};

// The rest of a rejected answer follows its first bytes at once (about a
// millisecond a byte at 9600 baud): input ends when the line has been quiet
// this long.
constexpr int quiet_line_ms = 50;

}  // namespace

std::error_code seal_serial_port_dev::do_open(const std::string& path)
{
    if (io_.is_open()) return misc_errc::handle_already_opened;
    if (auto ec = io_.open(path)) return ec;
    for (auto setting : line_settings) {
        if (auto ec = io_.change_attributes(setting)) {
            io_.close();
            return ec;
        }
    }
    return {};
}

std::size_t seal_serial_port_dev::write(const std::uint8_t* request, std::size_t size, std::error_code& ec)
{
    return io_.write_all(request, size, ec);
}

std::size_t seal_serial_port_dev::read(std::uint8_t* answer, std::size_t capacity, std::error_code& ec)
{
    const std::error_code too_small{ENOMEM, std::system_category()};
    if (capacity < 2) {
        ec = too_small;
        return 0;
    }
    std::size_t got = io_.read_exact(answer, 2, ec);
    if (ec || answer[0] != frame_start) return got;
    std::size_t rest = answer[1];
    if (capacity < rest + 2) {
        ec = too_small;
        return got;
    }
    return got + io_.read_exact(answer + 2, rest, ec);
}

std::error_code seal_serial_port_dev::discard_input()
{
    return io_.discard_input(0, quiet_line_ms);
}

}  // namespace kelo::dev
