// USB discovery against umockdev testbeds: the real sysfs walk, the real
// libusb inventory and Video4Linux queries answered by a test handler.
// Runs under umockdev-wrapper; without it every test exits with 77.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "app/error_category.h"
#include "camera_source.h"
#include "dev/camera_proxy.h"
#include "dev/usb_discovery.h"
#include "support/case_name.h"
#include "usb_testbed.h"

namespace kelo::dev {

// Equality needs all five fields to match, so a value-initialized expected entry matches only a
// result whose every field is likewise value-initialized; the not-found cases rely on this.
bool operator==(const usb_dev_info& a, const usb_dev_info& b)
{
    return a.id == b.id && a.location == b.location && a.path == b.path && a.dev_name == b.dev_name
        && a.type == b.type;
}

// Printing field by field lets gtest show both sides of a failed EXPECT_EQ readably instead of as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const usb_dev_info& info)
{
    return out << "{" << info.id << ", " << info.location << ", " << info.path << ", " << info.dev_name
               << ", " << info.type << "}";
}

namespace {

// The initializer runs during static initialisation, before main starts the tests, so the skip
// environment is registered in any binary linking this file; the comma operator turns the void
// call into a bool initializer.
const bool skip_registered = (test::usb_testbed::skip_unless_mocked(), true);

class UsbTestbed : public ::testing::Test {
protected:
    test::usb_testbed testbed;

    // An ASSERT inside a void helper returns only from the helper; a failed load still marks the
    // test failed, and the mismatch shows the testbed's error text.
    void load(const char* name) { ASSERT_EQ(testbed.load(name), ""); }
};

// ---------------------------------------------------------------- find_device

struct find_case {
    const char* name;
    const char* query;
    usb_dev_info expected;
};

// Queries are a VID/PID identity with an optional |serial; a found device's id always carries its
// serial, even if the query omitted it, and a device without serial ends in a bare "|". An empty
// expected means nothing must be found: another serial, lower-case hex, the H.264-only camera and
// an absent device.
const find_case find_cases[] = {
    {"hid_machine", "VID_9035&PID_0004",
     {"VID_9035&PID_0004|SEAL0001", "1-1.1", "0001:0005:00", "", "HID"}},
    {"hid_machine_with_serial", "VID_9035&PID_0004|SEAL0001",
     {"VID_9035&PID_0004|SEAL0001", "1-1.1", "0001:0005:00", "", "HID"}},
    {"other_serial", "VID_9035&PID_0004|SEAL0002", {}},
    {"lower_case_finds_nothing", "vid_9035&pid_0004", {}},
    {"ftdi_adapter", "VID_0403&PID_6001",
     {"VID_0403&PID_6001|FT123456", "1-1.2", "/dev/ttyUSB0", "", "SERIAL_PORT"}},
    {"camera_capture_node_not_metadata", "VID_1BCF&PID_5001",
     {"VID_1BCF&PID_5001|CAM5001", "1-1.3", "/dev/video0", "/dev/video0", "CAMERA"}},
    {"camera_behind_second_hub_without_serial", "VID_1BCF&PID_0B15",
     {"VID_1BCF&PID_0B15|", "1-1.4.1", "/dev/video2", "/dev/video2", "CAMERA"}},
    {"h264_camera_is_not_found", "VID_1BCF&PID_6001", {}},
    {"absent_device", "VID_1BCD&PID_4001", {}},
};

// Only the query is printed in gtest's parameter dumps, keeping failure messages short.
void PrintTo(const find_case& c, std::ostream* out)
{
    *out << c.query;
}

class FindDevice : public UsbTestbed, public ::testing::WithParamInterface<find_case> {};

TEST_P(FindDevice, OnTheRig)
{
    load("rig.umockdev");
    // Every field counts: cameras report their capture node as both path and dev_name, while the
    // HID and serial devices leave dev_name empty.
    EXPECT_EQ(find_device_by_id(GetParam().query), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Queries, FindDevice, ::testing::ValuesIn(find_cases),
                         kelo::test::case_name());

// With nothing loaded the testbed holds no devices, so even the empty query finds nothing.
TEST_F(UsbTestbed, EmptyTestbedFindsNothing)
{
    EXPECT_TRUE(find_device_by_id("").empty());
    EXPECT_TRUE(list_devices_sysfs().empty());
}

TEST_F(UsbTestbed, SysfsListingHasEveryFunction)
{
    load("rig.umockdev");
    std::set<std::string> seen;
    for (const usb_dev_info& info : list_devices_sysfs()) {
        // Collecting into a set ignores order but also merges repeats, so only the distinct type,
        // id and path triples are checked.
        seen.insert(info.type + " " + info.id + " " + info.path);
    }
    // Here the HID machine shows up as HUB with an empty path, unlike find_device's HID entry;
    // neither the metadata node video1 nor the H.264 camera 1BCF:6001 appears.
    const std::set<std::string> expected = {
        "HUB VID_9035&PID_0004|SEAL0001 ",
        "SERIAL_PORT VID_0403&PID_6001|FT123456 /dev/ttyUSB0",
        "CAMERA VID_1BCF&PID_5001|CAM5001 /dev/video0",
        "CAMERA VID_1BCF&PID_0B15| /dev/video2",
    };
    EXPECT_EQ(seen, expected);
}

// --------------------------------------------------------------- list_devices

std::vector<usb_dev_info> sorted(std::vector<usb_dev_info> cameras)
{
    // Sorting by id makes the comparison independent of the order in which list_devices gathers
    // the cameras.
    std::sort(cameras.begin(), cameras.end(),
              [](const usb_dev_info& a, const usb_dev_info& b) { return a.id < b.id; });
    return cameras;
}

// The returned pointer points into nodes and stays valid only while that vector lives unchanged;
// nullptr when no key matches.
const usb_dev_node* node_of(const std::vector<usb_dev_node>& nodes, const std::string& key)
{
    for (const auto& node : nodes) {
        if (node.key == key) {
            return &node;
        }
    }
    return nullptr;
}

// Text after the last newline is dropped: "a\nb\n" gives {"a", "b"}, "a\nb" gives only {"a"} and
// "a\n\n" gives {"a", ""}.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(UsbTestbed, InventoryOfTheRig)
{
    load("rig.umockdev");
    ::testing::internal::CaptureStdout();
    // The empty identity inventories the whole rig, unlike the filtered call in
    // InventoryByIdentityKeepsOnlyThatDevice.
    const std::vector<usb_dev_node> nodes = list_devices("");
    const std::vector<std::string> out = lines_of(::testing::internal::GetCapturedStdout());

    std::vector<std::string> keys;
    for (const auto& node : nodes) {
        keys.push_back(node.key);
    }
    // Hubs and per-interface devices; the cameras (class EF) are no nodes.
    const std::set<std::string> expected_keys = {"001:001-1D6B:0002", "001:002-05E3:0608",
                                                 "001:005-9035:0004", "001:003-0403:6001",
                                                 "001:006-05E3:0608"};
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected_keys);
    // The set comparison checks membership only; the size check catches a key that appears twice.
    EXPECT_EQ(keys.size(), expected_keys.size());

    // The machine's hub: the FTDI adapter listed after the HID controller
    // takes the node over, and its path is the tty, not the HID path.
    const usb_dev_node* hub = node_of(nodes, "001:002-05E3:0608");
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->child_key, "001:003-0403:6001");
    EXPECT_EQ(hub->hub_key, "001:002-05E3:0608");
    EXPECT_EQ(hub->type, "SERIAL_PORT");
    EXPECT_EQ(hub->path, "/dev/ttyUSB0");
    EXPECT_EQ(hub->dev_name, "");
    // Cameras carry their hub's key as location and their port chain padded with zeros to eight
    // parts, so 1-1.3 becomes 1.3.0.0.0.0.0.0; the H.264 camera that find_device rejects is still
    // listed.
    const std::vector<usb_dev_info> hub_cameras = {
        {"VID_1BCF&PID_5001", "001:002-05E3:0608", "1.3.0.0.0.0.0.0", "", "CAMERA"},
        {"VID_1BCF&PID_6001", "001:002-05E3:0608", "1.5.0.0.0.0.0.0", "", "CAMERA"},
    };
    EXPECT_EQ(sorted(hub->cameras), hub_cameras);

    // The camera two hubs down belongs to its own hub.
    const usb_dev_node* inner = node_of(nodes, "001:006-05E3:0608");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->child_key, "");
    EXPECT_EQ(inner->type, "");
    const std::vector<usb_dev_info> inner_cameras = {
        {"VID_1BCF&PID_0B15", "001:006-05E3:0608", "1.4.1.0.0.0.0.0", "", "CAMERA"}};
    EXPECT_EQ(inner->cameras, inner_cameras);

    const usb_dev_node* root = node_of(nodes, "001:001-1D6B:0002");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->child_key, "");
    EXPECT_TRUE(root->cameras.empty());

    // The diagnostic walk.
    ASSERT_GE(out.size(), 4u);
    // rfind(prefix, 0) == 0 is a starts-with test: the search may only match at position 0.
    EXPECT_EQ(out[0].rfind("time: ", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "") << "ctime brings its own line end";
    EXPECT_TRUE(has_line(out, "------/sys/devices/pci0000:00"));
    EXPECT_TRUE(has_line(out, "--------------find video 1bcf:5001:CAM5001"));
    EXPECT_TRUE(has_line(out, "----------------------video0"));
    EXPECT_TRUE(has_line(out, "----------------------video1"));
    EXPECT_TRUE(has_line(out, "--------------find video 1bcf:0b15:"));
    EXPECT_TRUE(has_line(out, "--------------find tty 0403:6001:FT123456"));
    EXPECT_TRUE(has_line(out, "----------------------ttyUSB0"));
    // Counting from the end, the elapsed-time line is third from last and the closing time stamp
    // second from last.
    EXPECT_EQ(out[out.size() - 3].rfind("time pass:", 0), 0u) << out[out.size() - 3];
    EXPECT_EQ(out[out.size() - 2].rfind("time: ", 0), 0u);
}

TEST_F(UsbTestbed, InventoryOfASerialMachine)
{
    // Only the machine's hub, its serial adapter and its single camera are checked on this second
    // rig.
    load("serial_rig.umockdev");
    ::testing::internal::CaptureStdout();
    const std::vector<usb_dev_node> nodes = list_devices("");
    ::testing::internal::GetCapturedStdout();

    const usb_dev_node* hub = node_of(nodes, "001:002-05E3:0608");
    ASSERT_TRUE(hub);
    EXPECT_EQ(hub->child_key, "001:003-0403:6001");
    EXPECT_EQ(hub->type, "SERIAL_PORT");
    EXPECT_EQ(hub->path, "/dev/ttyUSB0");
    ASSERT_EQ(hub->cameras.size(), 1u);
    EXPECT_EQ(hub->cameras[0].id, "VID_1BCF&PID_5001");
}

TEST_F(UsbTestbed, InventoryByIdentityKeepsOnlyThatDevice)
{
    load("rig.umockdev");
    ::testing::internal::CaptureStdout();
    // A bare VID/PID identity reduces the inventory to that device's own node, without child or
    // cameras.
    const std::vector<usb_dev_node> nodes = list_devices("VID_9035&PID_0004");
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].key, "001:005-9035:0004");
    EXPECT_EQ(nodes[0].child_key, "");
    EXPECT_TRUE(nodes[0].cameras.empty());
}

TEST_F(UsbTestbed, EmptyInventoryStillWalks)
{
    ::testing::internal::CaptureStdout();
    const std::vector<usb_dev_node> nodes = list_devices("");
    const std::vector<std::string> out = lines_of(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(nodes.empty());
    // Five lines and no walk lines: the opening stamp with its empty line, the elapsed time, the
    // closing stamp and one more line.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].rfind("time: ", 0), 0u);
    EXPECT_EQ(out[2].rfind("time pass:", 0), 0u);
    EXPECT_EQ(out[3].rfind("time: ", 0), 0u);
}

TEST_F(UsbTestbed, HidPathThroughLibusb)
{
    load("rig.umockdev");
    // The libusb route must yield the same HID path as find_device; an identity not on the rig
    // gives an empty string.
    EXPECT_EQ(find_hid_path_libusb("VID_9035&PID_0004|SEAL0001"), "0001:0005:00");
    EXPECT_EQ(find_hid_path_libusb("VID_1234&PID_0001"), "");
}

// ---------------------------------------------------------------- camera proxy

TEST_F(UsbTestbed, ProxyWithoutCamerasAnswersCameraNoFound)
{
    test::capture_log captures;
    test::scoped_opener opener{test::logging_opener(captures, 64, 48)};
    camera_proxy proxy;
    const std::error_code ec = proxy.open();
    // The empty testbed yields seal_error(-3), whose message is checked below; the proxy still
    // holds a camera object, unopened, and no node was opened.
    EXPECT_EQ(ec, seal_error(-3));
    EXPECT_EQ(ec.message(), "camera_no_found.");
    ASSERT_TRUE(proxy.camera());
    EXPECT_FALSE(proxy.camera()->is_opened());
    EXPECT_TRUE(captures.nodes.empty());
}

TEST_F(UsbTestbed, ProxyOpensTheFirstPresentCameraOfItsList)
{
    load("rig.umockdev");
    test::capture_log captures;
    test::scoped_opener opener{test::logging_opener(captures, 64, 48)};
    camera_proxy proxy;
    // open returns a std::error_code, so false here means success.
    ASSERT_FALSE(proxy.open());

    // 1BCF:0B15 comes before the document camera 1BCF:5001 in the list.
    EXPECT_EQ(captures.nodes, std::vector<std::string>{"/dev/video2"});
    const std::vector<std::pair<int, double>> expected = {
        {cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G')},
        {cv::CAP_PROP_FRAME_WIDTH, 3264},
        {cv::CAP_PROP_FRAME_HEIGHT, 2448}};
    // Settings are compared in recorded order: the MJPG fourcc first, then width and height.
    EXPECT_EQ(captures.settings, expected);

    // Copies share the camera; opening again searches again and reopens
    // the same camera object.
    camera_proxy copy = proxy;
    EXPECT_EQ(copy.camera(), proxy.camera());
    EXPECT_TRUE(copy.camera()->is_opened());
    const auto first = proxy.camera();
    // The second open searches the list again and opens /dev/video2 a second time, yet camera()
    // keeps returning the same shared object.
    ASSERT_FALSE(copy.open());
    EXPECT_EQ(copy.camera(), first);
    EXPECT_EQ(captures.nodes, (std::vector<std::string>{"/dev/video2", "/dev/video2"}));
}

}  // namespace
}  // namespace kelo::dev
