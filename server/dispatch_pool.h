#pragma once
// The threads that run request dispatches. A dispatch may wait two minutes
// for the back-end or without limit for an operator's answer; on the two
// server threads that would stop every accept, read and ping. A request that
// waits for the sealing process (up to 20 s) holds no thread meanwhile: a
// timer of the pool looks every process_poll whether its wait is over, and
// then the request runs, so that such waits take no thread from the others
// and never hold up the pool's stop. Sessions hand each dispatch to this
// pool, one at a time per connection, and get the reply back on their own
// strand. The dispatches running and waiting are bounded: one beyond the
// bound is answered busy (-1008) at once instead of queued. Requests enter
// by one count; once a request's lane is known, a request of the service
// lane (which may wait for the seal service's lock) or of the picture lane
// moves to that lane's own count, so that neither fills the place of the
// other or of those that need no lock ("SealGetState", "SealGetVersion"). Each count is shared by
// lane_shares (see peer_share.h): loopback keeps a reserve of its places.
// The replies made and not yet written are bounded together (reply_budget).
//
// Owned by the start-up sequence (or a test), which constructs it before the
// listener and destroys it after: its destructor stops the pool, waits for
// the dispatches that are running and drops those not yet started.
//
// Threads: dispatch_on_pool is called on the server threads; places are
// taken there or on a pool thread and given back on a pool thread, the
// counts guarded by `places_mutex_`. The picture lane has a thread of its
// own, apart from the others: idle, it sleeps on its own queue, so the
// quick requests' hand-offs never wake it, and each further idle thread on
// their queue costs every hand-off a wake and a switch under load. The
// running jobs and those waiting of the service lane are guarded by
// `mutex_`, taken on the pool threads only. The timers of requests waiting for the process run on the
// pool threads, each owned by its own pending wait.
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/logger.h"
#include "server/dispatch_lane.h"
#include "server/operation_result.h"
#include "server/peer.h"
#include "server/peer_share.h"
#include "server/reply_budget.h"

namespace kelo {

// Dispatches that may block at the same time; further ones wait their turn.
// The picture lane runs on one of them, the service lane on all but one of
// the others, so that one is always left for the quick lane.
inline constexpr std::size_t dispatch_threads = 5;
// Of them, those of the picture lane.
inline constexpr std::size_t picture_lane_threads = 1;
// Dispatches running and waiting together, in each of the counts.
inline constexpr std::size_t max_dispatches = lane_shares.total;
// How often a request waiting for the sealing process looks whether it may
// run.
inline constexpr std::chrono::milliseconds process_poll{50};

class dispatch_pool {
    // The jobs of the service lane, which runs on some of the threads only.
    struct runner {
        explicit runner(std::size_t count) : threads(count) {}
        std::size_t threads;
        std::size_t running = 0;
        std::deque<std::function<void()>> waiting;
    };

public:
    explicit dispatch_pool(std::size_t threads)
        : threads_(threads > picture_lane_threads ? threads - picture_lane_threads : 1),
          pictures_(picture_lane_threads),
          service_(threads > 2 ? threads - 2 : 1)
    {
    }
    // Running dispatches end; waiting ones (those waiting for the process
    // too) are dropped.
    ~dispatch_pool()
    {
        threads_.stop();
        pictures_.stop();
        threads_.join();
        pictures_.join();
    }
    dispatch_pool(const dispatch_pool&) = delete;
    dispatch_pool& operator=(const dispatch_pool&) = delete;

    boost::asio::thread_pool& threads() { return threads_; }

    // A place in one of the counts, given back when the ticket goes (even
    // when a dispatch ends by an exception).
    class ticket {
    public:
        ticket() = default;
        ticket(ticket&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)), count_(other.count_), peer_(other.peer_)
        {
        }
        ticket& operator=(ticket&& other) noexcept
        {
            if (this != &other) {
                give_back();
                pool_ = std::exchange(other.pool_, nullptr);
                count_ = other.count_;
                peer_ = other.peer_;
            }
            return *this;
        }
        ticket(const ticket&) = delete;
        ticket& operator=(const ticket&) = delete;
        ~ticket() { give_back(); }

        explicit operator bool() const { return pool_ != nullptr; }
        void give_back()
        {
            if (pool_ != nullptr) pool_->leave(count_, peer_);
            pool_ = nullptr;
        }

    private:
        friend class dispatch_pool;
        ticket(dispatch_pool* pool, std::size_t count, const peer_id& peer)
            : pool_(pool), count_(count), peer_(peer)
        {
        }
        dispatch_pool* pool_ = nullptr;
        std::size_t count_ = 0;
        peer_id peer_;
    };

    // A place for one more dispatch from `peer`; empty when the peer's share
    // of the places is taken.
    ticket enter(const peer_id& peer) { return take(entry_count, peer); }
    // A place among the dispatches of `lane`, which must be the service or
    // the picture lane.
    ticket enter(dispatch_lane lane, const peer_id& peer)
    {
        return take(lane == dispatch_lane::pictures ? pictures_count : service_count, peer);
    }

    reply_budget& replies() { return replies_; }

    // Hands a `job` of the picture lane to its thread; runs one of the
    // service lane here (on a pool thread) when fewer than the lane's
    // threads run its jobs, or else keeps it until one of them ends.
    void run_in(dispatch_lane lane, std::function<void()> job)
    {
        if (lane == dispatch_lane::pictures) {
            boost::asio::post(pictures_, std::move(job));
            return;
        }
        runner& r = service_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (r.running >= r.threads) {
                r.waiting.push_back(std::move(job));
                return;
            }
            ++r.running;
        }
        run_then_next(r, std::move(job));
    }

    // Runs `then` on a pool thread once `over(since)` holds, `since` being
    // now; looks at once and then every process_poll, no thread waiting in
    // between.
    template <class Over, class Then>
    void when_over(Over over, Then then)
    {
        const auto since = std::chrono::steady_clock::now();
        if (over(since)) {
            then();
            return;
        }
        look_again(std::make_shared<boost::asio::steady_timer>(threads_), since, std::move(over), std::move(then));
    }

private:
    static constexpr std::size_t entry_count = 0;
    static constexpr std::size_t service_count = 1;
    static constexpr std::size_t pictures_count = 2;

    ticket take(std::size_t count, const peer_id& peer)
    {
        std::lock_guard<std::mutex> lock(places_mutex_);
        if (places_[count].take(peer, 1) != peer_shares::refusal::none) return {};
        return ticket(this, count, peer);
    }

    void leave(std::size_t count, const peer_id& peer)
    {
        std::lock_guard<std::mutex> lock(places_mutex_);
        places_[count].give_back(peer, 1);
    }

    template <class Over, class Then>
    static void look_again(std::shared_ptr<boost::asio::steady_timer> timer, std::chrono::steady_clock::time_point since,
                           Over over, Then then)
    {
        timer->expires_after(process_poll);
        boost::asio::steady_timer& t = *timer;
        t.async_wait([timer = std::move(timer), since, over = std::move(over),
                      then = std::move(then)](const boost::system::error_code& ec) mutable {
            if (ec) return;
            if (over(since))
                then();
            else
                look_again(std::move(timer), since, std::move(over), std::move(then));
        });
    }

    void run_then_next(runner& r, std::function<void()> job)
    {
        job();
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (r.waiting.empty()) {
                --r.running;
                return;
            }
            next = std::move(r.waiting.front());
            r.waiting.pop_front();
        }
        boost::asio::post(threads_, [this, &r, next = std::move(next)]() mutable { run_then_next(r, std::move(next)); });
    }

    // Before the threads: tickets in jobs not yet run go with them.
    std::mutex places_mutex_;
    std::array<peer_shares, 3> places_{peer_shares(lane_shares), peer_shares(lane_shares),
                                       peer_shares(lane_shares)};
    boost::asio::thread_pool threads_;
    boost::asio::thread_pool pictures_;
    reply_budget replies_;
    std::mutex mutex_;
    runner service_;
};

// Runs handler.dispatch_request(request, space) on the pool for the request
// that handler.parse(target, body) reads, in the lane it names, and then
// done(reply, share) on `strand`, the share holding the reply's bytes in the
// pool's reply budget as a reply to `peer`;
// done(busy_reply(), {}) when the request's lane is full or the reply would
// pass the budget. `space` is where a reply whose size is known before it is
// built holds its bytes first.
template <class Handler, class Strand, class Done>
void dispatch_on_pool(dispatch_pool& pool, Handler& handler, const peer_id& peer, std::string target,
                      std::string body, const Strand& strand, Done&& done)
{
    auto busy = [](const Strand& strand, auto&& done) {
        boost::asio::post(strand, [done = std::forward<decltype(done)>(done)]() mutable {
            done(busy_reply(), reply_budget::share{});
        });
    };
    dispatch_pool::ticket place = pool.enter(peer);
    if (!place) {
        busy(strand, std::forward<Done>(done));
        return;
    }
    boost::asio::post(pool.threads(), [&pool, &handler, peer, target = std::move(target), body = std::move(body),
                                       strand, busy, place = std::move(place),
                                       done = std::forward<Done>(done)]() mutable {
        auto request = handler.parse(std::move(target), std::move(body));
        const dispatch_lane lane = request.lane;
        const bool waits = request.waits_for_process;
        if (lane != dispatch_lane::no_service_lock) {
            // Waiting for the service's lock, or reading pictures, takes a
            // place of its own lane, not one of those that need no lock.
            place.give_back();
            place = pool.enter(lane, peer);
            if (!place) {
                busy(strand, std::move(done));
                return;
            }
        }
        // Shared: a lane's job waits in a copyable function.
        auto run = [&pool, &handler, peer, request = std::move(request), strand,
                    place = std::make_shared<dispatch_pool::ticket>(std::move(place)),
                    done = std::move(done)]() mutable {
            reply_space space(pool.replies(), peer);
            std::string reply = handler.dispatch_request(request, space);
            place->give_back();
            if (!space.hold(reply.size())) reply = busy_reply();
            boost::asio::post(strand, [done = std::move(done), reply = std::move(reply),
                                       share = space.take_share()]() mutable {
                done(std::move(reply), std::move(share));
            });
        };
        auto start = [&pool, lane, run = std::move(run)]() mutable {
            if (lane == dispatch_lane::no_service_lock)
                run();
            else
                pool.run_in(lane, std::move(run));
        };
        if (waits)
            pool.when_over([&handler](auto since) { return handler.process_wait_over(since); }, std::move(start));
        else
            start();
    });
}

}  // namespace kelo
