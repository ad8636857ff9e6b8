#include "server/peer.h"

#include <atomic>

namespace kelo {
namespace {

namespace ip = boost::asio::ip;

std::atomic<bool> loopback_apart{false};

}  // namespace

ip::address peer_of(const ip::address& address)
{
    if (address.is_v6()) {
        const ip::address_v6 v6 = address.to_v6();
        if (v6.is_v4_mapped()) return peer_of(ip::make_address_v4(ip::v4_mapped, v6));
        if (v6.is_loopback()) return loopback_apart.load() ? address : ip::address(ip::address_v4::loopback());
        ip::address_v6::bytes_type bytes = v6.to_bytes();
        for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
        return ip::address_v6(bytes);
    }
    if (address.is_loopback() && !loopback_apart.load()) return ip::address_v4::loopback();
    return address;
}

bool is_this_machine(const ip::address& peer)
{
    return peer == ip::address(ip::address_v4::loopback());
}

void keep_loopback_addresses_apart(bool apart)
{
    loopback_apart.store(apart);
}

}  // namespace kelo
