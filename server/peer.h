#pragma once
// Who a client is, for the shares one client may hold (connections, each
// lane's places, the reply budget, the SOAP queue, the day's new folders;
// see peer_share.h): an address as a person means it, and the network from
// which one host may take addresses at will. All loopback addresses are this
// machine, so they are one peer; a v4-mapped address is its IPv4 address.
// An IPv6 host picks any address of its /64 at will, but on a LAN with
// address autoconfiguration that /64 (and fe80::/64 for every link-local
// address) holds every other host too: the address is the peer, and its /64
// the network whose addresses together hold no more than one host's share.
//
// Threads: peer_of is called on any thread; the grouping switch is atomic.
#include <string>
#include <tuple>

#include <boost/asio/ip/address.hpp>

namespace kelo {

struct peer_id {
    // The client as counted: 127.0.0.1 for every loopback address, the IPv4
    // address of a v4-mapped one, any other address as it is (without its
    // scope).
    boost::asio::ip::address address;
    // What one host may take addresses from: the /64 of an IPv6 address (its
    // last 64 bits zero), else the address itself.
    boost::asio::ip::address network;

    // For log lines: the address, or the network as "fd00:1::/64".
    std::string text() const;
    std::string network_text() const;

    friend bool operator==(const peer_id& a, const peer_id& b)
    {
        return std::tie(a.address, a.network) == std::tie(b.address, b.network);
    }
};

// The peer that `address` stands for.
peer_id peer_of(const boost::asio::ip::address& address);

// Whether `peer` is this machine, whose own application keeps a reserve of
// each share.
bool is_this_machine(const peer_id& peer);

// For tests only, which have no host but this one: while set, each loopback
// address is a peer of its own (v4-mapped ones still count as their IPv4
// address), so that 127.0.0.2 can play another host.
void keep_loopback_addresses_apart(bool apart);

}  // namespace kelo
