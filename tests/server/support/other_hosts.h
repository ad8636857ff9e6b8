#pragma once
// Other hosts beside this machine, for tests that need a host with addresses
// of its own (two IPv4 addresses, or an IPv4 and an IPv6 one): the calling
// thread moves into a network of its own whose loopback carries those
// addresses beside 127.0.0.1 and ::1. Threads and sockets made afterwards by
// this thread live in that network, so the server under test must be made
// after it. Needs root; without it (or without `ip`) why() says why, and the
// test skips.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kelo::test {

class other_hosts {
public:
    // `addresses`: IPv4 ("10.43.0.1") and IPv6 ("fd43::1", link-local
    // "fe80::a:1") addresses of the other hosts.
    explicit other_hosts(const std::vector<std::string>& addresses)
    {
        if (::geteuid() != 0) {
            why_ = "other hosts need root to make a network of the test's own";
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network of the test's own: ") + std::strerror(errno);
            return;
        }
        std::string commands = "ip link set lo up";
        for (const std::string& address : addresses) {
            const bool v6 = address.find(':') != std::string::npos;
            commands += v6 ? " && ip -6 addr add " + address + "/128 dev lo nodad"
                           : " && ip addr add " + address + "/32 dev lo";
        }
        if (std::system((commands + " 2>/dev/null").c_str()) != 0) why_ = "cannot give the loopback other addresses";
    }

    // Empty when the other hosts' addresses are ready.
    const std::string& why() const { return why_; }

private:
    std::string why_;
};

}  // namespace kelo::test
