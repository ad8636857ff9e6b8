#pragma once
// The local API's count of open connections, HTTP and WebSocket together,
// in all and for each peer (see peer_share.h). The listener refuses a
// connection beyond either limit at once, so that one client cannot take
// every descriptor the machine, the cameras, the log and the back-end calls
// need, and no host takes the slots of loopback or of the others.
//
// Threads: the listener takes slots in its accept completion; a slot is let
// go by whichever server thread ends its connection. The counts are guarded
// by the counter's mutex.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "server/peer.h"
#include "server/peer_share.h"

namespace kelo {

// Connections open at once, far above what a bank counter's applications
// use and far below the process's descriptor limit; shared by
// connection_shares (see peer_share.h).
inline constexpr std::size_t max_connections = connection_shares.total;

class connection_slot {
public:
    // The open connections, in all and by peer.
    class counter {
    public:
        std::size_t open() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return static_cast<std::size_t>(shares_.held());
        }

    private:
        friend class connection_slot;
        mutable std::mutex mutex_;
        peer_shares shares_{connection_shares};
    };

    // Why a slot was not given.
    using refusal = peer_shares::refusal;

    connection_slot() = default;
    // A slot of `count` for a connection from the address `from` when its
    // peer's share has one; an empty slot (false) otherwise, with the
    // reason in `why`.
    static connection_slot take(const std::shared_ptr<counter>& count, const boost::asio::ip::address& from,
                                refusal& why)
    {
        connection_slot slot;
        const peer_id peer = peer_of(from);
        std::lock_guard<std::mutex> lock(count->mutex_);
        why = count->shares_.take(peer, 1);
        if (why != refusal::none) return slot;
        slot.count_ = count;
        slot.peer_ = peer;
        return slot;
    }
    connection_slot(connection_slot&& other) noexcept
        : count_(std::move(other.count_)), peer_(std::move(other.peer_))
    {
    }
    connection_slot& operator=(connection_slot&& other) noexcept
    {
        release();
        count_ = std::move(other.count_);
        peer_ = std::move(other.peer_);
        return *this;
    }
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;
    ~connection_slot() { release(); }

    explicit operator bool() const { return count_ != nullptr; }
    // The peer the slot counts for (the unspecified address for none).
    const peer_id& peer() const { return peer_; }

    // Lets the slot go now rather than with the connection object.
    void release()
    {
        if (!count_) return;
        {
            std::lock_guard<std::mutex> lock(count_->mutex_);
            count_->shares_.give_back(peer_, 1);
        }
        count_.reset();
    }

private:
    std::shared_ptr<counter> count_;
    peer_id peer_;
};

}  // namespace kelo
