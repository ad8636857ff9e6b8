// The test main's guard of the environment, seen from outside: this program
// run again with one test that writes the environment must fail, naming the
// test and the variable.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/process.h"
#include "support/test_environment.h"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct write_case {
    const char* name;
    void (*write)();
    const char* report;  // the guard's line
};

void PrintTo(const write_case& c, std::ostream* os)
{
    *os << c.name;
}

// Set in the environment of the program run again: the row whose write the
// test makes there.
constexpr const char* write_row = "KELO_ENVIRONMENT_WRITE";

class Guard : public ::testing::TestWithParam<write_case> {};

TEST_P(Guard, AWriteDuringATestFailsTheProgramNamingTheVariable)
{
    const write_case& c = GetParam();
    if (const char* row = std::getenv(write_row)) {
        if (std::string(row) == c.name) c.write();
        return;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string test = std::string("Writes/Guard.AWriteDuringATestFailsTheProgramNamingTheVariable/") + c.name;
    const fs::path out = fs::temp_directory_path() / ("kelo_env_guard_" + std::to_string(::getpid()));
    child_process child(self.string(), {std::string(write_row) + "=" + c.name, "GTEST_FILTER=" + test},
                        out.string() + ".out", out.string() + ".err");
    const auto status = child.wait(120s);
    const std::string said = read_file(out.string() + ".err");
    std::remove((out.string() + ".out").c_str());
    std::remove((out.string() + ".err").c_str());
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_EQ(*status, 1) << said;
    EXPECT_NE(said.find("the environment changed during Writes/Guard.AWriteDuringATestFailsTheProgramNamingTheVariable/" +
                        std::string(c.name)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(c.report), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, Guard,
    ::testing::Values(
        write_case{"new_value", [] { ::setenv("HOME", "/", 1); }, "HOME changed"},
        write_case{"added", [] { ::setenv("KELO_ENVIRONMENT_ADDED", "1", 1); }, "KELO_ENVIRONMENT_ADDED added"},
        write_case{"taken_out", [] { ::unsetenv("HOME"); }, "HOME taken out"}),
    kelo::test::case_name());

}  // namespace
}  // namespace kelo::test
