/*
 * Builds the libusb inventory. list_devices makes one node per hub, HID-class or
 * per-interface-class device that matches the query. It then walks the list again, and each device
 * whose parent is such a node is recorded there through record_child as an FTDI tty, a first HID
 * child or a camera. usb_context owns the libusb context and device list for one call, and
 * find_hid_path_libusb uses it to turn a short identity into a HID path. Configuration descriptors
 * are held by config_ptr, so pointers from first_setting live only while it does.
 */
#include "dev/usb_discovery.h"

#include <algorithm>
#include <memory>

#include <dirent.h>
#include <libusb.h>

#include "app/logger.h"
#include "dev/usb_sysfs.h"

namespace kelo::dev {

namespace {

constexpr int ftdi_vendor = 0x0403;
constexpr int ftdi_product = 0x6001;

bool is_node_class(int device_class)
{
    // Device class 0 means the class is given per interface; hubs are kept so the devices behind
    // them can be recorded.
    return device_class == LIBUSB_CLASS_PER_INTERFACE || device_class == LIBUSB_CLASS_HID
        || device_class == LIBUSB_CLASS_HUB;
}

struct device_facts {
    libusb_device_descriptor descriptor{};
    int bus = 0;
    int address = 0;
    std::string key;
};

device_facts facts_of(libusb_device* device)
{
    device_facts facts;
    libusb_get_device_descriptor(device, &facts.descriptor);
    facts.bus = libusb_get_bus_number(device);
    facts.address = libusb_get_device_address(device);
    facts.key = usb_node_key(facts.bus, facts.address, facts.descriptor.idVendor,
                             facts.descriptor.idProduct);
    return facts;
}

struct config_deleter {
    void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using config_ptr = std::unique_ptr<libusb_config_descriptor, config_deleter>;

// The active configuration, else the first one; null when neither reads.
config_ptr config_of(libusb_device* device)
{
    libusb_config_descriptor* config = nullptr;
    // The second read runs only when the first fails; config is then owned by the returned
    // pointer.
    if (libusb_get_active_config_descriptor(device, &config) == 0
        || libusb_get_config_descriptor(device, 0, &config) == 0) {
        return config_ptr(config);
    }
    return nullptr;
}

// The first alternate setting of the configuration whose class is one of
// `classes`, in interface and setting order; null when none.
template <std::size_t N>
const libusb_interface_descriptor* first_setting(const libusb_config_descriptor& config,
                                                 const int (&classes)[N])
{
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            // A setting's interface class is matched against the list, not the device class.
            if (std::find(std::begin(classes), std::end(classes), setting.bInterfaceClass)
                != std::end(classes)) {
                return &setting;
            }
        }
    }
    return nullptr;
}

// The "/dev/" path of the ttyUSB node of the serial adapter with the given
// bus and port chain ("1-1.2" in sysfs); empty when it has none.
std::string tty_path_of(int bus, const unsigned char (&ports)[8], int port_count)
{
    std::string device_name = std::to_string(bus) + "-";
    for (int i = 0; i < port_count; ++i) {
        // Bus 1 with ports {1, 2} and a count of 2 gives "1-1.2", so the prefix "1-1.2:" matches
        // interfaces like "1-1.2:1.0" but not the device "1-1.2" or "1-1.20:1.0".
        device_name += (i ? "." : "") + std::to_string(ports[i]);
    }
    const std::string interface_prefix = device_name + ":";
    std::string tty;
    DIR* dir = opendir(sysfs_usb_devices);
    if (!dir) {
        return tty;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(interface_prefix, 0) != 0) {
            continue;
        }
        for (const auto& sub : list_subdirs(std::string(sysfs_usb_devices) + "/" + name)) {
            // Only the first ttyUSB entry of the first matching interface is taken.
            if (sub.rfind("ttyUSB", 0) == 0) {
                tty = "/dev/" + sub;
                break;
            }
        }
        if (!tty.empty()) {
            break;
        }
    }
    closedir(dir);
    return tty;
}

// Records what device D, found behind `node`, contributes to it.
void record_child(usb_dev_node& node, libusb_device* device, const std::string& parent_key)
{
    const config_ptr config = config_of(device);
    // A device whose configuration cannot be read adds nothing, not even as a serial adapter.
    if (!config) {
        return;
    }
    const device_facts facts = facts_of(device);
    unsigned char ports[8] = {};
    // A negative libusb error becomes 0 ports, leaving the chain all zeros.
    const int port_count = std::max(0, libusb_get_port_numbers(device, ports, sizeof ports));
    // libusb moves the chain to the front and leaves its scratch behind it.
    std::fill(ports + port_count, std::end(ports), 0);

    if (facts.descriptor.idVendor == ftdi_vendor && facts.descriptor.idProduct == ftdi_product) {
        // A serial machine is opened through its tty, never through a HID
        // path an earlier child left here.
        node.child_key = facts.key;
        node.hub_key = parent_key;
        node.type = "SERIAL_PORT";
        node.path = tty_path_of(facts.bus, ports, port_count);
        return;
    }
    const libusb_interface_descriptor* setting = first_setting(
        *config, {LIBUSB_CLASS_PER_INTERFACE, LIBUSB_CLASS_HID, LIBUSB_CLASS_VIDEO});
    if (!setting) {
        return;
    }
    if (setting->bInterfaceClass == LIBUSB_CLASS_VIDEO) {
        // Every camera is appended, located by the parent's key and carrying the port chain as its
        // path.
        node.cameras.push_back({usb_identity(facts.descriptor.idVendor, facts.descriptor.idProduct),
                                parent_key, usb_port_chain(ports), "", "CAMERA"});
    } else if (node.child_key.empty()) {
        node.child_key = facts.key;
        node.hub_key = parent_key;
        node.path = usb_hid_path(facts.bus, facts.address, setting->bInterfaceNumber);
        node.type = "HID";
    }
}

struct usb_context {
    libusb_context* context = nullptr;
    libusb_device** list = nullptr;
    ssize_t count = -1;

    usb_context()
    {
        // On failure context is cleared so the destructor skips libusb_exit, and count stays -1,
        // which ok() rejects.
        if (libusb_init(&context) != 0) {
            context = nullptr;
            return;
        }
        count = libusb_get_device_list(context, &list);
    }
    ~usb_context()
    {
        if (list) {
            // The 1 unreferences each listed device, so no device pointer may outlive this object.
            libusb_free_device_list(list, 1);
        }
        if (context) {
            libusb_exit(context);
        }
    }
    usb_context(const usb_context&) = delete;
    usb_context& operator=(const usb_context&) = delete;

    bool ok() const { return context && count >= 0; }
};

}  // namespace

std::vector<usb_dev_node> list_devices(const std::string& query)
{
    std::vector<usb_dev_node> nodes;
    {
        usb_context usb;
        if (!usb.ok()) {
            return nodes;
        }
        for (ssize_t i = 0; i < usb.count; ++i) {
            const device_facts facts = facts_of(usb.list[i]);
            // The query is compared with the whole short identity, so a query carrying "|serial"
            // matches nothing here.
            if (is_node_class(facts.descriptor.bDeviceClass)
                && (query.empty()
                    || query == usb_identity(facts.descriptor.idVendor, facts.descriptor.idProduct))) {
                usb_dev_node node;
                node.key = facts.key;
                nodes.push_back(std::move(node));
            }
        }
        if (!nodes.empty()) {
            for (ssize_t i = 0; i < usb.count; ++i) {
                // Root hubs have no parent and are skipped; a device is recorded only under its
                // direct parent's node, found by key.
                libusb_device* parent = libusb_get_parent(usb.list[i]);
                if (!parent) {
                    continue;
                }
                const std::string parent_key = facts_of(parent).key;
                const auto node = std::find_if(nodes.begin(), nodes.end(),
                                               [&](const usb_dev_node& n) { return n.key == parent_key; });
                if (node != nodes.end()) {
                    record_child(*node, usb.list[i], parent_key);
                }
            }
        }
    }
    print_sysfs_walk();
    return nodes;
}

void destroy_usb_device_list(std::vector<usb_dev_node>& nodes)
{
    // shrink_to_fit asks the vector to give back its storage as well.
    nodes.clear();
    nodes.shrink_to_fit();
}

std::string find_hid_path_libusb(const std::string& query)
{
    usb_context usb;
    if (!usb.ok()) {
        return {};
    }
    for (ssize_t i = 0; i < usb.count; ++i) {
        const config_ptr config = config_of(usb.list[i]);
        if (!config) {
            continue;
        }
        const device_facts facts = facts_of(usb.list[i]);
        const std::string identity = usb_identity(facts.descriptor.idVendor, facts.descriptor.idProduct);
        get_logger()->debug("find dev path-{}:{}", query, identity);
        // The query only has to begin with the identity, so "VID_9035&PID_0004|SN" still finds the
        // machine; devices without a readable configuration were already skipped.
        if (query.rfind(identity, 0) == 0) {
            const libusb_interface_descriptor* hid = first_setting(*config, {LIBUSB_CLASS_HID});
            // The first matching device ends the search even when it has no HID interface, giving
            // an empty path.
            return hid ? usb_hid_path(facts.bus, facts.address, hid->bInterfaceNumber) : std::string();
        }
    }
    return {};
}

}  // namespace kelo::dev
