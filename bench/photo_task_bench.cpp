// What the photographs of a sealing task cost the program: several one-stamp
// tasks in a row of the unmodified kelo_tal on the end-to-end rig
// (tests/e2e: emulated USB tree, the simulated machine behind the HID
// stand-in, streaming cameras, the fake back-end, the operator hook playing
// the clerk), with both photographing cameras at 3840x2880. For each task
// the program's CPU time (user + system), its page faults (minor + major)
// and its resident size after the task; for each run its peak resident
// size. With --baseline, the same runs of another build's kelo_tal (the
// build before a change) alternate with ours in one go, so both sides see
// the same load on the machine. Run under umockdev-wrapper (bench/run.sh
// tasks does).
//
//   photo_task_bench [--baseline KELO_TAL] [--tasks N] [--rounds R]
//                    [--width W --height H]
//
// A task: "/sealstarttask" with one stamp, the paper put in, the seal placed
// and confirmed, the stamp judged valid: three photographs (the document,
// the front camera, the result), two of them shown in the preview.
//
// Threads: main runs everything; the rig's stand-ins run their own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sys/types.h>
#include <unistd.h>

#include "program_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::test::program_rig;

struct usage {
    double cpu_seconds = 0;
    long faults = 0;
    long rss_kib = 0;  // resident now
    long hwm_kib = 0;  // resident at its peak so far
};

std::string text_of(const std::string& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long status_kib(const std::string& status, const char* key)
{
    const auto at = status.find(key);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::char_traits<char>::length(key));
}

usage usage_of(pid_t pid)
{
    usage u;
    const std::string stat = text_of(fmt::format("/proc/{}/stat", pid));
    // The fields after the command's closing parenthesis, from the state (3).
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (f.size() > 12) {
        // minflt (10), majflt (12), utime (14), stime (15), counted from 1.
        u.faults = std::atol(f[7].c_str()) + std::atol(f[9].c_str());
        const double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
        u.cpu_seconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    const std::string status = text_of(fmt::format("/proc/{}/status", pid));
    u.rss_kib = status_kib(status, "VmRSS:");
    u.hwm_kib = status_kib(status, "VmHWM:");
    return u;
}

struct options {
    std::string baseline;
    int tasks = 5;
    int rounds = 3;
    int width = 3840;
    int height = 2880;
};

struct task_figures {
    double cpu_seconds;
    long faults;
    long rss_kib;
};

struct run_figures {
    std::vector<task_figures> tasks;
    long peak_kib = 0;
    bool ok = false;
};

template <class Ready>
bool wait_for(Ready ready, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One program run of `o.tasks` tasks; `program` empty: this build's kelo_tal.
run_figures run_program(const options& o, const std::string& program, const std::string& name)
{
    run_figures out;
    program_rig rig(name);
    if (!rig.error().empty()) {
        std::fprintf(stderr, "bench: the rig does not stand: %s\n", rig.error().c_str());
        return out;
    }
    if (!program.empty())
        fs::copy_file(program, rig.bin_dir() / "kelo_tal", fs::copy_options::overwrite_existing);
    std::ofstream(rig.bin_dir() / "vqx.ini", std::ios::binary)
        << fmt::format("[KeloSeal]\nPort={}\n[RequestUrl]\nurl={}\n"
                       "[Camera]\ncamera_width={w}\ncamera_height={h}\nwidth2={w}\nheight2={h}\n"
                       "PidVid3=VID_1BCF&PID_3002\nwidth3=320\nheight3=240\nRecordFPS3=10\nMaxWriteFram3=5\n",
                       rig.port(), rig.backend().base_url(), fmt::arg("w", o.width), fmt::arg("h", o.height));
    rig.start();
    if (!wait_for([&] { return rig.count_log("server running ......") > 0 && rig.count_events({"ready"}) > 0; },
                  60s)) {
        std::fprintf(stderr, "bench: %s does not serve\n", name.c_str());
        return out;
    }
    const pid_t pid = rig.program()->pid();
    for (int n = 1; n <= o.tasks; ++n) {
        rig.answer("Sigmora", "请放入用印文本", "");
        rig.answer("Sigmora", "您确定在此处盖章？", "盖章");
        rig.answer("Sigmora", "本次用印结果是否有效？", "是");
        rig.answer("Sigmora", "本次用印机使用完成，系统将退出！", "OK");
        const usage before = usage_of(pid);
        const auto started = rig.post("/sealstarttask", rig.task_body(fmt::format("B{}", n), 1, 0).dump());
        bool done = started.status == 0 &&
                    wait_for([&] { return rig.count_events({"dialog", "请放入用印文本"}) >= n; }, 120s);
        if (done) {
            rig.machine().modify([](kelo::sim::machine_state& s) { s.status_byte |= 0x20; });
            done = wait_for([&] { return rig.state() == 26; }, 120s);
        }
        if (done) {
            rig.command({"place", "110", "95", "90"});
            rig.command({"commit", "110", "95"});
            done = wait_for([&] { return rig.count_events({"answered", "本次用印机使用完成"}) >= n; }, 120s) &&
                   wait_for([&] { return rig.state() == 0; }, 60s);
        }
        if (!done) {
            const std::string log = rig.log_text();
            std::fprintf(stderr, "bench: task %d of %s did not complete\n---- log tail\n%s\n", n, name.c_str(),
                         log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str());
            return out;
        }
        const usage after = usage_of(pid);
        out.tasks.push_back({after.cpu_seconds - before.cpu_seconds, after.faults - before.faults, after.rss_kib});
        out.peak_kib = after.hwm_kib;
    }
    out.ok = rig.stop(SIGTERM, 30s) == 0;
    if (rig.count_log("query_frame......") < 3 * o.tasks) out.ok = false;
    return out;
}

struct summary {
    std::vector<double> first_cpu, later_cpu;
    std::vector<long> first_faults, later_faults, rss_after, peaks;
    int runs = 0;

    void add(const run_figures& r)
    {
        ++runs;
        for (std::size_t i = 0; i < r.tasks.size(); ++i) {
            (i == 0 ? first_cpu : later_cpu).push_back(r.tasks[i].cpu_seconds);
            (i == 0 ? first_faults : later_faults).push_back(r.tasks[i].faults);
            rss_after.push_back(r.tasks[i].rss_kib / 1024);
        }
        peaks.push_back(r.peak_kib / 1024);
    }
};

template <class T>
double median(std::vector<T> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? static_cast<double>(v[m]) : (static_cast<double>(v[m - 1]) + static_cast<double>(v[m])) / 2;
}

template <class T>
std::string spread(const std::vector<T>& v, const char* format)
{
    if (v.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const auto text = [format](double value) { return fmt::format(fmt::runtime(format), value); };
    return text(median(v)) + " (" + text(static_cast<double>(*lo)) + "–" + text(static_cast<double>(*hi)) + ")";
}

void print_side(const char* side, const summary& s)
{
    std::printf("  %-9s runs %d | first task: CPU %s s, faults %s | later tasks: CPU %s s, faults %s |"
                " resident after a task %s MiB | peak resident %s MiB\n",
                side, s.runs, spread(s.first_cpu, "{:.3f}").c_str(), spread(s.first_faults, "{:.0f}").c_str(),
                spread(s.later_cpu, "{:.3f}").c_str(), spread(s.later_faults, "{:.0f}").c_str(),
                spread(std::vector<double>(s.rss_after.begin(), s.rss_after.end()), "{:.0f}").c_str(),
                spread(s.peaks, "{:.0f}").c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread starts.
    const kelo::test::process_scratch scratch("kelo_photo_bench_env");
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        if (a == "--baseline" && has) o.baseline = argv[++i];
        else if (a == "--tasks" && has) o.tasks = std::max(2, std::atoi(argv[++i]));
        else if (a == "--rounds" && has) o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--width" && has) o.width = std::atoi(argv[++i]);
        else if (a == "--height" && has) o.height = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: photo_task_bench [--baseline KELO_TAL] [--tasks N] [--rounds R]"
                                 " [--width W --height H]\n");
            return 2;
        }
    }
    if (!kelo::test::under_umockdev()) {
        std::fprintf(stderr, "bench: run under umockdev-wrapper\n");
        return 2;
    }
    summary ours, base;
    for (int round = 0; round < o.rounds; ++round) {
        // Sides alternate, and which goes first alternates too.
        for (int k = 0; k < 2; ++k) {
            const bool baseline_now = !o.baseline.empty() && (k == round % 2);
            if (o.baseline.empty() && k == 1) break;
            const std::string name = fmt::format("tasks_{}_{}", baseline_now ? "base" : "ours", round);
            const run_figures r = run_program(o, baseline_now ? o.baseline : std::string(), name);
            if (!r.ok) {
                std::fprintf(stderr, "bench: run %s failed\n", name.c_str());
                return 1;
            }
            for (std::size_t t = 0; t < r.tasks.size(); ++t)
                std::printf("  %s task %zu: CPU %.3f s, faults %ld, resident %ld MiB\n", name.c_str(), t + 1,
                            r.tasks[t].cpu_seconds, r.tasks[t].faults, r.tasks[t].rss_kib / 1024);
            std::printf("  %s peak resident %ld MiB\n", name.c_str(), r.peak_kib / 1024);
            std::fflush(stdout);
            (baseline_now ? base : ours).add(r);
        }
    }
    std::printf("== %d one-stamp tasks a run, cameras at %dx%d; median (min–max)\n", o.tasks, o.width, o.height);
    print_side("ours", ours);
    if (!o.baseline.empty()) {
        print_side("baseline", base);
        std::printf("  ratio ours/baseline (medians): first task CPU %.2f, faults %.2f; later tasks CPU %.2f,"
                    " faults %.3f; peak resident %.2f\n",
                    median(ours.first_cpu) / median(base.first_cpu),
                    median(ours.first_faults) / median(base.first_faults),
                    median(ours.later_cpu) / median(base.later_cpu),
                    median(ours.later_faults) / median(base.later_faults), median(ours.peaks) / median(base.peaks));
    }
    return 0;
}
