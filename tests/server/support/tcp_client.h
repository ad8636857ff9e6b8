#pragma once
// A plain TCP client on loopback for tests that need the exact bytes a peer
// sees: it sends what it is given and reads with a time limit, so that a
// silent server fails the test instead of hanging it. Header-only: the
// program test uses it too.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelo::test {

class tcp_client {
public:
    // A `receive_buffer` size other than 0 keeps the peer's writes waiting
    // while the test does not read. `source`, an address of this machine
    // other than 127.0.0.1 (any of 127.0.0.0/8, ::1, or one other_hosts.h
    // gave the loopback), is the client's own address.
    explicit tcp_client(std::uint16_t port, int receive_buffer = 0, const char* source = nullptr)
    {
        // An IPv6 source ("::1", "fd43::1", "fe80::a:1") connects to ::1, an
        // IPv4 one to 127.0.0.1.
        const bool v6 = source != nullptr && std::strchr(source, ':') != nullptr;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_storage local{};
        sockaddr_storage addr{};
        socklen_t size = 0;
        if (v6) {
            auto& from = reinterpret_cast<sockaddr_in6&>(local);
            from.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, source, &from.sin6_addr);
            // A link-local address is one of the loopback's link.
            if (IN6_IS_ADDR_LINKLOCAL(&from.sin6_addr)) from.sin6_scope_id = ::if_nametoindex("lo");
            auto& to = reinterpret_cast<sockaddr_in6&>(addr);
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            size = sizeof(sockaddr_in6);
        } else {
            auto& from = reinterpret_cast<sockaddr_in&>(local);
            from.sin_family = AF_INET;
            if (source != nullptr) ::inet_pton(AF_INET, source, &from.sin_addr);
            auto& to = reinterpret_cast<sockaddr_in&>(addr);
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(sockaddr_in);
        }
        if (source != nullptr && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), size) != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
        }
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
            ::close(fd_);
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
        }
    }
    ~tcp_client() { ::close(fd_); }
    tcp_client(const tcp_client&) = delete;
    tcp_client& operator=(const tcp_client&) = delete;

    // False when the peer has gone (the error is in last_error()).
    bool send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    // Reads what arrives within `limit`; stops early when the peer closes
    // (closed() then holds) or `enough` says the data is complete.
    template <class Enough>
    std::string read(std::chrono::milliseconds limit, Enough enough)
    {
        std::string data;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_ && !enough(data)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char buffer[65536];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
                closed_ = true;
            } else if (n == 0) {
                closed_ = true;
            } else {
                data.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return data;
    }

    std::string read_until_closed(std::chrono::milliseconds limit)
    {
        return read(limit, [](const std::string&) { return false; });
    }

    // The peer closed its side (or the connection failed).
    bool closed() const { return closed_; }
    // errno of the last failed send or receive, 0 when none failed.
    int last_error() const { return error_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    int error_ = 0;
};

// The complete HTTP responses at the start of `data`, each whole (status
// line, header, body). A response needs a Content-Length to count as
// complete, except the last one when `eof` says nothing more comes.
inline std::vector<std::string> split_responses(const std::string& data, bool eof = false)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t head_end = data.find("\r\n\r\n", at);
        if (head_end == std::string::npos) break;
        head_end += 4;
        const std::string head = data.substr(at, head_end - at);
        std::size_t cl = head.find("\r\nContent-Length: ");
        if (cl == std::string::npos) {
            if (eof) out.push_back(data.substr(at));
            break;
        }
        std::size_t length = std::stoul(head.substr(cl + 18));
        if (data.size() < head_end + length) break;
        out.push_back(data.substr(at, head_end + length - at));
        at = head_end + length;
    }
    return out;
}

// The body of one whole response.
inline std::string body_of(const std::string& response)
{
    std::size_t p = response.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : response.substr(p + 4);
}

}  // namespace kelo::test
