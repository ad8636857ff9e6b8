// "SealGetState" latency of the running program while a start-task request
// waits on a slow back-end, against the same requests on the idle program.
//
// The unmodified kelo_tal runs on the end-to-end rig (tests/e2e): emulated
// USB tree, the simulated machine behind the HID stand-in, streaming
// cameras, the fake back-end. Clients post "SealGetState" to "/talctrl" on
// keep-alive connections as fast as they are answered, first with the
// program idle, then while a "/sealstarttask" request has opened the machine
// and waits for the back-end's "getToken" answer, which the fake back-end
// holds back. Run under umockdev-wrapper (bench/run.sh state does).
//
//   state_latency_bench [--seconds N]     each phase N seconds (default 10)
//
// Threads: main owns everything and runs the phases; during a phase it
// starts one client thread a connection and joins them at the phase's end;
// the start-task request runs on a std::async thread that main waits for.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "app/logger.h"
#include "program_rig.h"

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const state_body = "<request><item name=\"action\">SealGetState</item></request>";

struct samples {
    std::vector<double> ms;          // latency of each answered request
    std::map<int, long> states;      // "responsestatus" values seen, with their counts
    long failures = 0;               // connections lost or answers without a status
    double seconds = 0;
};

int status_of(const std::string& reply)
{
    const auto a = reply.find("<responsestatus>");
    const auto b = reply.find("</responsestatus>");
    if (a == std::string::npos || b == std::string::npos) return -99999;
    return std::atoi(reply.c_str() + a + 16);
}

// One client: posts "SealGetState" on one keep-alive connection until `end`,
// reconnecting after a failure.
void poll_state(std::uint16_t port, clock_type::time_point end, samples& out)
{
    boost::asio::io_context ioc;
    http::request<http::string_body> req{http::verb::post, "/talctrl", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "text/xml");
    req.keep_alive(true);
    req.body() = state_body;
    req.prepare_payload();
    while (clock_type::now() < end) {
        try {
            tcp::socket socket(ioc);
            socket.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
            boost::beast::flat_buffer buffer;
            while (clock_type::now() < end) {
                const auto t0 = clock_type::now();
                http::write(socket, req);
                http::response<http::string_body> res;
                http::read(socket, buffer, res);
                const auto t1 = clock_type::now();
                const int status = status_of(res.body());
                if (res.result() != http::status::ok || status == -99999) {
                    ++out.failures;
                    continue;
                }
                out.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                ++out.states[status];
            }
        } catch (const std::exception&) {
            ++out.failures;
            std::this_thread::sleep_for(10ms);
        }
    }
}

samples measure(std::uint16_t port, int clients, std::chrono::milliseconds span)
{
    std::vector<samples> each(static_cast<std::size_t>(clients));
    const auto start = clock_type::now();
    const auto end = start + span;
    std::vector<std::thread> threads;
    for (auto& s : each) threads.emplace_back([&s, port, end] { poll_state(port, end, s); });
    for (auto& t : threads) t.join();
    samples all;
    all.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    for (auto& s : each) {
        all.ms.insert(all.ms.end(), s.ms.begin(), s.ms.end());
        for (const auto& [state, n] : s.states) all.states[state] += n;
        all.failures += s.failures;
    }
    std::sort(all.ms.begin(), all.ms.end());
    return all;
}

double percentile(const samples& s, double p)
{
    if (s.ms.empty()) return 0;
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(s.ms.size() - 1) + 0.5);
    return s.ms[std::min(at, s.ms.size() - 1)];
}

std::string summary(const samples& s)
{
    std::string states;
    for (const auto& [state, n] : s.states) states += fmt::format("{}{}x{}", states.empty() ? "" : ",", n, state);
    return fmt::format("{} answers {:.0f}/s p50 {:.3f} ms p99 {:.3f} ms (states {}{})", s.ms.size(),
                       static_cast<double>(s.ms.size()) / s.seconds, percentile(s, 50), percentile(s, 99), states,
                       s.failures ? fmt::format(", {} FAILURES", s.failures) : std::string());
}

bool has_operation(kelo::test::fake_backend& backend, const std::string& operation)
{
    for (const auto& r : backend.requests())
        if (r.operation == operation) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts.
    const kelo::test::process_scratch scratch("kelo_state_bench_env");
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    const std::chrono::milliseconds span = std::chrono::seconds(seconds);
    const std::vector<int> client_counts = {1, 8};

    namespace fs = std::filesystem;
    const fs::path own_log = fs::temp_directory_path() / fmt::format("kelo_state_bench_{}", ::getpid());
    kelo::init_logger("seal", (own_log / "logs" / "bench_log.txt").string());
    kelo::get_logger()->set_level(spdlog::level::warn);
    struct remove_log {
        fs::path dir;
        ~remove_log()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } own_log_removal{own_log};

    if (!kelo::test::under_umockdev()) {
        std::fprintf(stderr, "state_latency_bench: run under umockdev-wrapper\n");
        return 77;
    }
    kelo::test::program_rig rig("state_bench");
    if (!rig.error().empty()) {
        std::fprintf(stderr, "state_latency_bench: no rig: %s\n", rig.error().c_str());
        return 1;
    }
    rig.start();
    if (!rig.wait_log("server running ......") || !rig.wait_event({"ready"})) {
        std::fprintf(stderr, "state_latency_bench: the program did not come up\n");
        return 1;
    }
    measure(rig.port(), 8, 3s);  // warm-up

    std::map<int, samples> idle;
    for (int clients : client_counts) idle[clients] = measure(rig.port(), clients, span);

    // The start-task request: the machine opened over the HID stand-in, then
    // the token asked of the back-end, which answers only after both busy
    // phases and a margin.
    const auto hold = span * static_cast<int>(client_counts.size()) + 5s;
    kelo::test::answer slow;
    slow.delay = hold;
    rig.backend().set_answer("getToken", slow);
    rig.backend().clear_requests();
    const auto posted = clock_type::now();
    auto started = std::async(std::launch::async, [&rig, hold] {
        return rig.post("/sealstarttask", rig.task_body("B1", 1, 0).dump(), hold + 60s);
    });
    if (!kelo::test::wait_until([&] { return has_operation(rig.backend(), "getToken"); }, 60s)) {
        std::fprintf(stderr, "state_latency_bench: the start-task request never asked for the token\n");
        rig.stop(SIGKILL, 10s);
        return 1;
    }
    const double to_token = std::chrono::duration<double>(clock_type::now() - posted).count();
    const std::size_t machine_exchanges = rig.machine().requests().size();

    std::map<int, samples> busy;
    for (int clients : client_counts) busy[clients] = measure(rig.port(), clients, span);
    const bool held = started.wait_for(0s) != std::future_status::ready;
    const kelo::test::api_reply reply = started.get();
    const double start_took = std::chrono::duration<double>(clock_type::now() - posted).count();
    rig.stop(SIGKILL, 10s);

    std::printf("== \"SealGetState\" latency, POST \"/talctrl\", keep-alive connections, %d s a phase\n", seconds);
    std::printf("  start-task: reached \"getToken\" %.2f s after it was posted (%zu machine requests before);"
                " the back-end held the token %.0f s; in flight through every busy phase: %s;"
                " answered %d after %.1f s\n",
                to_token, machine_exchanges, std::chrono::duration<double>(hold).count(), held ? "yes" : "NO",
                reply.status, start_took);
    bool sound = held && reply.status == 0;
    for (int clients : client_counts) {
        const samples& a = idle[clients];
        const samples& b = busy[clients];
        std::printf("  %d client%s idle: %s\n", clients, clients == 1 ? "" : "s", summary(a).c_str());
        std::printf("  %d client%s busy: %s\n", clients, clients == 1 ? "" : "s", summary(b).c_str());
        if (a.ms.empty() || b.ms.empty()) {
            sound = false;
            continue;
        }
        std::printf("  %d client%s ratio busy/idle: p50 %.2f p99 %.2f\n", clients, clients == 1 ? "" : "s",
                    percentile(b, 50) / percentile(a, 50), percentile(b, 99) / percentile(a, 99));
        sound = sound && a.failures == 0 && b.failures == 0;
    }
    return sound ? 0 : 1;
}
