/*
 * Reads small sysfs facts for USB discovery (subdirectory names, first words of attribute files,
 * numbers, link targets) and prints a diagnostic walk of /sys/devices. print_sysfs_walk descends
 * depth first through a stack and asks classify_sysfs_node about each subdirectory. That function
 * prints every path it is given and reports video and ttyUSB findings with their device's identity
 * words.
 */
#include "dev/usb_sysfs.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>

#include <dirent.h>
#include <unistd.h>

namespace kelo::dev {

const char* const sysfs_usb_devices = "/sys/bus/usb/devices";

namespace {

bool begins_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Every line of the walk is ended and flushed at once, so it interleaves
// sensibly with anything else the process prints.
void print_line(const std::string& text)
{
    std::cout << text << std::endl;
}

std::string now_ctime()
{
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    // The text keeps ctime's newline, so std::endl in print_line leaves a blank line after each
    // time line.
    ctime_r(&now, text);  // 24 characters and a newline
    return text;
}

// Prints the identity words of the USB device above `interface_dir`.
void print_found(const char* what, const std::string& interface_dir)
{
    // The device directory is the interface directory's parent: ".../1-1.2/1-1.2:1.0" gives
    // ".../1-1.2".
    const std::string device_dir = interface_dir.substr(0, interface_dir.rfind('/'));
    print_line("--------------find " + std::string(what) + " " + read_sysfs_line(device_dir + "/idVendor")
               + ":" + read_sysfs_line(device_dir + "/idProduct") + ":"
               + read_sysfs_line(device_dir + "/serial"));
}

}  // namespace

std::vector<std::string> list_subdirs(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only entries reported as directories count, in readdir order, unsorted.
        if (entry->d_type == DT_DIR && name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

std::string read_sysfs_line(const std::string& file)
{
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

std::optional<int> parse_sysfs_number(const std::string& word, int base)
{
    int value = 0;
    const char* end = word.data() + word.size();
    const auto [stop, ec] = std::from_chars(word.data(), end, value, base);
    // The whole word must parse: "1bcf" in base 16 gives 7119, while "0x1bcf" stops at the x and
    // fails, as does an empty word.
    if (word.empty() || ec != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

int read_sysfs_int(const std::string& file)
{
    // A failure reads as 0, the same as a file holding 0.
    return parse_sysfs_number(read_sysfs_line(file), 16).value_or(0);
}

std::string read_link_name(const std::string& link)
{
    char target[4096];
    // readlink does not end the text with a null, so the returned size alone decides its length.
    const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) {
        return {};
    }
    const std::string text(target, static_cast<std::size_t>(size));
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // A driver link ending in "drivers/ftdi_sio" gives "ftdi_sio".
    return text.substr(slash + 1);
}

int classify_sysfs_node(const std::string& name, const std::string& parent)
{
    const std::string full = parent + "/" + name;
    print_line("------" + full);
    // Position 13 is the first character after "/sys/devices/": only the
    // pci and platform trees hold USB devices.
    const bool pci = full.size() > 15 && full.compare(13, 3, "pci") == 0;
    const bool platform = full.size() > 20 && full.compare(13, 8, "platform") == 0;
    if (!pci && !platform) {
        // Answers: 1 for a path outside the trees that hold USB devices, which is not descended; 2
        // for a finding, which ends the listing of the parent directory; 3 to descend.
        return 1;
    }
    if (name == "video4linux") {
        print_found("video", parent);
        for (const auto& node : list_subdirs(full)) {
            print_line("----------------------" + node);
        }
        return 2;
    }
    if (begins_with(name, "ttyUSB")) {
        print_found("tty", parent);
        print_line("----------------------" + name);
        return 2;
    }
    return 3;
}

void print_sysfs_walk()
{
    const auto start = std::chrono::steady_clock::now();
    print_line("time: " + now_ctime());

    std::vector<std::string> stack{"/sys/devices"};
    while (!stack.empty()) {
        const std::string path = stack.back();
        stack.pop_back();
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Symlinks are not DT_DIR, so links such as driver and subsystem are never followed.
            if (entry->d_type != DT_DIR || name == "." || name == "..") {
                continue;
            }
            const int answer = classify_sysfs_node(name, path);
            if (answer == 2) {
                // The rest of this directory is not read, but directories already pushed are still
                // walked.
                break;
            }
            if (answer == 3) {
                stack.push_back(path + "/" + name);
            }
        }
        closedir(dir);
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    print_line("time pass:" + std::to_string(elapsed.count()));
    print_line("time: " + now_ctime());
}

}  // namespace kelo::dev
