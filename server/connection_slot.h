#pragma once
// The local API's count of open connections, HTTP and WebSocket together,
// in all and for each peer (see peer.h). The listener refuses a connection
// beyond either limit at once, so that one client cannot take every
// descriptor the machine, the cameras, the log and the back-end calls need,
// and one host cannot take every slot from the others.
//
// Threads: the listener takes slots in its accept completion; a slot is let
// go by whichever server thread ends its connection. The counts are guarded
// by the counter's mutex.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "server/peer.h"

namespace kelo {

// Connections open at once, far above what a bank counter's applications
// use and far below the process's descriptor limit.
inline constexpr std::size_t max_connections = 256;
// Connections open at once from one peer: half of all, so that another host
// always finds a slot.
inline constexpr std::size_t max_connections_per_peer = max_connections / 2;

class connection_slot {
public:
    // The open connections, in all and by peer.
    class counter {
    public:
        std::size_t open() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return total_;
        }

    private:
        friend class connection_slot;
        mutable std::mutex mutex_;
        std::size_t total_ = 0;
        std::map<boost::asio::ip::address, std::size_t> by_peer_;
    };

    // Why a slot was not given.
    enum class refusal { none, all_taken, peer_share_taken };

    connection_slot() = default;
    // A slot of `count` for a connection from the address `from` when one is
    // free within its peer's share; an
    // empty slot (false) otherwise, with the reason in `why`.
    static connection_slot take(const std::shared_ptr<counter>& count, const boost::asio::ip::address& from,
                                refusal& why, std::size_t limit = max_connections,
                                std::size_t peer_limit = max_connections_per_peer)
    {
        connection_slot slot;
        const boost::asio::ip::address peer = peer_of(from);
        std::lock_guard<std::mutex> lock(count->mutex_);
        if (count->total_ >= limit) {
            why = refusal::all_taken;
            return slot;
        }
        std::size_t& from_peer = count->by_peer_[peer];
        if (from_peer >= peer_limit) {
            why = refusal::peer_share_taken;
            return slot;
        }
        ++from_peer;
        ++count->total_;
        why = refusal::none;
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
    const boost::asio::ip::address& peer() const { return peer_; }

    // Lets the slot go now rather than with the connection object.
    void release()
    {
        if (!count_) return;
        {
            std::lock_guard<std::mutex> lock(count_->mutex_);
            --count_->total_;
            auto at = count_->by_peer_.find(peer_);
            if (--at->second == 0) count_->by_peer_.erase(at);
        }
        count_.reset();
    }

private:
    std::shared_ptr<counter> count_;
    boost::asio::ip::address peer_;
};

}  // namespace kelo
