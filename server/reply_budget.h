#pragma once
// The bytes of replies made and not yet written, for all clients together.
// A picture reply can be 85 MiB, and a client can take it as slowly as the
// least rate allows: without a bound, a few hundred connections would hold
// gigabytes. A reply that would pass the bound is answered busy instead.
//
// Threads: shares are taken on the dispatch threads and given back on the
// server threads (or wherever a reply is dropped); the count is atomic and
// lives as long as the last share, which may outlive the budget's owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace kelo {

// Replies waiting for their clients, all together.
inline constexpr std::uint64_t max_waiting_reply_bytes = 192 * 1024 * 1024;

class reply_budget {
public:
    explicit reply_budget(std::uint64_t limit = max_waiting_reply_bytes) : limit_(limit) {}
    reply_budget(const reply_budget&) = delete;
    reply_budget& operator=(const reply_budget&) = delete;

    // The bytes of one reply, given back when the share goes.
    class share {
    public:
        share() = default;
        share(share&& other) noexcept : used_(std::move(other.used_)), bytes_(std::exchange(other.bytes_, 0)) {}
        share& operator=(share&& other) noexcept
        {
            if (this != &other) {
                give_back();
                used_ = std::move(other.used_);
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        share(const share&) = delete;
        share& operator=(const share&) = delete;
        ~share() { give_back(); }

    private:
        friend class reply_budget;
        share(std::shared_ptr<std::atomic<std::uint64_t>> used, std::uint64_t bytes)
            : used_(std::move(used)), bytes_(bytes)
        {
        }
        void give_back()
        {
            if (used_) used_->fetch_sub(bytes_);
            used_.reset();
        }

        std::shared_ptr<std::atomic<std::uint64_t>> used_;
        std::uint64_t bytes_ = 0;
    };

    // A share of `bytes`; false when the replies waiting would pass the bound.
    bool take(std::uint64_t bytes, share& out)
    {
        std::uint64_t used = used_->load();
        do {
            if (bytes > limit_ - used) return false;
        } while (!used_->compare_exchange_weak(used, used + bytes));
        out = share(used_, bytes);
        return true;
    }

    std::uint64_t used() const { return used_->load(); }
    std::uint64_t limit() const { return limit_; }

private:
    const std::uint64_t limit_;
    std::shared_ptr<std::atomic<std::uint64_t>> used_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace kelo
