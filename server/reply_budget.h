#pragma once
// The bytes of replies made and not yet written, for all clients together.
// A picture reply can be 85 MiB, and a client can take it as slowly as the
// least rate allows: without a bound, a few hundred connections would hold
// gigabytes. A reply that would pass the bound is answered busy instead.
// The part for large replies is shared by large_reply_shares (see
// peer_share.h): loopback keeps a reserve of it; small replies (the quick
// lane's, and any of a few KiB) have a reserve of their own that large ones
// never take, so they are always admitted.
//
// The budget also says when a burst of large replies ends: once the last
// one waiting is written, the memory freed since goes back to the system
// (malloc_trim). The allocator keeps freed blocks for the next ones
// meanwhile, so that replies in a row, and the photographs of later
// sealing tasks, reuse memory already in place instead of faulting fresh
// pages in; a fixed mapping threshold instead cost every large buffer its
// pages anew.
//
// Threads: shares are taken on the dispatch threads and given back on the
// server threads (or wherever a reply is dropped); the counts are guarded by
// the counts' own mutex and live as long as the last share, which may
// outlive the budget's owner.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <malloc.h>

#include <boost/asio/ip/address.hpp>

#include "app/logger.h"
#include "server/peer_share.h"

namespace kelo {

// A reply of at most this many bytes is small.
inline constexpr std::uint64_t small_reply_bytes = 16 * 1024;
// The part of the budget for small replies only: as many as 256 connections
// can have waiting, 8 each.
inline constexpr std::uint64_t small_reply_reserve = 256 * 8 * small_reply_bytes;
// Replies waiting for their clients, all together: the small ones' part and
// the large ones'.
inline constexpr std::uint64_t max_waiting_reply_bytes = small_reply_reserve + large_reply_shares.total;

class reply_budget {
    struct counts {
        explicit counts(share_rule rule) : large(rule) {}
        std::mutex mutex;
        std::uint64_t used = 0;
        peer_shares large;
    };

public:
    // `large`: how the part for large replies is shared; the small ones'
    // reserve comes on top.
    explicit reply_budget(share_rule large = large_reply_shares)
        : limit_(large.total + small_reply_reserve), counts_(std::make_shared<counts>(large))
    {
    }
    reply_budget(const reply_budget&) = delete;
    reply_budget& operator=(const reply_budget&) = delete;

    // The bytes of one reply, given back when the share goes.
    class share {
    public:
        share() = default;
        share(share&& other) noexcept
            : counts_(std::move(other.counts_)),
              peer_(other.peer_),
              bytes_(std::exchange(other.bytes_, 0)),
              large_(other.large_)
        {
        }
        share& operator=(share&& other) noexcept
        {
            if (this != &other) {
                give_back();
                counts_ = std::move(other.counts_);
                peer_ = other.peer_;
                bytes_ = std::exchange(other.bytes_, 0);
                large_ = other.large_;
            }
            return *this;
        }
        share(const share&) = delete;
        share& operator=(const share&) = delete;
        ~share() { give_back(); }

        std::uint64_t bytes() const { return counts_ ? bytes_ : 0; }

        void give_back()
        {
            if (!counts_) return;
            bool burst_over = false;
            {
                std::lock_guard<std::mutex> lock(counts_->mutex);
                counts_->used -= bytes_;
                if (large_) {
                    counts_->large.give_back(peer_, bytes_);
                    burst_over = counts_->large.held() == 0;
                }
            }
            counts_.reset();
            // The last large reply waiting is written: the burst is over.
            if (burst_over) malloc_trim(0);
        }

    private:
        friend class reply_budget;
        share(std::shared_ptr<counts> c, const peer_id& peer, std::uint64_t bytes, bool large)
            : counts_(std::move(c)), peer_(peer), bytes_(bytes), large_(large)
        {
        }

        std::shared_ptr<counts> counts_;
        peer_id peer_;
        std::uint64_t bytes_ = 0;
        bool large_ = false;
    };

    // A share of `bytes` for a reply to `peer`; false
    // when the replies waiting would pass the bound, or a large reply the
    // peer's share of the part for large ones.
    bool take(const peer_id& peer, std::uint64_t bytes, share& out)
    {
        const bool large = bytes > small_reply_bytes;
        {
            std::lock_guard<std::mutex> lock(counts_->mutex);
            if (bytes > limit_ - counts_->used) return false;
            if (large && counts_->large.take(peer, bytes) != peer_shares::refusal::none) return false;
            counts_->used += bytes;
        }
        out = share(counts_, peer, bytes, large);
        return true;
    }

    std::uint64_t used() const
    {
        std::lock_guard<std::mutex> lock(counts_->mutex);
        return counts_->used;
    }
    std::uint64_t limit() const { return limit_; }

private:
    const std::uint64_t limit_;
    std::shared_ptr<counts> counts_;
};

// The room one reply to one peer holds in the budget: taken before the reply
// is built where its size is known from its files, or for the reply made.
class reply_space {
public:
    reply_space(reply_budget& budget, const peer_id& peer) : budget_(budget), peer_(peer) {}

    // Holds room for at least `bytes`; false, with a log line, when the
    // budget refuses (the reply is then answered busy).
    bool hold(std::uint64_t bytes)
    {
        if (share_.bytes() >= bytes) return true;
        share_.give_back();
        if (budget_.take(peer_, bytes, share_)) return true;
        detail_log().error("reply of {} bytes answered busy: replies waiting for clients hold {} bytes", bytes,
                           budget_.used());
        return false;
    }

    // The room held, for the reply's way to its client.
    reply_budget::share take_share() { return std::move(share_); }

    // Whom the reply is for.
    const peer_id& peer() const { return peer_; }

private:
    reply_budget& budget_;
    peer_id peer_;
    reply_budget::share share_;
};

}  // namespace kelo
