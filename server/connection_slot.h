#pragma once
// The local API's count of open connections, HTTP and WebSocket together.
// The listener refuses a connection beyond the limit at once, so that one
// client cannot take every descriptor the machine, the cameras, the log and
// the back-end calls need.
//
// Threads: the listener takes slots in its accept completion; a slot is let
// go by whichever server thread ends its connection. The count is atomic.
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace kelo {

// Connections open at once, far above what a bank counter's applications
// use and far below the process's descriptor limit.
inline constexpr std::size_t max_connections = 256;

class connection_slot {
public:
    using counter = std::atomic<std::size_t>;

    connection_slot() = default;
    // A slot of `count` when one is free; an empty slot (false) otherwise.
    static connection_slot take(const std::shared_ptr<counter>& count, std::size_t limit = max_connections)
    {
        connection_slot slot;
        if (count->fetch_add(1) < limit)
            slot.count_ = count;
        else
            --*count;
        return slot;
    }
    connection_slot(connection_slot&& other) noexcept : count_(std::move(other.count_)) {}
    connection_slot& operator=(connection_slot&& other) noexcept
    {
        release();
        count_ = std::move(other.count_);
        return *this;
    }
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;
    ~connection_slot() { release(); }

    explicit operator bool() const { return count_ != nullptr; }

    // Lets the slot go now rather than with the connection object.
    void release()
    {
        if (count_) --*count_;
        count_.reset();
    }

private:
    std::shared_ptr<counter> count_;
};

}  // namespace kelo
