#pragma once
// The environment of a test process, written in one place: the test main (or
// the main of a tool on the test rigs) makes its process_scratch first thing,
// before any thread starts, and nothing writes the environment after that. A write beside a thread that reads the environment can crash that
// thread: adding a variable reallocates glibc's array of variables while a
// getenv() elsewhere still walks the old one. umockdev's threads read it
// (its preload on every call it redirects), as do GLib, Qt and the program.
//
// umockdev_testbed_new() writes UMOCKDEV_DIR after it has started its own
// thread, and releasing a testbed takes the variable out. So the variable is
// set here before any testbed, each new testbed replaces its value in place
// (no new slot, nothing freed), and testbeds are released only when the
// process ends (usb_testbed).
#include <filesystem>
#include <string>

namespace kelo::test {

// A scratch folder of this process's own ("<temporary folder>/<prefix>_<pid>"),
// removed when it goes, and the environment the tests read, settled in it:
// - HOME: <scratch>/home, where the program keeps its data directory;
// - KELO_HID_STANDIN_SOCKET: the HID stand-in's socket (hid_standin_socket()),
//   in programs that asked for it (use_hid_standin_socket());
// - QT_QPA_PLATFORM: "offscreen" unless the run names a platform;
// - UMOCKDEV_DIR: a folder without devices until the first testbed replaces
//   it; inert unless umockdev's preload is loaded.
// Make one first thing in main, before any thread starts.
class process_scratch {
public:
    explicit process_scratch(const std::string& prefix);
    ~process_scratch();
    process_scratch(const process_scratch&) = delete;
    process_scratch& operator=(const process_scratch&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Asks process_scratch to name the HID stand-in's socket in the
// environment, which sends every hid_open_path of the process there. Call it
// at static initialisation in programs whose code under test opens the
// machine through the stand-in; returns true.
bool use_hid_standin_socket();

// This process's socket for the HID stand-in (tools/machine_sim), as
// process_scratch put it in the environment.
std::string hid_standin_socket();

// Whether the process runs with umockdev's preload library (under
// umockdev-wrapper); asked without making a testbed.
bool under_umockdev();

// Adds a GoogleTest listener that fails the test program, naming the test
// and the variable, when the environment after a test differs from what it
// was before: a variable added, taken out or changed, or the array of
// variables moved. (A value written and put back leaves no trace: glibc
// hands back the same text.) UMOCKDEV_DIR may change its value: each
// testbed replaces it in place.
void guard_test_environment();
// Whether the guard saw a change.
bool test_environment_changed();

}  // namespace kelo::test
