// The WebSocket side of the local API against Boost.Beast's client (and a
// raw socket where the client must not answer pings).
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "server/support/echo_handler.h"
#include "server/support/tcp_client.h"
#include "server/support/test_server.h"
#include "server/tal_seal_service.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using kelo::test::tcp_client;

using ws_client = websocket::stream<tcp::socket>;

const std::string unserved_reply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<response><responsestatus>-3000</responsestatus>"
    "<responsetext>seal error:0XFFFFF448</responsetext></response>";

// A client connected and upgraded on `path`.
std::unique_ptr<ws_client> connect(net::io_context& ioc, std::uint16_t port, const std::string& path = "/x")
{
    auto ws = std::make_unique<ws_client>(ioc);
    ws->next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws->handshake("127.0.0.1", path);
    return ws;
}

struct message {
    std::string text;
    bool binary;
};

message read_message(ws_client& ws)
{
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return {boost::beast::buffers_to_string(buffer.data()), ws.got_binary()};
}

TEST(WebsocketSession, MessagesAreAnsweredInKindWithTheUnservedTargetReply)
{
    kelo::tal_seal_service handler{nullptr};
    kelo::test::test_server<kelo::tal_seal_service> server{handler};
    net::io_context ioc;
    for (const char* path : {"/", "/talctrl", "/any/path?x=1"}) {
        auto ws = connect(ioc, server.port(), path);
        for (bool binary : {false, true, false}) {
            ws->binary(binary);
            ws->write(net::buffer(std::string("<request><item name=\"action\">SealGetVersion</item></request>")));
            auto answer = read_message(*ws);
            EXPECT_EQ(answer.text, unserved_reply) << path;
            EXPECT_EQ(answer.binary, binary) << path;
        }
        ws->close(websocket::close_code::normal);
    }
}

TEST(WebsocketSession, MessagesSentAtOnceAreAnsweredOneByOneInOrder)
{
    kelo::test::echo_handler handler;
    kelo::test::test_server<kelo::test::echo_handler> server{handler};
    net::io_context ioc;
    auto ws = connect(ioc, server.port());
    for (int i = 0; i < 5; ++i) ws->write(net::buffer("m" + std::to_string(i)));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read_message(*ws).text, "/websocket|m" + std::to_string(i));
}

TEST(WebsocketSession, CloseByThePeerEndsTheSessionSilently)
{
    kelo::test::log_capture log;
    kelo::test::echo_handler handler;
    kelo::test::test_server<kelo::test::echo_handler> server{handler};
    net::io_context ioc;
    auto ws = connect(ioc, server.port());
    ws->write(net::buffer(std::string("hi")));
    read_message(*ws);
    ws->close(websocket::close_code::normal);
    // The close handshake is done when close() returns; the session has run
    // its last completion by the time a new connection is served.
    auto other = connect(ioc, server.port());
    other->write(net::buffer(std::string("again")));
    EXPECT_EQ(read_message(*other).text, "/websocket|again");
    EXPECT_EQ(log.count("Create a WebSocket websocket_session by transferring the socket."), 2);
    EXPECT_EQ(log.count("read:"), 0);
    EXPECT_EQ(log.count("write:"), 0);
}

// As large as an HTTP request body, whole or in fragments that never end.
TEST(WebsocketSession, MessageOverOneMibEndsTheConnectionWithoutReply)
{
    for (bool fragmented : {false, true}) {
        kelo::test::log_capture log;
        kelo::test::echo_handler handler;
        kelo::test::test_server<kelo::test::echo_handler> server{handler};
        net::io_context ioc;
        auto ws = connect(ioc, server.port());
        ws->binary(true);
        boost::beast::error_code ec;
        // A write may fail half-way: the server stops reading.
        if (fragmented) {
            for (int i = 0; i < 17 && !ec; ++i) ws->write_some(false, net::buffer(std::string(65536, 'x')), ec);
        } else {
            ws->write(net::buffer(std::string(1048577, 'x')), ec);
        }
        // A server that keeps waiting fails the test instead of hanging it.
        boost::beast::flat_buffer buffer;
        bool ended = false;
        ws->async_read(buffer, [&](boost::beast::error_code read_ec, std::size_t) {
            ec = read_ec;
            ended = true;
        });
        ioc.run_for(30s);
        EXPECT_TRUE(ended) << fragmented;
        if (!ended) {
            ws->next_layer().close(ec);
            ioc.restart();
            ioc.run();
        }
        EXPECT_TRUE(ec) << fragmented;
        EXPECT_EQ(buffer.size(), 0u) << fragmented;
        EXPECT_EQ(handler.calls, 0) << fragmented;
        EXPECT_TRUE(kelo::test::wait_until([&] { return log.count("read:") == 1; }, 30s)) << fragmented;
    }
}

// Waits out the watchdog: about 30 s.
TEST(WebsocketSession, WatchdogDropsAPeerThatIgnoresPingsAndKeepsOneThatAnswers)
{
    kelo::test::echo_handler handler;
    kelo::test::test_server<kelo::test::echo_handler> server{handler};

    // Answers pings: Beast's client does so while a read is pending.
    net::io_context ioc;
    auto answering = connect(ioc, server.port());
    boost::beast::flat_buffer buffer;
    std::promise<std::string> reply;
    answering->async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
        reply.set_value(ec ? "error: " + ec.message() : boost::beast::buffers_to_string(buffer.data()));
    });
    std::thread client_thread([&] { ioc.run_for(120s); });

    // Ignores pings: a raw socket that only reads.
    tcp_client silent(server.port());
    silent.send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head = silent.read(30s, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    ASSERT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
    std::string frames = head.substr(head.find("\r\n\r\n") + 4) + silent.read_until_closed(90s);

    // One ping with an empty payload, then the end of the connection without
    // a close frame.
    EXPECT_TRUE(silent.closed());
    EXPECT_EQ(frames, std::string("\x89\x00", 2));

    // The answering peer has been pinged too and is still served.
    auto future = reply.get_future();
    const std::string still = "still";
    net::post(ioc, [&] { answering->async_write(net::buffer(still), [](auto, auto) {}); });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), "/websocket|still");
    ioc.stop();
    client_thread.join();
}

}  // namespace
