#pragma once
// Who a client is, for the shares one client may hold (connections, each
// lane's places, the reply budget, the SOAP queue; see peer_share.h): an
// address as a person means it. All loopback addresses are this machine, so
// they are one peer; a v4-mapped address is its IPv4 address; an IPv6 host
// picks any address of its /64 at will, so the /64 is the peer.
//
// Threads: peer_of is called on any thread; the grouping switch is atomic.
#include <boost/asio/ip/address.hpp>

namespace kelo {

// The peer that `address` stands for, as an address: 127.0.0.1 for every
// loopback address, the IPv4 address of a v4-mapped one, the /64 of any other
// IPv6 address (its last 64 bits zero).
boost::asio::ip::address peer_of(const boost::asio::ip::address& address);

// Whether `peer` (as peer_of gives it) is this machine, whose own
// application keeps a reserve of each share.
bool is_this_machine(const boost::asio::ip::address& peer);

// For tests only, which have no host but this one: while set, each loopback
// address is a peer of its own (v4-mapped ones still count as their IPv4
// address), so that 127.0.0.2 can play another host.
void keep_loopback_addresses_apart(bool apart);

}  // namespace kelo
