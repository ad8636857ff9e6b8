#pragma once
// The byte link to the seal machine's controller board: open a device path,
// write one request frame, read one answer frame, and throw away input that
// no request is waiting for. It knows nothing of commands. The link has no
// lock: its owner (the protocol session) runs one exchange at a time on the
// calling thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "dev/wait_stop.h"

namespace kelo::dev {

// Long enough for the slowest stamping action; a machine that never answers
// ends the exchange with misc code 2 after it.
inline constexpr int default_read_timeout_ms = 20000;

class seal_dev_base {
public:
    virtual ~seal_dev_base() = default;

    // Accepted only while closed; on an open link system error 9 and the old
    // value stays.
    virtual std::error_code set_timeout(int ms) = 0;
    // The reads of the next exchange wait at most `ms` (0: the time-out set
    // above, which also bounds `ms`), open or not. Its owner calls it only
    // while no read runs (under the session's exchange lock). A link that
    // cannot shorten its wait ignores it.
    virtual void limit_answer_wait(int /*ms*/) {}
    // The program's stop that cuts the link's waits short (wait_stop.h);
    // set before the link is used, and outliving it.
    virtual void stop_with(const wait_stop* /*stop*/) {}
    virtual std::error_code open(const std::string& path) = 0;
    virtual bool is_open() const = 0;
    virtual std::error_code close() = 0;
    // Writes the request, then reads one answer into the answer area; a
    // failed write returns 0 with its error and reads nothing.
    virtual std::size_t write_read(const std::uint8_t* request, std::size_t request_size,
                                   std::uint8_t* answer, std::size_t answer_capacity,
                                   std::error_code& ec) = 0;

    virtual std::error_code do_open(const std::string& path) = 0;
    virtual std::size_t write(const std::uint8_t* request, std::size_t size, std::error_code& ec) = 0;
    virtual std::size_t read(std::uint8_t* answer, std::size_t capacity, std::error_code& ec) = 0;
    // Throws away what has arrived and was not read, so that the next read
    // takes the answer to the next request; it does not wait for more.
    // System error 9 on a closed link; a line that hung up or failed gives
    // that failure.
    virtual std::error_code discard_input() = 0;
};

// The transport-independent half of a link over an I/O object `IO`, which
// offers is_open(), set_timeout(int) and close().
template <class IO>
class basic_seal_dev : public seal_dev_base {
public:
    std::error_code set_timeout(int ms) override
    {
        if (io_.is_open()) return {EBADF, std::system_category()};
        own_timeout_ms_ = ms;
        io_.set_timeout(ms);
        return {};
    }

    void limit_answer_wait(int ms) override { io_.set_timeout(ms > 0 && ms < own_timeout_ms_ ? ms : own_timeout_ms_); }

    void stop_with(const wait_stop* stop) override { io_.stop_with(stop); }

    std::error_code open(const std::string& path) override { return do_open(path); }

    bool is_open() const override { return io_.is_open(); }

    std::error_code close() override { return io_.close(); }

    std::size_t write_read(const std::uint8_t* request, std::size_t request_size, std::uint8_t* answer,
                           std::size_t answer_capacity, std::error_code& ec) override
    {
        write(request, request_size, ec);
        if (ec) return 0;
        return read(answer, answer_capacity, ec);
    }

protected:
    basic_seal_dev() : io_(default_read_timeout_ms) {}

    IO io_;
    int own_timeout_ms_ = default_read_timeout_ms;
};

}  // namespace kelo::dev
