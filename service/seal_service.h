#pragma once
// The seal service: the core object that holds the task's life (task_life.h),
// drives the machine, owns the cameras (camera_set.h) and the back-end
// client (backend_client.h), runs the sealing process (handed the task's
// life, the service as its machine, the cameras and the client,
// seal_process.h) and reaches the operator through `main_widget`, an
// operator_interface (the GUI hub in the program). Exactly
// one instance exists, made with std::make_shared and shared by the request
// handler, the hub and both windows.
//
// Threads. Callers: the two server threads (request actions), the GUI thread
// and the hub's action thread (window actions, the calibration and the
// accuracy test among them: the GUI thread only for what asks nothing of the
// machine or the back-end) and `worker`, which the constructor starts
// and the destructor joins; it runs `worker_context`, onto which run_task
// posts the sealing process.
//
// Locks: their order and where each is declared are in docs/architecture.md.
//
// The service lock is `guard` (service_lock.h). post_event and
// release_device take it plainly (hold_plain): they run only on a server
// thread or as the service ends, never on the operator's thread and never
// inside an operation that holds it, so the wait cannot block an operator
// box nor take it twice. Every other operation takes it through
// guard.hold(): the operator's (GUI) thread never waits for it, and an
// operation that cannot have it answers seal error -1008 (busy).
//
// The state word (task_life), the link's device id and slot count are
// atomics, read without a lock. The task (task_life::current) is handed out
// without a lock; its writers go through the task's life, whose snapshot
// the sealing window copies.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "app/paths.h"
#include "dev/usb_discovery.h"
#include "service/backend_client.h"
#include "service/camera_set.h"
#include "service/last_seal_info.h"
#include "service/machine_link.h"
#include "service/machine_param.h"
#include "service/machine_param_store.h"
#include "service/seal_process.h"
#include "service/seal_info.h"
#include "service/service_codes.h"
#include "service/service_lock.h"
#include "service/task_life.h"
#include "service/task_record.h"

namespace kelo {

class operator_interface;
namespace dev {
class protocol_session;
}
namespace camera {
class general_camera;
}

// The safety door as the status and flag bytes give it.
namespace door_state {
constexpr int closed = 0;           // closed and locked
constexpr int elock_open = 1;       // electronic lock not closed
constexpr int mech_lock_open = 2;   // mechanical lock not closed
constexpr int tamper_fault = 3;     // anti-tamper fault
}  // namespace door_state

// Status byte bits.
constexpr std::uint8_t status_elock_closed = 0x10;
constexpr std::uint8_t status_paper_door_closed = 0x20;
// Flag byte bits.
constexpr std::uint8_t flag_mech_lock_open = 0x02;
constexpr std::uint8_t flag_tamper_fault = 0x01;

class seal_service : private sealing_machine, private last_seal_memory {
public:
    // Builds every member with its start value and starts `worker`. The
    // machine is opened by the first operation that needs it.
    explicit seal_service(operator_interface& hub);
    // Lets the worker run out of work and joins it, then release_device.
    ~seal_service();
    seal_service(const seal_service&) = delete;
    seal_service& operator=(const seal_service&) = delete;

    // ---- the task's life and events
    // The task, the last-seal record, the process count and the state word.
    task_life& life() { return life_; }
    // Kind 0: keeps the seal-control data and sets the state 0; kind 2: keeps
    // the job id; other kinds: nothing. Takes service_mutex.
    void post_event(const seal_event& event);
    // Reads without a lock or a wait.
    int current_device_id() const { return link.device_id(); }
    int current_slot_count() const { return link.slot_count(); }
    // How long a machine opened from now on is waited for per answer.
    void set_machine_read_timeout(int ms) { link.set_read_timeout(ms); }
    // The program stops: whatever waits for the machine (a window action, a
    // job, the sealing process, a request) gets its answer or its failure
    // within a moment, and so does every later exchange (machine_link.h).
    void end_machine_waits() { link.stop_waits(); }

    // ---- release helpers (callers hold service_mutex where needed)
    std::error_code close_devices();

    // ---- task set-up and start
    std::error_code set_task(const task_record& rec);
    std::error_code reload_task(const task_record& rec);
    // "SealShowWindow": the stored task's window again (and a further
    // sealing process), through the task's life's gate: only for a task
    // whose start passed, busy while another road runs.
    std::error_code start_task();
    // The stored task's window shown and its process queued, without the
    // gate: the last step of a start already through it.
    std::error_code run_task();

    // ---- machine parameter block and seal identities
    std::error_code read_machine_param_block();
    // Writes params[offset, offset + length) in pieces that never cross a
    // 32-byte boundary, then the time stamp (also after a failure).
    std::error_code write_machine_param_range(unsigned offset, int length);
    std::error_code sync_device_time();
    // Into seals_info; copied to `out` (160 bytes) when not null.
    std::error_code read_seals_info(void* out);
    // 0 and the outputs set when a pair holds `id`, else -111.
    int find_slot_by_id(std::uint64_t id, int& slot, int& kind, std::uint64_t* first, std::uint64_t* second) const;
    // Pressures of slots 1 to 6. Takes service_mutex.
    std::vector<int> get_seal_pressure_times();
    // Takes service_mutex.
    std::error_code save_seal_pressure_times(const std::vector<int>& values);
    std::error_code save_seal_info(const std::vector<seal_info>& rows);

    // ---- machine opening and release
    // The link's (machine_link.h); both take its opening_mutex.
    std::error_code open_seal_device(int wanted_id);
    std::error_code ensure_device_open(int wanted_id);
    std::error_code ensure_device_ready();
    std::error_code read_status_byte(std::uint8_t& status);
    std::error_code read_flag_byte(std::uint8_t& flags);
    // One of the door_state values.
    std::error_code get_door_state(int& door);
    std::error_code load_machine_param(const task_record& rec);
    // Takes service_mutex; -1 when the machine is not ready.
    int get_machine_id();
    // Takes service_mutex; empty when the machine is not ready.
    std::string get_machine_model();
    // Takes service_mutex; engages the safe board; -1 when not ready.
    int migrate_device();
    // Takes service_mutex; releases the safe board when "UseSafeBoad" is set,
    // then close_devices.
    void release_device();

    // ---- last-seal record's machine copy (the file copy and the kept
    // record are the task's life's)
    std::error_code save_last_seal_info(const std::string& text) override;
    std::error_code save_last_seal_info_backup(const std::string& text);
    std::string read_last_seal_info();
    // Takes service_mutex.
    std::error_code read_last_seal_info_raw(std::string& out) override;
    // Both copies cleared and the clearing logged with the back-end.
    std::error_code clear_seal_exception();

    // ---- machine operations and maintenance
    // `type` is one of the paper_kind values. The wait rides out a machine
    // that is away for up to the machine-away limit (a minute; shorter in
    // tests) and ends at once when the machine is released.
    std::error_code wait_paper_ready(int type) override;
    void set_machine_away_limit(std::chrono::milliseconds limit) { machine_away_limit = limit; }
    // `before_stamp`, when given, runs once the seal is taken and its
    // pressure set, right before the stamp command; its failure is returned
    // and no stamp is made.
    std::error_code seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                 const std::function<std::error_code()>& before_stamp = {}) override;
    std::error_code select_seal(int slot, unsigned angle);
    std::error_code get_seal_lock_states(std::uint16_t& mask, int empty_as_set);
    std::error_code set_seal_lock_states(unsigned mask);
    std::error_code write_seal_lock_mask(unsigned mask);
    std::error_code read_machine_word(std::uint16_t& value);
    std::error_code read_seal_rfids();
    std::string read_rfid2();
    std::error_code open_paper_door();
    std::error_code switch_safety_door();
    std::error_code end_maintain();
    std::error_code hold_aux_output(int requester, bool on);

    // ---- sealing process (seal_process.h)
    void seal_process();
    // By the state code `*state_record`: the task finished (5, 2), the end
    // on an error (7), the take-up of the kept record's stamp (11 to 20).
    std::error_code settle_task_state(const int* state_record);

    // ---- the back-end client (backend_client.h)
    backend_client& backend() { return backend_; }

    // ---- the cameras (camera_set.h)
    camera_set& cameras() { return cameras_; }

    // ---- position calibration and accuracy test (a window action): each a
    // job of the maintenance task (task_life::begin_job), busy when it cannot
    // be one; else success, the job's failures shown in its own boxes.
    std::error_code coord_adjust(int slot, int angle);
    std::error_code coord_test(int slot, int angle);

private:
    // Every machine request of the service goes through the link's
    // with_session (machine_link.h).
    std::error_code with_session(const std::function<std::error_code(dev::protocol_session&)>& use);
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
    // The door and seal-stock checks that open a calibration or an accuracy
    // test (state 2); false when the job must end at once.
    bool open_position_job();
    // Paper door opened, state 2 becomes 1, the previews idle.
    void close_position_job();
    // The machine ready (-1 when it is not) and holding no seal.
    std::error_code ready_with_seal_returned();
    // The seal taken at `angle` and the press time set.
    std::error_code take_seal(std::uint8_t slot, std::uint16_t angle, std::uint16_t pressure);
    // The seal stock locked or unlocked; on a failure `failure` shown and
    // logged with the back-end as a maintenance door opening.
    std::error_code switch_stock_lock(bool unlock, const char* failure);
    // The "UseStock" setting: the machine has a seal stock.
    static bool use_stock();
    // With a seal stock: the seal locks cleared and the stock unlocked.
    std::error_code release_stock();
    // The paper door opened, without service_mutex: for the worker's steps
    // (the sealing process, the position jobs), which hold none.
    std::error_code open_paper_door_now() override;
    // A copy of `slot`'s record of the machine parameter block.
    seal_slot_record slot_record(int slot) override;
    // A blank sheet put in and photographed; state 7 and false on a failure.
    bool photograph_blank_sheet(cv::Mat& sheet);
    // The current task, read without a lock (task_life::current).
    const task_record& task() const { return life_.current(); }
    // save_last_seal_info under service_mutex; busy when it cannot be had.
    std::error_code save_last_seal_info_held(const std::string& text) override;
    // A picture of a calibration or accuracy test shown, saved as `name` in
    // the picture folder and reported to the back-end.
    std::error_code keep_job_picture(const cv::Mat& picture, const std::string& name);

    boost::asio::io_context worker_context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard;
    std::thread worker;
    // service_mutex, handed to the parts whose operations take it.
    service_guard guard;
    std::map<int, bool> aux_requesters;
    operator_interface* main_widget;
    std::string machine_key_text;
    // The session, the machine's node, device id, slot count and key words.
    machine_link link;
    seal_event last_event;
    // The task, the kept record and its two copies, the process count and
    // the state word, behind its own lock.
    task_life life_;
    // The machine parameter block, behind its own lock (machine_param_store.h).
    machine_param_store params;
    std::array<std::uint8_t, machine_id_area_size> machine_id_area{};
    seals_info_block seals_info;
    std::unique_ptr<nlohmann::json> cfg;  // the last parsed "cfg.json"; null at first
    // The cameras and the pictures; handed to the sealing process.
    camera_set cameras_;
    // The back-end's operations; handed to the sealing process.
    backend_client backend_;
    std::atomic<std::chrono::milliseconds> machine_away_limit{std::chrono::minutes(1)};
};

}  // namespace kelo
