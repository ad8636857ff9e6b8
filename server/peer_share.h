#pragma once
// How one bounded thing of the local API (its connections, each dispatch
// lane's places, the reply budget, the SOAP service's places, the day's new
// folders) is shared between peers (see peer.h). The business application
// that drives a sealing task runs on this machine: loopback keeps a reserve
// that no other host can take. Other hosts share the rest, each at most a
// share small enough that a host with a few addresses (two IPv4 ones, or an
// IPv4 and an IPv6 one) neither takes all of the rest nor touches the
// reserve. Loopback holds at most its reserve and one share. The addresses
// of one IPv6 /64 hold one share together, and each of them at most a part
// of it: one host of a LAN leaves the others of its network their turn, and
// however many addresses it takes there, it never holds more than a share.
//
// Threads: a peer_shares is guarded by its owner's lock.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "server/peer.h"

namespace kelo {

struct share_rule {
    std::uint64_t total;
    // Kept for loopback.
    std::uint64_t reserve;
    // The most one peer holds (loopback: besides its reserve); for an IPv6
    // peer, the most its /64 holds.
    std::uint64_t per_peer;
    // The most one address of an IPv6 /64 holds.
    std::uint64_t per_address;

    // What `peer` may hold at most.
    constexpr std::uint64_t limit_of(bool this_machine) const
    {
        return this_machine ? reserve + per_peer : per_peer;
    }
};

// The rules, side by side: a quarter of each kept for loopback, a peer's
// share a quarter of the rest, so that four addresses would be needed to
// take it all, and an address of an IPv6 /64 half of its network's share.
// The SOAP service serves other hosts one request at a time: two places a
// peer, so that another host waits behind at most two of one host's
// requests. The new folders clients make for their pictures are never
// removed: a day's of all hosts together stays within a few tens of MiB of
// the disk that also holds the record file and the log.
inline constexpr share_rule connection_shares{256, 64, 48, 24};
inline constexpr share_rule lane_shares{64, 16, 12, 6};
inline constexpr share_rule large_reply_shares{256ull << 20, 64ull << 20, 48ull << 20, 24ull << 20};
inline constexpr share_rule soap_shares{32, 8, 2, 1};
inline constexpr share_rule folder_shares{20480, 4096, 4096, 2048};

// The amounts held under one rule, in all and by peer.
class peer_shares {
public:
    enum class refusal { none, all_taken, peer_share_taken, address_share_taken };

    explicit peer_shares(share_rule rule) : rule_(rule) {}

    // Takes `amount` for `peer` when the rule lets it; else says why not and
    // takes nothing.
    refusal take(const peer_id& peer, std::uint64_t amount)
    {
        const bool own = is_this_machine(peer);
        const bool in_network = peer.address != peer.network;
        const std::uint64_t of_network = held_in(by_network_, peer.network);
        const std::uint64_t of_address = in_network ? held_in(by_address_, peer.address) : of_network;
        if (amount > rule_.total - held_) return refusal::all_taken;
        if (!own && amount > rule_.total - rule_.reserve - others_) return refusal::all_taken;
        if (amount > room(rule_.limit_of(own), of_network)) return refusal::peer_share_taken;
        if (in_network && amount > room(rule_.per_address, of_address)) return refusal::address_share_taken;
        by_network_[peer.network] = of_network + amount;
        if (in_network) by_address_[peer.address] = of_address + amount;
        held_ += amount;
        if (!own) others_ += amount;
        return refusal::none;
    }

    // Gives back `amount` that `peer` took.
    void give_back(const peer_id& peer, std::uint64_t amount)
    {
        auto at = by_network_.find(peer.network);
        if (at == by_network_.end()) return;
        held_ -= amount;
        if (!is_this_machine(peer)) others_ -= amount;
        if ((at->second -= amount) == 0) by_network_.erase(at);
        if (peer.address == peer.network) return;
        auto address_at = by_address_.find(peer.address);
        if (address_at != by_address_.end() && (address_at->second -= amount) == 0) by_address_.erase(address_at);
    }

    std::uint64_t held() const { return held_; }
    const share_rule& rule() const { return rule_; }

    // The count that refused `peer` for `why`: whose it is, its limit, and
    // what it holds; for the refusal's log line.
    struct refusing_count {
        std::string whose;
        std::uint64_t limit;
        std::uint64_t held;
    };
    static refusing_count limit_of(const share_rule& rule, const peer_id& peer, refusal why)
    {
        const bool own = is_this_machine(peer);
        switch (why) {
        case refusal::address_share_taken: return {peer.text(), rule.per_address, 0};
        case refusal::peer_share_taken: return {peer.network_text(), rule.limit_of(own), 0};
        default:
            return own ? refusing_count{"all hosts", rule.total, 0}
                       : refusing_count{"all other hosts", rule.total - rule.reserve, 0};
        }
    }
    refusing_count count_of(const peer_id& peer, refusal why) const
    {
        refusing_count c = limit_of(rule_, peer, why);
        switch (why) {
        case refusal::address_share_taken: c.held = held_in(by_address_, peer.address); break;
        case refusal::peer_share_taken: c.held = held_in(by_network_, peer.network); break;
        default: c.held = is_this_machine(peer) ? held_ : others_;
        }
        return c;
    }

private:
    using counts = std::map<boost::asio::ip::address, std::uint64_t>;
    static std::uint64_t held_in(const counts& c, const boost::asio::ip::address& key)
    {
        auto at = c.find(key);
        return at == c.end() ? 0 : at->second;
    }
    static std::uint64_t room(std::uint64_t limit, std::uint64_t held) { return limit - (std::min)(held, limit); }

    share_rule rule_;
    std::uint64_t held_ = 0;
    std::uint64_t others_ = 0;  // held by peers other than loopback
    counts by_network_;         // by peer_id::network (each IPv4 address, each IPv6 /64)
    counts by_address_;         // by the address, for the addresses of an IPv6 /64
};

}  // namespace kelo
