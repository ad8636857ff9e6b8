#include "fake_backend/fake_backend.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "fake_backend/multipart.h"

namespace kelo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The scripts and the records, shared by the sessions (server thread) and
// the test thread.
struct backend_state {
    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable recorded;
    std::vector<recorded_request> requests;
    std::map<std::string, answer> standing;
    // One-shot answers per operation, used before the standing one.
    std::map<std::string, std::deque<answer>> queued;

    answer take_answer(const std::string& operation);
    void record(recorded_request request);
};

// Example: queue A then B and set standing S for one operation, and its requests get A, B, S, S;
// with neither, they get answer{}. The standing answer is copied out, so it stays.
answer backend_state::take_answer(const std::string& operation)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (auto q = queued.find(operation); q != queued.end() && !q->second.empty()) {
        answer reply = q->second.front();
        q->second.pop_front();
        return reply;
    }
    auto s = standing.find(operation);
    return s != standing.end() ? s->second : answer{};
}

void backend_state::record(recorded_request request)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(request));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    recorded.notify_all();
}

// Example: target "/api/v1/upload?x=1" gives path "/api/v1/upload", query "x=1" and operation
// "upload"; without '?' the path is the whole target, and a path ending in '/' gives an empty
// operation.
recorded_request make_record(const http::request<http::string_body>& req, bool tls)
{
    recorded_request r;
    r.tls = tls;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    r.operation = r.path.substr(r.path.rfind('/') + 1);
    for (const auto& field : req)
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = req.body();
    if (auto type = r.header("Content-Type")) r.parts = detail::parse_multipart(*type, r.body);
    return r;
}

// One connection: (TLS handshake,) read a request, record it, wait the
// scripted delay, answer or close, and read the next one on keep-alive.
template <class Stream>
class session : public std::enable_shared_from_this<session<Stream>> {
public:
    session(Stream stream, backend_state& owner)
        : stream_(std::move(stream)), timer_(stream_.get_executor()), owner_(owner)
    {
    }

    // Each handler holds a shared_ptr to the session; when a step schedules nothing further, such
    // as after a failed handshake, the last one goes and the session ends.
    void run()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            do_read();
        } else {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->do_read();
                                    });
        }
    }

private:
    static constexpr bool is_tls = !std::is_same_v<Stream, beast::tcp_stream>;

    void do_read()
    {
        // A fresh parser for each request, as one parser reads one message; a header over 64 KiB
        // or a body over 256 MiB fails the read and closes the connection.
        parser_.emplace();
        parser_->header_limit(64 * 1024);
        parser_->body_limit(256 * 1024 * 1024);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->on_read(ec);
                         });
    }

    void on_read(beast::error_code ec)
    {
        if (ec) return close();
        const auto& req = parser_->get();
        recorded_request record = make_record(req, is_tls);
        // The answer, keep-alive and version are taken before the record is moved away. The
        // request is recorded, and waiters are woken, before on_arrival runs, so a test may see
        // the request before on_arrival has finished.
        reply_ = owner_.take_answer(record.operation);
        keep_alive_ = req.keep_alive();
        version_ = req.version();
        owner_.record(std::move(record));
        if (reply_.on_arrival) reply_.on_arrival();
        timer_.expires_after(reply_.delay);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code) { self->on_delay(); });
    }

    void on_delay()
    {
        // A closing answer sends nothing, whatever its status or body.
        if (reply_.close) return close();
        res_ = {};
        res_.version(version_);
        res_.result(reply_.http_status);
        // The Content-Type is JSON for every answer, raw_body included; prepare_payload sets
        // Content-Length from the body.
        res_.set(http::field::content_type, "application/json; charset=UTF-8");
        res_.keep_alive(keep_alive_);
        res_.body() = reply_.body();
        res_.prepare_payload();
        http::async_write(stream_, res_,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec || !self->keep_alive_) return self->close();
                              self->do_read();
                          });
    }

    void close()
    {
        beast::error_code ignored;
        // Errors are ignored; for TLS this closes the TCP socket under the stream without a TLS
        // shutdown.
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

    Stream stream_;
    asio::steady_timer timer_;
    backend_state& owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> res_;
    answer reply_;
    bool keep_alive_ = false;
    unsigned version_ = 11;
};

}  // namespace

// Members are destroyed in reverse order: the io_context (with every pending
// session) goes before the TLS context the sessions were made from.
struct fake_backend::impl {
    std::optional<ssl::context> tls;
    backend_state state;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    unsigned short port = 0;

    void start();
    void do_accept();
};

void fake_backend::impl::start()
{
    // Port 0 lets the system pick a free port, which is read back after the bind.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // The accept is queued before the thread starts, so run() finds work and does not return at
    // once.
    do_accept();
    thread = std::thread([this] { ioc.run(); });
}

void fake_backend::impl::do_accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;  // the acceptor was closed
        if (tls) {
            using tls_stream = beast::ssl_stream<beast::tcp_stream>;
            std::make_shared<session<tls_stream>>(tls_stream(std::move(socket), *tls), state)->run();
        } else {
            std::make_shared<session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), state)
                ->run();
        }
        do_accept();
    });
}

fake_backend::fake_backend() : impl_(std::make_unique<impl>())
{
    impl_->start();
}

fake_backend::fake_backend(const tls_files& files) : impl_(std::make_unique<impl>())
{
    impl_->tls.emplace(ssl::context::tls_server);
    // The throwing asio overloads: a missing or bad file makes the constructor throw before the
    // server starts.
    impl_->tls->use_certificate_chain_file(files.certificate);
    impl_->tls->use_private_key_file(files.private_key, ssl::context::pem);
    impl_->start();
}

fake_backend::~fake_backend()
{
    // Pending sessions and the accept are dropped with the io_context.
    impl_->ioc.stop();
    impl_->thread.join();
}

unsigned short fake_backend::port() const
{
    return impl_->port;
}

std::string fake_backend::base_url() const
{
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void fake_backend::set_answer(const std::string& operation, const answer& reply)
{
    std::lock_guard<std::mutex> lock(impl_->state.mutex);
    impl_->state.standing[operation] = reply;
}

void fake_backend::queue_answer(const std::string& operation, const answer& reply)
{
    std::lock_guard<std::mutex> lock(impl_->state.mutex);
    impl_->state.queued[operation].push_back(reply);
}

// A copy, so the caller reads it without holding the lock.
std::vector<recorded_request> fake_backend::requests() const
{
    std::lock_guard<std::mutex> lock(impl_->state.mutex);
    return impl_->state.requests;
}

bool fake_backend::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(impl_->state.mutex);
    // True at once if enough are already recorded, false if limit passes first; the count runs
    // from the last clear_requests.
    return impl_->state.recorded.wait_for(lock, limit, [&] { return impl_->state.requests.size() >= count; });
}

void fake_backend::clear_requests()
{
    std::lock_guard<std::mutex> lock(impl_->state.mutex);
    impl_->state.requests.clear();
}

}  // namespace kelo::test
