#pragma once
// The threads that run request dispatches. A dispatch may wait up to 20 s for
// the idle state, two minutes for the back-end or without limit for an
// operator's answer; on the two server threads that would stop every accept,
// read and ping. Sessions hand each dispatch to this pool, one at a time per
// connection, and get the reply back on their own strand. The dispatches
// running and waiting are bounded: one beyond the bound is answered busy
// (-1008) at once instead of queued.
//
// Owned by the start-up sequence (or a test), which constructs it before the
// listener and destroys it after: its destructor stops the pool, waits for
// the dispatches that are running and drops those not yet started.
//
// Threads: dispatch_on_pool is called on the server threads; the count of
// dispatches is atomic, taken there and given back on a pool thread. The
// count of running service dispatches and the list of those waiting are
// guarded by `mutex_`, taken on the pool threads only.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/dispatch_lane.h"
#include "server/operation_result.h"

namespace kelo {

// Dispatches that may block at the same time; further ones wait their turn.
inline constexpr std::size_t dispatch_threads = 4;
// Dispatches running and waiting together.
inline constexpr std::size_t max_dispatches = 64;

class dispatch_pool {
public:
    explicit dispatch_pool(std::size_t threads, std::size_t limit = max_dispatches)
        : threads_(threads), service_threads_(threads > 1 ? threads - 1 : 1), limit_(limit)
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

    // A place for one more dispatch; false when `limit` are running or
    // waiting.
    bool try_enter()
    {
        if (count_.fetch_add(1) < limit_) return true;
        count_.fetch_sub(1);
        return false;
    }
    void leave() { count_.fetch_sub(1); }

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

    boost::asio::thread_pool threads_;
    std::size_t service_threads_;
    std::size_t limit_;
    std::atomic<std::size_t> count_{0};
    std::mutex mutex_;
    std::size_t service_running_ = 0;
    std::deque<std::function<void()>> waiting_;
};

// Runs handler.dispatch_request(target, body) on the pool, in the lane
// handler.lane(target, body) names, and then done(reply) on `strand`;
// done(busy_reply()) when the pool is full.
template <class Handler, class Strand, class Done>
void dispatch_on_pool(dispatch_pool& pool, Handler& handler, std::string target, std::string body,
                      const Strand& strand, Done&& done)
{
    if (!pool.try_enter()) {
        boost::asio::post(strand, [done = std::forward<Done>(done)]() mutable { done(busy_reply()); });
        return;
    }
    boost::asio::post(pool.threads(), [&pool, &handler, target = std::move(target), body = std::move(body), strand,
                                       done = std::forward<Done>(done)]() mutable {
        const dispatch_lane lane = handler.lane(target, body);
        auto run = [&pool, &handler, target = std::move(target), body = std::move(body), strand,
                    done = std::move(done)]() mutable {
            std::string reply = handler.dispatch_request(target, body);
            pool.leave();
            boost::asio::post(strand, [done = std::move(done), reply = std::move(reply)]() mutable {
                done(std::move(reply));
            });
        };
        if (lane == dispatch_lane::quick)
            run();
        else
            pool.run_service(std::move(run));
    });
}

}  // namespace kelo
