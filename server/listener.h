#pragma once
// The local API's TCP listener: accepts connections for ever and starts one
// http_session for each, up to max_connections open at once (HTTP and
// WebSocket together) within each peer's share (see peer_share.h); a
// connection beyond either is closed at once. A failed
// set-up step is logged and leaves the listener closed; the program then
// runs on without the local API.
//
// Threads: constructed on the main thread. The accepts run on a thread of
// the listener's own, which run() starts and the destructor stops and
// joins: a connection beyond its peer's share is refused there at once,
// never queued behind the reads and writes of the server threads, and the
// application's connection on loopback never waits for its turn behind
// other hosts' refusals. Only one accept, or the pause after a failed one,
// is ever pending, so refused_ is only touched there. An accepted
// connection's socket belongs to the server threads' context, where its
// session runs. The connection count is shared with the sessions (see
// connection_slot).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include "app/logger.h"
#include "app/refusal_summary.h"
#include "server/connection_slot.h"
#include "server/dispatch_pool.h"
#include "server/handle_request.h"
#include "server/http_session.h"

namespace kelo {

template <class Handler>
class listener {
public:
    static constexpr int backlog = 4096;
    static constexpr std::chrono::milliseconds accept_retry_pause{100};

    // `allow_origin`: see handle_request; `limits`: each connection's
    // deadline (session_deadline.h).
    listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, Handler& handler,
             dispatch_pool& pool, std::string allow_origin = any_origin, session_limits limits = {})
        : ioc_(ioc),
          acceptor_(accept_context_),
          retry_(accept_context_),
          handler_(handler),
          pool_(pool),
          allow_origin_(std::move(allow_origin)),
          limits_(limits)
    {
        // A failed step is logged and leaves the acceptor closed.
        auto failed = [this](const boost::beast::error_code& ec, const char* what) {
            if (!ec) return false;
            report_failure(ec, what);
            boost::beast::error_code ignored;
            acceptor_.close(ignored);
            return true;
        };
        boost::beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (failed(ec, "open")) return;
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (failed(ec, "set_option")) return;
        acceptor_.bind(endpoint, ec);
        if (failed(ec, "bind")) return;
        acceptor_.listen(backlog, ec);
        failed(ec, "listen");
    }

    // Ends the accepts: no connection is taken from here on.
    ~listener()
    {
        accept_context_.stop();
        if (accepting_.joinable()) accepting_.join();
        serving_.reset();
    }
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;

    // Starts accepting when the set-up succeeded, else does nothing.
    void run()
    {
        if (!acceptor_.is_open() || accepting_.joinable()) return;
        serving_.emplace(ioc_.get_executor());
        do_accept();
        accepting_ = std::thread([this] { accept_context_.run(); });
    }

    // Where the listener listens (the port the system chose for port 0).
    boost::asio::ip::tcp::endpoint local_endpoint() const
    {
        boost::beast::error_code ec;
        return acceptor_.local_endpoint(ec);
    }

private:
    void do_accept()
    {
        acceptor_.async_accept(ioc_, boost::beast::bind_front_handler(&listener::on_accept, this));
    }

    void on_accept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket)
    {
        if (ec == boost::asio::error::operation_aborted) return;  // the acceptor was closed
        if (!ec) {
            boost::beast::error_code peer_ec;
            const auto peer = socket.remote_endpoint(peer_ec).address();
            connection_slot::refusal why = connection_slot::refusal::none;
            if (connection_slot slot = connection_slot::take(connections_, peer, why)) {
                refused_.clear();
                std::make_shared<http_session<Handler>>(ioc_, std::move(socket), handler_, pool_, std::move(slot),
                                                        allow_origin_, limits_)
                    ->run();
            } else {
                // Logged once for each run of the same refusal, not for each one.
                const auto bound = peer_shares::limit_of(connection_shares, peer_of(peer), why);
                std::string line =
                    why == connection_slot::refusal::all_taken
                        ? fmt::format("{} connections open, new connections closed", max_connections)
                        : fmt::format("{} connections open from {}, its new connections closed", bound.limit,
                                      bound.whose);
                if (line != refused_) refusals_.refused(line);
                refused_ = std::move(line);
                boost::beast::error_code ignored;
                socket.close(ignored);
            }
            do_accept();
            return;
        }
        report_failure(ec, "accept");
        // A failure such as running out of descriptors lasts a while: try
        // again after a pause instead of at once, which would fill the log.
        retry_.expires_after(accept_retry_pause);
        retry_.async_wait([this](boost::beast::error_code wait_ec) {
            if (!wait_ec) do_accept();
        });
    }

    // The server threads' context, where the sessions run; while the
    // listener accepts, it keeps that context's run() from returning for
    // want of work, as the accept pending there once did.
    boost::asio::io_context& ioc_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> serving_;
    // The accepts' own context, run by accepting_ alone.
    boost::asio::io_context accept_context_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    Handler& handler_;
    dispatch_pool& pool_;
    std::string allow_origin_;
    session_limits limits_;
    std::shared_ptr<connection_slot::counter> connections_ = std::make_shared<connection_slot::counter>();
    std::string refused_;  // the refusal last logged, empty once one is accepted
    refusal_summary refusals_;
    std::thread accepting_;
};

}  // namespace kelo
