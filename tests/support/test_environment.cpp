#include "support/test_environment.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>

#include <link.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace kelo::test {

namespace {

// The variable umockdev's testbeds rewrite in place.
constexpr const char* testbed_variable = "UMOCKDEV_DIR";

struct environment_snapshot {
    // Keeping environ itself shows a reallocated array even when every name and value still
    // matches.
    char** array = nullptr;
    std::map<std::string, std::string> variables;

    static environment_snapshot take()
    {
        environment_snapshot s;
        s.array = environ;
        for (char** e = environ; *e != nullptr; ++e) {
            const char* eq = std::strchr(*e, '=');
            // Entries without '=' are skipped.
            if (eq == nullptr) continue;
            s.variables[std::string(static_cast<const char*>(*e), eq)] = eq + 1;
        }
        return s;
    }

    // What differs from `before`, one name a line; empty when nothing does.
    std::string changes_since(const environment_snapshot& before) const
    {
        std::string out;
        for (const auto& [name, value] : variables) {
            const auto was = before.variables.find(name);
            // A changed UMOCKDEV_DIR value is ignored, but the variable being added or taken out
            // still counts.
            if (was == before.variables.end())
                out += "  " + name + " added\n";
            else if (was->second != value && name != testbed_variable)
                out += "  " + name + " changed\n";
        }
        for (const auto& [name, value] : before.variables)
            if (variables.count(name) == 0) out += "  " + name + " taken out\n";
        // A moved array is reported only when no variable differs.
        if (out.empty() && array != before.array) out = "  the array of variables moved\n";
        return out;
    }
};

// A function-local static, so calls during static initialisation find it ready whatever the order
// of translation units.
bool& hid_standin_wanted()
{
    static bool wanted = false;
    return wanted;
}

class environment_guard : public ::testing::EmptyTestEventListener {
public:
    environment_guard() : settled_(environment_snapshot::take()) {}

    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const environment_snapshot now = environment_snapshot::take();
        const std::string changes = now.changes_since(settled_);
        if (changes.empty()) return;
        std::cerr << "the environment changed during " << test.test_suite_name() << "." << test.name()
                  << " (the test main sets it before any thread; nothing else may):\n"
                  << changes << std::flush;
        changed() = true;
        // The new baseline reports a change once, instead of failing every later test as well.
        settled_ = now;
    }

    static bool& changed()
    {
        static bool flag = false;
        return flag;
    }

private:
    environment_snapshot settled_;
};

}  // namespace

process_scratch::process_scratch(const std::string& prefix)
    : path_(std::filesystem::temp_directory_path() / (prefix + "_" + std::to_string(::getpid())))
{
    std::filesystem::create_directories(path_ / "home");
    std::filesystem::create_directories(path_ / "no_testbed");
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    if (hid_standin_wanted()) ::setenv("KELO_HID_STANDIN_SOCKET", (path_ / "hid").c_str(), 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // An empty value counts as unset.
    if (platform == nullptr || *platform == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv(testbed_variable, (path_ / "no_testbed").c_str(), 1);
}

process_scratch::~process_scratch()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

bool use_hid_standin_socket()
{
    hid_standin_wanted() = true;
    return true;
}

std::string hid_standin_socket()
{
    const char* path = std::getenv("KELO_HID_STANDIN_SOCKET");
    if (path == nullptr) throw std::logic_error("KELO_HID_STANDIN_SOCKET is not set: ask use_hid_standin_socket() at static initialisation");
    return path;
}

bool under_umockdev()
{
    bool found = false;
    // dl_iterate_phdr walks every loaded object. Returning 0 keeps the walk going, and the
    // callback only ever sets the flag.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libumockdev-preload") != nullptr)
                *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

void guard_test_environment()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new environment_guard);
}

bool test_environment_changed()
{
    return environment_guard::changed();
}

}  // namespace kelo::test
