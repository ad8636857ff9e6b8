#include "server/peer.h"

#include <atomic>

namespace kelo {
namespace {

namespace ip = boost::asio::ip;

std::atomic<bool> loopback_apart{false};

// `address` on its own: a loopback address, or (one address, one host) the
// address itself.
peer_id alone(const ip::address& address)
{
    return {address, address};
}

}  // namespace

peer_id peer_of(const ip::address& address)
{
    if (address.is_v6()) {
        const ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped()) return peer_of(ip::make_address_v4(ip::v4_mapped, v6));
        if (v6.is_loopback()) return alone(loopback_apart.load() ? address : ip::address(ip::address_v4::loopback()));
        ip::address_v6::bytes_type bytes = v6.to_bytes();
        // Rebuilding from the bytes drops the scope id.
        const ip::address_v6 host(bytes);
        // Zeroes the last 64 bits, so fd00:1::5 gets the network fd00:1::.
        for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
        return {host, ip::address_v6(bytes)};
    }
    if (address.is_loopback() && !loopback_apart.load()) return alone(ip::address_v4::loopback());
    return alone(address);
}

std::string peer_id::text() const
{
    return address.to_string();
}

std::string peer_id::network_text() const
{
    // Equal fields mean an IPv4 or loopback peer, so the address alone is printed.
    return address == network ? text() : network.to_string() + "/64";
}

bool is_this_machine(const peer_id& peer)
{
    return peer.address == ip::address(ip::address_v4::loopback());
}

void keep_loopback_addresses_apart(bool apart)
{
    loopback_apart.store(apart);
}

}  // namespace kelo
