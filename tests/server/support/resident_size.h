#pragma once
// The resident size of this process (server and test clients together), or
// of the program the test runs, for tests that bound what a client can make
// the server hold, and the pages a program faults in. The figures mean
// little under the sanitizers, which keep freed memory: RESIDENT_SIZE_MEASURED
// tells whether a test should compare them.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RESIDENT_SIZE_MEASURED 0
#else
#define RESIDENT_SIZE_MEASURED 1
#endif

namespace kelo::test {

// The largest resident size of this process since the last reset, in KiB.
inline long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The present resident size of the process `pid` ("self": this one), in
// KiB.
inline long resident_kib(const std::string& pid = "self")
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The minor page faults of the process `pid` so far (pages it touched for
// the first time, or again after they were given back).
inline long minor_faults(const std::string& pid = "self")
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis, from the state (3):
    // minflt is the tenth.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i) {
    }
    return fields ? std::stol(field) : -1;
}

// Starts the peak of the resident size again from the present size.
inline bool reset_peak_resident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace kelo::test
