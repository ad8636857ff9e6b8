// The counter PC's own application on loopback against another host with
// addresses of its own (a network of the test's own, see other_hosts.h):
// whatever that host holds through its addresses, the application is served.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "server/support/echo_handler.h"
#include "server/support/other_hosts.h"
#include "server/support/tcp_client.h"
#include "server/support/test_server.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using kelo::test::echo_handler;
using kelo::test::tcp_client;

const std::string reserve_get_home = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

bool reserve_head_in(const std::string& data)
{
    return data.find("\r\n\r\n") != std::string::npos;
}

struct host_case {
    const char* what;
    std::vector<const char*> addresses;
};

// One host opens as many connections as it is let through each of its
// addresses (at most half of all through each, as many as once made one
// peer's share): the application still connects and is answered.
TEST(LoopbackReserve, AnotherHostsAddressesLeaveTheApplicationItsConnections)
{
    const host_case cases[] = {
        {"two IPv4 addresses", {"10.43.0.1", "10.43.0.2"}},
        {"an IPv4 and an IPv6 address", {"10.43.0.1", "fd43::1"}},
    };
    kelo::test::other_hosts hosts({"10.43.0.1", "10.43.0.2", "fd43::1"});
    if (!hosts.why().empty()) GTEST_SKIP() << hosts.why();
    for (const host_case& c : cases) {
        SCOPED_TRACE(c.what);
        kelo::test::log_capture log;
        echo_handler handler;
        kelo::test::test_server<echo_handler> server{handler, kelo::any_origin, "::"};
        std::vector<std::unique_ptr<tcp_client>> held;
        std::size_t open = 0;
        for (const char* address : c.addresses) {
            for (std::size_t i = 0; i < kelo::max_connections / 2; ++i) {
                auto client = std::make_unique<tcp_client>(server.port(), 0, address);
                client->send(reserve_get_home);
                // Answered and kept open, or closed at once.
                if (reserve_head_in(client->read(10s, reserve_head_in))) ++open;
                held.push_back(std::move(client));
            }
        }
        int refused = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            tcp_client application(server.port());
            application.send(reserve_get_home);
            const std::string answer = application.read(10s, reserve_head_in);
            if (answer.rfind("HTTP/1.1 200", 0) != 0) ++refused;
        }
        EXPECT_EQ(refused, 0) << "the other host holds " << open << " connections";
    }
}

// Both server threads busy (held here, as reading other hosts' messages
// holds them): another host's connection beyond its share is still refused
// at once, and the application's connection, accepted meanwhile, is
// answered as soon as a server thread is free. The refusal waited for a
// server thread, behind the reading, and so did the application's accept.
TEST(LoopbackReserve, ARefusalNeverWaitsForTheServerThreads)
{
    kelo::test::other_hosts hosts({"10.43.1.1"});
    if (!hosts.why().empty()) GTEST_SKIP() << hosts.why();
    kelo::test::log_capture log;
    echo_handler handler;
    kelo::test::test_server<echo_handler> server{handler, kelo::any_origin, "::"};

    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool release = false;
    for (int i = 0; i < 2; ++i) {
        boost::asio::post(server.context(), [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++holding;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    auto let_go = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return holding == 2; }));
    }

    const std::size_t share = kelo::connection_shares.limit_of(false);
    std::vector<std::unique_ptr<tcp_client>> held;
    for (std::size_t i = 0; i < share; ++i) held.push_back(std::make_unique<tcp_client>(server.port(), 0, "10.43.1.1"));
    tcp_client beyond(server.port(), 0, "10.43.1.1");
    tcp_client application(server.port());
    application.send(reserve_get_home);
    const std::string refused = beyond.read_until_closed(10s);
    const bool closed = beyond.closed();
    let_go();
    EXPECT_TRUE(closed) << "the connection beyond the share was not refused while the server threads were busy";
    EXPECT_EQ(refused, "");
    EXPECT_EQ(application.read(10s, reserve_head_in).rfind("HTTP/1.1 200", 0), 0u);
}

// Hosts of one IPv6 LAN, whose addresses all fall in one /64 (an
// autoconfigured one, or fe80::/64 for link-local ones): one host opens as
// many connections as it is let and leaves another host of its network its
// own; a third address of the network then gets only what is left of the
// network's share, so that the network's addresses together hold no more
// than one host's share.
TEST(Ipv6Hosts, OneHostOfANetworkLeavesTheOthersTheirConnections)
{
    struct network_case {
        const char* what;
        const char* first;
        const char* second;
        const char* third;
    };
    const network_case cases[] = {
        {"unique local", "fd00:1::10", "fd00:1::20", "fd00:1::30"},
        {"link-local", "fe80::a:10", "fe80::a:20", "fe80::a:30"},
    };
    kelo::test::other_hosts hosts(
        {"fd00:1::10", "fd00:1::20", "fd00:1::30", "fe80::a:10", "fe80::a:20", "fe80::a:30"});
    if (!hosts.why().empty()) GTEST_SKIP() << hosts.why();
    const std::size_t share = kelo::connection_shares.per_peer;
    for (const network_case& c : cases) {
        SCOPED_TRACE(c.what);
        kelo::test::log_capture log;
        echo_handler handler;
        kelo::test::test_server<echo_handler> server{handler, kelo::any_origin, "::"};
        std::vector<std::unique_ptr<tcp_client>> held;
        // As many as the address is let of one host's share.
        auto open_from = [&](const char* address) {
            std::size_t open = 0;
            for (std::size_t i = 0; i < share; ++i) {
                auto client = std::make_unique<tcp_client>(server.port(), 0, address);
                client->send(reserve_get_home);
                if (reserve_head_in(client->read(10s, reserve_head_in))) ++open;
                held.push_back(std::move(client));
            }
            return open;
        };
        const std::size_t first = open_from(c.first);
        const std::size_t second = open_from(c.second);
        const std::size_t third = open_from(c.third);
        EXPECT_LT(first, share);
        EXPECT_GT(second, 0u) << c.first << " holds " << first;
        EXPECT_EQ(first + second + third, share) << first << " + " << second << " + " << third;
    }
}

}  // namespace
