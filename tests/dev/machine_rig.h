#pragma once
// Test rig: a simulated machine served on one transport (a real
// pseudo-terminal or the HID stand-in's socket), the program's link of the
// matching kind, and a fixture that runs each test over both transports.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "dev/protocol_session.h"
#include "dev/seal_dev.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "machine_sim/pty_link.h"

namespace kelo::test {

// What the links answer once their device is closed.
inline const std::error_code bad_descriptor{EBADF, std::system_category()};

enum class transport { pty, hid };

std::string transport_name(transport t);
inline void PrintTo(transport t, std::ostream* os)
{
    *os << transport_name(t);
}

class machine_rig {
public:
    explicit machine_rig(transport t);

    // A closed link of the matching kind with the given read time-out.
    std::unique_ptr<dev::seal_dev_base> make_device(int timeout_ms) const;
    // The same, opened on the simulator.
    std::unique_ptr<dev::seal_dev_base> open_device(int timeout_ms) const;
    const std::string& path() const;

    const transport kind;
    sim::machine machine;  // outlives the links below

private:
    std::unique_ptr<sim::pty_link> pty_;
    std::unique_ptr<sim::hid_link> hid_;
};

// Each test runs over both transports with a fresh machine and a session on
// an open link (not yet established).
class on_machine : public ::testing::TestWithParam<transport> {
protected:
    static constexpr int test_timeout_ms = 1500;

    void SetUp() override;
    std::unique_ptr<dev::protocol_session> open_session(int timeout_ms = test_timeout_ms);
    // Establishes the session and forgets the handshake in the machine's log.
    void establish();

    sim::machine& machine() { return rig_->machine; }
    std::vector<sim::request_record> requests() { return rig_->machine.requests(); }

    std::unique_ptr<machine_rig> rig_;
    std::unique_ptr<dev::protocol_session> session_;
};

struct transport_printer {
    std::string operator()(const ::testing::TestParamInfo<transport>& info) const
    {
        return transport_name(info.param);
    }
};

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values);
std::vector<std::uint8_t> types_of(const std::vector<sim::request_record>& log);
// The bytes of the last trace dump with `title` in the captured lines.
std::vector<std::uint8_t> last_dump(const std::vector<std::string>& lines, const std::string& title);
// A protocol-category code for a device status word.
std::error_code device_status(std::uint32_t word);

}  // namespace kelo::test
