/*
 * Runs the device end of a Unix-socket HID link on one background thread. Each round of serve()
 * first applies, under mutex_, any pending cut or restore and wakes set_cut. It then polls the
 * listener and the single client for up to poll_ms, lets a new connection replace the old one, and
 * hands each received packet to machine::answer. The reply goes out through deliver on that same
 * thread, so while it sleeps through an answer's delay no further request is read.
 */
#include "machine_sim/hid_link.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine_sim/wait.h"

namespace kelo::sim {
namespace {

// recv on SOCK_SEQPACKET discards the rest of a message, so a longer packet is cut to this size.
constexpr std::size_t max_packet = 4096;

}  // namespace

hid_link::hid_link(machine& m, std::string socket_path) : machine_(m), path_(std::move(socket_path))
{
    // The socket is bound before the thread exists, so a bad path throws from the constructor with
    // no thread to join.
    listen_on_path();
    thread_ = std::thread([this] { serve(); });
}

hid_link::~hid_link()
{
    stop_ = true;
    thread_.join();
    if (listener_ != -1) ::close(listener_);
    ::unlink(path_.c_str());
}

void hid_link::listen_on_path()
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) throw std::system_error(ENAMETOOLONG, std::system_category(), path_);
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ == -1) throw std::system_error(errno, std::system_category(), "socket");
    ::unlink(path_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
        int saved = errno;
        ::close(listener_);
        listener_ = -1;
        throw std::system_error(saved, std::system_category(), "bind " + path_);
    }
}

void hid_link::cut()
{
    set_cut(true);
}

void hid_link::restore()
{
    set_cut(false);
}

void hid_link::set_cut(bool cut)
{
    std::unique_lock<std::mutex> lock(mutex_);
    cut_ = cut;
    // The change is only recorded here and the serving thread applies it within a round; after 10
    // seconds this returns even if it was not applied.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return served_cut_ == cut; });
}

void hid_link::serve()
{
    int client = -1;
    std::vector<std::uint8_t> packet(max_packet);
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cut_ != served_cut_) {
                if (cut_) {
                    // The device is gone: its connection ends, its path too.
                    if (client != -1) ::close(client);
                    client = -1;
                    ::close(listener_);
                    listener_ = -1;
                    ::unlink(path_.c_str());
                    served_cut_ = true;
                } else {
                    try {
                        // On failure served_cut_ stays true, so a waiting restore() keeps waiting
                        // rather than returning early.
                        listen_on_path();
                        served_cut_ = false;
                    } catch (const std::system_error&) {
                        // Tried again on the next round.
                    }
                }
                changed_.notify_all();
            }
        }
        // While cut there is no listener, so the round just sleeps and looks again at cut_ and
        // stop_.
        if (listener_ == -1) {
            sleep_unless_stopped(std::chrono::milliseconds(poll_ms), stop_);
            continue;
        }
        pollfd p[2] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}};
        // A time-out ends the round, so cut requests and stop_ are noticed at least once every
        // poll_ms.
        if (::poll(p, client == -1 ? 1 : 2, poll_ms) <= 0) continue;
        if (p[0].revents & POLLIN) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd != -1) {
                if (client != -1) ::close(client);
                client = fd;
                continue;
            }
        }
        // A hang-up or error also leads to recv, which then returns 0 or -1 and the client is
        // closed.
        if (client != -1 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(client, packet.data(), packet.size(), 0);
            if (n <= 0) {
                ::close(client);
                client = -1;
                continue;
            }
            deliver(client, machine_.answer(packet.data(), static_cast<std::size_t>(n)));
        }
    }
    if (client != -1) ::close(client);
}

// A silent reply sends nothing and is not counted by note_sent; frames ahead and after are always
// padded, and only the main frame follows r.pad.
void hid_link::deliver(int fd, const reply& r)
{
    if (r.silent) return;
    sleep_unless_stopped(r.delay, stop_);
    for (const auto& frame : r.ahead) send_report(fd, frame, true);
    send_report(fd, r.bytes, r.pad);
    machine_.note_sent();
    if (r.after.empty()) return;
    sleep_unless_stopped(r.after_delay, stop_);
    send_report(fd, r.after, true);
}

// The report is taken by value, so padding leaves the caller's frame alone: a 17-byte frame goes
// out as 64 bytes ending in 47 zeros, and a longer one goes out unchanged.
void hid_link::send_report(int fd, std::vector<std::uint8_t> report, bool pad)
{
    if (pad && report.size() < hid_report_size) report.resize(hid_report_size, 0);
    ::send(fd, report.data(), report.size(), MSG_NOSIGNAL);
}

}  // namespace kelo::sim
