// The INI reader behind every setting: the input is the whole "vqx.ini",
// looked up as the program looks it up (integers and texts, sections with
// dots and odd names, missing keys).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/settings.h"
#include "fuzz_support.h"

namespace {

const std::string& ini_path()
{
    static const std::string path = [] {
        std::string p =
            (std::filesystem::temp_directory_path() / ("kelo_fuzz_ini_" + std::to_string(::getpid()) + ".ini"))
                .string();
        // The fuzzer ends a timed run through exit(); the handler runs after
        // this static is gone, so it keeps a copy of its own.
        static const std::string* kept = new std::string(p);
        std::atexit([] { std::remove(kept->c_str()); });
        return p;
    }();
    return path;
}

struct lookup {
    const char* section;
    const char* key;
};

const lookup lookups[] = {
    {"KeloSeal", "Port"},   {"KeloSeal", "UseSafeBoad"}, {"Camera", "PidVid1"},       {"Camera", "JpegZoom"},
    {"RequestUrl", "url"},  {"RequestUrl", "caFile"},    {"a.b", "c"},                {"", ""},
    {"KeloSeal", "a.b"},    {"Camera", "camera_width"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelo::fuzz::init_logger_once();
    std::FILE* f = std::fopen(ini_path().c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const lookup& l : lookups) {
        volatile int n = kelo::get_value(l.section, l.key, -7, ini_path().c_str());
        (void)n;
        const std::string text = kelo::get_value(l.section, l.key, "default", ini_path().c_str());
        (void)text;
    }
    return 0;
}
