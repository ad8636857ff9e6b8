// The link to the seal machine: the handshake probe of every USB node, the
// opening of the machine found, and its reopening after a failed line.
#include "service/machine_link.h"

#include <algorithm>
#include <cerrno>

#include "app/error_category.h"
#include "app/logger.h"
#include "dev/protocol_session.h"
#include "dev/seal_hid_dev.h"
#include "dev/seal_serial_port_dev.h"
#include "dev/usb_identities.h"
#include "service/machine_param.h"

namespace kelo {

namespace {

constexpr const char* hid_machine_ids[] = {dev::usb_ids::machine_node, dev::usb_ids::machine};

bool is_hid_machine(const dev::usb_dev_node& node)
{
    for (const char* id : hid_machine_ids) {
        if (node.child_key.find(id) != std::string::npos) return true;
    }
    return false;
}

// The one place that says which link a node type takes; null for a type
// that is not a machine's.
std::unique_ptr<dev::seal_dev_base> link_for(const std::string& type, int read_timeout_ms, const dev::wait_stop& stop)
{
    std::unique_ptr<dev::seal_dev_base> link;
    if (type == "HID") link = std::make_unique<dev::seal_hid_dev>();
    if (type == "SERIAL_PORT") link = std::make_unique<dev::seal_serial_port_dev>();
    if (link) {
        link->set_timeout(read_timeout_ms);
        link->stop_with(&stop);
    }
    return link;
}

thread_local bool in_window = false;

}  // namespace

machine_link::window_scope::window_scope(bool window) : outer(in_window)
{
    in_window = outer || window;
}

machine_link::window_scope::~window_scope()
{
    in_window = outer;
}

bool machine_link::must_not_wait()
{
    return in_window;
}

machine_link::machine_link(hooks h) : owner(std::move(h)), read_timeout_ms(dev::default_read_timeout_ms) {}

machine_link::~machine_link()
{
    stop_background();
}

// ------------------------------------------------------------ the session

std::error_code machine_link::with_session(const session_use& use)
{
    if (must_not_wait()) {
        if (line_closed()) return open_in_background(0, closed_count.load());
    } else if (auto ec = reopen_closed_machine()) {
        return ec;
    }
    return use_session(use);
}

std::error_code machine_link::use_session(const session_use& use)
{
    std::shared_lock<std::shared_mutex> hold(link_mutex);
    if (!session) return {EBADF, std::system_category()};
    return use(*session);
}

void machine_link::replace_session(std::unique_ptr<dev::protocol_session> next)
{
    {
        std::unique_lock<std::shared_mutex> hold(link_mutex);
        session.swap(next);
    }
    // `next` now holds the old session: nobody else can reach it, so it is
    // closed and deleted (with its device) here, outside the lock.
}

void machine_link::close_link(const dev::protocol_session* which)
{
    std::lock_guard<std::mutex> opening(opening_mutex);
    std::unique_lock<std::shared_mutex> hold(link_mutex);
    if (session && session.get() == which && session->device()) session->device()->close();
}

void machine_link::close(const std::function<void()>& before_closing)
{
    std::unique_ptr<dev::protocol_session> old;
    {
        std::lock_guard<std::mutex> opening(opening_mutex);
        found_id = 0;
        ++closed_count;
        // Sessions opened from now on belong to no task until one is loaded.
        key_words[0] = 0;
        key_words[1] = 0;
        std::unique_lock<std::shared_mutex> hold(link_mutex);
        old.swap(session);
        // Cleared after the session's last user (who may have just read
        // the id from it) has let it go.
        id.store(0);
    }
    if (old) {
        if (before_closing) before_closing();
        if (old->device()) old->device()->close();
        old.reset();
    }
}

void machine_link::set_key_words(std::uint32_t first, std::uint32_t second)
{
    {
        std::lock_guard<std::mutex> opening(opening_mutex);
        key_words[0] = first;
        key_words[1] = second;
    }
    with_session([&](dev::protocol_session& s) {
        s.set_machine_key(first, second);
        return std::error_code();
    });
}

bool machine_link::hid() const
{
    std::lock_guard<std::mutex> opening(opening_mutex);
    return node.type == "HID";
}

// ------------------------------------------------------------ opening

std::error_code machine_link::open_seal_device(int wanted_id)
{
    std::lock_guard<std::mutex> opening(opening_mutex);
    return open_seal_device_locked(wanted_id);
}

std::error_code machine_link::open_seal_device_locked(int wanted_id, const session_use& vet)
{
    if (owner.before_search) owner.before_search();
    std::vector<dev::usb_dev_node> nodes = dev::list_devices("");
    bool matched = false;
    bool same_machine = false;
    for (const dev::usb_dev_node& n : nodes) {
        if (n.path.empty() || (n.type == "HID" && !is_hid_machine(n))) continue;
        std::unique_ptr<dev::seal_dev_base> link = link_for(n.type, read_timeout_ms.load(), waits_stop);
        if (!link) continue;
        dev::protocol_session probe(std::move(link));
        if (auto ec = probe.device()->open(n.path)) {
            get_logger()->error("open seal seal dev error:{}", ec.message());
            continue;
        }
        if (auto ec = probe.hand_shake()) {
            get_logger()->error("hand_shake seal dev error:{}", ec.message());
            probe.device()->close();
            continue;
        }
        const std::uint32_t found = probe.device_id();
        get_logger()->info("seal dev [{}]", n.path);
        get_logger()->info("seal dev id is [{}]", found);
        if (!n.cameras.empty()) get_logger()->info("seal camera is [{}]", n.cameras.front().id);
        if (wanted_id == 0 || static_cast<std::uint32_t>(wanted_id) == found) {
            matched = true;
            same_machine = n.key == node.key && n.path == node.path;
            node = {n.key, n.child_key, n.hub_key, n.path, n.dev_name, n.type};
            found_id = found;
            if (owner.matched) owner.matched(n);
        }
        probe.device()->close();
    }
    dev::destroy_usb_device_list(nodes);

    // A task names its machine: one that no attached machine answers must
    // not run on whichever machine was opened before.
    if (wanted_id != 0 && !matched) return seal_errc::seal_no_found;
    return open_machine_node_locked(!matched || same_machine, vet);
}

std::error_code machine_link::open_machine_node_locked(bool same_machine, const session_use& vet)
{
    std::unique_ptr<dev::seal_dev_base> link = link_for(node.type, read_timeout_ms.load(), waits_stop);
    if (!link) return seal_errc::seal_no_found;
    if (node.type == "HID" && owner.hid_opening) owner.hid_opening(same_machine);
    // The old session (and its device) goes first, so the machine is never
    // open twice. One being reopened has its device closed already: it
    // stays until the new one is vetted, so that callers meanwhile wait for
    // the reopening instead of finding no session.
    if (!vet) replace_session(nullptr);
    const std::error_code ec = link->open(node.path);
    auto next = std::make_unique<dev::protocol_session>(std::move(link));
    // A machine opened again within a task (after its line failed) still
    // speaks under the task's key.
    next->set_machine_key(key_words[0], key_words[1]);
    // Only the machine the search chose by its id takes them, whatever
    // answers at the node by the time of the first handshake.
    next->expect_device(found_id);
    // Vetted before any other thread can send through it.
    const std::error_code vetted = ec || !vet ? std::error_code() : vet(*next);
    replace_session(std::move(next));
    return ec ? ec : vetted;
}

std::error_code machine_link::ensure_device_open(int wanted_id)
{
    return open_unless_released(wanted_id, closed_count.load());
}

std::error_code machine_link::open_unless_released(int wanted_id, unsigned closings_seen)
{
    if (must_not_wait()) {
        bool open = false;
        use_session([&](dev::protocol_session& s) {
            open = s.device_open();
            return std::error_code();
        });
        return open ? std::error_code() : open_in_background(wanted_id, closings_seen);
    }
    // Held from the check to the end of the opening: a second caller finds
    // the machine open instead of opening it again beside the first.
    std::lock_guard<std::mutex> opening(opening_mutex);
    bool closed_session = false;
    bool open = false;
    std::uint32_t device = 0;
    use_session([&](dev::protocol_session& s) {
        closed_session = true;
        open = s.device_open();
        device = s.device_id();
        return std::error_code();
    });
    if (open) return {};
    // Released while this caller waited: its request went with the machine.
    if (closed_count.load() != closings_seen) return {EBADF, std::system_category()};
    // Any machine will do: the one whose line failed, not the last found.
    if (closed_session && wanted_id == 0) return reopen_locked(device);
    return open_seal_device_locked(wanted_id);
}

bool machine_link::line_closed() const
{
    std::shared_lock<std::shared_mutex> hold(link_mutex);
    return session && !session->device_open();
}

std::error_code machine_link::open_in_background(int wanted_id, unsigned closings_seen)
{
    std::lock_guard<std::mutex> hold(background_mutex);
    if (!background_running && !background_stopped) {
        // A thread that marked its end is past its last use of the lock.
        if (background.joinable()) background.join();
        background_running = true;
        background = std::thread([this, wanted_id, closings_seen] {
            if (auto ec = open_unless_released(wanted_id, closings_seen))
                get_logger()->error("open seal dev error:{}", ec.message());
            std::lock_guard<std::mutex> end(background_mutex);
            background_running = false;
        });
    }
    return seal_errc::seal_init_failed;
}

void machine_link::stop_waits()
{
    waits_stop.stop();
}

void machine_link::stop_background()
{
    std::thread last;
    {
        std::lock_guard<std::mutex> hold(background_mutex);
        background_stopped = true;
        last = std::move(background);
    }
    if (last.joinable()) last.join();
}

std::error_code machine_link::reopen_closed_machine()
{
    if (!line_closed()) return {};
    std::lock_guard<std::mutex> opening(opening_mutex);
    std::uint32_t device = 0;
    {
        // Opened meanwhile by another thread, or closed on purpose.
        std::shared_lock<std::shared_mutex> hold(link_mutex);
        if (!session || session->device_open()) return {};
        device = session->device_id();
    }
    return reopen_locked(device);
}

std::error_code machine_link::reopen_locked(std::uint32_t device)
{
    // The machine found before, even when the failed session never learnt
    // its id: another one re-plugged at its node must not take the task's
    // key words.
    const std::uint32_t expected = found_id != 0 ? found_id : device;
    // Established here, so that it speaks under the task's key words even
    // when its first command has no session rule of its own.
    // A session that was not vetted is closed, whatever failed: the next
    // request opens the machine again and vets it, instead of using it
    // unvetted.
    // The session itself refuses another machine's handshake (expect_device).
    const session_use establish = [expected](dev::protocol_session& s) -> std::error_code {
        const std::error_code ec = s.ensure_session();
        if (ec == seal_errc::seal_no_found) get_logger()->error("seal dev id is not [{}]", expected);
        if (ec) s.device()->close();
        return ec;
    };
    return expected != 0 ? open_seal_device_locked(static_cast<int>(expected), establish)
                         : open_machine_node_locked(true, establish);
}

std::error_code machine_link::ensure_device_ready()
{
    if (auto ec = ensure_device_open(0)) return ec;
    const dev::protocol_session* failed = nullptr;
    const std::error_code ec = use_session([&](dev::protocol_session& s) -> std::error_code {
        if (!s.established()) {
            if (!s.device_open()) {
                failed = &s;
                return {EBADF, std::system_category()};
            }
            // A session that stood and was dropped starts again with new key
            // words; a new one only learns what the machine is.
            if (auto hs = s.dropped() ? s.ensure_session() : s.hand_shake()) {
                failed = &s;
                return hs;
            }
        }
        id.store(static_cast<int>(s.device_id()));
        // The slot records and the conversion table hold ten slots, whatever
        // the machine says.
        device_slots.store(std::min(s.slot_count(), slot_record_count));
        return {};
    });
    // Closed so that the next call reopens it.
    if (failed) close_link(failed);
    return ec;
}

}  // namespace kelo
