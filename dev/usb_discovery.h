#pragma once
// USB discovery: which USB functions are attached and how to open them.
// Nothing is kept between calls; every call reads the system afresh, so
// calls from several threads do not disturb each other (two inventories at
// once may interleave their diagnostic lines on standard output).
#include <string>
#include <vector>

namespace kelo::dev {

// One USB function. All five texts empty means not found.
struct usb_dev_info {
    std::string id;        // "VID_{:04X}&PID_{:04X}|{serial}" (no "|serial" from the inventory)
    std::string location;  // sysfs device name (1-1.2), or the inventory node key it hangs behind
    std::string path;      // what to open: "/dev/ttyUSB0", "/dev/video0", a HID path; the port chain in the inventory
    std::string dev_name;  // a camera's capture node ("/dev/video0"); empty otherwise
    std::string type;      // "CAMERA", "SERIAL_PORT" or "HID"

    bool empty() const
    {
        return id.empty() && location.empty() && path.empty() && dev_name.empty() && type.empty();
    }
};

// One USB device of the libusb inventory and what was found directly behind it.
struct usb_dev_node {
    std::string key;        // "{:03}:{:03}-{:04X}:{:04X}" of bus, address, vendor, product
    std::string child_key;  // node key of the HID or FTDI device behind it; empty when none
    std::string hub_key;    // key of the device that child was found behind (this node's key)
    std::string path;       // what to open for the child: its HID path, or the "/dev/" tty of an FTDI adapter
    std::string dev_name;   // never filled by the inventory
    std::string type;       // "HID" or "SERIAL_PORT" once a child was recorded
    std::vector<usb_dev_info> cameras;  // video-class devices directly behind it
};

// The first serial, camera or HID interface under "/sys/bus/usb/devices"
// whose identity text begins with `query` (case-sensitive; an empty query
// takes the first one met).
usb_dev_info find_device(const std::string& query);
usb_dev_info find_device_by_id(const std::string& query);
usb_dev_info find_device_by_identity(const std::string& query);
usb_dev_info find_device_by_text(const std::string& query);

// The libusb inventory of hubs, HID-class and per-interface-class devices
// ("VID_{:04X}&PID_{:04X}" equal to `query`, or all for an empty query),
// followed by the diagnostic walk of "/sys/devices" on standard output.
// An FTDI adapter gives its node the "/dev/" path of its ttyUSB node.
std::vector<usb_dev_node> list_devices(const std::string& query);
void destroy_usb_device_list(std::vector<usb_dev_node>& nodes);

// Every serial, camera and HID interface under "/sys/bus/usb/devices", in
// directory order (HID ones with the type "HUB").
std::vector<usb_dev_info> list_devices_sysfs();

// The HID path of the first device in the libusb list whose short identity
// begins `query`; empty when none.
std::string find_hid_path_libusb(const std::string& query);

// Text forms.
std::string usb_identity(int vendor, int product);                             // VID_1BCF&PID_5001
std::string usb_identity(int vendor, int product, const std::string& serial);  // VID_1BCF&PID_5001|SN
std::string usb_node_key(int bus, int address, int vendor, int product);       // 001:005-9035:0004
std::string usb_hid_path(int bus, int address, int interface_number);          // 0001:0005:00
std::string usb_port_chain(const unsigned char (&ports)[8]);                   // 1.4.0.0.0.0.0.0

}  // namespace kelo::dev
