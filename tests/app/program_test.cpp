// Runs the built program as a user would: a copy of the binary in a
// temporary folder (its own "vqx.ini" beside it), a temporary HOME, Qt's
// offscreen platform.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::test::child_process;
using kelo::test::read_file;
using kelo::test::wait_until;

class program_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named from the pid and the test's name, so parallel runs and reruns share nothing;
        // removing it first clears what an interrupted earlier run left.
        root_ = fs::temp_directory_path() / ("kelo_prog_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        // The program runs from this copy, so the settings file it reads beside itself is the one
        // write_ini puts in bin.
        fs::copy_file(KELO_TAL_PATH, root_ / "bin" / "kelo_tal");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The data folder under the temporary HOME, where the program's logs are expected.
    std::string data_dir() const { return (root_ / "home" / "varlen" / "kelo_tal-0.1.0").string(); }
    std::string log_text() const
    {
        std::string all;
        // Empty before the program has made its logs folder; otherwise every file in it,
        // concatenated in directory order.
        if (!fs::exists(data_dir() + "/logs")) return all;
        for (const auto& e : fs::directory_iterator(data_dir() + "/logs")) all += read_file(e.path().string());
        return all;
    }
    void write_ini(const std::string& text) const { std::ofstream(root_ / "bin" / "vqx.ini") << text; }

    std::unique_ptr<child_process> start(std::vector<std::string> env = {})
    {
        // HOME and the offscreen platform come first, the caller's entries after them.
        env.insert(env.begin(), {"HOME=" + (root_ / "home").string(), "QT_QPA_PLATFORM=offscreen"});
        return std::make_unique<child_process>((root_ / "bin" / "kelo_tal").string(), env,
                                               (root_ / "stdout").string(), (root_ / "stderr").string());
    }
    bool wait_for_log(const std::string& text, int times = 1)
    {
        return wait_until(
            [&] {
                std::string log = log_text();
                int n = 0;
                // Counts occurrences, so a second run can wait for its own "server running" while
                // the first run's line is already in the same file.
                for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
                return n >= times;
            },
            20s);
    }
    // Offsets of `lines` in the log, which must appear in this order.
    void expect_in_order(const std::vector<std::string>& lines)
    {
        std::string log = log_text();
        std::size_t at = 0;
        for (const auto& line : lines) {
            // Each line is searched from the end of the previous match, so a line found only
            // before it counts as out of order.
            auto p = log.find(line, at);
            ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = p + line.size();
        }
    }

    fs::path root_;
};

TEST_F(program_test, starts_and_stops_in_order_on_sigterm)
{
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);

    // Standard output must hold exactly the data folder and a newline. SIGTERM is 15, and
    // "Success" is the message of the error code handed to the signal handler.
    EXPECT_EQ(read_file((root_ / "stdout").string()), data_dir() + "\n");
    expect_in_order({"[info]", "app_start Port :8087", "server running ......",
                     "server stop -- hit signal :15 | Success", "app stop ......", "server stop ......"});
    EXPECT_TRUE(fs::is_directory(data_dir() + "/logs"));
}

TEST_F(program_test, second_sigint_during_shutdown_has_no_effect)
{
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    // Only one async_wait is made, so the second SIGINT finds no waiting handler; the set still
    // holds SIGINT, so the test expects the process not to die of it: exit 0 and one "hit signal"
    // line.
    prog->signal(SIGINT);
    prog->signal(SIGINT);
    EXPECT_EQ(prog->wait(20s), 0);
    std::string log = log_text();
    // find equals rfind only when the text occurs at most once.
    EXPECT_EQ(log.find("hit signal"), log.rfind("hit signal")) << log;
    expect_in_order({"server stop -- hit signal :2 | Success", "app stop ......", "server stop ......"});
}

TEST_F(program_test, signal_right_at_start_up_still_stops)
{
    // The signal lands during start-up, long before the event loop runs: it
    // is handled once the server threads run, and the quit must not be lost.
    auto prog = start();
    // Output on stdout shows the program has started, not that its event loop runs; the signal,
    // held back by main, is delivered once app_start unblocks it.
    ASSERT_TRUE(wait_until([&] { return !read_file((root_ / "stdout").string()).empty(); }, 20s));
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
    expect_in_order({"server stop -- hit signal :15", "app stop ......", "server stop ......"});
}

TEST_F(program_test, restart_appends_and_reads_the_port)
{
    // 73623 does not fit 16 bits: the log shows the value as read, while the listener gets 73623 -
    // 65536 = 8087.
    write_ini("[KeloSeal]\nPort = 73623\n");
    for (int run = 1; run <= 2; ++run) {
        auto prog = start();
        ASSERT_TRUE(wait_for_log("server running ......", run));
        prog->signal(SIGTERM);
        ASSERT_EQ(prog->wait(20s), 0);
    }
    auto files = std::distance(fs::directory_iterator(data_dir() + "/logs"), fs::directory_iterator());
    // Both runs write to the same day's file, appending rather than starting a new one.
    EXPECT_EQ(files, 1);
    std::string log = log_text();
    // Different first and last positions: the port line was logged by both runs.
    EXPECT_NE(log.find("app_start Port :73623"), log.rfind("app_start Port :73623"));
}

TEST_F(program_test, start_up_failures_exit_non_zero)
{
    struct failure {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> env;
    };
    const fs::path home = root_ / "home";
    // Each case breaks one step of main's start-up: HOME missing, a file named varlen where the
    // data path needs a folder, or a file in the logs folder's place; main then prints "kelo_tal:
    // cannot start" on stderr and returns 1.
    const failure cases[] = {
        {"HOME unset", [] {}, {"HOME"}},
        {"data directory blocked by a file", [&] { std::ofstream(home / "varlen") << "x"; }, {}},
        {"logs folder blocked by a file",
         [&] {
             fs::create_directories(data_dir());
             std::ofstream(data_dir() + "/logs") << "x";
         },
         {}},
    };
    for (const auto& c : cases) {
        // A fresh HOME for each case, so one case's blocking file does not carry into the next.
        fs::remove_all(home);
        fs::create_directories(home);
        c.prepare();
        std::vector<std::string> env = c.env;
        auto prog = start(env);
        auto status = prog->wait(20s);
        // An empty result means the program did not exit within 20 s.
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_NE(*status, 0) << c.name;
        EXPECT_NE(read_file((root_ / "stderr").string()).find("kelo_tal: cannot start"), std::string::npos)
            << c.name;
    }
}

}  // namespace
