// Finding, opening, loading and releasing the seal machine: "cfg.json", the
// handshake probe of every USB node, the machine key from the task's key
// text, the parameter areas, the machine id area and the safe board.
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "dev/protocol_session.h"
#include "dev/tea.h"
#include "service/machine_profile.h"
#include "service/seal_machine.h"
#include "service/service_lock.h"
#include "service/text_codec.h"

namespace kelo {

namespace {

constexpr const char* machine_model = "VOR-P61";
constexpr int key_cipher_cycles = 32;

using json = nlohmann::json;

// A value of "cfg.json" that must be a number when present: anything but a
// number or null throws (and ends the reading of the file).
void check_number(const json& section, const char* key)
{
    const auto it = section.find(key);
    if (it == section.end() || it->is_null()) return;
    if (!it->is_number()) throw std::runtime_error(std::string("cfg.json: ") + key + " is not a number");
}

const json* section_of(const json& cfg, const char* name)
{
    const auto it = cfg.find(name);
    if (it == cfg.end()) return nullptr;
    if (!it->is_object()) throw std::runtime_error(std::string("cfg.json: ") + name + " is not an object");
    return &*it;
}

// The four words of the cipher that protects 40-character key texts, word 0
// first.
void key_cipher_words(std::uint32_t k[4])
{
    const machine_profile profile = read_machine_profile(config_file());
    if (profile.key_cipher_unusable) get_logger()->error("KeyCipher is not 32 hexadecimal digits, the default is used");
    for (int i = 0; i < 4; ++i) k[i] = profile.key_cipher[i];
}

std::string message_or_empty(const std::error_code& ec)
{
    return ec ? ec.message() : std::string();
}

}  // namespace

seal_machine::seal_machine(service_guard& guard, hooks owner)
    : guard_(guard),
      owner_(std::move(owner)),
      link_({[this] { read_cfg_json(); }, owner_.matched, owner_.hid_opening}),
      params_(machine_param_block::with_default_slots())
{
}

seal_machine::~seal_machine() = default;

// ------------------------------------------------------------ the link

machine_link::window_scope seal_machine::window_action() const
{
    return machine_link::window_scope(guard_.on_operator_thread());
}

std::error_code seal_machine::with_session(const std::function<std::error_code(dev::protocol_session&)>& use)
{
    return link_.with_session(use);
}

// ------------------------------------------------------------ configuration

void seal_machine::read_cfg_json()
{
    std::ifstream in(executable_dir() + "/cfg.json");
    try {
        if (in) cfg_ = std::make_unique<json>(json::parse(in));
        if (!cfg_ || !cfg_->is_object()) return;
        // The camera and seal range values are used by no operation; a
        // wrong type still ends the reading before "volog".
        if (const json* camera = section_of(*cfg_, "CAMERA_PARAM")) {
            for (const char* key : {"SideAlarm", "SideRate", "SideVideoSplit", "PreAlarm", "PreRate", "PreVideoSplit"})
                check_number(*camera, key);
        }
        if (const json* range = section_of(*cfg_, "SEALRANGE")) {
            for (const char* key : {"RANGE_LEFT", "RANGE_TOP", "RANGE_RIGHT", "RANGE_BOTTOM"}) check_number(*range, key);
        }
        if (const json* volog = section_of(*cfg_, "volog")) {
            check_number(*volog, "level");
            const auto level = volog->find("level");
            if (level != volog->end() && level->is_number() && level->get<int>() == 1)
                get_logger()->set_level(spdlog::level::trace);
        }
    } catch (const std::exception& e) {
        get_logger()->error("{}", e.what());
    }
}

// ------------------------------------------------------------ opening

std::error_code seal_machine::open_seal_device(int wanted_id)
{
    return link_.open_seal_device(wanted_id);
}

std::error_code seal_machine::ensure_device_open(int wanted_id)
{
    return link_.ensure_device_open(wanted_id);
}

std::error_code seal_machine::ensure_device_ready()
{
    return link_.ensure_device_ready();
}

// ------------------------------------------------------------ reads

std::error_code seal_machine::read_status_byte(std::uint8_t& status)
{
    return with_session([&](dev::protocol_session& s) {
        if (auto ec = s.ensure_session()) return ec;
        return s.read_status(status);
    });
}

std::error_code seal_machine::read_flag_byte(std::uint8_t& flags)
{
    return with_session([&](dev::protocol_session& s) {
        if (auto ec = s.ensure_session()) return ec;
        return s.read_flags(flags);
    });
}

std::error_code seal_machine::get_door_state(int& door)
{
    std::uint8_t status = 0;
    std::uint8_t flags = 0;
    if (auto ec = read_status_byte(status)) return ec;
    if (auto ec = read_flag_byte(flags)) return ec;
    if (!(status & status_elock_closed)) {
        door = door_state::elock_open;
    } else if (flags & flag_mech_lock_open) {
        door = door_state::mech_lock_open;
    } else if (flags & flag_tamper_fault) {
        door = door_state::tamper_fault;
    } else {
        door = door_state::closed;
    }
    return {};
}

// ------------------------------------------------------------ loading for a task

std::error_code seal_machine::machine_key_from_text(const std::string& text, std::uint32_t& first,
                                                    std::uint32_t& second)
{
    if (text.size() == 16) {
        // Throws as std::stoull does; the start-task handlers answer -2000.
        const unsigned long long key = std::stoull(text, nullptr, 16);
        first = static_cast<std::uint32_t>(key >> 32);
        second = static_cast<std::uint32_t>(key);
        return {};
    }
    if (text.size() == 40) {
        std::uint32_t values[5] = {};
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        std::uint32_t* out = values;
        for (int i = 0; i < 5; ++i) out = parse_hex(cursor, end, out);
        std::uint32_t k[4];
        key_cipher_words(k);
        std::uint32_t block[2] = {values[1], values[2]};
        dev::tea::decipher(block, k, key_cipher_cycles);
        first = block[0];
        second = block[1];
        return {};
    }
    return seal_errc::machine_key_length_error;
}

std::error_code seal_machine::open_for_task(const task_record& rec)
{
    if (auto ec = ensure_device_open(static_cast<int>(rec.scmid))) return ec;

    machine_key_text_ = rec.scmKey;
    std::uint32_t key_first = 0;
    std::uint32_t key_second = 0;
    if (auto ec = machine_key_from_text(machine_key_text_, key_first, key_second)) return ec;
    link_.set_key_words(key_first, key_second);

    std::error_code ec = read_machine_param_block();
    get_logger()->info("load_machine_param ------ {}", message_or_empty(ec));
    if (ec) return ec;
    return read_seals_info(nullptr);
}

std::error_code seal_machine::read_machine_id_area()
{
    return with_session([&](dev::protocol_session& s) {
        return s.read_memory(machine_id_area_.data(), static_cast<int>(machine_id_area_address),
                             static_cast<int>(machine_id_area_.size()));
    });
}

std::error_code seal_machine::engage_safe_board_when_used()
{
    if (read_machine_profile(config_file()).use_safe_board) {
        return with_session([](dev::protocol_session& s) { return s.switch_safe_board(dev::switch_close); });
    }
    return {};
}

// ------------------------------------------------------------ identity and release

std::error_code seal_machine::close_devices()
{
    link_.close(owner_.before_closing);
    owner_.closed();
    return {};
}

int seal_machine::get_machine_id()
{
    const service_lock hold = guard_.hold();
    // Busy (the GUI thread never waits): the id of the machine already open.
    if (!hold.owns_lock()) return link_.device_id() != 0 ? link_.device_id() : -1;
    if (ensure_device_ready()) return -1;
    return link_.device_id();
}

std::string seal_machine::get_machine_model()
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock() || ensure_device_ready()) return {};
    return machine_model;
}

int seal_machine::migrate_device()
{
    const service_lock hold = guard_.hold();
    if (!hold.owns_lock()) return static_cast<int>(seal_errc::error_system_busy);
    if (ensure_device_ready()) return -1;
    return with_session([](dev::protocol_session& s) { return s.switch_safe_board(dev::switch_close); }).value();
}

void seal_machine::release_device()
{
    // Runs on a server thread ("SealRelease", a task for another machine)
    // or as the service ends, never on the GUI thread and never under
    // service_mutex: waiting for it here cannot block an operator box.
    const auto lock = guard_.hold_plain();
    if (read_machine_profile(config_file()).use_safe_board) {
        // No session: with_session sends nothing.
        with_session([](dev::protocol_session& s) { return s.switch_safe_board(dev::switch_open); });
    }
    close_devices();
}

}  // namespace kelo
