#pragma once
// How one bounded thing of the local API (its connections, each dispatch
// lane's places, the reply budget, the SOAP service's places) is shared
// between peers (see peer.h). The business application that drives a
// sealing task runs on this machine: loopback keeps a reserve that no other
// host can take. Other hosts share the rest, each at most a share small
// enough that a host with a few addresses (two IPv4 ones, or an IPv4 and an
// IPv6 one) neither takes all of the rest nor touches the reserve. Loopback
// holds at most its reserve and one share.
//
// Threads: a peer_shares is guarded by its owner's lock.
#include <cstdint>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "server/peer.h"

namespace kelo {

struct share_rule {
    std::uint64_t total;
    // Kept for loopback.
    std::uint64_t reserve;
    // The most one peer holds (loopback: besides its reserve).
    std::uint64_t per_peer;

    // What `peer` may hold at most.
    constexpr std::uint64_t limit_of(bool this_machine) const
    {
        return this_machine ? reserve + per_peer : per_peer;
    }
};

// The rules, side by side: a quarter of each kept for loopback, a peer's
// share a quarter of the rest, so that four addresses would be needed to
// take it all. The SOAP service serves other hosts one request at a time:
// two places a peer, so that another host waits behind at most two of one
// host's requests.
inline constexpr share_rule connection_shares{256, 64, 48};
inline constexpr share_rule lane_shares{64, 16, 12};
inline constexpr share_rule large_reply_shares{256ull << 20, 64ull << 20, 48ull << 20};
inline constexpr share_rule soap_shares{32, 8, 2};

// The amounts held under one rule, in all and by peer.
class peer_shares {
public:
    enum class refusal { none, all_taken, peer_share_taken };

    explicit peer_shares(share_rule rule) : rule_(rule) {}

    // Takes `amount` for `peer` (as peer_of gives it) when the rule lets
    // it; else says why not and takes nothing.
    refusal take(const boost::asio::ip::address& peer, std::uint64_t amount)
    {
        const bool own = is_this_machine(peer);
        auto at = by_peer_.find(peer);
        const std::uint64_t of_peer = at == by_peer_.end() ? 0 : at->second;
        if (amount > rule_.total - held_) return refusal::all_taken;
        if (!own && amount > rule_.total - rule_.reserve - others_) return refusal::all_taken;
        if (amount > rule_.limit_of(own) - (std::min)(of_peer, rule_.limit_of(own))) return refusal::peer_share_taken;
        by_peer_[peer] = of_peer + amount;
        held_ += amount;
        if (!own) others_ += amount;
        return refusal::none;
    }

    // Gives back `amount` that `peer` took.
    void give_back(const boost::asio::ip::address& peer, std::uint64_t amount)
    {
        auto at = by_peer_.find(peer);
        if (at == by_peer_.end()) return;
        held_ -= amount;
        if (!is_this_machine(peer)) others_ -= amount;
        if ((at->second -= amount) == 0) by_peer_.erase(at);
    }

    std::uint64_t held() const { return held_; }
    const share_rule& rule() const { return rule_; }

private:
    share_rule rule_;
    std::uint64_t held_ = 0;
    std::uint64_t others_ = 0;  // held by peers other than loopback
    std::map<boost::asio::ip::address, std::uint64_t> by_peer_;
};

}  // namespace kelo
