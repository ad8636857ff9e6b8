// A sealing task of the real kelo_tal without hardware, started by hand: the
// end-to-end rig (tests/e2e/program_rig.h) stands in for the machine, the
// cameras and the back-end, a local client starts the task, and the clerk is
// played by the operator hook or, with --by-hand, by the person at the
// screen. Every run ends within its time limit and leaves nothing behind.
//
// One thread: this one. It polls the program's state, the hook's events and
// the stop flag that SIGINT and SIGTERM set.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::test::program_rig;

// Written only by on_stop_signal and read by demo::wait_for between its 100 ms sleeps; a lock-free
// atomic flag is one of the few things a signal handler may touch.
std::atomic<bool> stop_asked{false};

// Only raises the flag: the run ends at its next wait, and main still stops kelo_tal and lets the
// rig remove its folder.
void on_stop_signal(int)
{
    stop_asked = true;
}

// Filled by parse; ok turns false on an unknown argument or an option whose value is missing, and
// main then prints the usage and exits with 2.
struct options {
    bool by_hand = false;
    std::optional<fs::path> shots;     // the three screenshots go here
    std::string at_idle;               // a shell command run while the program idles in the tray
    std::chrono::seconds limit{0};     // 0: the mode's default
    bool ok = true;
};

const char* const usage =
    "usage: kelo_demo_run [--by-hand] [--limit SECONDS] [--shots DIR [--at-idle COMMAND]]\n"
    "  Runs the real kelo_tal on a simulated machine, cameras and back-end and\n"
    "  starts one sealing task. Without --by-hand the clerk is played for you;\n"
    "  with it (needs DISPLAY) you place the seal on the document yourself.\n"
    "  --shots DIR saves the sealing and maintenance windows as PNG files and\n"
    "  runs COMMAND (with KELO_DEMO_SHOTS=DIR) while the program idles.\n";

// Each option with a value takes the next argument, and has_value checks that one exists, so a
// trailing "--limit" falls to the else branch and marks the options bad. std::atoi gives 0 for
// text such as "abc", so "--limit abc" means the default limit.
options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--by-hand") {
            o.by_hand = true;
        } else if (a == "--limit" && has_value) {
            o.limit = std::chrono::seconds(std::atoi(argv[++i]));
        } else if (a == "--shots" && has_value) {
            o.shots = fs::absolute(argv[++i]);
        } else if (a == "--at-idle" && has_value) {
            o.at_idle = argv[++i];
        } else {
            o.ok = false;
        }
    }
    return o;
}

// `text` as one word for /bin/sh.
std::string shell_quoted(const std::string& text)
{
    // Wraps the text in single quotes and turns each quote inside into '\'' (close, escaped quote,
    // reopen): O'Neil becomes 'O'\''Neil', and an empty text becomes '', still one word.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void say(const std::string& line)
{
    std::cout << "demo: " << line << std::endl;
}

// The rig needs umockdev's preload from the start: run again under the wrapper.
[[noreturn]] void rerun_under_umockdev(char** argv)
{
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    // The wrapper is run with this executable's resolved path as its command, followed by the
    // other arguments unchanged.
    std::vector<char*> args = {const_cast<char*>("umockdev-wrapper"), const_cast<char*>(self.c_str())};
    for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // execvp returns only when it failed, so reaching this line means the wrapper could not be
    // started from PATH.
    std::cerr << "demo: umockdev-wrapper not found (install umockdev)\n";
    std::exit(1);
}

// Holds references to the rig and the options, which main keeps alive for the object's whole life.
// end_ is fixed at construction, so every wait_for shares one deadline for the whole run.
class demo {
public:
    // Pauses of 1.5 s only when windows show on a real display and no screenshots are taken, so a
    // watcher can follow; other runs go without pauses.
    demo(program_rig& rig, const options& o, bool on_screen)
        : rig_(rig), options_(o), pace_(on_screen && !o.shots ? 1500ms : 0ms),
          end_(std::chrono::steady_clock::now() + o.limit)
    {
    }

    // Waits for `ready`; false when the time is up or a stop was asked.
    template <class Ready>
    bool wait_for(Ready ready, const char* what)
    {
        // ready is checked before the deadline, so a condition already met returns true even after
        // time is up; a stop ends quietly, while a timeout names what was awaited.
        while (!ready()) {
            if (stop_asked) return false;
            if (std::chrono::steady_clock::now() > end_) {
                say(std::string("time is up while waiting for ") + what);
                return false;
            }
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    void pause() const { std::this_thread::sleep_for(pace_); }

    bool start_program()
    {
        rig_.start();
        say("starting kelo_tal from " + rig_.bin_dir().string());
        if (!wait_for([&] { return rig_.count_log("server running ......") > 0 && rig_.count_events({"ready"}) > 0; },
                      "the program to serve"))
            return false;
        say("kelo_tal serves on 127.0.0.1:" + std::to_string(rig_.port()) + " and sits in the tray");
        return true;
    }

    bool sealing_task()
    {
        // The scripted answers are registered before the task is posted, so they are in place when
        // each dialog appears; with --by-hand they are left for the person.
        if (!options_.by_hand) {
            rig_.answer("Sigmora", "请放入用印文本", "");
            rig_.answer("Sigmora", "您确定在此处盖章？", "盖章");
            rig_.answer("Sigmora", "本次用印结果是否有效？", "是");
            rig_.answer("Sigmora", "本次用印机使用完成，系统将退出！", "OK");
        }
        say("a business application posts /sealstarttask (task T1, one stamp with the seal in slot 2)");
        const auto started = rig_.post("/sealstarttask", rig_.task_body("T1", 1, 0).dump());
        say("reply: status " + std::to_string(started.status) + " " + started.text);
        if (started.status != 0) return false;

        if (!wait_for([&] { return rig_.count_events({"dialog", "请放入用印文本"}) > 0; }, "the paper prompt"))
            return false;
        say("the window asks for the paper; the simulated clerk puts a sheet in and closes the paper door");
        pause();
        // Sets bit 0x20 of the simulated status byte and keeps its other bits: the step the
        // message above announces.
        rig_.machine().modify([](kelo::sim::machine_state& s) { s.status_byte |= 0x20; });
        if (!wait_for([&] { return rig_.state() == 26; }, "the sealing window to wait for a position"))
            return false;
        say("the sealing window shows the document camera's picture and waits for a position");

        if (options_.by_hand) {
            say("your turn: left-click where the seal goes, right-click to confirm, answer the boxes");
        } else {
            pause();
            say("the clerk places the seal marker at (110, 95), turned 90 degrees");
            rig_.command({"place", "110", "95", "90"});
            // Taken after the marker is placed and before the commit, so the picture shows the
            // marker; only with --shots.
            if (options_.shots) shot("sealing_window.png");
            pause();
            say("the clerk confirms with a right-click and answers 盖章, then 是");
            rig_.command({"commit", "110", "95"});
        }
        if (!wait_for([&] { return rig_.count_events({"dialog", "本次用印机使用完成"}) > 0; }, "the task to complete"))
            return false;
        if (!wait_for([&] { return rig_.state() == 0; }, "the program to be idle again")) return false;
        say("the task is complete; the machine stamped " + std::to_string(rig_.machine().stamps().size()) +
            " time(s)");
        say("last-seal record " + std::to_string(kelo::test::rig_machine_id) + "_info.dat: " +
            rig_.record_file_text());
        std::string operations;
        for (const auto& r : rig_.backend().requests()) operations += " " + r.operation;
        say("back-end calls:" + operations);
        say("files left in Image: " + std::to_string(rig_.image_files().size()));
        return true;
    }

    // The maintenance window during a calibration of slot 1: three marks on
    // the blank sheet, photographed before they are confirmed.
    bool maintenance_window()
    {
        say("a business application posts /servicestarttask: the maintenance window opens");
        const auto started = rig_.post("/servicestarttask", rig_.task_body("M1", 0, 0).dump());
        if (started.status != 0) return false;
        // The answers are registered before the trigger, so each dialog finds its answer when it
        // opens.
        rig_.answer("选择印章和角度", "", "确定");
        rig_.answer("Sigmora", "请放入空白纸", "");
        rig_.answer("Sigmora", "选定盖章位置", "确定");
        say("the supervisor starts a calibration of slot 1 at 0 degrees");
        rig_.command({"trigger", "盖章位置校准"});
        if (!wait_for([&] { return rig_.count_events({"dialog", "请放入空白纸"}) > 0; }, "the blank sheet prompt"))
            return false;
        // Counted before the commit, so the wait below looks for three stamps more than this: 1
        // before gives a target of 4, and extra stamps also pass.
        const std::size_t stamped = rig_.machine().stamps().size();
        rig_.machine().modify([](kelo::sim::machine_state& s) { s.status_byte |= 0x20; });
        say("the supervisor marks three points and confirms");
        rig_.command({"place", "180", "160"});
        rig_.command({"place", "110", "30"});
        rig_.command({"place", "40", "150"});
        if (!shot("maintenance_window.png")) return false;
        rig_.command({"commit", "100", "100"});
        if (!wait_for([&] { return rig_.machine().stamps().size() >= stamped + 3; }, "the calibration stamps"))
            return false;
        say("the machine stamped the three calibration marks");
        return true;
    }

    // An empty command returns true at once, without the two-second wait. std::system's result is
    // 0 only when the command exits with 0; any other outcome makes main skip the sealing task and
    // fail.
    bool run_at_idle()
    {
        if (options_.at_idle.empty()) return true;
        // The program's log line for a start is written before its tray icon shows.
        std::this_thread::sleep_for(2s);
        say("running: " + options_.at_idle);
        // The command's shell gets the variable: this process's environment
        // stays as it was before its threads started.
        const std::string shots = options_.shots ? options_.shots->string() : std::string();
        return std::system(("export KELO_DEMO_SHOTS=" + shell_quoted(shots) + "; " + options_.at_idle).c_str()) == 0;
    }

private:
    // Dereferences options_.shots: sealing_task checks it first, and main runs maintenance_window
    // only with --shots. The wait looks for a "done shot" event carrying this same path, so one
    // screenshot's event cannot be taken for another's.
    bool shot(const std::string& name)
    {
        const fs::path file = *options_.shots / name;
        rig_.command({"shot", file.string()});
        const bool saved = wait_for([&] { return rig_.count_events({"done", "shot", file.string()}) > 0; },
                                    "a screenshot");
        if (saved) say("saved " + file.string());
        return saved;
    }

    program_rig& rig_;
    const options& options_;
    std::chrono::milliseconds pace_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace

// Exit codes: 2 for bad arguments or --by-hand without a display, 1 when the rig cannot stand up
// or the run fails, and 0 when every step succeeds and kelo_tal exits with 0.
int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    if (!o.ok) {
        std::cerr << usage;
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    const bool on_screen = display != nullptr && *display != '\0';
    if (o.by_hand && !on_screen) {
        std::cerr << "demo: --by-hand needs a display (DISPLAY is not set)\n";
        return 2;
    }
    // Applied after parsing, so a positive --limit from the command line wins.
    if (o.limit.count() <= 0) o.limit = o.by_hand ? 600s : 180s;
    if (o.shots) fs::create_directories(*o.shots);
    // The checks above run before the re-run, so argument errors show without umockdev; the re-run
    // repeats them and creates the shots directory again, which create_directories allows.
    if (!kelo::test::under_umockdev()) rerun_under_umockdev(argv);
    // Before any thread starts.
    const kelo::test::process_scratch scratch("kelo_demo_env");

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    say(on_screen ? std::string("windows on display ") + display : "no display: Qt's offscreen platform");

    bool done = false;
    {
        program_rig rig("demo", on_screen ? display : "");
        if (!rig.error().empty()) {
            std::cerr << "demo: the rig does not stand: " << rig.error() << "\n";
            return 1;
        }
        demo run(rig, o, on_screen);
        done = run.start_program() && run.run_at_idle() && run.sealing_task() &&
               (!o.shots || run.maintenance_window());
        if (stop_asked) say("stopped by a signal");
        say("stopping kelo_tal with SIGTERM");
        // Reached after a failed step or a signal as well, so kelo_tal is asked to stop in those
        // cases too; an empty result means it was killed.
        const auto status = rig.stop(SIGTERM, 20s);
        say(status ? "kelo_tal ended with status " + std::to_string(*status) : std::string("kelo_tal did not end: killed"));
        // An empty optional does not equal 0, so a killed program counts as a failure.
        done = done && status == 0;
        if (!done) {
            const std::string log = rig.log_text();
            std::cerr << "---- program log (last lines)\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        }
    }  // the rig removes its folder (KELO_E2E_KEEP=1 keeps it)
    say(done ? "done" : "failed");
    return done ? 0 : 1;
}
