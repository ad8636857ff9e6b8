// The HTTP side of the local API against real clients on loopback: curl for
// single requests, a raw TCP client where the exact bytes, pipelining or the
// connection's end matter.
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "server/support/echo_handler.h"
#include "server/support/loopback_hosts.h"
#include "server/support/resident_size.h"
#include "server/support/run_curl.h"
#include "server/support/tcp_client.h"
#include "server/support/test_server.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using kelo::test::echo_handler;
using kelo::test::run_curl;
using kelo::test::split_responses;
using kelo::test::tcp_client;

const std::string home_page =
    "<html>\n<head></head>\n<body>\n<h1>Welcome to VARLEN Stampora</h1>\n"
    "<p>This is the home page, for Stampora v1.0</p>\n<h3>VoSealAPI</h3>\n</body>\n</html>";

std::string short_head(const std::string& status, std::size_t length)
{
    return "HTTP/1.1 " + status +
           "\r\nServer: kelo.sealapi/1.1\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/html\r\n"
           "Content-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string ok_head(std::size_t length)
{
    return "HTTP/1.1 200 OK\r\nServer: kelo.sealapi/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
           "Access-Control-Allow-Headers: origin,content-type\r\nAccess-Control-Allow-Methods: POST,OPTIONS\r\n"
           "Content-Type: text/html\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

std::string post(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Descriptors this process holds: the server's sockets and the clients'.
long open_descriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

class HttpSession : public ::testing::Test {
protected:
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
    // Lets held dispatches go, so that the server stops at once.
    void TearDown() override { handler.release(); }

    std::vector<std::string> responses(tcp_client& client, std::size_t count)
    {
        std::string data = client.read(30s, [&](const std::string& d) { return split_responses(d).size() >= count; });
        return split_responses(data, client.closed());
    }

    kelo::test::log_capture log;
    echo_handler handler;
    kelo::test::test_server<echo_handler> server{handler};
};

TEST_F(HttpSession, AnyValidGetAnswersTheHomePage)
{
    for (const char* path : {"/", "/anything?x=1", "/a/b.html"}) {
        auto r = run_curl({"--include", url(path)});
        ASSERT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.out, short_head("200 OK", home_page.size()) + home_page) << path;
    }
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(HttpSession, PostReachesTheHandlerWithALowerCaseTarget)
{
    auto r = run_curl({"--include", "--data-binary", "<a/>", url("/TalCtrl/X?Q=1")});
    ASSERT_EQ(r.status, 0);
    const std::string body = "/talctrl/x?q=1|<a/>";
    EXPECT_EQ(r.out, ok_head(body.size()) + body);
    EXPECT_EQ(log.count("body size:4"), 1);
}

TEST_F(HttpSession, RefusalsAnswer400WithTheirText)
{
    struct refusal {
        std::vector<std::string> args;
        std::string text;
        std::string log_line;
    };
    const refusal cases[] = {
        {{"--path-as-is", url("/../x")}, "Illegal request-target", "Illegal request-target:/../x"},
        {{"--data-binary", "x", url("/a..b")}, "Illegal request-target", "Illegal request-target:/a..b"},
        {{"--request", "PUT", "--data-binary", "x", url("/talctrl")}, "unsupported HTTP-method",
         "unsupported HTTP-method:PUT"},
        {{"--request", "BREW", url("/pot")}, "unsupported HTTP-method", "unsupported HTTP-method:BREW"},
        {{"--request", "POST", url("/TalCtrl")}, "unsupported request.", "unsupported req:POST /TalCtrl"},
    };
    for (const auto& c : cases) {
        log.clear();
        std::vector<std::string> args = {"--include"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_curl(args);
        ASSERT_EQ(r.status, 0) << c.log_line;
        EXPECT_EQ(r.out, short_head("400 Bad Request", c.text.size()) + c.text) << c.log_line;
        EXPECT_EQ(log.count(c.log_line), 1) << c.log_line;
    }
    EXPECT_EQ(handler.calls, 0);
}

TEST_F(HttpSession, OptionsPreflightAnswersThenCloses)
{
    tcp_client client(server.port());
    // The GET behind it comes after the end of the connection: not answered.
    client.send("OPTIONS /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://app\r\n"
                "Access-Control-Request-Method: POST\r\n\r\n" +
                get("/"));
    std::string data = client.read_until_closed(30s);
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(data,
              "HTTP/1.1 200 OK\r\nServer: kelo.sealapi/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
              "Access-Control-Allow-Headers: origin,content-type\r\nAccess-Control-Allow-Methods: POST,OPTIONS\r\n"
              "Content-Type: text/html\r\n\r\n");
}

TEST_F(HttpSession, KeepAliveSettingIsCopiedAndCloseEndsTheConnection)
{
    struct keep_alive_case {
        std::string request;
        std::string status_line;
        std::string connection;  // the Connection line expected, or empty
        bool closes;
    };
    const keep_alive_case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "Connection: close\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", "Connection: keep-alive\r\n",
         false},
    };
    for (const auto& c : cases) {
        tcp_client client(server.port());
        client.send(c.request + get("/second"));
        auto answers = responses(client, c.closes ? 99 : 2);
        ASSERT_FALSE(answers.empty()) << c.request;
        EXPECT_EQ(answers.size(), c.closes ? 1u : 2u) << c.request;
        EXPECT_EQ(client.closed(), c.closes) << c.request;
        const std::string expected_head = c.status_line +
                                          "\r\nServer: kelo.sealapi/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
                                          "Content-Type: text/html\r\n" +
                                          c.connection + "Content-Length: " + std::to_string(home_page.size()) +
                                          "\r\n\r\n";
        EXPECT_EQ(answers[0], expected_head + home_page) << c.request;
    }
}

TEST_F(HttpSession, PipelinedRequestsAreAnsweredInOrder)
{
    for (int count : {9, 20}) {
        tcp_client client(server.port());
        std::string all;
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            if (i % 3 == 2) {
                all += get("/g" + std::to_string(i));
                expected.push_back(home_page);
            } else {
                all += post("/p" + std::to_string(i), "n" + std::to_string(i));
                expected.push_back("/p" + std::to_string(i) + "|n" + std::to_string(i));
            }
        }
        client.send(all);
        auto answers = responses(client, expected.size());
        ASSERT_EQ(answers.size(), expected.size()) << count;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(kelo::test::body_of(answers[i]), expected[i]) << count << " #" << i;
    }
}

TEST_F(HttpSession, HalfClosedClientStillGetsEveryAnswer)
{
    // Answers of 1 MiB, taken slowly: they are still being written when the
    // end of the client's side is read. The client sends while it reads, as
    // a real one does: the session stops reading while a megabyte of answers
    // waits, so a client that sent everything before reading would depend on
    // the sockets' buffers holding the rest of its requests.
    const std::string big(1048576 - 3, 'b');
    tcp_client client(server.port(), 4096);
    std::string all = get("/0");
    for (int i = 1; i <= 6; ++i) all += post("/" + std::to_string(i), big);
    std::thread sender([&client, &all] {
        client.send(all);
        client.shutdown_send();
    });
    std::string data = client.read_until_closed(30s);
    sender.join();
    EXPECT_TRUE(client.closed());
    auto answers = split_responses(data);
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(kelo::test::body_of(answers[0]), home_page);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(kelo::test::body_of(answers[i]), "/" + std::to_string(i) + "|" + big);
    EXPECT_EQ(log.count("------http::error::end_of_stream, close the socket.:end of stream"), 1);
}

// Clients that never take their answers: each connection is closed once it
// has taken nothing for the deadline, holds about max_queued_bytes of
// answers meanwhile instead of eight whole ones, and the server serves on.
TEST_F(HttpSession, ClientsThatTakeNoAnswerAreClosedAndHoldLittle)
{
    constexpr int clients = 12;
    const std::string body(1000000, 'q');
    std::string requests;
    for (int i = 0; i < 8; ++i) requests += post("/" + std::to_string(i), body);

    const bool measured = kelo::test::reset_peak_resident();
    const long start_kib = kelo::test::peak_resident_kib();
    std::vector<std::unique_ptr<tcp_client>> silent;
    for (int i = 0; i < clients; ++i) silent.push_back(std::make_unique<tcp_client>(server.port(), 4096));
    // A send blocks once the server stops reading, until it closes.
    std::vector<std::thread> senders;
    for (auto& client : silent) senders.emplace_back([&client, &requests] { client->send(requests); });
    const bool all_closed = kelo::test::wait_until(
        [&] { return log.count("------reply not taken for 15 s, close the socket.") >= clients; }, 120s);
    const long grown_kib = kelo::test::peak_resident_kib() - start_kib;
    for (auto& t : senders) t.join();
    EXPECT_TRUE(all_closed);
    if (all_closed) {
        for (auto& client : silent) {
            client->read_until_closed(30s);
            EXPECT_TRUE(client->closed());
        }
    }
#if RESIDENT_SIZE_MEASURED
    // Eight answers of 1 MB waiting on each connection took about 120 MB
    // here; two at most now, with the request being read (under 60 MB).
    if (measured) {
        EXPECT_LT(grown_kib, 80L * 1024) << grown_kib << " KiB";
    }
#else
    (void)measured;
    (void)grown_kib;
#endif
    auto r = run_curl({url("/")});
    EXPECT_EQ(r.out, home_page);
}

// An upgrade request read while the answers before it are still being
// written takes the socket only after they have gone out whole.
TEST_F(HttpSession, PipelinedUpgradeWaitsForTheAnswersBeforeIt)
{
    // More than the system's socket buffers take at once.
    constexpr int answers_before = 6;
    const std::string body(1000000, 'u');
    std::string requests;
    for (int i = 0; i < answers_before; ++i) requests += post("/" + std::to_string(i), body);
    tcp_client client(server.port(), 4096);
    std::thread sender([&] {
        client.send(requests + "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    });
    // The client reads nothing until the upgrade could have been taken.
    kelo::test::wait_until([&] { return log.count("Create a WebSocket") == 1; }, 5s);
    const std::string data = client.read(60s, [](const std::string& d) {
        const auto switching = d.find("HTTP/1.1 101 ");
        return switching != std::string::npos && d.find("\r\n\r\n", switching) != std::string::npos;
    });
    sender.join();
    const auto answers = split_responses(data);
    ASSERT_GE(answers.size(), static_cast<std::size_t>(answers_before));
    std::size_t written = 0;
    for (int i = 0; i < answers_before; ++i) {
        EXPECT_EQ(kelo::test::body_of(answers[i]), "/" + std::to_string(i) + "|" + body) << i;
        written += answers[i].size();
    }
    EXPECT_EQ(data.find("HTTP/1.1 101 Switching Protocols\r\n"), written);
}

TEST_F(HttpSession, BodyOfOneMebibyteIsAnswered)
{
    const std::string body(1048576, 'x');
    tcp_client client(server.port());
    client.send(post("/big", body));
    auto answers = responses(client, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(kelo::test::body_of(answers[0]), "/big|" + body);
    EXPECT_EQ(log.count("body size:1048576"), 1);
}

TEST_F(HttpSession, RunningDispatchesLeaveTheServerThreadsFree)
{
    // As many held dispatches as there are server threads: before, each
    // would have stopped one of them.
    tcp_client held1(server.port());
    tcp_client held2(server.port());
    held1.send(post("/h", "hold1"));
    held2.send(post("/h", "hold2"));
    ASSERT_TRUE(handler.wait_held(2));

    auto home = run_curl({url("/")});
    EXPECT_EQ(home.out, home_page);
    auto quick = run_curl({"--data-binary", "quick", url("/q")});
    EXPECT_EQ(quick.out, "/q|quick");

    handler.release();
    auto a1 = responses(held1, 1);
    auto a2 = responses(held2, 1);
    ASSERT_EQ(a1.size(), 1u);
    ASSERT_EQ(a2.size(), 1u);
    EXPECT_EQ(kelo::test::body_of(a1[0]), "/h|hold1");
    EXPECT_EQ(kelo::test::body_of(a2[0]), "/h|hold2");
}

// Quick requests under load keep every thread that waits on their queue
// busy, waking one for each request that comes; the picture lane's thread
// waits apart and runs nothing else.
TEST_F(HttpSession, QuickDispatchesNeverRunOnThePictureLanesThread)
{
    constexpr int clients = 16;
    constexpr int quick_each = 50;
    constexpr int pictures = 10;
    std::vector<std::unique_ptr<tcp_client>> quick;
    for (int c = 0; c < clients; ++c) {
        std::string all;
        for (int i = 0; i < quick_each; ++i) all += post("/q", "q" + std::to_string(i));
        quick.push_back(std::make_unique<tcp_client>(server.port()));
        ASSERT_TRUE(quick.back()->send(all));
    }
    std::vector<std::unique_ptr<tcp_client>> picture;
    for (int c = 0; c < pictures; ++c) {
        picture.push_back(std::make_unique<tcp_client>(server.port()));
        ASSERT_TRUE(picture.back()->send(post("/pictures", "p" + std::to_string(c))));
    }
    for (auto& client : quick) {
        auto answers = responses(*client, quick_each);
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(quick_each));
        for (int i = 0; i < quick_each; ++i) EXPECT_EQ(kelo::test::body_of(answers[i]), "/q|q" + std::to_string(i));
    }
    for (int c = 0; c < pictures; ++c) {
        auto answers = responses(*picture[c], 1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(kelo::test::body_of(answers[0]), "/pictures|p" + std::to_string(c));
    }

    const auto picture_threads = handler.threads_of(kelo::dispatch_lane::pictures);
    const auto quick_threads = handler.threads_of(kelo::dispatch_lane::no_service_lock);
    EXPECT_EQ(picture_threads.size(), 1u);
    for (const auto& id : picture_threads) EXPECT_EQ(quick_threads.count(id), 0u);
}

TEST_F(HttpSession, SecondListenerOnAUsedPortLogsBindAndStaysClosed)
{
    boost::asio::io_context ioc;
    kelo::dispatch_pool pool{1};
    auto second = std::make_shared<kelo::listener<echo_handler>>(
        ioc, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), server.port()}, handler,
        pool);
    second->run();
    EXPECT_EQ(log.count("bind:Address already in use"), 1);
    EXPECT_EQ(second->local_endpoint().port(), 0);
    // The first listener still serves.
    EXPECT_EQ(run_curl({url("/")}).out, home_page);
}

// Waits out the 15 s deadline once for several connections at a time.
TEST_F(HttpSession, DeadlineClosesIdleAndRefusedConnectionsButNotRunningOnes)
{
    tcp_client running(server.port());
    running.send(post("/slow", "hold"));
    ASSERT_TRUE(handler.wait_held(1));

    tcp_client idle(server.port());
    tcp_client big_header(server.port());
    big_header.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(9000, 'a') + "\r\n\r\n");
    tcp_client big_body(server.port());
    big_body.send(post("/big", std::string(1048577, 'x')));
    tcp_client preflight(server.port());
    preflight.send("OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    preflight.read_until_closed(30s);  // answered, then the send side is shut
    ASSERT_TRUE(preflight.closed());

    for (tcp_client* c : {&idle, &big_header, &big_body}) {
        EXPECT_EQ(c->read_until_closed(60s), "");
        EXPECT_TRUE(c->closed());
    }
    // Logged by the read that the close ends, just after the client saw it.
    EXPECT_TRUE(kelo::test::wait_until(
        [&] { return log.count("------timeout timer close the socket.:Operation canceled") >= 1; }, 30s));
    EXPECT_EQ(log.count("read:header limit exceeded"), 1);
    EXPECT_EQ(log.count("read:body limit exceeded"), 1);

    // Past the deadline of every connection above: the answered preflight's
    // socket is closed (data sent to it is refused), the held request's is
    // not.
    std::this_thread::sleep_for(1s);
    // A closed socket answers the first byte with a reset, which fails the
    // next send.
    bool refused = false;
    for (int i = 0; i < 120 && !refused; ++i) {
        refused = !preflight.send("x");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(refused);

    handler.release();
    auto answers = responses(running, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(kelo::test::body_of(answers[0]), "/slow|hold");
}

// Bodies that come piece by piece, on a server whose deadline is 2 s and
// whose least rate is 10,000 bytes a second: a peer above that rate is
// served although its body takes well over the deadline; peers below it
// are cut, each logged as cut by the deadline (not as a failed read) while
// their bytes still flow.
TEST(HttpSessionDeadline, RequestBytesMoveTheDeadlineOnAtTheLeastRate)
{
    const kelo::session_limits limits{std::chrono::seconds(2), 10000};
    struct sender {
        const char* name;
        int peers;
        std::size_t piece;  // bytes sent at a time
        std::chrono::milliseconds pause;  // after each piece
        std::size_t body;
        bool served;
    };
    const sender senders[] = {
        // 50,000 bytes a second for about 5 s.
        {"above the least rate", 1, 1000, 20ms, 250000, true},
        // 5,000 bytes a second each, the server reading all the while.
        {"below the least rate", 16, 10, 2ms, 1000000, false},
    };
    for (const sender& s : senders) {
        SCOPED_TRACE(s.name);
        kelo::test::log_capture log;
        echo_handler handler;
        kelo::test::test_server<echo_handler> server{handler, kelo::any_origin, "127.0.0.1", limits};
        const std::string body(s.body, 'b');
        std::vector<std::unique_ptr<tcp_client>> peers;
        std::vector<std::size_t> sent(s.peers, 0);
        for (int i = 0; i < s.peers; ++i) {
            peers.push_back(std::make_unique<tcp_client>(server.port()));
            ASSERT_TRUE(peers.back()->send("POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n\r\n"));
        }
        // Each peer sends until its body is whole or the server has closed
        // the connection (the send after the reset fails); a pause only
        // ever lowers the rate.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        std::vector<bool> gone(s.peers, false);
        int active = s.peers;
        while (active > 0 && std::chrono::steady_clock::now() < limit) {
            for (int i = 0; i < s.peers; ++i) {
                if (gone[i]) continue;
                const std::size_t n = (std::min)(s.piece, body.size() - sent[i]);
                if (n == 0 || !peers[i]->send(body.substr(sent[i], n))) {
                    gone[i] = true;
                    --active;
                    continue;
                }
                sent[i] += n;
            }
            std::this_thread::sleep_for(s.pause);
        }
        ASSERT_EQ(active, 0) << "still sending after 60 s";
        if (s.served) {
            for (auto& peer : peers) {
                const std::string data = peer->read(30s, [](const std::string& d) { return !split_responses(d).empty(); });
                const auto answers = split_responses(data);
                EXPECT_EQ(answers.size(), 1u) << data.substr(0, 200);
                if (!answers.empty()) {
                    EXPECT_EQ(kelo::test::body_of(answers[0]), "/slow|" + body);
                }
            }
            EXPECT_EQ(log.count("timeout timer close the socket"), 0);
        } else {
            for (int i = 0; i < s.peers; ++i) EXPECT_LT(sent[i], body.size()) << i;
            EXPECT_TRUE(kelo::test::wait_until(
                [&] { return log.count("------timeout timer close the socket.:Operation canceled") >= s.peers; },
                10s))
                << log.count("timeout timer close the socket") << " of " << s.peers << " cut";
            EXPECT_EQ(handler.calls, 0);
        }
        EXPECT_EQ(log.count("read:"), 0);
    }
}

}  // namespace

namespace {

// A connection whose both sides are done gives its socket back at once, not
// when the 15 s deadline passes; so does one whose client vanished.
TEST_F(HttpSession, EndedConnectionsFreeTheirSocketBeforeTheDeadline)
{
    struct ending {
        const char* name;
        std::string request;
        bool half_close;  // the client shuts its side after the request
        bool read_answer;
    };
    const ending endings[] = {
        {"connection close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, true},
        {"end of stream", get("/"), true, true},
        {"preflight", "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, true},
        {"client gone mid-request", "GET / HTTP/1.1\r\nHost: 1", false, false},
        {"websocket peer gone", "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n", false, false},
    };
    const long before = open_descriptors();
    for (const ending& e : endings) {
        {
            tcp_client client(server.port());
            client.send(e.request);
            if (e.half_close) client.shutdown_send();
            if (e.read_answer) {
                client.read_until_closed(10s);
                EXPECT_TRUE(client.closed()) << e.name;
            } else {
                client.read(2s, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
            }
        }
        EXPECT_TRUE(kelo::test::wait_until([&] { return open_descriptors() <= before; }, 10s))
            << e.name << ": " << open_descriptors() << " descriptors open, " << before << " before";
    }
}

// Out of descriptors, accepting fails until some are given back: the
// listener pauses between attempts instead of spinning through the log,
// and accepts again afterwards.
TEST_F(HttpSession, AcceptFailingForLackOfDescriptorsPausesAndRecovers)
{
#if defined(__SANITIZE_ADDRESS__)
    // The runtime's checks of undefined behaviour open descriptors of their
    // own, and fail without them: this test runs only in the plain build.
    GTEST_SKIP() << "needs descriptors that the sanitizer runtime would lack";
#endif
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open_descriptors() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::unique_ptr<tcp_client>> clients;
    try {
        // Clients connect (the kernel queues them) until this process has
        // no descriptor left for the server's accept nor for a new client.
        for (int i = 0; i < 64; ++i) clients.push_back(std::make_unique<tcp_client>(server.port()));
    } catch (const std::runtime_error&) {
    }
    const bool failing = kelo::test::wait_until([&] { return log.count("accept:Too many open files") >= 1; }, 10s);
    std::this_thread::sleep_for(1s);
    const int failures = log.count("accept:Too many open files");
    clients.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(failing);
    // One attempt in a tenth of a second; spinning made millions.
    EXPECT_LT(failures, 100);
    EXPECT_EQ(run_curl({url("/")}).out, home_page);
}

}  // namespace

namespace {

const std::string websocket_upgrade =
    "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

bool head_received(const std::string& data)
{
    return data.find("\r\n\r\n") != std::string::npos;
}

TEST_F(HttpSession, ConnectionsBeyondTheCapAreClosedAtOnce)
{
    kelo::test::loopback_hosts_apart hosts_apart;
    const long before = open_descriptors();
    // Plain HTTP and WebSocket connections together fill the cap, from
    // loopback and three other hosts, each its whole share; each has had its
    // answer, so each is open on the server's side.
    const std::size_t own = kelo::connection_shares.limit_of(true);
    const std::size_t other = kelo::connection_shares.limit_of(false);
    ASSERT_EQ(own + 3 * other, kelo::max_connections);
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<tcp_client>> clients;
    for (std::size_t i = 0; i < kelo::max_connections; ++i) {
        const char* host = i < own ? "127.0.0.1" : hosts[(i - own) / other];
        auto client = std::make_unique<tcp_client>(server.port(), 0, host);
        const bool websocket = i % 2 == 1;
        ASSERT_TRUE(client->send(websocket ? websocket_upgrade : get("/")));
        const std::string head = client->read(10s, head_received);
        ASSERT_EQ(head.rfind(websocket ? "HTTP/1.1 101" : "HTTP/1.1 200", 0), 0u) << i << ": " << head;
        clients.push_back(std::move(client));
    }

    for (int extra = 0; extra < 2; ++extra) {
        tcp_client refused(server.port(), 0, "127.0.0.5");
        EXPECT_EQ(refused.read_until_closed(10s), "");
        EXPECT_TRUE(refused.closed());
    }
    EXPECT_EQ(log.count("256 connections open, new connections closed"), 1);

    // The connections within the cap are still served.
    ASSERT_TRUE(clients[0]->send(get("/")));
    EXPECT_EQ(clients[0]->read(10s, head_received).rfind("HTTP/1.1 200", 0), 0u);

    clients.clear();
    EXPECT_TRUE(kelo::test::wait_until([&] { return open_descriptors() <= before; }, 10s))
        << open_descriptors() << " descriptors open, " << before << " before";
    auto home = run_curl({url("/")});
    EXPECT_EQ(home.out, home_page);
}

// One host that keeps many connections open, each with half a request, and
// opens more as they are refused, holds only its share of the slots: a
// request from another host is still answered.
TEST_F(HttpSession, OneHostHoldsOnlyItsShareOfTheConnections)
{
    kelo::test::loopback_hosts_apart hosts_apart;
    constexpr std::size_t flood = 300;
    std::vector<std::unique_ptr<tcp_client>> held;
    for (std::size_t i = 0; i < flood; ++i) {
        held.push_back(std::make_unique<tcp_client>(server.port()));
        ASSERT_TRUE(held.back()->send("POST /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le"));
    }
    // Well within the read deadline, which would free the slots.
    ASSERT_TRUE(kelo::test::wait_until([&] { return log.count("connections open") >= 1; }, 10s));

    tcp_client other(server.port(), 0, "127.0.0.2");
    ASSERT_TRUE(other.send(get("/")));
    auto answer = responses(other, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(kelo::test::body_of(answer[0]), home_page);
    EXPECT_EQ(log.count(std::to_string(kelo::connection_shares.limit_of(true)) +
                        " connections open from 127.0.0.1, its new connections closed"),
              1);
}

// After the day's cap, one host that keeps opening a connection beyond its
// share, with one accepted in between each time, adds little to the log.
TEST_F(HttpSession, AfterTheDayCapRefusedAndAcceptedConnectionsInTurnAddLittleToTheLog)
{
    std::vector<std::unique_ptr<tcp_client>> held;
    for (std::size_t i = 0; i + 1 < kelo::connection_shares.limit_of(true); ++i) {
        held.push_back(std::make_unique<tcp_client>(server.port()));
        ASSERT_TRUE(held.back()->send(get("/")));
        ASSERT_EQ(held.back()->read(10s, head_received).rfind("HTTP/1.1 200", 0), 0u) << i;
    }
    int refused = 0;
    // Well within the read deadline of the held connections.
    const auto per_10s = kelo::test::log_growth_after_the_cap([&] {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < end) {
            tcp_client accepted(server.port());
            accepted.send(get("/"));
            // Refused as well while the last one's slot is not yet free.
            if (!head_received(accepted.read(10s, head_received))) continue;
            tcp_client beyond(server.port());
            beyond.read_until_closed(2s);
            if (beyond.closed()) ++refused;
        }
    });
    EXPECT_GT(refused, 10);
    EXPECT_LT(per_10s, 64u * 1024) << per_10s << " bytes per 10 s, " << refused << " refused";
}

// A host is one peer through whichever of its addresses it connects: its
// loopback addresses, and on a dual-stack listener its IPv6 and v4-mapped
// ones. Once its share is open through one, the other gets nothing.
TEST(PeerShare, OneHostThroughTwoOfItsAddressesHoldsOneShare)
{
    struct route {
        const char* listen;
        const char* first;
        const char* second;
    };
    const route routes[] = {
        {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
        {"::", "::1", "127.0.0.1"},
    };
    for (const route& r : routes) {
        SCOPED_TRACE(std::string(r.listen) + " " + r.first + " " + r.second);
        kelo::test::log_capture log;
        echo_handler handler;
        kelo::test::test_server<echo_handler> server{handler, kelo::any_origin, r.listen};
        std::vector<std::unique_ptr<tcp_client>> held;
        for (std::size_t i = 0; i < kelo::connection_shares.limit_of(true); ++i) {
            held.push_back(std::make_unique<tcp_client>(server.port(), 0, r.first));
            ASSERT_TRUE(held.back()->send(get("/")));
            ASSERT_EQ(held.back()->read(10s, head_received).rfind("HTTP/1.1 200", 0), 0u) << i;
        }
        tcp_client second(server.port(), 0, r.second);
        second.send(get("/"));
        EXPECT_EQ(second.read_until_closed(10s), "");
        EXPECT_TRUE(second.closed());
        EXPECT_EQ(log.count(std::to_string(kelo::connection_shares.limit_of(true)) + " connections open from"), 1);
    }
}

TEST_F(HttpSession, DispatchesBeyondThePoolBoundAreAnsweredBusy)
{
    // Loopback and three other hosts, each its whole share of the places.
    kelo::test::loopback_hosts_apart hosts_apart;
    const std::size_t own = kelo::lane_shares.limit_of(true);
    const std::size_t other = kelo::lane_shares.limit_of(false);
    ASSERT_EQ(own + 3 * other, kelo::max_dispatches);
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<tcp_client>> held;
    for (std::size_t i = 0; i < kelo::max_dispatches; ++i) {
        held.push_back(
            std::make_unique<tcp_client>(server.port(), 0, i < own ? "127.0.0.1" : hosts[(i - own) / other]));
        ASSERT_TRUE(held.back()->send(post("/h", "hold" + std::to_string(i))));
    }
    // Each request is logged right before its dispatch is counted.
    ASSERT_TRUE(kelo::test::wait_until(
        [&] { return log.count("body size:") == static_cast<int>(kelo::max_dispatches); }, 30s));
    // Every thread but the picture lane's holds one.
    ASSERT_TRUE(handler.wait_held(static_cast<int>(kelo::dispatch_threads - kelo::picture_lane_threads)));

    tcp_client busy(server.port(), 0, "127.0.0.5");
    busy.send(post("/q", "quick"));
    auto answer = responses(busy, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(kelo::test::body_of(answer[0]), kelo::busy_reply());
    EXPECT_NE(kelo::busy_reply().find("<responsestatus>-1008</responsestatus>"), std::string::npos);

    handler.release();
    for (std::size_t i = 0; i < held.size(); ++i) {
        auto a = responses(*held[i], 1);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(kelo::test::body_of(a[0]), "/h|hold" + std::to_string(i));
    }
    auto quick = run_curl({"--data-binary", "quick", url("/q")});
    EXPECT_EQ(quick.out, "/q|quick");
}

TEST_F(HttpSession, ASetOriginRefusesOtherOriginsWith403AndDoesNothing)
{
    const std::string bank = "https://bank.example";
    echo_handler counted;
    kelo::test::test_server<echo_handler> restricted(counted, bank);
    auto with_origin = [](std::string request, const std::string& origin) {
        return request.insert(request.find("\r\n") + 2, "Origin: " + origin + "\r\n");
    };
    struct origin_case {
        const char* name;
        std::string request;
        const char* status;
        int calls;  // dispatches it makes
    };
    const origin_case cases[] = {
        {"POST from another origin", with_origin(post("/talctrl", "<a/>"), "https://evil.example"), "403", 0},
        {"GET from another origin", with_origin(get("/"), "https://evil.example"), "403", 0},
        {"preflight from another origin",
         with_origin("OPTIONS /talctrl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "null"), "403", 0},
        {"WebSocket from another origin", with_origin(websocket_upgrade, "https://evil.example"), "403", 0},
        {"POST from an origin only like it", with_origin(post("/talctrl", "<a/>"), bank + ".evil.example"), "403", 0},
        {"POST from the bank's origin", with_origin(post("/talctrl", "<a/>"), bank), "200", 1},
        {"POST without an origin (no browser)", post("/talctrl", "<a/>"), "200", 1},
    };
    for (const origin_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int calls_before = counted.calls;
        tcp_client client(restricted.port());
        client.send(c.request);
        const std::string data = client.read(10s, head_received);
        EXPECT_EQ(data.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << data;
        EXPECT_NE(data.find("\r\nAccess-Control-Allow-Origin: " + bank + "\r\n"), std::string::npos) << data;
        EXPECT_EQ(data.find("Access-Control-Allow-Origin: *"), std::string::npos);
        EXPECT_EQ(counted.calls, calls_before + c.calls);
    }
    EXPECT_EQ(log.count("request from origin https://evil.example refused"), 3);
}

}  // namespace
