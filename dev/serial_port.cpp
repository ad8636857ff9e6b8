/*
 * A POSIX serial port on a non-blocking descriptor: open sets raw mode, change_attributes applies
 * further settings one at a time, and read_exact and write_all go through transfer. transfer loops
 * over readv or writev and, when the descriptor would block, waits in wait_ready in slices that
 * the program's stop can cut short. A read that waits past timeout_ms_ ends with end_of_file and
 * the bytes received so far. discard_input drains the line until it falls quiet, then flushes the
 * kernel's input queue. An fd_ of -1 marks the port closed.
 */
#include "dev/serial_port.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "app/error_category.h"

namespace kelo::io {
namespace {

// Caps the bytes given to one readv or writev call; transfer loops for the rest.
constexpr std::size_t max_transfer = 65536;
// A bound on the reads of one discard (256 KiB of noise), so a line that
// never falls quiet cannot hold the caller.
constexpr int max_discard_reads = 1024;

std::error_code last_error()
{
    return {errno, std::system_category()};
}

}  // namespace

serial_port::~serial_port()
{
    close();
}

std::error_code serial_port::open(const std::string& path)
{
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK keeps open from
    // waiting for carrier and lets transfer do its own timed waits.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd == -1) return last_error();

    termios tio{};
    int flags = ::fcntl(fd, F_GETFL);
    bool ok = flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1 && ::tcgetattr(fd, &tio) == 0;
    if (ok) {
        ::cfmakeraw(&tio);
        // Bytes with parity errors are dropped, the receiver is enabled, and modem-control lines
        // are ignored.
        tio.c_iflag |= IGNPAR;
        tio.c_cflag |= CREAD | CLOCAL;
        ok = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (!ok) {
        // Taken before close, which could overwrite errno.
        std::error_code ec = last_error();
        ::close(fd);
        return ec;
    }
    fd_ = fd;
    state_ = state_opened;
    return {};
}

std::error_code serial_port::change_attributes(void (*change)(termios&))
{
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return last_error();
    // The change edits the port's current attributes, so each setting keeps the ones applied
    // before it.
    change(tio);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return last_error();
    return {};
}

std::error_code serial_port::close()
{
    if (fd_ == -1) return {};
    std::error_code ec;
    if (::close(fd_) != 0) {
        ec = last_error();
        if (ec.value() == EAGAIN) {
            int blocking = 0;
            ::ioctl(fd_, FIONBIO, &blocking);
            state_ &= ~0x03;
            ec = ::close(fd_) != 0 ? last_error() : std::error_code();
        }
    }
    // The port counts as closed even when close failed; the error is only reported.
    fd_ = -1;
    state_ = 0;
    return ec;
}

bool serial_port::wait_ready(short events, int timeout_ms, std::error_code& ec)
{
    pollfd p{fd_, events, 0};
    bool ready = false;
    // The callback returns true to end the wait, on readiness or a poll error, and false when a
    // slice passes quietly; EINTR polls the slice again.
    const bool over = kelo::dev::sliced_wait(stop_, timeout_ms, [&](int slice_ms) {
        for (;;) {
            const int n = ::poll(&p, 1, slice_ms);
            if (n > 0) {
                ready = true;
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR) {
                ec = last_error();
                return true;
            }
        }
    });
    // A wait that ran out without readiness surfaces as end_of_file, the same result as a hung-up
    // line.
    if (!over) ec = misc_errc::end_of_file;
    return ready;
}

std::size_t serial_port::transfer(ssize_t (*step)(int, const iovec*, int), std::uint8_t* data, std::size_t size,
                                  short events, int wait_ms, std::error_code& ec)
{
    ec.clear();
    if (fd_ == -1) {
        ec = {EBADF, std::system_category()};
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        iovec io{data + done, std::min(size - done, max_transfer)};
        ssize_t n = step(fd_, &io, 1);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A zero-byte transfer means the line hung up; the partial count goes back with
        // end_of_file.
        if (n == 0) {
            ec = misc_errc::end_of_file;
            return done;
        }
        if (errno == EINTR) continue;
        // With state_no_wait set, a would-block ends the transfer with EAGAIN instead of waiting.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !(state_ & state_no_wait)) {
            if (!wait_ready(events, wait_ms, ec)) return done;
            continue;
        }
        ec = last_error();
        return done;
    }
    return done;
}

std::size_t serial_port::write_all(const std::uint8_t* data, std::size_t size, std::error_code& ec)
{
    // writev only reads from the range.
    return transfer(::writev, const_cast<std::uint8_t*>(data), size, POLLOUT, -1, ec);
}

std::size_t serial_port::read_exact(std::uint8_t* data, std::size_t size, std::error_code& ec)
{
    return transfer(::readv, data, size, POLLIN, timeout_ms_, ec);
}

std::error_code serial_port::discard_input(int first_wait_ms, int quiet_ms)
{
    if (fd_ == -1) return {EBADF, std::system_category()};
    std::uint8_t sink[256];
    int wait_ms = first_wait_ms;
    for (int i = 0; i < max_discard_reads; ++i) {
        pollfd p{fd_, POLLIN, 0};
        // The first poll waits first_wait_ms, and each later one waits quiet_ms. With the serial
        // device's 0 and 50, an idle line ends at once, and noise ends 50 ms after its last byte.
        const int n = ::poll(&p, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        // A ready descriptor without POLLIN, as on hang-up or error, ends the discard with
        // end_of_file.
        if (!(p.revents & POLLIN)) return misc_errc::end_of_file;
        const ssize_t got = ::read(fd_, sink, sizeof sink);
        if (got == 0) return misc_errc::end_of_file;
        if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
        wait_ms = quiet_ms;
    }
    // Drops what is still queued, also after the read bound is reached.
    if (::tcflush(fd_, TCIFLUSH) != 0) return last_error();
    return {};
}

}  // namespace kelo::io
