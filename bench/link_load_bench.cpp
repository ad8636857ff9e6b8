// Time to load a task's machine parameters from the machine: the handshake
// with key derivation, the 2154-byte parameter block, the seal identities,
// the door state, the 40-byte identity area and the last-seal record, sent
// through the protocol session as the seal service sends them when it loads
// a task (without USB discovery and the camera).
//
// Serial: the machine simulator behind a relay that passes the bytes at
// 9600 baud (10 bit times a byte, each direction on its own), so the
// measured time can be set against the wire-time minimum of the bytes that
// crossed the line. HID: the simulator behind the HID stand-in, which has no
// line speed; its figure is the program's and the stand-in's own cost per
// exchange, set against a 1 ms poll interval per report each way.
//
// Prints one line per figure; exits 1 when a load fails.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "app/logger.h"
#include "dev/protocol_session.h"
#include "dev/seal_hid_dev.h"
#include "dev/seal_serial_port_dev.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "machine_sim/pty_link.h"
#include "service/machine_param.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int baud = 9600;
constexpr double bits_per_byte = 10.0;  // start, 8 data, stop
constexpr std::uint32_t key_first = 0x01234567u;
constexpr std::uint32_t key_second = 0x89ABCDEFu;
constexpr int last_seal_address = 2528;
constexpr int last_seal_size = 64;
constexpr int runs = 3;

int open_raw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Passes bytes between two descriptors, one thread per direction, each
// chunk delivered when the line would have carried its last byte.
class paced_relay {
public:
    paced_relay(int a, int b) : a_(a), b_(b)
    {
        threads_.emplace_back([this] { pass(a_, b_, bytes_ab_); });
        threads_.emplace_back([this] { pass(b_, a_, bytes_ba_); });
    }
    ~paced_relay()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

    std::uint64_t bytes() const { return bytes_ab_ + bytes_ba_; }
    void reset_count() { bytes_ab_ = bytes_ba_ = 0; }

private:
    void pass(int from, int to, std::atomic<std::uint64_t>& count)
    {
        const auto byte_time = std::chrono::duration<double>(bits_per_byte / baud);
        auto line_free = clock_type::now();
        std::uint8_t buf[512];
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) {
                if (p.revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(5ms);
                continue;
            }
            const ssize_t n = ::read(from, buf, sizeof buf);
            if (n <= 0) continue;
            const auto start = std::max(clock_type::now(), line_free);
            line_free = start + std::chrono::duration_cast<clock_type::duration>(byte_time * n);
            std::this_thread::sleep_until(line_free);
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
            count += static_cast<std::uint64_t>(n);
        }
    }

    int a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_ab_{0}, bytes_ba_{0};
    std::vector<std::thread> threads_;
};

void fill_machine(kelo::sim::machine& m)
{
    m.set_machine_key(key_first, key_second);
    std::vector<std::uint8_t> memory(kelo::sim::memory_size);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 31 + 7);
    m.load_memory(0, memory);
}

// The load itself; returns the number of exchanges.
std::size_t load(kelo::dev::protocol_session& s, kelo::sim::machine& m)
{
    m.clear_requests();
    s.set_machine_key(key_first, key_second);
    auto params = std::make_unique<kelo::machine_param_block>();
    kelo::seals_info_block seals;
    std::uint8_t id_area[kelo::machine_id_area_size];
    std::uint8_t last_seal[last_seal_size];
    std::uint8_t status = 0, flags = 0;
    std::error_code ec;
    auto check = [&](std::error_code e, const char* what) {
        if (e) throw std::runtime_error(std::string(what) + ": " + e.message());
    };
    check(s.ensure_session(), "handshake");
    check(s.read_memory(params->data(), kelo::machine_param_address, kelo::machine_param_size), "parameter block");
    check(s.read_memory(seals.data(), kelo::seals_info_address, kelo::seals_info_size), "seal identities");
    check(s.read_status(status), "status");
    check(s.read_flags(flags), "flags");
    check(s.read_memory(id_area, kelo::machine_id_area_address, kelo::machine_id_area_size), "identity area");
    check(s.read_memory(last_seal, last_seal_address, last_seal_size), "last-seal record");
    return m.requests().size();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void serial_figures()
{
    kelo::sim::machine m;
    fill_machine(m);
    kelo::sim::pty_link sim_side(m);

    // The program's side: a pty of our own whose master the relay serves.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    const std::string program_path = ::ptsname(master);
    // Held open so the master never reports a hang-up between runs.
    const int keep_open = open_raw(program_path);
    const int sim_fd = open_raw(sim_side.device_path());

    std::vector<double> seconds, ratios;
    std::uint64_t bytes = 0;
    std::size_t exchanges = 0;
    {
        paced_relay relay(master, sim_fd);
        for (int i = 0; i < runs; ++i) {
            auto device = std::make_unique<kelo::dev::seal_serial_port_dev>();
            if (auto ec = device->open(program_path)) throw std::runtime_error("open: " + ec.message());
            kelo::dev::protocol_session session(std::move(device));
            relay.reset_count();
            const auto t0 = clock_type::now();
            exchanges = load(session, m);
            const double t = std::chrono::duration<double>(clock_type::now() - t0).count();
            // Let the relay count the last answer's bytes before reading it.
            std::this_thread::sleep_for(100ms);
            bytes = relay.bytes();
            const double wire = static_cast<double>(bytes) * bits_per_byte / baud;
            seconds.push_back(t);
            ratios.push_back(t / wire);
        }
    }
    ::close(sim_fd);
    ::close(keep_open);
    ::close(master);
    const double wire = static_cast<double>(bytes) * bits_per_byte / baud;
    std::printf("serial_9600 exchanges=%zu bytes=%llu wire_min_s=%.3f measured_s=%.3f ratio=%.3f\n", exchanges,
                static_cast<unsigned long long>(bytes), wire, median(seconds), median(ratios));
}

void hid_figures()
{
    kelo::sim::machine m;
    fill_machine(m);
    const std::string socket =
        (std::filesystem::temp_directory_path() / ("kelo_link_bench_" + std::to_string(::getpid()) + ".sock"))
            .string();
    kelo::sim::hid_link sim_side(m, socket);
    std::vector<double> seconds;
    std::size_t exchanges = 0;
    for (int i = 0; i < runs; ++i) {
        auto device = std::make_unique<kelo::dev::seal_hid_dev>();
        if (auto ec = device->open(sim_side.device_path())) throw std::runtime_error("open: " + ec.message());
        kelo::dev::protocol_session session(std::move(device));
        const auto t0 = clock_type::now();
        exchanges = load(session, m);
        seconds.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    const double floor = static_cast<double>(exchanges) * 2 * 0.001;
    const double t = median(seconds);
    std::printf("hid_standin exchanges=%zu poll_floor_s=%.3f measured_s=%.4f per_exchange_us=%.1f ratio=%.3f\n",
                exchanges, floor, t, t / static_cast<double>(exchanges) * 1e6, t / floor);
}

}  // namespace

int main()
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelo_link_bench_" + std::to_string(::getpid()));
    kelo::init_logger("seal", (dir / "seal_log.txt").string());
    // As the program runs: every frame dumped.
    kelo::get_logger()->set_level(spdlog::level::trace);
    int rc = 0;
    try {
        serial_figures();
        hid_figures();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "link_load_bench: %s\n", e.what());
        rc = 1;
    }
    spdlog::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return rc;
}
