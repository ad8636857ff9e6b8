// The byte links over the simulator: the serial link on a real
// pseudo-terminal, the HID link through the HID stand-in.
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "dev/frame.h"
#include "dev/seal_hid_dev.h"
#include "dev/seal_serial_port_dev.h"
#include "machine_rig.h"

namespace kelo::test {
namespace {

// ENOMEM, which the serial link reports when an answer will not fit the caller's area.
const std::error_code area_too_small{ENOMEM, std::system_category()};

// A request as it goes on the wire (zero session key).
dev::request_frame request(std::uint8_t frame_class, std::uint8_t type, std::vector<std::uint8_t> payload = {})
{
    dev::request_frame f;
    f.build(frame_class, type, payload.data(), payload.size());
    // Class 0 frames (the handshake) go unscrambled. Other frames get their header scrambled under
    // a default-constructed key before the check bytes are set, so those check bytes are computed
    // over the bytes as sent.
    if (frame_class != 0) dev::scramble_header({}, f.bytes.data());
    f.set_check_bytes();
    return f;
}

class LinkOnMachine : public ::testing::TestWithParam<transport> {
protected:
    void SetUp() override { rig_ = std::make_unique<machine_rig>(GetParam()); }

    std::size_t exchange(dev::seal_dev_base& link, const dev::request_frame& f, std::uint8_t* area,
                         std::size_t capacity, std::error_code& ec)
    {
        // Returns the number of bytes read into area and passes any error back through ec.
        return link.write_read(f.bytes.data(), f.size, area, capacity, ec);
    }

    std::unique_ptr<machine_rig> rig_;
    std::uint8_t area_[dev::frame_area_size] = {};
};

TEST_P(LinkOnMachine, AHandshakeExchangeReadsOneWholeAnswer)
{
    auto link = rig_->open_device(2000);
    std::error_code ec;
    std::size_t n = exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Serial reads exactly the frame; HID reads the whole 64-byte report.
    EXPECT_EQ(n, GetParam() == transport::pty ? 32u : sim::hid_report_size);
    EXPECT_EQ(area_[0], 0x02);
    // Byte 1 is the length, 30, which is two less than the 32-byte frame whose last byte is 0x03.
    EXPECT_EQ(area_[1], 30);
    EXPECT_EQ(area_[31], 0x03);
}

TEST_P(LinkOnMachine, ASilentMachineEndsTheExchangeWithEndOfFileAfterTheTimeOut)
{
    auto link = rig_->open_device(300);
    // Refused while open: the short time-out stays (a 60-second wait would
    // run into the test's time limit).
    EXPECT_EQ(link->set_timeout(60000), bad_descriptor);
    rig_->machine.inject(sim::faults::silent(), -1);
    std::error_code ec;
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    // After the 300 ms time-out the read ends as end of file, misc_error(2), and the one logged
    // request shows the write still went out.
    EXPECT_EQ(ec, misc_error(2));
    EXPECT_EQ(rig_->machine.requests().size(), 1u);
}

TEST_P(LinkOnMachine, ALateAnswerWithinTheTimeOutIsTaken)
{
    auto link = rig_->open_device(5000);
    // A 200 ms delay is well within the 5 s time-out, so the answer is read normally.
    rig_->machine.inject(sim::faults::late(std::chrono::milliseconds(200)));
    std::error_code ec;
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(area_[1], 30);
}

// The program's stop cuts a wait under way short, and every later one: a
// silent machine no longer costs the link's time-out of 20 s; a late
// answer within the moment after the stop is still taken.
TEST_P(LinkOnMachine, TheStopEndsAWaitUnderWayAndLaterOnesWithinAMoment)
{
    auto link = rig_->open_device(20000);
    dev::wait_stop stop;
    link->stop_with(&stop);
    rig_->machine.inject(sim::faults::silent(), 2);
    using clock = std::chrono::steady_clock;
    std::error_code ec;
    const auto begun = clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.stop();
    });
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    stopper.join();
    EXPECT_EQ(ec, misc_error(2));
    // Ten seconds is half the link's 20 s time-out, so finishing under it shows the stop ended the
    // wait.
    EXPECT_LT(clock::now() - begun, std::chrono::seconds(10));

    const auto later = clock::now();
    // The stop stays set, so this exchange also ends without waiting out the silent machine.
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    EXPECT_EQ(ec, misc_error(2));
    EXPECT_LT(clock::now() - later, std::chrono::seconds(10));

    rig_->machine.inject(sim::faults::late(std::chrono::milliseconds(50)));
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_P(LinkOnMachine, ASecondOpenReportsAlreadyOpenAndKeepsTheFirstConnection)
{
    auto link = rig_->open_device(2000);
    // The second open fails with misc_error(1) and must keep the descriptor already held, so the
    // following exchange still works.
    EXPECT_EQ(link->open(rig_->path()), misc_error(1));
    ASSERT_TRUE(link->is_open());
    std::error_code ec;
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_P(LinkOnMachine, CloseSucceedsOnOpenAndClosedLinksAndTheLinkOpensAgain)
{
    auto link = rig_->open_device(2000);
    // Closing twice succeeds both times, so closing a closed link is not an error.
    EXPECT_FALSE(link->close());
    EXPECT_FALSE(link->is_open());
    EXPECT_FALSE(link->close());
    EXPECT_FALSE(link->open(rig_->path()));
    std::error_code ec;
    exchange(*link, request(0, 0x61), area_, sizeof area_, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_P(LinkOnMachine, AnExchangeOnAClosedLinkFailsBeforeWritingAndReadsNothing)
{
    auto link = rig_->make_device(2000);
    std::error_code ec;
    // Zero bytes are read and ec is EBADF, and the empty log shows the write was never attempted.
    EXPECT_EQ(exchange(*link, request(0, 0x61), area_, sizeof area_, ec), 0u);
    EXPECT_EQ(ec, bad_descriptor);
    EXPECT_TRUE(rig_->machine.requests().empty());
}

TEST_P(LinkOnMachine, AMissingDevicePathDoesNotOpen)
{
    auto link = rig_->make_device(2000);
    std::error_code ec = link->open("/tmp/kelo_no_such_device");
    // HID: the library gives no handle; serial: open()'s own errno.
    EXPECT_EQ(ec, GetParam() == transport::hid ? bad_descriptor : std::error_code(ENOENT, std::system_category()));
    EXPECT_FALSE(link->is_open());
}

INSTANTIATE_TEST_SUITE_P(, LinkOnMachine, ::testing::Values(transport::pty, transport::hid), transport_printer());

class SerialLink : public ::testing::Test {
protected:
    SerialLink() : rig_(transport::pty) {}

    machine_rig rig_;
    std::uint8_t area_[dev::frame_area_size] = {};
};

TEST_F(SerialLink, OpenSets9600Baud8n1RawWithoutFlowControlOnTheTty)
{
    auto link = rig_.open_device(2000);
    // The slave is opened a second time, non-blocking so that open cannot hang, just to read its
    // attributes. Terminal attributes belong to the tty, so this descriptor sees what the link
    // set.
    int fd = ::open(rig_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_NE(fd, -1);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);

    EXPECT_EQ(::cfgetispeed(&tio), B9600);
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control.
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    // No software flow control and no input translation, so bytes such as 0x0D, 0x11 and 0x13 pass
    // through unchanged.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_NE(tio.c_iflag & IGNPAR, 0u);
    // Non-canonical mode with no echo and no signal characters, so reads return bytes as they
    // arrive.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(SerialLink, AnAnswerLongerThanTheCallersAreaFailsWithError12AfterTwoBytes)
{
    auto link = rig_.open_device(2000);
    // A 32-byte block read is answered with LEN 40.
    auto f = request(1, 0x42, bytes_of({0x00, 0x01, 0x00, 0x00, 32}));
    std::error_code ec;
    std::size_t n = link->write_read(f.bytes.data(), f.size, area_, 32, ec);
    EXPECT_EQ(ec, area_too_small);
    // Only the start byte and the length byte are read. With LEN 40 the whole answer would be 42
    // bytes, which is past the 32-byte area, so the read stops there.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(area_[1], 40);
}

TEST_F(SerialLink, AnAreaBelowTwoBytesFailsWithError12)
{
    auto link = rig_.open_device(2000);
    std::error_code ec;
    // Two bytes are needed for the start and length bytes, so a 1-byte area fails with nothing
    // read.
    EXPECT_EQ(link->read(area_, 1, ec), 0u);
    EXPECT_EQ(ec, area_too_small);
}

TEST_F(SerialLink, AWrongFirstByteGivesTwoBytesAndTheRestIsReadByTheNextExchange)
{
    auto link = rig_.open_device(2000);
    rig_.machine.inject(sim::faults::first_byte(0x7E));
    auto f = request(0, 0x61);
    std::error_code ec;
    EXPECT_EQ(link->write_read(f.bytes.data(), f.size, area_, sizeof area_, ec), 2u);
    // The wrong start byte is not an error: the link returns the two bytes it read and leaves ec
    // clear.
    EXPECT_FALSE(ec);
    EXPECT_EQ(area_[0], 0x7E);

    // Nothing is discarded: the next read starts inside the old answer, at
    // its byte 2 (the machine echoes the type there).
    EXPECT_EQ(link->write_read(f.bytes.data(), f.size, area_, sizeof area_, ec), 2u);
    EXPECT_EQ(area_[0], 0x61);
}

TEST(SerialLinkOnABorrowedPty, TheSimulatorServesAMasterEndMadeElsewhere)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_NE(master, -1);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a static buffer, so the name is copied into path at once.
    const std::string path = ::ptsname(master);
    {
        sim::machine machine;
        // The pty_link is given an existing master descriptor instead of creating its own.
        sim::pty_link served(machine, master);
        dev::seal_serial_port_dev link;
        ASSERT_FALSE(link.open(path));
        auto f = request(0, 0x61);
        std::uint8_t area[dev::frame_area_size] = {};
        std::error_code ec;
        // All 32 bytes of the handshake answer arrive, just as on a rig's own pty.
        EXPECT_EQ(link.write_read(f.bytes.data(), f.size, area, sizeof area, ec), 32u);
        EXPECT_FALSE(ec) << ec.message();
    }
    // Still ours to close.
    EXPECT_EQ(::close(master), 0);
}

TEST(HidLink, WritingAn18ByteFrameCounts17BytesAfterTheReportNumber)
{
    machine_rig rig(transport::hid);
    auto link = rig.open_device(2000);
    auto f = request(0, 0x61);
    std::error_code ec;
    // The count is 17 of the frame's 18 bytes because the frame's first byte goes out as the
    // report number.
    EXPECT_EQ(link->write(f.bytes.data(), f.size, ec), 17u);
    EXPECT_FALSE(ec);
    // The write can return before the simulator logs the request, so the test waits up to 10 s for
    // it.
    ASSERT_TRUE(rig.machine.wait_for_requests(1, std::chrono::seconds(10)));
    // The report number travelled as the frame's start byte.
    EXPECT_EQ(rig.machine.requests()[0].raw.size(), 18u);
    EXPECT_EQ(rig.machine.requests()[0].raw[0], 0x02);
}

}  // namespace
}  // namespace kelo::test
