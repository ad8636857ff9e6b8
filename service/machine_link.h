#pragma once
// The link to the machine, owned by seal_machine: finding it among the USB nodes,
// opening it, identifying it with the handshake, and opening it again when
// its line fails; the one protocol session every machine request goes
// through.
//
// Reopen policy. Nothing opens the machine until a request needs it; then
// every node is probed with a handshake and the machine that answers (the
// task's by its device id, else any) is opened. An exchange that finds the
// line failed closes the session's device; the next request, from any
// thread, opens the same machine again (by the device id it answered, else
// by its path) and establishes the new session at once under the loaded
// task's key words, and only when its handshake gives the device id the
// search found it by: another machine re-plugged at the node gets nothing
// but handshakes. A machine closed on purpose (close) stays closed until
// an operation that opens it (ensure_device_open) runs. A window's request
// on the operator's thread (window_scope) never opens it: it gets seal error
// -1 at once, and the opening runs on `background`, a thread the link starts,
// one at a time, and joins (stop_background, its destructor).
//
// Locks (see also the lock order in docs/architecture.md):
// - `opening_mutex` serialises opening and closing: held from the check that
//   finds the machine closed to the end of its opening, while the session
//   is taken out by close, and while the key words change. One handshake on
//   the port at a time, one open device, and `node` and `key_words` written
//   by one thread at a time. The owner's hooks run under it. It is taken
//   before `link_mutex`, never while holding it.
// - `link_mutex` guards the `session` pointer: shared for every use of the
//   session (one command or a short sequence), exclusive to replace or
//   destroy it, so a session is never deleted under a thread in an exchange
//   on it. The session's own exchange lock keeps each exchange whole.
// - `background_mutex` guards `background` and its two flags; held only to
//   start, mark the end of, or take out that thread, never across an
//   opening.
// - `id` and `device_slots` are atomics, read without a lock.
//
// The stop: stop_waits (the program's end) cuts every wait of the machine's
// devices, probes included, to a moment (dev/wait_stop.h), so that no
// thread waits out a silent machine's time-outs then.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>

#include "dev/usb_discovery.h"
#include "dev/wait_stop.h"

namespace kelo {

namespace dev {
class protocol_session;
class seal_dev_base;
}  // namespace dev

class machine_link {
public:
    using session_use = std::function<std::error_code(dev::protocol_session&)>;

    // What the owner does around an opening; each runs under opening_mutex.
    struct hooks {
        // Before the inventory is searched.
        std::function<void()> before_search;
        // A node chosen as the machine's (its cameras are the owner's).
        std::function<void(const dev::usb_dev_node&)> matched;
        // A HID machine about to be opened: `same_machine` when it is the one
        // opened before.
        std::function<void(bool same_machine)> hid_opening;
    };

    // For its lifetime, marks the calling thread's machine requests as a
    // window's when `window` holds (the operator's thread): they may wait
    // for one exchange, never for an opening.
    class window_scope {
    public:
        explicit window_scope(bool window);
        ~window_scope();
        window_scope(const window_scope&) = delete;
        window_scope& operator=(const window_scope&) = delete;

    private:
        bool outer;
    };

    explicit machine_link(hooks h);
    ~machine_link();
    machine_link(const machine_link&) = delete;
    machine_link& operator=(const machine_link&) = delete;

    // Every machine request goes through here: a session whose device an
    // exchange closed is first opened again (reopen_closed_machine), then
    // `use` runs on the session under a shared hold of link_mutex; the
    // reopening's failure, or system error 9 while there is no session, is
    // returned without running `use`. A window's request gets seal error -1
    // while the device is closed, the reopening started behind it.
    std::error_code with_session(const session_use& use);
    // `use` on the session as it is; system error 9 while there is no
    // session.
    std::error_code use_session(const session_use& use);
    // When the session's device was closed by a failed line: the same
    // machine opened again. Success when it is open or there is no session
    // (the machine was never opened, or was closed on purpose).
    std::error_code reopen_closed_machine();

    // Searches the USB nodes for the machine that answers `wanted_id` (any
    // when 0) and opens it. Takes opening_mutex.
    std::error_code open_seal_device(int wanted_id);
    // Success at once when the session's device is open; else the machine
    // whose line failed opened again (wanted_id 0), or a search. Takes
    // opening_mutex; a window's request gets seal error -1 instead
    // while the opening runs in the background. A release (close) that
    // comes between the call and its turn at the opening ends it with
    // system error 9: nothing opens a released machine but a new request.
    std::error_code ensure_device_open(int wanted_id);
    // ensure_device_open(0), the handshake when the session holds no device
    // word, and the device id and slot count taken from it.
    std::error_code ensure_device_ready();

    // The loaded task's key words, given to the session and to every session
    // opened after until close.
    void set_key_words(std::uint32_t first, std::uint32_t second);
    // The machine was found as a HID device.
    bool hid() const;
    // Device id 0, key words cleared, the session taken out; when there was
    // one, `before_closing` runs and then its device is closed.
    void close(const std::function<void()>& before_closing);

    // How many times the machine was closed on purpose: a wait that sees it
    // change knows its machine was released.
    unsigned closings() const { return closed_count.load(); }

    // Joins the background opening, if any, and starts none after: before
    // the owner's hooks go.
    void stop_background();
    // The program stops: every exchange waiting for the machine ends within
    // a moment, and so does every later one that gets no answer. Any thread.
    void stop_waits();
    // How long an exchange waits for the machine's answer, for the devices
    // opened from now on (tests shorten it).
    void set_read_timeout(int ms) { read_timeout_ms.store(ms); }

    int device_id() const { return id.load(); }
    int slot_count() const { return device_slots.load(); }

private:
    // The text fields of the inventory node through which the machine was
    // opened.
    struct node_texts {
        std::string key;
        std::string child_key;
        std::string hub_key;
        std::string path;
        std::string dev_name;
        std::string type;  // "HID" or "SERIAL_PORT"
    };

    // `vet`, when given, runs on the new session before it replaces the old
    // one (open_machine_node_locked).
    std::error_code open_seal_device_locked(int wanted_id, const session_use& vet = {});
    // Whether the calling thread is in a window_scope that holds.
    static bool must_not_wait();
    // A session whose device was closed by a failed line.
    bool line_closed() const;
    // ensure_device_open for a caller that asked when the machine had been
    // closed on purpose `closings_seen` times: system error 9, opening
    // nothing, once it has been closed again since (released while the
    // caller waited for the opening).
    std::error_code open_unless_released(int wanted_id, unsigned closings_seen);
    // For a window's request: open_unless_released started on `background`
    // unless an opening runs there already; seal error -1.
    std::error_code open_in_background(int wanted_id, unsigned closings_seen);
    // The machine of the closed session opened again, under opening_mutex,
    // which the caller holds: by the device id the search found it by, else
    // the one it answered (the search fails with -1099 while it is away),
    // else by its path; the new session is established at once, with the
    // loaded task's key words, and used only when its handshake gives that
    // device id (else -1099); one that fails either way has its device
    // closed, so the next request reopens it.
    std::error_code reopen_locked(std::uint32_t device);
    // A new link and session on the node's path, under opening_mutex; the
    // owner's hid_opening runs first for a HID machine. `vet` (given by a
    // reopening, whose old session's device is closed) runs on the new
    // session, when its link opened, before any other thread can reach it;
    // its failure is returned.
    std::error_code open_machine_node_locked(bool same_machine, const session_use& vet = {});
    // Replaces the session (null closes the machine) under an exclusive hold.
    void replace_session(std::unique_ptr<dev::protocol_session> next);
    // Closes the link of `which` when it is still the session, under an
    // exclusive hold, so that no exchange is cut off.
    void close_link(const dev::protocol_session* which);

    hooks owner;
    node_texts node;
    // Written and read under opening_mutex.
    std::uint32_t key_words[2] = {0, 0};
    // The device id the search chose the machine by; 0 when closed or
    // unknown. Written and read under opening_mutex.
    std::uint32_t found_id = 0;
    std::atomic<int> id{0};
    std::atomic<int> device_slots{6};
    std::atomic<unsigned> closed_count{0};
    std::atomic<int> read_timeout_ms;
    // Given to every device the link makes; declared before the session so
    // that it outlives every device.
    dev::wait_stop waits_stop;
    mutable std::mutex opening_mutex;
    mutable std::shared_mutex link_mutex;
    std::unique_ptr<dev::protocol_session> session;
    std::mutex background_mutex;
    std::thread background;
    bool background_running = false;
    bool background_stopped = false;
};

}  // namespace kelo
