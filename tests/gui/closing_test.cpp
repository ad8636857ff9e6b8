// The closing mode as the program sees it: quitting while requests wait
// ends the process promptly, every waiting request answered without the
// operator.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace {

struct closing_case {
    const char* mode;
    std::vector<std::string> lines;  // answers the probe must print
};

void PrintTo(const closing_case& c, std::ostream* os)
{
    *os << c.mode;
}

class GuiClosing : public ::testing::TestWithParam<closing_case> {};

TEST_P(GuiClosing, QuitWhileRequestsWaitEndsTheProcess)
{
    const closing_case& c = GetParam();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gui_closing_" + std::to_string(::getpid()) + "_" + c.mode);
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();

    std::optional<int> status;
    {
        kelo::test::child_process probe(
            GUI_CLOSING_PROBE, {"QT_QPA_PLATFORM=offscreen", std::string("GUI_CLOSING_MODE=") + c.mode}, out, err);
        status = probe.wait(std::chrono::seconds(60));
    }
    const std::string printed = kelo::test::read_file(out);
    EXPECT_EQ(status, std::optional<int>(0)) << printed << kelo::test::read_file(err);
    for (const std::string& line : c.lines) EXPECT_NE(printed.find(line + "\n"), std::string::npos) << line;
    EXPECT_NE(printed.find("exit=0\n"), std::string::npos) << printed;
    std::filesystem::remove_all(dir);
}

// -5 answers a blocking request nobody answered, -2 a position request.
INSTANTIATE_TEST_SUITE_P(
    Modes, GuiClosing,
    ::testing::Values(closing_case{"box", {"position=-2", "late_message=-5", "question=-5", "job_message=-5"}},
                      closing_case{"window", {"position=-2", "late_message=-5"}}),
    [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
