#pragma once
// One WebSocket connection of the local API, made from an HTTP connection
// that received an upgrade request. Each message goes to the request handler
// with the target "/websocket" and is answered by one message of the same
// frame type. A watchdog pings a silent peer after 15 s and drops the
// connection, without a close frame, when nothing is heard for another 15 s.
//
// Threads: every completion runs on the server threads through this
// session's strand (the control-frame callback too: the stream calls it from
// inside the session's own read), so the members are only touched there.
// The dispatch runs on the dispatch pool; the watchdog is quiet meanwhile.
// The session lives as long as one of its operations (or its dispatch) is
// pending; once the socket is closed the watchdog ends too, so that the
// session and its connection slot go at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/multi_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/logger.h"
#include "server/connection_slot.h"
#include "server/dispatch_pool.h"

namespace kelo {

template <class Handler>
class websocket_session : public std::enable_shared_from_this<websocket_session<Handler>> {
public:
    static constexpr std::chrono::seconds session_timeout{15};
    // The largest message read, as large as an HTTP request body may be
    // (the library would take 16 MiB, held while a client sends it slowly).
    static constexpr std::uint64_t message_limit = 1024 * 1024;

    websocket_session(boost::asio::io_context& ioc, boost::asio::ip::tcp::socket&& socket, Handler& handler,
                      dispatch_pool& pool, connection_slot slot = {})
        : slot_(std::move(slot)),
          ws_(std::move(socket)),
          strand_(boost::asio::make_strand(ioc)),
          timer_(ioc, (std::chrono::steady_clock::time_point::max)()),
          handler_(handler),
          pool_(pool)
    {
    }

    // Answers the upgrade request (whatever its target) on the strand.
    template <class Body, class Allocator>
    void run(boost::beast::http::request<Body, boost::beast::http::basic_fields<Allocator>>&& req)
    {
        boost::asio::post(strand_, [self = this->shared_from_this(), req = std::move(req)]() mutable {
            self->start(std::move(req));
        });
    }

private:
    using clock = std::chrono::steady_clock;

    template <class Request>
    void start(Request&& req)
    {
        ws_.read_message_max(message_limit);
        ws_.control_callback([this](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
            on_control_callback(kind, payload);
        });
        on_timer({});
        timer_.expires_after(session_timeout);
        // The answer is built from the request here; the request is not kept.
        ws_.async_accept(req, boost::asio::bind_executor(
                                  strand_, boost::beast::bind_front_handler(&websocket_session::on_accept,
                                                                            this->shared_from_this())));
    }

    void on_accept(boost::beast::error_code ec)
    {
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec) {
            report_failure(ec, "accept");
            return;
        }
        do_read();
    }

    void do_read()
    {
        ws_.async_read(buffer_, boost::asio::bind_executor(
                                    strand_, boost::beast::bind_front_handler(&websocket_session::on_read,
                                                                              this->shared_from_this())));
    }

    void on_read(boost::beast::error_code ec, std::size_t)
    {
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec == boost::beast::websocket::error::closed) {
            timer_.cancel();
            return;
        }
        if (ec) {
            report_failure(ec, "read");
            // The peer is gone: its socket is not kept until the watchdog.
            boost::beast::error_code ignored;
            ws_.next_layer().close(ignored);
            timer_.cancel();
            return;
        }
        // Quiet while the request runs.
        ping_state_ = 0;
        timer_.expires_at((clock::time_point::max)());
        binary_ = ws_.got_binary();
        dispatch_on_pool(pool_, handler_, slot_.peer(), "/websocket", boost::beast::buffers_to_string(buffer_.data()),
                         strand_,
                         [self = this->shared_from_this()](std::string reply, reply_budget::share share) {
                             self->on_dispatched(std::move(reply), std::move(share));
                         });
    }

    void on_dispatched(std::string reply, reply_budget::share share)
    {
        ping_state_ = 0;
        timer_.expires_after(session_timeout);
        reply_ = std::move(reply);
        reply_share_ = std::move(share);
        ws_.binary(binary_);
        ws_.async_write(boost::asio::buffer(reply_),
                        boost::asio::bind_executor(strand_, boost::beast::bind_front_handler(
                                                                &websocket_session::on_write, this->shared_from_this())));
    }

    void on_write(boost::beast::error_code ec, std::size_t)
    {
        reply_share_ = {};
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec) {
            report_failure(ec, "write");
            return;
        }
        buffer_.consume(buffer_.size());
        do_read();
    }

    void on_timer(boost::beast::error_code ec)
    {
        if (ec && ec != boost::asio::error::operation_aborted) {
            report_failure(ec, "timer");
            return;
        }
        if (!ws_.next_layer().is_open()) return;
        if (timer_.expiry() <= clock::now()) {
            if (ws_.is_open() && ping_state_ == 0) {
                ping_state_ = 1;
                timer_.expires_after(session_timeout);
                ws_.async_ping({}, boost::asio::bind_executor(
                                       strand_, boost::beast::bind_front_handler(&websocket_session::on_ping,
                                                                                 this->shared_from_this())));
            } else {
                // Handshake not finished, stream ended or ping unanswered.
                boost::beast::error_code ignored;
                ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
                ws_.next_layer().close(ignored);
                return;
            }
        }
        timer_.async_wait(boost::asio::bind_executor(
            strand_, boost::beast::bind_front_handler(&websocket_session::on_timer, this->shared_from_this())));
    }

    void on_ping(boost::beast::error_code ec)
    {
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec) {
            report_failure(ec, "ping");
            return;
        }
        // A control frame that came meanwhile has already set 0, which stays.
        if (ping_state_ == 1) ping_state_ = 2;
    }

    void on_control_callback(boost::beast::websocket::frame_type, boost::beast::string_view)
    {
        ping_state_ = 0;
        timer_.expires_after(session_timeout);
    }

    connection_slot slot_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    boost::beast::multi_buffer buffer_;
    char ping_state_ = 0;
    Handler& handler_;
    dispatch_pool& pool_;
    bool binary_ = false;
    std::string reply_;
    reply_budget::share reply_share_;  // reply_'s bytes in the pool's budget
};

}  // namespace kelo
