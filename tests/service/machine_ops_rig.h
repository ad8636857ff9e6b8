#pragma once
// The seal service on a simulated HID machine behind a umockdev testbed
// (testbeds/hid_rig.umockdev), with file-fed cameras, the fake back-end and
// the offscreen operator: the fixture of the machine-operation and
// last-seal-record tests. Run under umockdev-wrapper; the test program ends
// with 77 (skipped) without it.
//
// The test body runs on the GUI thread. Operations that run on another
// thread in the program (the sealing process, the request handlers) are run
// with off_gui, which keeps the GUI thread handling events meanwhile.
// umockdev (glib) before Qt, whose "signals" keyword glib uses as a name.
#include "usb_testbed.h"
#include "support/rig_machine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "camera_source.h"
#include "fake_backend/fake_backend.h"
#include "gui/main_widget.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "no_error.h"
#include "service/machine_param.h"
#include "service/seal_service.h"
#include "support/operator_helper.h"
#include "support/test_environment.h"

namespace kelo::test {

inline constexpr const char* rig_task_id = "T1";

// Slot records of the rig's parameter block.
inline constexpr int rig_slot_heavy = 3;         // pressure 12000
inline constexpr int rig_slot_not_installed = 4; // enabled 0

// The identifier pair of slot n in the seal identity block.
inline std::uint64_t rig_first_id(int n) { return 0x1000u + static_cast<unsigned>(n); }
inline std::uint64_t rig_second_id(int n) { return 0x2000u + static_cast<unsigned>(n); }

// One back-end call: its operation and its JSON body ("para" for uploads).
struct backend_call {
    std::string operation;
    nlohmann::json body;
    std::vector<std::string> files;  // names of the uploaded files
};

class machine_ops_rig : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // "vqx.ini" beside the test program: the back-end address, camera 3 on
    // the rig's front camera with short segments, then `extra` lines.
    void write_config(const std::string& extra = std::string()) const;
    // Loads the machine for the maintenance task T1 (keys, parameter block,
    // seal identities, camera 1) and forgets the requests it took.
    void load_task();

    // Runs `work` on a thread of its own, as a request handler or the
    // sealing process would, while the GUI thread handles events; fails the
    // test when it does not end within a minute.
    std::error_code off_gui(const std::function<std::error_code()>& work);

    void expect_box(const char* text);
    bool operator_done();

    // Requests the machine received since the last forget_requests.
    std::vector<sim::request_record> received() const;
    std::vector<std::uint8_t> received_types() const;
    // The payloads of the requests of one type.
    std::vector<std::vector<std::uint8_t>> payloads(std::uint8_t type) const;
    void forget_requests();

    std::vector<backend_call> backend_calls() const;
    // The remarks of the "addLogInfo" calls, in order, as UTF-8.
    std::vector<std::string> log_remarks() const;

    static std::string beside_executable(const std::string& name);

    usb_testbed testbed;
    std::filesystem::path scratch;
    std::unique_ptr<scoped_opener> opener;
    std::unique_ptr<sim::machine> machine;
    std::unique_ptr<sim::hid_link> link;
    std::unique_ptr<fake_backend> backend;
    std::unique_ptr<gui::MainWidget> hub;
    std::shared_ptr<seal_service> service;
    std::unique_ptr<operator_helper> op;
};

}  // namespace kelo::test
