#pragma once
// While one lives, each loopback address counts as a host of its own, so
// that a test on this one machine can play several hosts (127.0.0.2 another
// host than 127.0.0.1).
#include "server/peer.h"

namespace kelo::test {

class loopback_hosts_apart {
public:
    loopback_hosts_apart() { keep_loopback_addresses_apart(true); }
    ~loopback_hosts_apart() { keep_loopback_addresses_apart(false); }
    loopback_hosts_apart(const loopback_hosts_apart&) = delete;
    loopback_hosts_apart& operator=(const loopback_hosts_apart&) = delete;
};

}  // namespace kelo::test
