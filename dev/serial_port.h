#pragma once
// A serial port through termios and poll: the descriptor, the read time-out
// and the state byte. Reads and writes wait for readiness with poll; reads
// give up after the time-out without a byte, writes wait as long as it
// takes. Used by one thread at a time (its owner's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include <sys/types.h>
#include <sys/uio.h>

#include "dev/wait_stop.h"

struct termios;

namespace kelo::io {

class serial_port {
public:
    explicit serial_port(int read_timeout_ms) : timeout_ms_(read_timeout_ms) {}
    // Closes as close() does, result dropped.
    ~serial_port();
    serial_port(const serial_port&) = delete;
    serial_port& operator=(const serial_port&) = delete;

    bool is_open() const { return fd_ != -1; }
    int timeout() const { return timeout_ms_; }
    void set_timeout(int ms) { timeout_ms_ = ms; }
    // The program's stop that cuts its waits short (wait_stop.h); none by
    // default.
    void stop_with(const kelo::dev::wait_stop* stop) { stop_ = stop; }

    // Opens non-blocking without becoming the controlling terminal and puts
    // the line into raw mode (receiver on, modem lines ignored). On failure
    // nothing stays open and errno comes back as a system error.
    std::error_code open(const std::string& path);
    // One read-modify-write of the terminal attributes.
    std::error_code change_attributes(void (*change)(termios&));
    // Always leaves the port closed; the error is that of the last close().
    std::error_code close();

    // The whole range, in writev calls of at most 64 KiB.
    std::size_t write_all(const std::uint8_t* data, std::size_t size, std::error_code& ec);
    // Exactly `size` bytes; bytes received before a failure count.
    std::size_t read_exact(std::uint8_t* data, std::size_t size, std::error_code& ec);
    // Throws away received bytes: waits up to `first_wait_ms` for the first,
    // takes what follows until nothing has come for `quiet_ms`, then empties
    // the input queue. A hang-up fails with misc code 2, other failures with
    // errno.
    std::error_code discard_input(int first_wait_ms, int quiet_ms);

private:
    // Bit 0 would make transfers give up at once when the port is not ready;
    // nothing sets it.
    static constexpr std::uint8_t state_no_wait = 0x01;
    static constexpr std::uint8_t state_opened = 0x04;

    bool wait_ready(short events, int timeout_ms, std::error_code& ec);
    // `step` (readv or writev) until `size` bytes have gone; waits for
    // `events` up to `wait_ms` whenever the port would block.
    std::size_t transfer(ssize_t (*step)(int, const iovec*, int), std::uint8_t* data, std::size_t size,
                         short events, int wait_ms, std::error_code& ec);

    int fd_ = -1;
    int timeout_ms_;
    std::uint8_t state_ = 0;
    const kelo::dev::wait_stop* stop_ = nullptr;
};

}  // namespace kelo::io
