// The peer an address stands for: one row per kind of address.
#include <string>

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include "server/peer.h"
#include "server/peer_share.h"
#include "server/support/loopback_hosts.h"

namespace {

// One row per address: the peer address and network peer_of should give, and the peer address
// while loopback addresses count as hosts of their own.
struct peer_case {
    const char* address;
    const char* peer;
    const char* network;
    const char* peer_apart;  // with loopback addresses kept apart
};

const peer_case peer_cases[] = {
    {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"127.0.0.2", "127.0.0.1", "127.0.0.1", "127.0.0.2"},
    {"127.255.3.4", "127.0.0.1", "127.0.0.1", "127.255.3.4"},
    {"::1", "127.0.0.1", "127.0.0.1", "::1"},
    {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
    {"::ffff:127.0.0.9", "127.0.0.1", "127.0.0.1", "127.0.0.9"},
    {"::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7", "192.0.2.7"},
    {"192.0.2.7", "192.0.2.7", "192.0.2.7", "192.0.2.7"},
    {"10.1.2.3", "10.1.2.3", "10.1.2.3", "10.1.2.3"},
    {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::", "2001:db8:1:2:3:4:5:6"},
    {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::",
     "2001:db8:1:2:ffff:ffff:ffff:ffff"},
    {"2001:db8:1:3::1", "2001:db8:1:3::1", "2001:db8:1:3::", "2001:db8:1:3::1"},
    {"fe80::1", "fe80::1", "fe80::", "fe80::1"},
    {"fe80::a:10%1", "fe80::a:10", "fe80::", "fe80::a:10"},
};

TEST(Peer, AnAddressCountsAsThePeerAPersonMeans)
{
    for (const peer_case& c : peer_cases) {
        const auto address = boost::asio::ip::make_address(c.address);
        const kelo::peer_id peer = kelo::peer_of(address);
        EXPECT_EQ(peer.address, boost::asio::ip::make_address(c.peer)) << c.address;
        EXPECT_EQ(peer.network, boost::asio::ip::make_address(c.network)) << c.address;
        // Made after the first peer_of and gone at the end of each row, so only the second call
        // sees loopback addresses apart.
        kelo::test::loopback_hosts_apart apart;
        EXPECT_EQ(kelo::peer_of(address).address, boost::asio::ip::make_address(c.peer_apart)) << c.address << " apart";
    }
}

// Each rule shares its count alike: an address of an IPv6 /64 holds at most
// its part, the /64's addresses together one host's share, an IPv4 host its
// share, and all other hosts together what loopback's reserve leaves.
TEST(PeerShare, EveryRuleSharesANetworkBetweenItsAddresses)
{
    struct rule_case {
        const char* what;
        kelo::share_rule rule;
    };
    const rule_case rules[] = {
        {"connections", kelo::connection_shares}, {"lane places", kelo::lane_shares},
        {"large replies", kelo::large_reply_shares}, {"SOAP places", kelo::soap_shares},
        {"folders", kelo::folder_shares},
    };
    using refusal = kelo::peer_shares::refusal;
    auto peer = [](const char* address) { return kelo::peer_of(boost::asio::ip::make_address(address)); };
    for (const rule_case& r : rules) {
        SCOPED_TRACE(r.what);
        const kelo::share_rule& rule = r.rule;
        // The steps below split the /64's share between two addresses, which needs the address
        // part smaller than the whole.
        ASSERT_LT(rule.per_address, rule.per_peer);
        kelo::peer_shares shares(rule);
        // fd00:1::10 fills its part and one more is refused for the address; fd00:1::20 takes the
        // rest of the /64's share, so fd00:1::30 is refused for the network, named by its /64,
        // while fd00:2::10 is not; one given back lets fd00:1::30 in.
        EXPECT_EQ(shares.take(peer("fd00:1::10"), rule.per_address), refusal::none);
        EXPECT_EQ(shares.take(peer("fd00:1::10"), 1), refusal::address_share_taken);
        EXPECT_EQ(shares.take(peer("fd00:1::20"), rule.per_peer - rule.per_address), refusal::none);
        EXPECT_EQ(shares.take(peer("fd00:1::30"), 1), refusal::peer_share_taken);
        EXPECT_EQ(shares.count_of(peer("fd00:1::30"), refusal::peer_share_taken).whose, "fd00:1::/64");
        EXPECT_EQ(shares.take(peer("fd00:2::10"), 1), refusal::none);
        shares.give_back(peer("fd00:1::10"), 1);
        EXPECT_EQ(shares.take(peer("fd00:1::30"), 1), refusal::none);
        // IPv4 hosts until the other hosts' part is taken.
        std::uint64_t others = rule.per_peer + 1;
        // Whole IPv4 shares while one more still fits below total minus reserve: with total 100,
        // reserve 20 and per_peer 10, others goes from 11 to 71 over six hosts, and the next take
        // asks 80 - 71 + 1 = 10, one more than is left.
        for (int host = 1; others + rule.per_peer <= rule.total - rule.reserve; ++host, others += rule.per_peer)
            EXPECT_EQ(shares.take(peer(("10.0.0." + std::to_string(host)).c_str()), rule.per_peer), refusal::none);
        EXPECT_EQ(shares.take(peer("10.0.1.1"), rule.total - rule.reserve - others + 1), refusal::all_taken);
        // The reserve stays free for loopback.
        EXPECT_EQ(shares.take(peer("127.0.0.1"), rule.reserve), refusal::none);
    }
}

}  // namespace
