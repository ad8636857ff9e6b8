#pragma once
// The threads that run request dispatches. A dispatch may wait up to 20 s for
// the idle state, two minutes for the back-end or without limit for an
// operator's answer; on the two server threads that would stop every accept,
// read and ping. Sessions hand each dispatch to this pool, one at a time per
// connection, and get the reply back on their own strand. The dispatches
// running and waiting are bounded: one beyond the bound is answered busy
// (-1008) at once instead of queued. Requests enter by one count; once a
// request's lane says it may wait for the seal service's lock, it moves to
// the service lane's own count, so that requests waiting for that lock
// never fill the place of those that need none ("SealGetState",
// "SealGetVersion").
// The replies made and not yet written are bounded together (reply_budget).
//
// Owned by the start-up sequence (or a test), which constructs it before the
// listener and destroys it after: its destructor stops the pool, waits for
// the dispatches that are running and drops those not yet started.
//
// Threads: dispatch_on_pool is called on the server threads; the counts of
// dispatches are atomic, taken there or on a pool thread and given back on
// a pool thread. The
// count of running service dispatches and the list of those waiting are
// guarded by `mutex_`, taken on the pool threads only.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/logger.h"
#include "server/dispatch_lane.h"
#include "server/operation_result.h"
#include "server/reply_budget.h"

namespace kelo {

// Dispatches that may block at the same time; further ones wait their turn.
inline constexpr std::size_t dispatch_threads = 4;
// Dispatches running and waiting together, in each of the two counts.
inline constexpr std::size_t max_dispatches = 64;

class dispatch_pool {
public:
    explicit dispatch_pool(std::size_t threads, std::size_t limit = max_dispatches)
        : limit_(limit), threads_(threads), service_threads_(threads > 1 ? threads - 1 : 1)
    {
    }
    // Running dispatches end; waiting ones are dropped.
    ~dispatch_pool()
    {
        threads_.stop();
        threads_.join();
    }
    dispatch_pool(const dispatch_pool&) = delete;
    dispatch_pool& operator=(const dispatch_pool&) = delete;

    boost::asio::thread_pool& threads() { return threads_; }

    // A place in one of the counts, given back when the ticket goes (even
    // when a dispatch ends by an exception).
    class ticket {
    public:
        ticket() = default;
        ticket(ticket&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        ticket& operator=(ticket&& other) noexcept
        {
            if (this != &other) {
                give_back();
                count_ = std::exchange(other.count_, nullptr);
            }
            return *this;
        }
        ticket(const ticket&) = delete;
        ticket& operator=(const ticket&) = delete;
        ~ticket() { give_back(); }

        explicit operator bool() const { return count_ != nullptr; }
        void give_back()
        {
            if (count_ != nullptr) count_->fetch_sub(1);
            count_ = nullptr;
        }

    private:
        friend class dispatch_pool;
        explicit ticket(std::atomic<std::size_t>* count) : count_(count) {}
        std::atomic<std::size_t>* count_ = nullptr;
    };

    // A place for one more dispatch; empty when `limit` are running or
    // waiting.
    ticket enter() { return take(count_); }
    // A place among the service lane's dispatches; empty when `limit` are
    // running or waiting there.
    ticket enter_service() { return take(service_count_); }

    reply_budget& replies() { return replies_; }

    // Runs a service-lane `job` here (on a pool thread) when fewer than all
    // threads but one run such jobs; otherwise keeps it until one ends.
    void run_service(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (service_running_ >= service_threads_) {
                waiting_.push_back(std::move(job));
                return;
            }
            ++service_running_;
        }
        run_then_next(std::move(job));
    }

private:
    ticket take(std::atomic<std::size_t>& count)
    {
        if (count.fetch_add(1) < limit_) return ticket(&count);
        count.fetch_sub(1);
        return {};
    }

    void run_then_next(std::function<void()> job)
    {
        job();
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (waiting_.empty()) {
                --service_running_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        boost::asio::post(threads_, [this, next = std::move(next)]() mutable { run_then_next(std::move(next)); });
    }

    // Before the threads: tickets in jobs not yet run go with them.
    std::size_t limit_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> service_count_{0};
    boost::asio::thread_pool threads_;
    std::size_t service_threads_;
    reply_budget replies_;
    std::mutex mutex_;
    std::size_t service_running_ = 0;
    std::deque<std::function<void()>> waiting_;
};

// Runs handler.dispatch_request(request) on the pool for the request that
// handler.parse(target, body) reads, in the lane it names, and then
// done(reply, share) on
// `strand`, the share holding the reply's bytes in the pool's reply budget;
// done(busy_reply(), {}) when the request's lane is full or the reply
// would pass the budget.
template <class Handler, class Strand, class Done>
void dispatch_on_pool(dispatch_pool& pool, Handler& handler, std::string target, std::string body,
                      const Strand& strand, Done&& done)
{
    auto busy = [](const Strand& strand, auto&& done) {
        boost::asio::post(strand, [done = std::forward<decltype(done)>(done)]() mutable {
            done(busy_reply(), reply_budget::share{});
        });
    };
    dispatch_pool::ticket place = pool.enter();
    if (!place) {
        busy(strand, std::forward<Done>(done));
        return;
    }
    boost::asio::post(pool.threads(), [&pool, &handler, target = std::move(target), body = std::move(body), strand,
                                       busy, place = std::move(place), done = std::forward<Done>(done)]() mutable {
        auto request = handler.parse(std::move(target), std::move(body));
        const dispatch_lane lane = request.lane;
        if (lane == dispatch_lane::service_lock) {
            // Waiting for the service's lock takes a place of the service
            // lane, not one of those that need no lock.
            place.give_back();
            place = pool.enter_service();
            if (!place) {
                busy(strand, std::move(done));
                return;
            }
        }
        // Shared: a service job waits in a copyable function.
        auto run = [&pool, &handler, request = std::move(request), strand,
                    place = std::make_shared<dispatch_pool::ticket>(std::move(place)),
                    done = std::move(done)]() mutable {
            std::string reply = handler.dispatch_request(request);
            place->give_back();
            reply_budget::share share;
            if (!pool.replies().take(reply.size(), share)) {
                detail_log().error("reply of {} bytes answered busy: replies waiting for clients hold {} bytes",
                                   reply.size(), pool.replies().used());
                reply = busy_reply();
            }
            boost::asio::post(strand, [done = std::move(done), reply = std::move(reply),
                                       share = std::move(share)]() mutable {
                done(std::move(reply), std::move(share));
            });
        };
        if (lane == dispatch_lane::no_service_lock)
            run();
        else
            pool.run_service(std::move(run));
    });
}

}  // namespace kelo
