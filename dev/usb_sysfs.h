#pragma once
// Small readers of the kernel's device tree, and the diagnostic walk of
// "/sys/devices" that the inventory prints. Only opendir/readdir, readlink
// and ifstream are used, so the readers see emulated trees as well.
#include <optional>
#include <string>
#include <vector>

namespace kelo::dev {

extern const char* const sysfs_usb_devices;  // "/sys/bus/usb/devices"

// Names of the sub-directories (not links) of `directory`, in directory
// order; empty when it cannot be opened.
std::vector<std::string> list_subdirs(const std::string& directory);
// The whole word as a number in `base`; nothing when it is not one.
std::optional<int> parse_sysfs_number(const std::string& word, int base);
// The file's first word as a hexadecimal number; 0 when unreadable.
int read_sysfs_int(const std::string& file);
// The file's first word; empty when unreadable.
std::string read_sysfs_line(const std::string& file);
// The last path element of the link target; empty when the link cannot be
// read or holds no "/".
std::string read_link_name(const std::string& link);

// One step of the diagnostic walk: prints the entry, reports video and tty
// nodes; 1 pass over, 2 leave this directory, 3 enter the entry.
int classify_sysfs_node(const std::string& name, const std::string& parent);
// Prints the walk of "/sys/devices" with its start and end times.
void print_sysfs_walk();

}  // namespace kelo::dev
