/*
 * Builds a fixture in which the seal service talks to a simulated HID machine through a umockdev
 * testbed, with a fake back-end, file-fed camera frames and an offscreen operator. SetUp creates
 * the pieces in the order each needs the one before: frames and opener, testbed, simulated machine
 * with its key and memory, HID link, back-end, config file, hub, service and operator. TearDown
 * ends the hub's background jobs, destroys the pieces roughly in reverse, and deletes what the
 * program wrote. The remaining helpers read back what the machine and back-end received since
 * their last clearing.
 */
#include "machine_ops_rig.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/paths.h"
#include "service/text_codec.h"

namespace kelo::test {

namespace {

using namespace std::chrono_literals;

// Both run during static initialisation, before any test; the bools exist only to force the calls.
const bool skip_registered = (usb_testbed::skip_unless_mocked(), true);
const bool hid_socket_named = use_hid_standin_socket();

// The machine key the simulator expects, and its 16-digit text.
constexpr std::uint32_t key_first = 0x01234567;
constexpr std::uint32_t key_second = 0x89ABCDEF;
// The two key words above written one after the other as hexadecimal, as a task record carries
// them.
constexpr const char* key_text16 = "0123456789ABCDEF";

constexpr int frame_width = 320;
constexpr int frame_height = 240;

// The common block, and the rig's other slot records.
machine_param_block rig_params()
{
    // slot() gives a copy, so each edited record is written back with set_slot.
    machine_param_block block = rig_base_params();
    seal_slot_record heavy = block.slot(rig_slot_heavy);
    heavy.pressure = 12000;
    block.set_slot(rig_slot_heavy, heavy);
    seal_slot_record absent = block.slot(rig_slot_not_installed);
    absent.enabled = 0;
    block.set_slot(rig_slot_not_installed, absent);
    return block;
}

seals_info_block rig_seal_ids()
{
    seals_info_block ids;
    // Slots 1 to 6; slot 3, for example, gets 0x1003 and 0x2003.
    for (int n = 1; n <= 6; ++n) ids.set_ids(n, rig_first_id(n), rig_second_id(n));
    return ids;
}

}  // namespace

void machine_ops_rig::SetUp()
{
    offscreen_application();
    // The process id in the name keeps test programs running at once out of each other's frames.
    scratch = std::filesystem::temp_directory_path() / fmt::format("kelo_mops_{}", ::getpid());
    std::filesystem::create_directories(scratch / "frames");
    // 60 frames of 320×240, the size the config file gives camera 3.
    opener = std::make_unique<scoped_opener>(
        sequence_opener(write_frame_sequence((scratch / "frames").string(), 60, frame_width, frame_height)));

    // load returns an empty string on success; on failure ASSERT leaves SetUp with the later
    // members null.
    ASSERT_EQ(testbed.load("../../service/testbeds/hid_rig.umockdev"), "");
    sim::identity id;
    id.device_id = rig_machine_id;
    machine = std::make_unique<sim::machine>(id);
    machine->set_machine_key(key_first, key_second);
    machine->load_memory(machine_param_address, bytes_of(rig_params()));
    machine->load_memory(seals_info_address, bytes_of(rig_seal_ids()));
    // The link refers to the machine, so TearDown resets it first.
    link = std::make_unique<sim::hid_link>(*machine, hid_standin_socket());

    backend = std::make_unique<fake_backend>();
    // The config holds backend->base_url(), so the back-end must exist before it is written.
    write_config();
    hub = std::make_unique<gui::MainWidget>();
    // The service holds the hub, so the service is reset before the hub.
    service = std::make_shared<seal_service>(*hub);
    op = std::make_unique<operator_helper>();
}

void machine_ops_rig::TearDown()
{
    // As the program ends: the hub answers whatever still waits for the
    // operator and its background jobs end before the service goes, so a
    // process left waiting on a box (a test that failed half-way) ends
    // rather than hold the service's end for ever.
    if (hub) hub->end_background_jobs();
    service.reset();
    op.reset();
    hub.reset();
    link.reset();
    machine.reset();
    backend.reset();
    opener.reset();
    std::remove(beside_executable("vqx.ini").c_str());
    std::error_code ec;
    // The error_code overloads leave a missing directory as an empty loop rather than an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(executable_dir(), ec)) {
        if (entry.path().filename().string().find("_info.dat") != std::string::npos)
            std::filesystem::remove(entry.path(), ec);
    }
    std::filesystem::remove_all(image_dir(), ec);
    std::filesystem::remove_all(scratch, ec);
}

std::string machine_ops_rig::beside_executable(const std::string& name)
{
    return executable_dir() + "/" + name;
}

void machine_ops_rig::write_config(const std::string& extra) const
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything reads it; `extra` follows the [Camera] section and can add whole sections.
    std::ofstream(beside_executable("vqx.ini"), std::ios::binary)
        << fmt::format("[RequestUrl]\nurl={}\n"
                       "[Camera]\nPidVid3=VID_1BCF&PID_3002\nwidth3={}\nheight3={}\nRecordFPS3=10\nMaxWriteFram3=5\n"
                       "{}",
                       backend->base_url(), frame_width, frame_height, extra);
}

void machine_ops_rig::load_task()
{
    task_record t;
    t.taskID = rig_task_id;
    t.UserID = "U1";
    t.merchantNo = "M1";
    t.scmid = rig_machine_id;
    t.scmKey = key_text16;
    t.mode = 1;
    ASSERT_NO_ERROR(service->flows().load_machine_param(t));
    // Both logs are cleared so a test sees only what came after the load.
    forget_requests();
    backend->clear_requests();
}

std::error_code machine_ops_rig::off_gui(const std::function<std::error_code()>& work)
{
    auto done = std::async(std::launch::async, work);
    // GUI events keep being handled while the future is polled with a zero wait, for up to a
    // minute.
    const bool ended = process_events_until(
        [&] { return done.wait_for(0s) == std::future_status::ready; }, std::chrono::minutes(1));
    // Returning instead would destroy the std::async future, whose destructor blocks until the
    // hung thread ends.
    if (!ended) {
        ADD_FAILURE() << "the operation did not end";
        // Nothing can be undone in a thread that hangs: leave at once.
        std::_Exit(1);
    }
    // get() hands back work's error_code, or rethrows what work threw.
    return done.get();
}

void machine_ops_rig::expect_box(const char* text)
{
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8(text), QStringLiteral("OK")});
}

bool machine_ops_rig::operator_done()
{
    // A mismatch fails the test here, and also makes the result false, so callers may only check
    // the return.
    const bool answered = op->wait_answered(std::chrono::seconds(30));
    EXPECT_TRUE(op->mismatches().isEmpty()) << op->mismatches().join("\n").toStdString();
    return answered && op->mismatches().isEmpty();
}

std::vector<sim::request_record> machine_ops_rig::received() const
{
    return machine->requests();
}

std::vector<std::uint8_t> machine_ops_rig::received_types() const
{
    std::vector<std::uint8_t> types;
    for (const auto& r : machine->requests()) types.push_back(r.type);
    return types;
}

std::vector<std::vector<std::uint8_t>> machine_ops_rig::payloads(std::uint8_t type) const
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : machine->requests()) {
        if (r.type == type) out.push_back(r.payload);
    }
    return out;
}

void machine_ops_rig::forget_requests()
{
    machine->clear_requests();
}

std::vector<backend_call> machine_ops_rig::backend_calls() const
{
    std::vector<backend_call> calls;
    for (const recorded_request& r : backend->requests()) {
        backend_call call;
        call.operation = r.operation;
        std::string text = r.body;
        // Multipart uploads carry their JSON in a part named "para" and files in "xfile" parts;
        // otherwise a "para" query value replaces the raw body.
        if (!r.parts.empty()) {
            for (const recorded_part& part : r.parts) {
                if (part.name == "para") text = part.body;
                if (part.name == "xfile") call.files.push_back(part.file_name.value_or(""));
            }
        } else if (auto para = r.query_value("para")) {
            text = *para;
        }
        // Parsing without exceptions turns text that is not JSON into a discarded value instead of
        // throwing.
        call.body = nlohmann::json::parse(text, nullptr, false);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::string> machine_ops_rig::log_remarks() const
{
    std::vector<std::string> remarks;
    for (const backend_call& c : backend_calls()) {
        // Bodies that are not objects are skipped; a call without "remark" gives an empty string.
        if (c.operation == "addLogInfo" && c.body.is_object()) remarks.push_back(c.body.value("remark", ""));
    }
    return remarks;
}

}  // namespace kelo::test
