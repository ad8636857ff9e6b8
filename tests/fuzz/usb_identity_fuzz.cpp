// The readers of the kernel's USB device tree: a device directory whose
// attribute files (idVendor, idProduct, serial, busnum, devnum) and driver
// link hold the input, read and turned into identity texts, node keys and
// HID paths as USB discovery does.
//
// Input: up to six fields separated by line feeds, in that order, the sixth
// being the driver link's target.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "dev/usb_discovery.h"
#include "dev/usb_sysfs.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& device_dir()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kelo_fuzz_usb_" + std::to_string(::getpid())) / "1-1.2";
        fs::create_directories(d);
        // The fuzzer ends a timed run through exit(); the handler runs after
        // this static is gone, so it keeps a copy of its own.
        static const fs::path* kept = new fs::path(d.parent_path());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*kept, ignored);
        });
        return d;
    }();
    return dir;
}

void write_file(const fs::path& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kelo::dev;
    kelo::fuzz::init_logger_once();
    std::vector<std::string> fields(6);
    std::size_t field = 0;
    for (std::size_t i = 0; i < size && field < fields.size(); ++i) {
        if (data[i] == '\n')
            ++field;
        else
            fields[field] += static_cast<char>(data[i]);
    }

    // The words as they come, in both bases the tree uses.
    for (const auto& f : fields) {
        (void)parse_sysfs_number(f, 10);
        (void)parse_sysfs_number(f, 16);
    }

    const fs::path& dir = device_dir();
    const char* names[] = {"idVendor", "idProduct", "serial", "busnum", "devnum"};
    for (int i = 0; i < 5; ++i) write_file(dir / names[i], fields[i]);
    const fs::path link = dir / "driver";
    std::error_code ec;
    fs::remove(link, ec);
    if (!fields[5].empty() && fields[5].find('\0') == std::string::npos) ::symlink(fields[5].c_str(), link.c_str());

    const std::string d = dir.string();
    const auto vendor = parse_sysfs_number(read_sysfs_line(d + "/idVendor"), 16);
    const auto product = parse_sysfs_number(read_sysfs_line(d + "/idProduct"), 16);
    const auto bus = parse_sysfs_number(read_sysfs_line(d + "/busnum"), 10);
    const auto address = parse_sysfs_number(read_sysfs_line(d + "/devnum"), 10);
    std::string text;
    if (vendor && product) {
        text += usb_identity(*vendor, *product, read_sysfs_line(d + "/serial"));
        text += usb_identity(*vendor, *product);
        if (bus && address) {
            text += usb_node_key(*bus, *address, *vendor, *product);
            text += usb_hid_path(*bus, *address, 0);
        }
    }
    text += read_link_name(link.string());
    (void)read_sysfs_int(d + "/idVendor");
    (void)list_subdirs(d);
    return 0;
}
