// The peer an address stands for: one row per kind of address.
#include <string>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "server/peer.h"
#include "server/support/loopback_hosts.h"

namespace {

struct peer_case {
    const char* address;
    const char* peer;
    const char* peer_apart;  // with loopback addresses kept apart
};

const peer_case peer_cases[] = {
    {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"127.0.0.2", "127.0.0.1", "127.0.0.2"},
    {"127.255.3.4", "127.0.0.1", "127.255.3.4"},
    {"::1", "127.0.0.1", "::1"},
    {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"::ffff:127.0.0.9", "127.0.0.1", "127.0.0.9"},
    {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"},
    {"192.0.2.7", "192.0.2.7", "192.0.2.7"},
    {"10.1.2.3", "10.1.2.3", "10.1.2.3"},
    {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::", "2001:db8:1:2::"},
    {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::", "2001:db8:1:2::"},
    {"2001:db8:1:3::1", "2001:db8:1:3::", "2001:db8:1:3::"},
    {"fe80::1", "fe80::", "fe80::"},
};

TEST(Peer, AnAddressCountsAsThePeerAPersonMeans)
{
    for (const peer_case& c : peer_cases) {
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(kelo::peer_of(address), boost::asio::ip::make_address(c.peer)) << c.address;
        kelo::test::loopback_hosts_apart apart;
        EXPECT_EQ(kelo::peer_of(address), boost::asio::ip::make_address(c.peer_apart)) << c.address << " apart";
    }
}

}  // namespace
