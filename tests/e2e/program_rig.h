#pragma once
// The real kelo_tal binary as a user runs it, on emulated hardware: a copy
// of the binary in a folder of its own with its "vqx.ini", a temporary HOME,
// a umockdev testbed with the HID machine controller and two cameras behind
// one hub (tests/service/testbeds/hid_rig.umockdev), the machine simulator
// behind the HID stand-in (preloaded into the program), both cameras
// answered by a streaming Video4Linux handler with MJPG frames, the fake
// back-end named in "vqx.ini", and the operator hook (a Qt plugin the
// program's QApplication loads) playing the clerk from the test's commands.
//
// Must run under umockdev-wrapper (the program inherits its preload and
// testbed). Threads: the test thread; the simulator's link, the fake
// back-end and the testbed's worker each run a thread of their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <umockdev.h>

#include "fake_backend/fake_backend.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "support/process.h"
#include "support/rig_machine.h"
#include "support/test_environment.h"
#include "usb_testbed.h"
#include "v4l2_stream.h"

namespace kelo::test {

inline constexpr const char* rig_key_text = "0123456789ABCDEF";

// What a local client gets back: the reply's status and text.
struct api_reply {
    int status = -99999;
    std::string text;
    std::string raw;
};

class program_rig {
public:
    // `name` makes the folder unique; with `display` set the program runs on
    // that X display instead of Qt's offscreen platform.
    explicit program_rig(const std::string& name, const std::string& display = std::string());
    ~program_rig();
    program_rig(const program_rig&) = delete;
    program_rig& operator=(const program_rig&) = delete;

    // Empty when the rig stands; else why not.
    const std::string& error() const { return error_; }

    // (Re)writes "vqx.ini": the port, the back-end, the cameras, then `extra`.
    void write_config(const std::string& extra = std::string()) const;
    void start();
    // Sends `signal` and waits for the exit status: nothing when the
    // program's own stop has not ended ("app exit ......") within `limit`,
    // or the process then not within runtime_exit_limit.
    std::optional<int> stop(int signal, std::chrono::milliseconds limit);
    static constexpr std::chrono::seconds runtime_exit_limit{120};
    child_process* program() { return program_.get(); }

    // The operator hook.
    void command(const std::vector<std::string>& fields) const;
    void answer(const std::string& title, const std::string& text, const std::string& button) const;
    std::vector<std::vector<std::string>> events() const;
    // Waits until an event line contains every one of `parts`, `times` times.
    bool wait_event(const std::vector<std::string>& parts, int times = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    int count_events(const std::vector<std::string>& parts) const;

    // The local API on 127.0.0.1.
    api_reply post(const std::string& target, const std::string& body,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    api_reply action(const std::string& target, const std::string& action) const;
    int state() const { return action("/talctrl", "SealGetState").status; }
    std::string home_page() const;
    nlohmann::json task_body(const std::string& task_id, int first_seal_num, int second_seal_num) const;

    // What the program wrote.
    std::string log_text() const;
    bool wait_log(const std::string& text, int times = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    int count_log(const std::string& text) const;
    std::string record_file_text() const;
    std::vector<std::string> image_files() const;
    std::filesystem::path bin_dir() const { return root_ / "bin"; }
    std::uint16_t port() const { return port_; }

    sim::machine& machine() { return *machine_; }
    fake_backend& backend() { return *backend_; }
    const v4l2_stream& document_camera() const { return *cameras_.front(); }

private:
    std::string error_;
    std::string display_;
    std::filesystem::path root_;
    std::uint16_t port_ = 0;
    usb_testbed testbed_;
    std::vector<std::unique_ptr<v4l2_stream>> cameras_;
    std::unique_ptr<sim::machine> machine_;
    std::unique_ptr<sim::hid_link> link_;
    std::unique_ptr<fake_backend> backend_;
    std::unique_ptr<child_process> program_;
};

}  // namespace kelo::test
