// The seal machine's operations on the machine itself: the paper wait,
// taking, turning and stamping a seal, returning it, the seal locks and
// tags, the paper door, the seal stock's lock, the safety door's release
// and the auxiliary output.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dev/protocol_session.h"
#include "service/machine_profile.h"
#include "service/seal_machine.h"
#include "service/service_codes.h"
#include "service/service_lock.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds paper_poll_period = 200ms;
// While the machine is away it is searched for (a USB inventory) once a
// second, and its failures are summed up in the log every few seconds.
constexpr std::chrono::milliseconds machine_away_poll_period = 1000ms;
constexpr std::chrono::seconds machine_away_log_period{5};
// A machine away is back once it has answered this many polls in a row;
// fewer answers count as away with the failures around them.
constexpr int machine_back_answers = 3;
// A poll waits for the machine's answer a twentieth of the time the wait
// rides out a machine away, within these bounds, so that a machine silent
// but plugged in ends the wait about as soon as one unplugged.
constexpr std::chrono::milliseconds poll_answer_least = 1000ms;
constexpr std::chrono::milliseconds poll_answer_most = 3000ms;
constexpr int poll_answer_share = 20;
constexpr std::chrono::seconds door_release_pause{2};
// The machine answers the safety-door release with this status and still
// releases the door.
constexpr int door_release_pending = static_cast<int>(0xFFFF00FEu);

// The press time for a slot record's pressure beyond what the machine takes,
// and for a return to the stock, which has no slot record.
constexpr std::uint16_t default_press_time = 1000;
constexpr int max_press_time = 10000;
constexpr int cross_page_extra_press = 500;

constexpr std::size_t rfid_slots = 6;

bool no_seal_tag(std::uint64_t tag)
{
    return tag == 0 || tag == ~std::uint64_t{0};
}

// The tag of slot n, or none (0) past the six the machine reads.
std::uint64_t tag_of(const std::vector<std::uint64_t>& tags, int n)
{
    return n >= 1 && static_cast<std::size_t>(n) <= tags.size() ? tags[n - 1] : 0;
}

std::error_code return_held_seal(dev::protocol_session& s)
{
    return s.select_seal(0, 0);
}

std::error_code read_tags(dev::protocol_session& s, std::vector<std::uint64_t>& tags)
{
    if (auto ec = s.ensure_session()) return ec;
    return s.read_rfid(tags);
}

// The machine's absence over the paper wait: it is away from the start of
// the first poll that failed until it has answered machine_back_answers
// polls in a row, so that a machine answering now and then stays away. The
// first failure logged, then one line with a count every few seconds.
class machine_absence {
public:
    // The time the machine has been away, for a poll begun at `polled`.
    std::chrono::milliseconds failed(const std::error_code& ec, std::chrono::steady_clock::time_point polled)
    {
        const auto now = std::chrono::steady_clock::now();
        answers = 0;
        if (failures++ == 0) {
            since = polled;
            last_logged = now;
            get_logger()->error("general detect failed {}", ec.message());
        } else if (now - last_logged >= machine_away_log_period) {
            last_logged = now;
            get_logger()->error("general detect failed {} ({} times)", ec.message(), failures);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
    }

    void answered()
    {
        if (failures == 0 || ++answers < machine_back_answers) return;
        if (failures > 1) get_logger()->info("machine answers again after {} failed reads", failures);
        failures = 0;
        answers = 0;
    }

    bool away() const { return failures > 0; }

private:
    int failures = 0;
    int answers = 0;  // in a row, while away
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point last_logged;
};

// How long a poll of the paper wait waits for the machine's answer.
int poll_answer_timeout(std::chrono::milliseconds away_limit)
{
    const std::chrono::milliseconds share = away_limit / poll_answer_share;
    return static_cast<int>(std::clamp(share, poll_answer_least, poll_answer_most).count());
}

}  // namespace

// ------------------------------------------------------------ paper

std::error_code seal_machine::wait_paper_ready(int type)
{
    get_logger()->info("open_paper_door......");
    const unsigned released_mark = link_.closings();
    // The tray is opened as the first poll of the wait: a machine away
    // then is ridden out as one away later, and the prompt comes once the
    // machine has opened the tray.
    bool tray_opened = false;
    machine_absence away;
    const std::chrono::milliseconds away_limit = machine_away_limit_.load();
    const dev::answer_wait_limit fitted(poll_answer_timeout(away_limit));
    for (;;) {
        const auto polled = std::chrono::steady_clock::now();
        // Released ("SealRelease", a task for another machine): the machine
        // this wait polls is no longer the task's.
        if (link_.closings() != released_mark) {
            get_logger()->error("paper wait ended: the machine was released");
            owner_.paper_wait_ended("用印机已释放！");
            return std::error_code(ECANCELED, std::system_category());
        }
        // A machine whose line failed is opened again as soon as it answers.
        std::error_code ec = link_.reopen_closed_machine();
        std::uint8_t status = 0;
        if (!ec && !tray_opened) {
            ec = with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
            if (ec && !away.away()) get_logger()->error("open paper door failed {}", ec.message());
            // A machine that answers and refuses is not away.
            if (dev::machine_refused(ec)) return ec;
            if (!ec) {
                tray_opened = true;
                owner_.tray_opened(type);
            }
        } else if (!ec) {
            ec = read_status_byte(status);
        }
        if (!ec) {
            away.answered();
            if (status & status_paper_door_closed) break;
        } else if (away.failed(ec, polled) >= away_limit) {
            get_logger()->error("machine does not answer, the paper wait ends");
            owner_.paper_wait_ended("用印机无响应！");
            return ec;
        }
        // Nobody is left to close the tray once the program closes.
        if (owner_.closing()) return seal_errc::paper_door_not_close;
        std::this_thread::sleep_for(away.away() ? machine_away_poll_period : paper_poll_period);
    }
    owner_.paper_wait_ended(nullptr);
    return {};
}

std::error_code seal_machine::open_paper_door()
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (ensure_device_ready()) return seal_errc::seal_not_do_init;
    std::uint8_t status = 0;
    const std::error_code ec = read_status_byte(status);
    if (ec || !(status & status_paper_door_closed)) return ec;
    return with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
}

std::error_code seal_machine::open_paper_door_now()
{
    return with_session([](dev::protocol_session& s) { return s.switch_paper_door(dev::switch_open); });
}

// ------------------------------------------------------------ stamping

std::error_code seal_machine::seal_control(int slot, int x, int y, int angle, bool ink, bool cross_page,
                                          const std::function<std::error_code()>& before_stamp)
{
    if (slot < 1 || slot > link_.slot_count()) return seal_errc::slot_range_error;
    std::uint8_t status = 0;
    if (auto ec = read_status_byte(status)) return ec;
    if (!(status & status_paper_door_closed)) return seal_errc::paper_door_not_close;
    // One copy for the whole stamp: the slot record and the conversion agree
    // even when the maintenance window saves meanwhile.
    const machine_param_block block = params_.copy();
    const seal_slot_record record = block.slot(slot);
    if (record.enabled == 0) return seal_errc::seal_not_installed;

    int used_angle = ((angle % 360) + 360) % 360;
    int pressure = record.pressure > max_press_time ? default_press_time : record.pressure;
    if (cross_page) {
        pressure += cross_page_extra_press;
        used_angle = used_angle >= 90 && used_angle < 270 ? 270 : 90;
    }
    get_logger()->info("seal control:{{ {},{},{},{},{},{} }}", slot, x, y, angle, used_angle, pressure);

    if (auto ec = take_seal(static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(used_angle),
                            static_cast<std::uint16_t>(pressure))) {
        return ec;
    }
    machine_position step;
    if (auto ec = convert_position(block, link_.slot_count(), slot, x, y, used_angle, step)) return ec;
    get_logger()->info("step:[{},{}]", step.x, step.y);
    // The seal is in hand and pressed next: the caller records the stamp in
    // flight now, and no stamp goes without it.
    if (before_stamp) {
        if (auto ec = before_stamp()) return ec;
    }
    return with_session([&](dev::protocol_session& s) {
        return ink ? s.stamp_with_ink(step.x, step.y, 0) : s.stamp_without_ink(step.x, step.y, 0);
    });
}

std::error_code seal_machine::select_seal(int slot, unsigned angle)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ensure_device_ready()) return ec;
    // Slot 0 (the return to the stock) has no record to take a pressure from.
    const std::uint16_t pressure =
        slot >= 1 && slot <= slot_record_count ? params_.slot(slot).pressure : default_press_time;
    return take_seal(static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(angle), pressure);
}

std::error_code seal_machine::take_seal(std::uint8_t slot, std::uint16_t angle, std::uint16_t pressure)
{
    if (auto ec = with_session([&](dev::protocol_session& s) { return s.select_seal(slot, angle); })) return ec;
    return with_session([&](dev::protocol_session& s) { return s.set_press_time(pressure); });
}

// ------------------------------------------------------------ seal locks and tags

std::error_code seal_machine::ready_with_seal_returned()
{
    if (ensure_device_ready()) return seal_errc::seal_init_failed;
    return with_session(return_held_seal);
}

std::error_code seal_machine::get_seal_lock_states(std::uint16_t& mask, int empty_as_set)
{
    const machine_link::window_scope window = window_action();
    if (auto ec = ready_with_seal_returned()) return ec;
    std::vector<std::uint64_t> tags;
    if (auto ec = with_session([&](dev::protocol_session& s) { return read_tags(s, tags); })) return ec;

    std::uint16_t states = 0;
    for (int n = 1; n <= link_.slot_count(); ++n) {
        const std::uint64_t tag = tag_of(tags, n);
        bool set = false;
        if (no_seal_tag(tag)) {
            set = empty_as_set == 1;
        } else {
            int slot = n;
            int kind = 0;
            set = find_slot_by_id(tag, slot, kind, nullptr, nullptr) == 0 && kind == 2;
        }
        if (set) states = static_cast<std::uint16_t>(states | (1u << (n - 1)));
    }
    mask = states;
    return {};
}

std::error_code seal_machine::set_seal_lock_states(unsigned wanted)
{
    const machine_link::window_scope window = window_action();
    if (auto ec = ready_with_seal_returned()) return ec;
    std::vector<std::uint64_t> tags;
    if (auto ec = with_session([&](dev::protocol_session& s) { return read_tags(s, tags); })) return ec;

    // A bit for every slot whose lock state (kind 2 = locked) is not the
    // wanted one.
    std::uint16_t change = 0;
    for (int n = 1; n <= link_.slot_count(); ++n) {
        const std::uint64_t tag = tag_of(tags, n);
        if (no_seal_tag(tag)) continue;
        int slot = -1;
        int kind = 0;
        if (find_slot_by_id(tag, slot, kind, nullptr, nullptr) != 0) continue;
        const bool want_set = (wanted >> (n - 1)) & 1u;
        if ((want_set && kind == 1) || (!want_set && kind == 2))
            change = static_cast<std::uint16_t>(change | (1u << (n - 1)));
    }
    return with_session([&](dev::protocol_session& s) { return s.set_seal_locks(change); });
}

std::error_code seal_machine::write_seal_lock_mask(unsigned mask)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ready_with_seal_returned()) return ec;
    return with_session(
        [&](dev::protocol_session& s) { return s.set_seal_locks(static_cast<std::uint16_t>(mask)); });
}

std::error_code seal_machine::read_machine_word(std::uint16_t& value)
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (auto ec = ready_with_seal_returned()) return ec;
    return with_session([&](dev::protocol_session& s) -> std::error_code {
        if (auto ec = s.ensure_session()) return ec;
        return s.read_word(value);
    });
}

std::error_code seal_machine::read_seal_rfids()
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return seal_errc::error_system_busy;
    if (ensure_device_ready()) return seal_errc::seal_init_failed;
    std::vector<std::uint64_t> tags;
    if (auto ec = with_session([&](dev::protocol_session& s) { return read_tags(s, tags); })) return ec;
    params_.change([&](machine_param_block& block) {
        for (std::size_t i = 0; i < rfid_slots && i < tags.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            seal_slot_record record = block.slot(n);
            record.rfid = static_cast<std::uint32_t>(tags[i]);
            block.set_slot(n, record);
        }
    });
    return {};
}

std::string seal_machine::read_rfid2()
{
    const machine_link::window_scope window = window_action();
    if (ensure_device_ready()) return {};
    std::vector<std::uint64_t> tags;
    if (auto ec = with_session([&](dev::protocol_session& s) { return read_tags(s, tags); })) {
        get_logger()->error("read_rfid2 info error:{}", ec.message());
        return {};
    }
    std::string text;
    for (std::uint64_t tag : tags) {
        if (tag == 0) continue;
        if (!text.empty()) text += ",";
        text += fmt::format("{:X}", tag);
    }
    return text;
}

// ------------------------------------------------------------ seal stock and safety door

std::error_code seal_machine::switch_stock_lock(bool unlock)
{
    return with_session([unlock](dev::protocol_session& s) { return s.switch_stock_lock(unlock); });
}

bool seal_machine::use_stock()
{
    return read_machine_profile(config_file()).use_stock;
}

std::error_code seal_machine::take_seal_at(int slot, int angle)
{
    return with_session([&](dev::protocol_session& s) {
        return s.select_seal(static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(angle));
    });
}

std::error_code seal_machine::stamp_at(int x, int y, bool ink)
{
    const auto at_x = static_cast<std::uint16_t>(x);
    const auto at_y = static_cast<std::uint16_t>(y);
    return with_session([&](dev::protocol_session& s) {
        if (auto e = s.ensure_session()) return e;
        return ink ? s.stamp_with_ink(at_x, at_y, 0) : s.stamp_without_ink(at_x, at_y, 0);
    });
}

std::error_code seal_machine::release_safety_door()
{
    std::error_code released = with_session([](dev::protocol_session& s) {
        const std::uint8_t action = dev::switch_open;
        dev::response_buffer answer;
        return s.send_command(dev::commands::switch_safe_door, &action, sizeof action, answer);
    });
    if (released == protocol_error(door_release_pending)) {
        std::this_thread::sleep_for(door_release_pause);
        released.clear();
    }
    return released;
}

// ------------------------------------------------------------ auxiliary output

std::error_code seal_machine::hold_aux_output(int requester, bool on)
{
    const auto any_on = [this] {
        return std::any_of(aux_requesters_.begin(), aux_requesters_.end(), [](const auto& r) { return r.second; });
    };
    const bool before = any_on();
    aux_requesters_[requester] = on;
    const bool after = any_on();
    if (after == before) return {};
    return with_session([after](dev::protocol_session& s) {
        return s.switch_aux_output(after ? dev::switch_open : dev::switch_close);
    });
}

}  // namespace kelo
