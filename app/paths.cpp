/*
 * Works out the program's folders: a data directory under HOME, created when missing, and the
 * executable's own folder, from which the settings file and image folder are built. executable_dir
 * reads the "/proc/self/exe" link on each call unless set_executable_dir has stored a folder in a
 * function-local static, so that folder must be set before any path is asked for.
 */
#include "app/paths.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

namespace kelo {

std::string app_data_dir()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr) throw std::runtime_error("HOME is not set");

    std::string dir = fmt::format("{}/{}/{}", home, "varlen", "kelo_tal-0.1.0");
    std::cout << dir << '\n' << std::flush;

    std::error_code ec;
    // The error_code form reports failure through ec instead of throwing, and the is_directory
    // check also catches a plain file already sitting at that path.
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
        throw std::runtime_error("cannot create the data directory " + dir + ": " +
                                 (ec ? ec.message() : std::string("not a directory")));
    return dir;
}

namespace {

std::string& placed_dir()
{
    static std::string dir;
    return dir;
}

}  // namespace

void set_executable_dir(std::string dir)
{
    placed_dir() = std::move(dir);
}

std::string executable_dir()
{
    if (!placed_dir().empty()) return placed_dir();
    char buffer[512];
    // readlink writes no terminating zero, so the string is built from the returned length n.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string target(buffer, static_cast<std::size_t>(n));
    auto slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(0, slash);
}

std::string config_file()
{
    return executable_dir() + "/vqx.ini";
}

std::string image_dir()
{
    const std::string dir = executable_dir();
    // With no executable folder this gives "./Image", which is relative to the working directory.
    return (dir.empty() ? std::string(".") : dir) + "/Image";
}

}  // namespace kelo
