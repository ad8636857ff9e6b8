#pragma once
// The local API's TCP listener: accepts connections for ever and starts one
// http_session for each, up to max_connections open at once (HTTP and
// WebSocket together) within each peer's share (see peer_share.h); a
// connection beyond either is closed at once. A failed
// set-up step is logged and leaves the listener closed; the program then
// runs on without the local API.
//
// Threads: constructed on the main thread; the accept completion runs on
// whichever server thread is free (only one accept, or the pause after a
// failed one, is ever pending), so refused_ is only touched there. The
// connection count is shared with the sessions (see connection_slot).
#include <chrono>
#include <memory>
#include <string>
#include <utility>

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
class listener : public std::enable_shared_from_this<listener<Handler>> {
public:
    static constexpr int backlog = 4096;
    static constexpr std::chrono::milliseconds accept_retry_pause{100};

    // `allow_origin`: see handle_request.
    listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, Handler& handler,
             dispatch_pool& pool, std::string allow_origin = any_origin)
        : ioc_(ioc),
          acceptor_(ioc),
          socket_(ioc),
          retry_(ioc),
          handler_(handler),
          pool_(pool),
          allow_origin_(std::move(allow_origin))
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

    // Starts accepting when the set-up succeeded, else does nothing.
    void run()
    {
        if (acceptor_.is_open()) do_accept();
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
        acceptor_.async_accept(socket_,
                               boost::beast::bind_front_handler(&listener::on_accept, this->shared_from_this()));
    }

    void on_accept(boost::beast::error_code ec)
    {
        if (ec == boost::asio::error::operation_aborted) return;  // the acceptor was closed
        if (!ec) {
            boost::beast::error_code peer_ec;
            const auto peer = socket_.remote_endpoint(peer_ec).address();
            connection_slot::refusal why = connection_slot::refusal::none;
            if (connection_slot slot = connection_slot::take(connections_, peer, why)) {
                refused_.clear();
                std::make_shared<http_session<Handler>>(ioc_, std::move(socket_), handler_, pool_, std::move(slot),
                                                        allow_origin_)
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
                socket_.close(ignored);
            }
            do_accept();
            return;
        }
        report_failure(ec, "accept");
        // A failure such as running out of descriptors lasts a while: try
        // again after a pause instead of at once, which would fill the log.
        retry_.expires_after(accept_retry_pause);
        retry_.async_wait([self = this->shared_from_this()](boost::beast::error_code wait_ec) {
            if (!wait_ec) self->do_accept();
        });
    }

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer retry_;
    Handler& handler_;
    dispatch_pool& pool_;
    std::string allow_origin_;
    std::shared_ptr<connection_slot::counter> connections_ = std::make_shared<connection_slot::counter>();
    std::string refused_;  // the refusal last logged, empty once one is accepted
    refusal_summary refusals_;
};

}  // namespace kelo
