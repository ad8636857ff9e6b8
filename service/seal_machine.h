#pragma once
// The seal machine as the service drives it: the link (machine_link.h), the
// machine parameter block, the seal identities, the machine id area, the
// last "cfg.json", the machine key text, the auxiliary output's requesters
// and the paper wait's away limit. Its operations open, load and release
// the machine, read and write its parameter areas and the last-seal
// record's machine copy, and take, turn and stamp the seals. The sealing
// process is handed it as its `sealing_machine`, the task's life as its
// `last_seal_memory`; the flows that also speak to the operator, the
// cameras or the back-end are machine_flows.h's.
//
// Threads: the two server threads, the GUI thread and the hub's action
// thread (window actions, the position jobs among them), the worker (the
// sealing process); the link's `background` thread runs its opening hook
// (read_cfg_json).
//
// Locks: the operations that take the service lock say "Takes
// service_mutex"; they take it through the guard they are handed
// (service_lock.h). The parameter block has its own lock (machine_param_store.h), the link its own
// (machine_link.h); `cfg_` is written under the link's opening_mutex. Their
// order is in docs/architecture.md.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "service/last_seal_memory.h"
#include "service/machine_link.h"
#include "service/machine_param.h"
#include "service/machine_param_store.h"
#include "service/seal_info.h"
#include "service/sealing_parts.h"
#include "service/task_record.h"

namespace kelo {

class service_guard;
namespace dev {
class protocol_session;
struct usb_dev_node;
}

// Status byte bits.
constexpr std::uint8_t status_elock_closed = 0x10;
constexpr std::uint8_t status_paper_door_closed = 0x20;
// Flag byte bits.
constexpr std::uint8_t flag_mech_lock_open = 0x02;
constexpr std::uint8_t flag_tamper_fault = 0x01;

class seal_machine final : public positioning_machine, public last_seal_memory {
public:
    // What the machine leaves to its owner, who wires it to the cameras and
    // the operator (seal_service.cpp): the machine knows neither.
    struct hooks {
        // The link's (machine_link::hooks): a node chosen as the machine's,
        // a HID machine about to be opened.
        std::function<void(const dev::usb_dev_node&)> matched;
        std::function<void(bool same_machine)> hid_opening;
        // close_devices: before the link closes (under its opening_mutex),
        // and once it is closed.
        std::function<void()> before_closing;
        std::function<void()> closed;
        // The paper wait: the tray opened for `type` (paper_kind); the wait
        // over, `box` shown when not null; whether the program is closing.
        std::function<void(int type)> tray_opened;
        std::function<void(const char* box)> paper_wait_ended;
        std::function<bool()> closing;
    };

    // Only keeps the guard and its hooks.
    seal_machine(service_guard& guard, hooks owner);
    ~seal_machine();
    seal_machine(const seal_machine&) = delete;
    seal_machine& operator=(const seal_machine&) = delete;

    // The machine parameter block, behind its own lock.
    machine_param_store& param_store() { return params_; }

    // ---- the link
    // Read without a lock or a wait.
    int current_device_id() const { return link_.device_id(); }
    int current_slot_count() const override { return link_.slot_count(); }
    // Whether the open machine is a HID one.
    bool hid_machine() const { return link_.hid(); }
    // The program stops: whatever waits for the machine (a window action, a
    // job, the sealing process, a request) gets its answer or its failure
    // within a moment, and so does every later exchange (machine_link.h).
    void end_machine_waits() { link_.stop_waits(); }
    // The link's background opening joined, as the service ends.
    void stop_background() { link_.stop_background(); }
    // Every machine request goes through the link's with_session
    // (machine_link.h).
    std::error_code with_session(const std::function<std::error_code(dev::protocol_session&)>& use);

    // ---- opening, loading and release
    // The link's (machine_link.h); takes its opening_mutex.
    std::error_code ensure_device_ready();
    // The machine `rec` names opened, its key words set from the task's key
    // text, its parameter block and seal identities read.
    std::error_code open_for_task(const task_record& rec);
    // The machine id area read from the machine.
    std::error_code read_machine_id_area();
    // The safe board engaged when "UseSafeBoad" is set.
    std::error_code engage_safe_board_when_used();
    // Callers hold service_mutex where needed.
    std::error_code close_devices();
    // One of the door_state values.
    std::error_code get_door_state(int& door) override;
    // Takes service_mutex; -1 when the machine is not ready.
    int get_machine_id();
    // Takes service_mutex; empty when the machine is not ready.
    std::string get_machine_model();
    // Takes service_mutex; engages the safe board; -1 when not ready.
    int migrate_device();
    // Takes service_mutex (plainly, seal_service.h); releases the safe board
    // when "UseSafeBoad" is set, then close_devices.
    void release_device();

    // ---- machine parameter block and seal identities
    // Writes params_[offset, offset + length) in pieces that never cross a
    // 32-byte boundary, then the time stamp (also after a failure).
    std::error_code write_machine_param_range(unsigned offset, int length);
    // Takes service_mutex. Pressures of slots 1 to 6.
    std::vector<int> get_seal_pressure_times();
    // Takes service_mutex.
    std::error_code save_seal_pressure_times(const std::vector<int>& values);
    // The slot records of `rows` written to the machine.
    std::error_code write_seal_info(const std::vector<seal_info>& rows);
    // A copy of `slot`'s record of the machine parameter block.
    seal_slot_record slot_record(int slot) override;
    crop_margins margins() override { return params_.margins(); }
    std::error_code write_conv_entry(int index, const float c[6]) override;

    // ---- last-seal record's machine copy (the file copy and the kept
    // record are the task's life's)
    std::error_code save_last_seal_info(const std::string& text) override;
    // Takes service_mutex (read_last_seal_info_raw); empty when it cannot be
    // had or the read fails.
    std::string read_last_seal_info();
    // Takes service_mutex.
    std::error_code read_last_seal_info_raw(std::string& out) override;
    // Takes service_mutex: save_last_seal_info under it; busy when it cannot
    // be had.
    std::error_code save_last_seal_info_held(const std::string& text) override;

    // ---- paper, seals and doors
    // `type` is one of the paper_kind values. The wait rides out a machine
    // that is away for up to the machine-away limit (a minute; shorter in
    // tests) and ends at once when the machine is released.
    std::error_code wait_paper_ready(int type) override;
    // `before_stamp`, when given, runs once the seal is taken and its
    // pressure set, right before the stamp command; its failure is returned
    // and no stamp is made.
    std::error_code seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                 const std::function<std::error_code()>& before_stamp = {}) override;
    // Takes service_mutex.
    std::error_code select_seal(int slot, unsigned angle);
    // The machine ready (seal error -1003 when it is not) and holding no seal.
    std::error_code ready_with_seal_returned();
    std::error_code get_seal_lock_states(std::uint16_t& mask, int empty_as_set) override;
    std::error_code set_seal_lock_states(unsigned mask) override;
    // Takes service_mutex.
    std::error_code read_seal_rfids();
    // Takes service_mutex.
    std::error_code open_paper_door();
    // The paper door opened, without service_mutex: for the steps of the
    // sealing process (on the worker) and of the position jobs (on the
    // hub's action thread), which hold none.
    std::error_code open_paper_door_now() override;
    // The seal stock locked or unlocked.
    std::error_code switch_stock_lock(bool unlock) override;
    // The safety door's lock released; a release the machine answers as
    // pending is waited out.
    std::error_code release_safety_door();
    // The "UseStock" setting: the machine has a seal stock.
    bool use_stock() override;
    // The position jobs' steps, without service_mutex.
    std::error_code take_seal_at(int slot, int angle) override;
    std::error_code stamp_at(int x, int y, bool ink) override;

    // ---- for tests only: settings no program road changes
    // How long a machine opened from now on is waited for per answer.
    void set_machine_read_timeout(int ms) { link_.set_read_timeout(ms); }
    void set_machine_away_limit(std::chrono::milliseconds limit) { machine_away_limit_ = limit; }

    // ---- operations no program road calls (the tests keep them working)
    // The link's (machine_link.h); takes its opening_mutex.
    std::error_code open_seal_device(int wanted_id);
    std::error_code save_last_seal_info_backup(const std::string& text);
    std::error_code hold_aux_output(int requester, bool on);
    std::string read_rfid2();
    // Takes service_mutex.
    std::error_code read_machine_word(std::uint16_t& value);
    // Takes service_mutex.
    std::error_code write_seal_lock_mask(unsigned mask);

private:
    // The tests' reach to the probes below (tests/support).
    friend struct seal_machine_test_access;

    // The link's (machine_link.h); takes its opening_mutex.
    std::error_code ensure_device_open(int wanted_id);
    std::error_code read_machine_param_block();
    std::error_code sync_device_time();
    // Into seals_info_; copied to `out` (160 bytes) when not null.
    std::error_code read_seals_info(void* out);
    // 0 and the outputs set when a pair holds `id`, else -111.
    int find_slot_by_id(std::uint64_t id, int& slot, int& kind, std::uint64_t* first, std::uint64_t* second) const;
    std::error_code read_status_byte(std::uint8_t& status);
    std::error_code read_flag_byte(std::uint8_t& flags);
    // Held by a window's operation: on the operator's thread its requests
    // never wait for an opening of the machine (machine_link.h).
    machine_link::window_scope window_action() const;
    // The session rule, then `count` bytes to machine memory in pieces that
    // never cross a 32-byte boundary of the address; stops at the first
    // failure.
    std::error_code write_memory(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    // The machine key words of a 16- or 40-character key text; -1002 for
    // any other length.
    std::error_code machine_key_from_text(const std::string& text, std::uint32_t& first, std::uint32_t& second);
    // Run by the link under its opening_mutex: "cfg.json" before a search
    // (the cameras' hooks are camera_set's).
    void read_cfg_json();
    // The seal taken at `angle` and the press time set.
    std::error_code take_seal(std::uint8_t slot, std::uint16_t angle, std::uint16_t pressure);

    service_guard& guard_;
    hooks owner_;
    std::map<int, bool> aux_requesters_;
    std::string machine_key_text_;
    // The session, the machine's node, device id, slot count and key words.
    machine_link link_;
    // The machine parameter block, behind its own lock (machine_param_store.h).
    machine_param_store params_;
    std::array<std::uint8_t, machine_id_area_size> machine_id_area_{};
    seals_info_block seals_info_;
    std::unique_ptr<nlohmann::json> cfg_;  // the last parsed "cfg.json"; null at first
    std::atomic<std::chrono::milliseconds> machine_away_limit_{std::chrono::minutes(1)};
};

}  // namespace kelo
