#pragma once
// One HTTP/1.1 connection of the local API: reads requests one after
// another, answers up to 8 of them (up to max_queued_bytes of bodies) ahead
// of the client's reading (pipelining), closes itself 15 s after a read
// started with nothing to do, or when the client sends a request or takes
// an answer more slowly than the least rate (session_deadline.h), and hands
// its socket to a websocket_session on an upgrade request once the answers
// before it are written.
//
// The deadline is a time point, moved without touching the timer: the
// timer, when it fires early, waits again for what is left.
//
// Threads: every completion (read, write, deadline, dispatch reply) runs on
// the server threads through this connection's strand, so the members are
// only touched there. The POST business runs on the dispatch pool, one
// dispatch at a time; the connection reads nothing more meanwhile, so the
// answers keep the order of the requests. The session lives as long as one
// of its operations (or its dispatch) is pending. Where its reading stands
// is one state, `read_` (http_read_state.h).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "app/logger.h"
#include "server/connection_slot.h"
#include "server/dispatch_pool.h"
#include "server/handle_request.h"
#include "server/http_read_state.h"
#include "server/reply_budget.h"
#include "server/session_deadline.h"
#include "server/websocket_session.h"

namespace kelo {

template <class Handler>
class http_session : public std::enable_shared_from_this<http_session<Handler>> {
public:
    // Bodies of the responses waiting for one client, above which reading
    // pauses: as much as one request body may hold.
    static constexpr std::uint64_t max_queued_bytes = 1024 * 1024;

    http_session(boost::asio::io_context& ioc, boost::asio::ip::tcp::socket&& socket, Handler& handler,
                 dispatch_pool& pool, connection_slot slot = {}, std::string allow_origin = any_origin,
                 session_limits limits = {})
        : ioc_(ioc),
          slot_(std::move(slot)),
          allow_origin_(std::move(allow_origin)),
          socket_(std::move(socket)),
          strand_(boost::asio::make_strand(ioc)),
          timer_(ioc),
          deadline_(limits),
          queue_(*this),
          handler_(handler),
          pool_(pool)
    {
    }

    // Starts reading and arms the deadline, on the strand.
    void run()
    {
        boost::asio::post(strand_, [self = this->shared_from_this()] {
            self->do_read();
            self->on_timer({});
        });
    }

private:
    // The responses waiting to be written, the front one being written.
    class queue {
    public:
        static constexpr std::size_t limit = 8;

        explicit queue(http_session& self) : self_(self) { items_.reserve(limit); }

        bool empty() const { return items_.empty(); }
        // Reading pauses while 8 responses, or max_queued_bytes of bodies,
        // wait: a client that does not read gets no more answers made.
        bool full() const { return items_.size() >= limit || bytes_ >= max_queued_bytes; }
        // A queued response ends the connection: nothing more is read.
        bool closes() const { return closes_; }

        // `share` holds the body's bytes in the pool's reply budget until the
        // response is written or dropped.
        template <bool IsRequest, class Body, class Fields>
        void operator()(boost::beast::http::message<IsRequest, Body, Fields>&& msg, reply_budget::share share = {})
        {
            // Written piece by piece: every piece the client takes moves the
            // deadline on at the least rate, a client that takes nothing or
            // too little loses the connection.
            struct work_impl : work {
                http_session& self;
                boost::beast::http::message<IsRequest, Body, Fields> msg;
                boost::beast::http::serializer<IsRequest, Body, Fields> sr{msg};
                reply_budget::share share;
                bool close = false;

                work_impl(http_session& s, boost::beast::http::message<IsRequest, Body, Fields>&& m,
                          reply_budget::share b)
                    : work(m.payload_size().value_or(0)), self(s), msg(std::move(m)), share(std::move(b))
                {
                }
                void operator()() override
                {
                    close = msg.need_eof();
                    self.deadline_.renew();
                    write_some();
                }
                void write_some()
                {
                    boost::beast::http::async_write_some(
                        self.socket_, sr,
                        boost::asio::bind_executor(
                            self.strand_, [this, session = self.shared_from_this()](boost::beast::error_code ec,
                                                                                     std::size_t bytes) {
                                if (!ec) session->deadline_.credit(bytes);
                                if (!ec && !sr.is_done()) {
                                    write_some();
                                    return;
                                }
                                // Last use of this item: on_write may drop it.
                                session->on_write(close, ec, bytes);
                            }));
                }
            };
            closes_ = closes_ || msg.need_eof();
            items_.push_back(std::make_unique<work_impl>(self_, std::move(msg), std::move(share)));
            bytes_ += items_.back()->bytes;
            if (items_.size() == 1) (*items_.front())();
        }

        // The front response is written: drop it and start the next one.
        void pop()
        {
            bytes_ -= items_.front()->bytes;
            items_.erase(items_.begin());
            if (!items_.empty()) (*items_.front())();
        }

        void clear()
        {
            items_.clear();
            bytes_ = 0;
        }

    private:
        struct work {
            explicit work(std::uint64_t size) : bytes(size) {}
            virtual ~work() = default;
            virtual void operator()() = 0;
            const std::uint64_t bytes;
        };

        http_session& self_;
        std::vector<std::unique_ptr<work>> items_;
        std::uint64_t bytes_ = 0;
        bool closes_ = false;
    };

    using clock = session_deadline::clock;

    // A request is read piece by piece, each piece moving the deadline on
    // at the least rate: a client that keeps that rate is not cut, however
    // long its body takes.
    void do_read()
    {
        move(read_event::read_started);
        deadline_.renew();
        req_ = {};
        parser_.emplace();
        parser_->eager(true);
        read_piece();
    }

    void read_piece()
    {
        boost::beast::http::async_read_some(
            socket_, buffer_, *parser_,
            boost::asio::bind_executor(
                strand_, boost::beast::bind_front_handler(&http_session::on_piece, this->shared_from_this())));
    }

    void on_piece(boost::beast::error_code ec, std::size_t bytes)
    {
        // Only the deadline closes the socket while a request is read. It
        // may find no read waiting to cancel (a piece's completion already
        // on its way, or the parser between two reads of the header, whose
        // next read then fails on the closed socket): whatever the read
        // ended with, the deadline cut it.
        if (!socket_.is_open()) ec = boost::asio::error::operation_aborted;
        if (!ec) {
            deadline_.credit(bytes);
            if (!parser_->is_done()) {
                read_piece();
                return;
            }
            req_ = parser_->release();
        }
        parser_.reset();
        on_read(ec);
    }

    void on_read(boost::beast::error_code ec)
    {
        if (ec == boost::asio::error::operation_aborted) {
            move(read_event::read_cut);
            report_failure(ec, "------timeout timer close the socket.");
            return;
        }
        if (ec == boost::beast::http::error::end_of_stream) {
            report_failure(ec, "------http::error::end_of_stream, close the socket.");
            end_reading();
            return;
        }
        if (ec) {
            report_failure(ec, "read");
            end_reading();
            return;
        }
        // An upgrade from a refused origin is answered 403 below.
        if (boost::beast::websocket::is_upgrade(req_) && origin_allowed(req_, allow_origin_)) {
            // The answers to the requests before it go out whole first.
            move(read_event::upgrade_read);
            if (queue_.empty()) upgrade();
            return;
        }
        std::visit(
            [this](auto&& outcome) {
                using outcome_type = std::decay_t<decltype(outcome)>;
                if constexpr (std::is_same_v<outcome_type, dispatch_call>) {
                    start_dispatch(std::move(outcome.target));
                } else {
                    move(read_event::answered);
                    queue_(std::move(outcome));
                }
            },
            handle_request(req_, allow_origin_));
        resume_reading();
    }

    void upgrade()
    {
        move(read_event::upgraded);
        detail_log().info("Create a WebSocket websocket_session by transferring the socket.");
        std::make_shared<websocket_session<Handler>>(ioc_, std::move(socket_), handler_, pool_, std::move(slot_))
            ->run(std::move(req_));
        // Nothing is left to wait for.
        timer_.cancel();
    }

    void start_dispatch(std::string target)
    {
        move(read_event::dispatch_begun);
        dispatch_on_pool(pool_, handler_, slot_.peer(), std::move(target), std::move(req_.body()), strand_,
                         [self = this->shared_from_this()](std::string reply, reply_budget::share share) {
                             self->on_dispatched(std::move(reply), std::move(share));
                         });
    }

    void on_dispatched(std::string reply, reply_budget::share share)
    {
        move(read_event::dispatch_over);
        queue_(ok_response(req_, std::move(reply), allow_origin_), std::move(share));
        resume_reading();
    }

    void on_write(bool close, boost::beast::error_code ec, std::size_t)
    {
        if (ec == boost::asio::error::operation_aborted) return;
        if (ec) {
            // The peer is gone: write nothing more; the deadline closes the socket.
            report_failure(ec, "write");
            queue_.clear();
            move(read_event::write_failed);
            return;
        }
        if (close) {
            // Nothing was read after this response (queue::closes), so it was
            // the last one.
            queue_.clear();
            shutdown_send();
            return;
        }
        queue_.pop();
        if (read_ == read_state::upgrade_waiting) {
            if (queue_.empty()) upgrade();
            return;
        }
        if (reading_over(read_)) {
            finish_sending();
            return;
        }
        resume_reading();
    }

    void on_timer(boost::beast::error_code ec)
    {
        if (ec && ec != boost::asio::error::operation_aborted) {
            report_failure(ec, "timer");
            return;
        }
        // Closed (or handed over): the session ends.
        if (!socket_.is_open()) return;
        // A dispatch in progress is never cut by the deadline; a write is
        // only while the client takes its bytes at the least rate.
        if (dispatch_running(read_)) deadline_.renew();
        // Renewals only move the deadline later: wait for what is left.
        if (deadline_.at() > clock::now()) {
            timer_.expires_at(deadline_.at());
            timer_.async_wait(boost::asio::bind_executor(
                strand_, boost::beast::bind_front_handler(&http_session::on_timer, this->shared_from_this())));
            return;
        }
        if (!queue_.empty())
            detail_log().error("------reply not taken for {} s, close the socket.",
                               std::chrono::duration_cast<std::chrono::seconds>(deadline_.limits().timeout).count());
        // The waiting read is cancelled first, so that it ends as aborted by
        // the deadline; after the shutdown alone another thread could read
        // the end of the stream before the close.
        boost::beast::error_code ignored;
        socket_.cancel(ignored);
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    // Reads the next request unless one is being read, the client's side has
    // ended, a dispatch runs, 8 responses wait, or the connection is closing.
    void resume_reading()
    {
        if (read_ == read_state::idle && !queue_.full() && !queue_.closes()) do_read();
    }

    void end_reading()
    {
        move(read_event::read_failed);
        finish_sending();
    }

    // After the client's side ended, its answers still go out; the sending
    // side is shut once the last one has been written.
    void finish_sending()
    {
        if (queue_.empty() && !dispatch_running(read_)) shutdown_send();
    }

    // With both directions done the socket is closed at once rather than
    // held until the deadline. After a closing response the client's side
    // is read (and dropped) up to its end first, so that the close cannot
    // reset the connection before the client has the whole answer.
    void shutdown_send()
    {
        boost::beast::error_code ignored;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        if (reading_over(read_))
            close_socket();
        else
            drain();
    }

    void drain()
    {
        socket_.async_read_some(
            boost::asio::buffer(drained_),
            boost::asio::bind_executor(strand_, [self = this->shared_from_this()](boost::beast::error_code ec,
                                                                                   std::size_t) {
                if (ec == boost::asio::error::operation_aborted) return;  // the deadline closed it
                if (!ec) return self->drain();
                self->close_socket();
            }));
    }

    void move(read_event event) { read_ = after(read_, event); }

    // Closes the socket and ends the deadline's wait.
    void close_socket()
    {
        boost::beast::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
    }

    boost::asio::io_context& ioc_;
    connection_slot slot_;
    std::string allow_origin_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::steady_timer timer_;
    session_deadline deadline_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<http_request::body_type>> parser_;  // while a request is read
    http_request req_;
    queue queue_;
    Handler& handler_;
    dispatch_pool& pool_;
    read_state read_ = read_state::idle;
    std::array<char, 512> drained_{};
};

}  // namespace kelo
