/*
 * Builds one simulated machine behind either a pseudo-terminal link or an HID link on its own
 * socket, and hands out program devices of the matching kind aimed at that link's path. The
 * on_machine fixture wraps such a device in a protocol session for each test. The free helpers
 * reduce request logs and captured trace lines to byte vectors that tests compare.
 */
#include "machine_rig.h"

#include <atomic>

#include <unistd.h>

#include "app/error_category.h"
#include "dev/seal_hid_dev.h"
#include "dev/seal_serial_port_dev.h"

namespace kelo::test {
namespace {

std::string socket_path()
{
    // The counter gives each rig in a process its own socket path, so two rigs alive at once never
    // share one, and the pid keeps parallel test processes apart.
    static std::atomic<int> counter{0};
    return "/tmp/kelo_sim_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".sock";
}

}  // namespace

std::string transport_name(transport t)
{
    return t == transport::pty ? "pty" : "hid";
}

machine_rig::machine_rig(transport t) : kind(t)
{
    if (t == transport::pty)
        pty_ = std::make_unique<sim::pty_link>(machine);
    else
        hid_ = std::make_unique<sim::hid_link>(machine, socket_path());
}

const std::string& machine_rig::path() const
{
    // The constructor creates exactly one of the two links, so the other pointer is never
    // dereferenced.
    return pty_ ? pty_->device_path() : hid_->device_path();
}

std::unique_ptr<dev::seal_dev_base> machine_rig::make_device(int timeout_ms) const
{
    std::unique_ptr<dev::seal_dev_base> device;
    if (kind == transport::pty)
        device = std::make_unique<dev::seal_serial_port_dev>();
    else
        device = std::make_unique<dev::seal_hid_dev>();
    // The time-out is set while the link is still closed because an open link refuses set_timeout
    // with EBADF.
    EXPECT_FALSE(device->set_timeout(timeout_ms));
    return device;
}

std::unique_ptr<dev::seal_dev_base> machine_rig::open_device(int timeout_ms) const
{
    auto device = make_device(timeout_ms);
    std::error_code ec = device->open(path());
    EXPECT_FALSE(ec) << ec.message();
    return device;
}

void on_machine::SetUp()
{
    rig_ = std::make_unique<machine_rig>(GetParam());
    session_ = open_session();
}

std::unique_ptr<dev::protocol_session> on_machine::open_session(int timeout_ms)
{
    return std::make_unique<dev::protocol_session>(rig_->open_device(timeout_ms));
}

void on_machine::establish()
{
    ASSERT_FALSE(session_->ensure_session());
    // Clearing the log after the handshake lets tests count only their own requests.
    machine().clear_requests();
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::uint8_t> types_of(const std::vector<sim::request_record>& log)
{
    std::vector<std::uint8_t> out;
    for (const auto& r : log) out.push_back(r.type);
    return out;
}

std::vector<std::uint8_t> last_dump(const std::vector<std::string>& lines, const std::string& title)
{
    std::vector<std::uint8_t> out;
    for (const auto& line : lines) {
        if (line.compare(0, title.size(), title) != 0) continue;
        out.clear();
        std::string hex;
        for (char c : line.substr(title.size()))
            if (c != '\n' && c != '\r') hex += c;
        // Hex digits are read in pairs and an odd trailing digit is dropped. For example, a line
        // of the title followed by "0261\r\n" yields {0x02, 0x61}. Each matching line clears out
        // first, so only the last dump survives.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::error_code device_status(std::uint32_t word)
{
    return protocol_error(static_cast<int>(word));
}

}  // namespace kelo::test
