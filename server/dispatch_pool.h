#pragma once
// The threads that run request dispatches. A dispatch may wait up to 20 s for
// the idle state, two minutes for the back-end or without limit for an
// operator's answer; on the two server threads that would stop every accept,
// read and ping. Sessions hand each dispatch to this pool, one at a time per
// connection, and get the reply back on their own strand.
//
// Owned by the start-up sequence (or a test), which constructs it before the
// listener and destroys it after: its destructor stops the pool, waits for
// the dispatches that are running and drops those not yet started.
#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kelo {

using dispatch_pool = boost::asio::thread_pool;

// Dispatches that may block at the same time; further ones wait their turn.
inline constexpr std::size_t dispatch_threads = 4;

// Runs handler.dispatch_request(target, body) on the pool and then
// done(reply) on `strand`.
template <class Handler, class Strand, class Done>
void dispatch_on_pool(dispatch_pool& pool, Handler& handler, std::string target, std::string body,
                      const Strand& strand, Done&& done)
{
    boost::asio::post(pool, [&handler, target = std::move(target), body = std::move(body), strand,
                             done = std::forward<Done>(done)]() mutable {
        std::string reply = handler.dispatch_request(target, body);
        boost::asio::post(strand, [done = std::move(done), reply = std::move(reply)]() mutable {
            done(std::move(reply));
        });
    });
}

}  // namespace kelo
