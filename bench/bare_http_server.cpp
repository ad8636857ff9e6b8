// The baseline of the local API benchmark: a bare Beast HTTP/1.1 server of
// the same shape as the program's (one io_context with two threads, an
// acceptor with backlog 4096, one strand per connection, keep-alive) that
// answers GET with the same home page and POST with the same reply document
// and headers, but with no deadline, no dispatch, no XML and no log.
//
//   bare_http_server PORT     serves 127.0.0.1:PORT until SIGINT or SIGTERM
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

const char* const home_page =
    "<html>\n<head></head>\n<body>\n<h1>Welcome to VARLEN Stampora</h1>\n"
    "<p>This is the home page, for Stampora v1.0</p>\n<h3>VoSealAPI</h3>\n</body>\n</html>";
const char* const version_reply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<response><responsestatus>0</responsestatus><responsetext>Sigmora(V4.0)</responsetext></response>";

class session : public std::enable_shared_from_this<session> {
public:
    explicit session(tcp::socket&& socket) : socket_(std::move(socket)) {}

    void run()
    {
        // Starts on the socket's executor, which is the strand given at accept, so every handler
        // of this connection runs in turn even though two threads run the io_context.
        net::dispatch(socket_.get_executor(), beast::bind_front_handler(&session::do_read, shared_from_this()));
    }

private:
    void do_read()
    {
        // Cleared so that a kept-alive connection's next request starts empty, while buffer_ keeps
        // any bytes already read past the last request.
        req_ = {};
        http::async_read(socket_, buffer_, req_, beast::bind_front_handler(&session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t)
    {
        // Any read error ends the session, including the client closing the stream. With no new
        // handler bound, the last shared_ptr goes and the socket closes.
        if (ec) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        // Echoes the request's HTTP version. keep_alive below then follows the request: 1.1 keeps
        // the connection unless "Connection: close" is sent, and 1.0 closes it unless asked to
        // keep it.
        res_ = {http::status::ok, req_.version()};
        res_.set(http::field::server, "kelo.sealapi/1.1");
        res_.set(http::field::access_control_allow_origin, "*");
        if (req_.method() == http::verb::post) {
            res_.set(http::field::access_control_allow_headers, "origin,content-type");
            res_.set(http::field::access_control_allow_methods, "POST,OPTIONS");
        }
        res_.set(http::field::content_type, "text/html");
        res_.keep_alive(req_.keep_alive());
        // Only POST gets the reply document; GET and every other method get the home page.
        res_.body() = req_.method() == http::verb::post ? version_reply : home_page;
        res_.prepare_payload();
        http::async_write(socket_, res_, beast::bind_front_handler(&session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t)
    {
        if (ec) return;
        // Closes only the send side after the reply when the request did not ask to keep the
        // connection; otherwise reads the next request on the same socket.
        if (!res_.keep_alive()) {
            beast::error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        do_read();
    }

    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

class listener : public std::enable_shared_from_this<listener> {
public:
    listener(net::io_context& ioc, tcp::endpoint endpoint) : ioc_(ioc), acceptor_(ioc)
    {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(4096);
    }

    void run() { do_accept(); }

private:
    void do_accept()
    {
        // Each accepted socket gets a fresh strand of its own, so connections do not serialize
        // against one another.
        acceptor_.async_accept(net::make_strand(ioc_),
                               beast::bind_front_handler(&listener::on_accept, shared_from_this()));
    }

    void on_accept(beast::error_code ec, tcp::socket socket)
    {
        // A failed accept is dropped and accepting goes on, so one bad connection does not stop
        // the listener.
        if (!ec) std::make_shared<session>(std::move(socket))->run();
        do_accept();
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: bare_http_server PORT\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    // The concurrency hint of 2 matches the two threads started below.
    net::io_context ioc{2};
    std::make_shared<listener>(ioc, tcp::endpoint{net::ip::make_address("127.0.0.1"), port})->run();
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    // On either signal both run() calls return and the threads are joined. Connections still open
    // are dropped without a reply.
    signals.async_wait([&](beast::error_code, int) { ioc.stop(); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&ioc] { ioc.run(); });
    for (auto& t : threads) t.join();
    return 0;
}
