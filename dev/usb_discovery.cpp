/*
 * Finds USB functions by reading sysfs. for_each_usb_function scans the interface entries of the
 * USB devices directory and keeps those bound to the FTDI serial, UVC camera or HID drivers. It
 * fills in each one's node or bus numbers and identity text, then hands it to a callback that may
 * stop the scan. find_device and its three aliases stop at the first identity that begins with the
 * query, while list_devices_sysfs collects every one. The formatters below give the text forms the
 * rest of the program compares against.
 */
#include "dev/usb_discovery.h"

#include <functional>
#include <optional>

#include <dirent.h>
#include <fmt/format.h>

#include "dev/usb_sysfs.h"
#include "dev/video_capture_node.h"

namespace kelo::dev {

namespace {

bool begins_with(const std::string& text, const std::string& prefix)
{
    // An empty prefix matches any text; a text shorter than the prefix never matches, since the
    // compared part is then the whole text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// One interface of "/sys/bus/usb/devices" bound to a driver we can use.
struct usb_function {
    std::string kind;         // "SERIAL_PORT", "CAMERA" or "HID"
    std::string driver;
    std::string identity;     // with the serial number
    std::string device_name;  // 1-1.2
    std::string node;         // ttyUSB0 or video0; empty for HID
    int busnum = 0;
    int devnum = 0;
};

std::optional<std::string> read_identity(const std::string& device_dir)
{
    const auto vendor = parse_sysfs_number(read_sysfs_line(device_dir + "/idVendor"), 16);
    const auto product = parse_sysfs_number(read_sysfs_line(device_dir + "/idProduct"), 16);
    if (!vendor || !product) {
        return std::nullopt;
    }
    // Vendor and product are read as hex words, so idVendor "1bcf" gives "VID_1BCF"; a missing
    // serial file leaves the text ending in "|".
    return usb_identity(*vendor, *product, read_sysfs_line(device_dir + "/serial"));
}

std::string first_with_prefix(const std::vector<std::string>& names, const char* prefix)
{
    for (const auto& name : names) {
        if (begins_with(name, prefix)) {
            return name;
        }
    }
    return {};
}

std::string first_capture_node(const std::string& video_dir)
{
    for (const auto& name : list_subdirs(video_dir)) {
        // Each name is checked through the /dev node of the same name, in directory order, and the
        // first that passes is taken.
        if (is_capture_node("/dev/" + name)) {
            return name;
        }
    }
    return {};
}

// Hands every usable interface, in directory order, to `take` until it
// answers true. An entry whose attributes cannot be read is passed over.
void for_each_usb_function(const std::function<bool(const usb_function&)>& take)
{
    DIR* dir = opendir(sysfs_usb_devices);
    if (!dir) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Interface entries only (1-1.2:1.0); root hubs (usb1) and devices
        // (1-1.2) are passed over.
        if (name.empty() || name[0] < '0' || name[0] > '9' || name.find(':') == std::string::npos) {
            continue;
        }
        const std::string interface_dir = std::string(sysfs_usb_devices) + "/" + name;
        const std::string driver = read_link_name(interface_dir + "/driver");
        if (driver.empty()) {
            continue;
        }
        usb_function function;
        function.driver = driver;
        // The device is the part before the last colon: "1-1.2:1.0" gives "1-1.2", whose directory
        // holds idVendor, idProduct, serial, busnum and devnum.
        function.device_name = name.substr(0, name.rfind(':'));
        const std::string device_dir = std::string(sysfs_usb_devices) + "/" + function.device_name;

        if (driver == "ftdi_sio") {
            function.kind = "SERIAL_PORT";
            function.node = first_with_prefix(list_subdirs(interface_dir), "ttyUSB");
        } else if (driver == "uvcvideo") {
            function.kind = "CAMERA";
            function.node = first_capture_node(interface_dir + "/video4linux");
        } else if (driver == "usbhid" || driver == "usbfs") {
            function.kind = "HID";
            const auto busnum = parse_sysfs_number(read_sysfs_line(device_dir + "/busnum"), 10);
            const auto devnum = parse_sysfs_number(read_sysfs_line(device_dir + "/devnum"), 10);
            if (!busnum || !devnum) {
                continue;
            }
            function.busnum = *busnum;
            function.devnum = *devnum;
        } else {
            continue;
        }
        // A serial or camera function without its node cannot be opened and is skipped.
        if (function.kind != "HID" && function.node.empty()) {
            continue;
        }
        const auto identity = read_identity(device_dir);
        if (!identity) {
            continue;
        }
        function.identity = *identity;
        // A true answer ends the scan; the directory is still closed below.
        if (take(function)) {
            break;
        }
    }
    closedir(dir);
}

}  // namespace

std::string usb_identity(int vendor, int product)
{
    return fmt::format("VID_{:04X}&PID_{:04X}", vendor, product);
}

std::string usb_identity(int vendor, int product, const std::string& serial)
{
    return fmt::format("VID_{:04X}&PID_{:04X}|{}", vendor, product, serial);
}

std::string usb_node_key(int bus, int address, int vendor, int product)
{
    // Bus and address are decimal padded to three digits, vendor and product upper-case hex: bus
    // 1, address 5 gives "001:005-9035:0004".
    return fmt::format("{:03}:{:03}-{:04X}:{:04X}", bus, address, vendor, product);
}

std::string usb_hid_path(int bus, int address, int interface_number)
{
    // All three are lower-case hex: bus 12, address 5, interface 0 gives "000c:0005:00".
    return fmt::format("{:04x}:{:04x}:{:02x}", bus, address, interface_number);
}

std::string usb_port_chain(const unsigned char (&ports)[8])
{
    // All eight entries are printed, so unused trailing ports show as zeros.
    return fmt::format("{}.{}.{}.{}.{}.{}.{}.{}", ports[0], ports[1], ports[2], ports[3], ports[4],
                       ports[5], ports[6], ports[7]);
}

usb_dev_info find_device(const std::string& query)
{
    usb_dev_info found;
    for_each_usb_function([&](const usb_function& function) {
        if (!begins_with(function.identity, query)) {
            return false;
        }
        found.id = function.identity;
        found.location = function.device_name;
        found.type = function.kind;
        if (function.kind == "HID") {
            // The HID library opens the device's first interface.
            found.path = usb_hid_path(function.busnum, function.devnum, 0);
        } else {
            found.path = "/dev/" + function.node;
            if (function.kind == "CAMERA") {
                // Only a camera gets dev_name; a serial function leaves it empty, and found stays
                // all empty when nothing matches.
                found.dev_name = found.path;
            }
        }
        return true;
    });
    return found;
}

usb_dev_info find_device_by_id(const std::string& query)
{
    return find_device(query);
}

usb_dev_info find_device_by_identity(const std::string& query)
{
    return find_device(query);
}

usb_dev_info find_device_by_text(const std::string& query)
{
    return find_device(query);
}

std::vector<usb_dev_info> list_devices_sysfs()
{
    std::vector<usb_dev_info> all;
    for_each_usb_function([&](const usb_function& function) {
        // usbfs interfaces are left out of this list even though find_device accepts them.
        if (function.driver == "usbfs") {
            return false;
        }
        usb_dev_info info;
        info.id = function.identity;
        info.location = function.device_name;
        if (function.kind == "HID") {
            // HID interfaces are listed as "HUB" with no path; the callback always answers false,
            // so every entry is visited.
            info.type = "HUB";
        } else {
            info.path = "/dev/" + function.node;
            info.type = function.kind;
        }
        all.push_back(std::move(info));
        return false;
    });
    return all;
}

}  // namespace kelo::dev
