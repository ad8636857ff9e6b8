/*
 * Serves a machine on a pty master from one background thread: serve() polls the master, gathers
 * bytes, cuts out frames by their start and length bytes, hands each to machine::answer and writes
 * the reply through deliver(). The destructor sets stop_, and every poll, sleep and write loop
 * checks it, so the join ends soon after. The first constructor opens its own pty and closes it at
 * the end; the second borrows a descriptor and leaves it open.
 */
#include "machine_sim/pty_link.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "machine_sim/wait.h"

namespace kelo::sim {
namespace {

// Pause after a hang-up or an empty read, so a master that keeps reporting a hang-up doesn't spin
// the thread.
constexpr std::chrono::milliseconds hangup_pause{10};

// Throws with the current errno, so callers must keep errno intact until this is reached.
[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

pty_link::pty_link(machine& m) : machine_(m)
{
    // O_NOCTTY keeps the master from becoming this process's controlling terminal; grantpt and
    // unlockpt must both succeed before the slave at ptsname_r's path can be opened.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ == -1) fail("posix_openpt");
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        // close can overwrite errno, so the error from the failed call is kept and restored for
        // fail().
        int saved = errno;
        ::close(master_);
        errno = saved;
        fail("pty slave");
    }
    path_ = name;
    // The thread starts last, once master_ and path_ hold their values, because serve() reads
    // master_.
    thread_ = std::thread([this] { serve(); });
}

pty_link::pty_link(machine& m, int master_fd) : machine_(m), master_(master_fd), owns_master_(false)
{
    thread_ = std::thread([this] { serve(); });
}

pty_link::~pty_link()
{
    // The master is closed only after the join, so the thread never touches a closed descriptor.
    stop_ = true;
    thread_.join();
    if (owns_master_) ::close(master_);
}

void pty_link::serve()
{
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[512];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // A timeout or an error just loops back to check stop_.
        if (::poll(&p, 1, poll_ms) <= 0) continue;
        if (p.revents & POLLIN) {
            ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n > 0) {
                pending.insert(pending.end(), chunk, chunk + n);
            } else {
                pending.clear();
                sleep_unless_stopped(hangup_pause, stop_);
                continue;
            }
        } else {
            // Nobody has the port open.
            pending.clear();
            sleep_unless_stopped(hangup_pause, stop_);
            continue;
        }
        // Bytes before a start byte are thrown away; pending[1] is the count of bytes after the
        // two header bytes. For S 03 aa bb cc, size is 3 + 2 = 5; with fewer bytes buffered the
        // loop waits for the next read, and one read may hold several frames.
        for (;;) {
            auto start = std::find(pending.begin(), pending.end(), start_byte);
            pending.erase(pending.begin(), start);
            if (pending.size() < 2) break;
            const std::size_t size = pending[1] + 2u;
            if (pending.size() < size) break;
            const reply r = machine_.answer(pending.data(), size);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
            deliver(r);
        }
    }
}

// A silent reply writes nothing and skips note_sent(). Otherwise the order is: delay, the frames
// in ahead, the reply bytes, note_sent(), then the optional after bytes following after_delay.
void pty_link::deliver(const reply& r)
{
    if (r.silent) return;
    sleep_unless_stopped(r.delay, stop_);
    for (const auto& frame : r.ahead) write_all(frame);
    write_all(r.bytes);
    machine_.note_sent();
    if (r.after.empty()) return;
    sleep_unless_stopped(r.after_delay, stop_);
    write_all(r.after);
}

// Resumes after partial writes and retries on EINTR or EAGAIN; any other error drops the rest of
// the bytes, and stop_ ends it early.
void pty_link::write_all(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size() && !stop_) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

}  // namespace kelo::sim
