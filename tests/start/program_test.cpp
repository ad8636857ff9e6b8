// Runs the built program as a user would: a copy of the binary in a
// temporary folder (its own "vqx.ini" beside it), a temporary HOME, Qt's
// offscreen platform.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/support/resident_size.h"
#include "server/support/tcp_client.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo::test::child_process;
using kelo::test::read_file;
using kelo::test::wait_until;

// The TCP ports on which process `pid` listens (IPv4), from its socket
// descriptors and the kernel's socket table.
std::vector<std::uint16_t> listening_ports(pid_t pid)
{
    std::vector<std::string> inodes;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fd_dir, fs::directory_options::skip_permission_denied)) {
        std::error_code ec;
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::uint16_t> ports;
    std::istringstream table(read_file("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    std::getline(table, line);  // titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "0A") continue;  // LISTEN
        for (const auto& i : inodes)
            if (i == inode) ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
    return ports;
}

// The answer to GET "/" on 127.0.0.1:port, as received.
std::string get_home(std::uint16_t port)
{
    kelo::test::tcp_client client(port);
    client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return client.read_until_closed(30s);
}

const char* const home_page_line = "<h1>Welcome to VARLEN Stampora</h1>";

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("kelo_prog_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home");
        fs::copy_file(KELO_TAL_PATH, root_ / "bin" / "kelo_tal");
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string data_dir(const std::string& home = "home") const
    {
        return (root_ / home / "varlen" / "kelo_tal-0.1.0").string();
    }
    std::string log_text(const std::string& home = "home") const
    {
        std::string all;
        if (!fs::exists(data_dir(home) + "/logs")) return all;
        for (const auto& e : fs::directory_iterator(data_dir(home) + "/logs")) all += read_file(e.path().string());
        return all;
    }
    // Today's log file name in the logs folder.
    static std::string today_log_name()
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char name[64];
        std::strftime(name, sizeof name, "seal_log_%Y-%m-%d.txt", &local);
        return name;
    }
    void write_ini(const std::string& text) const { std::ofstream(root_ / "bin" / "vqx.ini") << text; }

    std::unique_ptr<child_process> start(std::vector<std::string> env = {})
    {
        env.insert(env.begin(), {"HOME=" + (root_ / "home").string(), "QT_QPA_PLATFORM=offscreen"});
        return std::make_unique<child_process>((root_ / "bin" / "kelo_tal").string(), env,
                                               (root_ / "stdout").string(), (root_ / "stderr").string());
    }
    bool wait_for_log(const std::string& text, int times = 1, const std::string& home = "home")
    {
        return wait_until(
            [&] {
                std::string log = log_text(home);
                int n = 0;
                for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
                return n >= times;
            },
            20s);
    }
    // Offsets of `lines` in the log, which must appear in this order.
    void expect_in_order(const std::vector<std::string>& lines, const std::string& home = "home")
    {
        std::string log = log_text(home);
        std::size_t at = 0;
        for (const auto& line : lines) {
            auto p = log.find(line, at);
            ASSERT_NE(p, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = p + line.size();
        }
    }

    // The program on a free port (`port` receives it), answering.
    std::unique_ptr<child_process> start_api(std::uint16_t& port)
    {
        port = kelo::test::free_port();
        write_ini("[KeloSeal]\nPort = " + std::to_string(port) + "\n");
        auto prog = start();
        EXPECT_TRUE(wait_for_log("server running ......"));
        return prog;
    }

    fs::path root_;
};

TEST_F(Program, StartsAndStopsInOrderOnSigterm)
{
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);

    EXPECT_EQ(read_file((root_ / "stdout").string()), data_dir() + "\n");
    expect_in_order({"[info]", "app_start Port :8087", "server running ......",
                     "server stop -- hit signal :15 | Success", "app stop ......", "server stop ......"});
    EXPECT_TRUE(fs::is_directory(data_dir() + "/logs"));
}

TEST_F(Program, SecondSigintDuringShutdownHasNoEffect)
{
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    prog->signal(SIGINT);
    prog->signal(SIGINT);
    EXPECT_EQ(prog->wait(20s), 0);
    std::string log = log_text();
    EXPECT_EQ(log.find("hit signal"), log.rfind("hit signal")) << log;
    expect_in_order({"server stop -- hit signal :2 | Success", "app stop ......", "server stop ......"});
}

TEST_F(Program, SignalRightAtStartUpStillStops)
{
    // The signal lands during start-up, long before the event loop runs: it
    // is handled once the server threads run, and the quit must not be lost.
    auto prog = start();
    ASSERT_TRUE(wait_until([&] { return !read_file((root_ / "stdout").string()).empty(); }, 20s));
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
    expect_in_order({"server stop -- hit signal :15", "app stop ......", "server stop ......"});
}

TEST_F(Program, RestartAppendsAndReadsThePort)
{
    write_ini("[KeloSeal]\nPort = 73623\n");
    for (int run = 1; run <= 2; ++run) {
        auto prog = start();
        ASSERT_TRUE(wait_for_log("server running ......", run));
        prog->signal(SIGTERM);
        ASSERT_EQ(prog->wait(20s), 0);
    }
    auto files = std::distance(fs::directory_iterator(data_dir() + "/logs"), fs::directory_iterator());
    EXPECT_EQ(files, 1);
    std::string log = log_text();
    EXPECT_NE(log.find("app_start Port :73623"), log.rfind("app_start Port :73623"));
}

TEST_F(Program, StartUpFailuresExitNonZero)
{
    struct failure {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> env;
    };
    const fs::path home = root_ / "home";
    const failure cases[] = {
        {"HOME unset", [] {}, {"HOME"}},
        {"data directory blocked by a file", [&] { std::ofstream(home / "varlen") << "x"; }, {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        fs::create_directories(home);
        c.prepare();
        std::vector<std::string> env = c.env;
        auto prog = start(env);
        auto status = prog->wait(20s);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_NE(*status, 0) << c.name;
        EXPECT_NE(read_file((root_ / "stderr").string()).find("kelo_tal: cannot start"), std::string::npos)
            << c.name;
    }
}


// Today's log name taken by a folder (one a client could once create
// through a photo folder): the lines reach another file of the log folder,
// its first line saying why.
TEST_F(Program, TodaysLogNameTakenByAFolderLogsToAnotherFile)
{
    const std::string logs = data_dir() + "/logs/";
    const std::string today = today_log_name();
    const std::string other = today.substr(0, today.size() - 4) + "_1.txt";
    fs::create_directories(logs + today + "/x");
    auto prog = start();
    ASSERT_TRUE(wait_until([&] { return read_file(logs + other).find("server running ......") != std::string::npos; },
                           20s))
        << read_file((root_ / "stderr").string());
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
    const std::string lines = read_file(logs + other);
    const std::string first = lines.substr(0, lines.find('\n'));
    EXPECT_NE(first.find(logs + today + " is taken by a folder; logging to " + logs + other), std::string::npos)
        << first;
    EXPECT_EQ(read_file((root_ / "stderr").string()).find("logging to standard error"), std::string::npos);
}

// A log file that cannot be opened does not stop the program: it logs to
// standard error and says why.
TEST_F(Program, UnopenableLogFileLogsToStandardErrorAndRunsOn)
{
    struct blocked {
        const char* name;
        std::function<void()> prepare;
        std::string said;
    };
    const blocked cases[] = {
        {"logs folder blocked by a file",
         [&] {
             fs::create_directories(data_dir());
             std::ofstream(data_dir() + "/logs") << "x";
         },
         "cannot open the log file " + data_dir() + "/logs/" + today_log_name()},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "home");
        fs::create_directories(root_ / "home");
        c.prepare();
        auto prog = start();
        const std::string stderr_file = (root_ / "stderr").string();
        ASSERT_TRUE(wait_until([&] { return read_file(stderr_file).find("server running ......") != std::string::npos; },
                               20s))
            << c.name << ": " << read_file(stderr_file);
        prog->signal(SIGTERM);
        EXPECT_EQ(prog->wait(20s), 0) << c.name;
        const std::string err = read_file(stderr_file);
        EXPECT_NE(err.find(c.said), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("; logging to standard error"), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("server stop ......"), std::string::npos) << c.name;
    }
}

TEST_F(Program, ListensOnThePortOfTheSettingsModulo65536)
{
    struct port_case {
        const char* ini;  // nullptr: no settings file
        const char* logged;
    };
    const port_case cases[] = {
        {nullptr, "app_start Port :8087"},
        {"[KeloSeal]\nUseStock = 1\n", "app_start Port :8087"},
        {"[KeloSeal]\nPort = 73623\n", "app_start Port :73623"},
    };
    for (const auto& c : cases) {
        fs::remove(root_ / "bin" / "vqx.ini");
        if (c.ini) write_ini(c.ini);
        // Other tests run the program on 8087 too: wait for a start that got it.
        bool bound = false;
        for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
            fs::remove_all(root_ / "home");
            fs::create_directories(root_ / "home");
            auto prog = start();
            ASSERT_TRUE(wait_for_log("server running ......")) << c.logged;
            bound = log_text().find("bind:") == std::string::npos;
            if (bound) {
                EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.logged;
                auto ports = listening_ports(prog->pid());
                EXPECT_EQ(ports, std::vector<std::uint16_t>{8087}) << c.logged;
                EXPECT_NE(get_home(8087).find(home_page_line), std::string::npos) << c.logged;
            }
            prog->signal(SIGTERM);
            ASSERT_EQ(prog->wait(20s), 0) << c.logged;
            if (!bound) std::this_thread::sleep_for(500ms);
        }
        EXPECT_TRUE(bound) << c.logged;
    }
}

TEST_F(Program, Port0LetsTheSystemChoose)
{
    write_ini("[KeloSeal]\nPort = 0\n");
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    EXPECT_NE(log_text().find("app_start Port :0"), std::string::npos);
    auto ports = listening_ports(prog->pid());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_NE(ports[0], 0);
    EXPECT_NE(get_home(ports[0]).find(home_page_line), std::string::npos);
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
}

// Whether a TCP connection to `address` and `port` is accepted.
bool reachable(const char* address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

TEST_F(Program, SettingsNarrowWhoCanCall)
{
    struct access_case {
        const char* name;
        std::string settings;
        bool on_other_address;
        const char* foreign_origin_status;
        const char* allow_origin;
    };
    const access_case cases[] = {
        {"defaults: every interface, every origin", "", true, "HTTP/1.1 200", "*"},
        {"loopback only, one origin", "ListenAddress = 127.0.0.1\nAllowOrigin = https://bank.example\n", false,
         "HTTP/1.1 403", "https://bank.example"},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = kelo::test::free_port();
        write_ini("[KeloSeal]\nPort = " + std::to_string(port) + "\n" + c.settings);
        fs::remove_all(data_dir() + "/logs");
        auto prog = start();
        ASSERT_TRUE(wait_for_log("server running ......"));
        EXPECT_TRUE(reachable("127.0.0.1", port));
        EXPECT_EQ(reachable("127.0.0.2", port), c.on_other_address);

        kelo::test::tcp_client client(port);
        client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\nConnection: close\r\n\r\n");
        const std::string answer = client.read_until_closed(30s);
        EXPECT_EQ(answer.rfind(c.foreign_origin_status, 0), 0u) << answer;
        EXPECT_NE(answer.find(std::string("\r\nAccess-Control-Allow-Origin: ") + c.allow_origin + "\r\n"),
                  std::string::npos)
            << answer;
        prog->signal(SIGTERM);
        EXPECT_EQ(prog->wait(20s), 0);
    }
}

TEST_F(Program, AnUnusableListenAddressLeavesTheApiClosed)
{
    const std::uint16_t port = kelo::test::free_port();
    write_ini("[KeloSeal]\nPort = " + std::to_string(port) + "\nListenAddress = 127.0.0.256\n");
    auto prog = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    EXPECT_NE(log_text().find("ListenAddress 127.0.0.256 unusable"), std::string::npos);
    EXPECT_TRUE(listening_ports(prog->pid()).empty());
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
}

TEST_F(Program, SecondInstanceOnTheSamePortLogsTheBindAndRunsOn)
{
    const std::uint16_t port = kelo::test::free_port();
    write_ini("[KeloSeal]\nPort = " + std::to_string(port) + "\n");
    auto first = start();
    ASSERT_TRUE(wait_for_log("server running ......"));
    fs::create_directories(root_ / "home2");
    auto second = start({"HOME=" + (root_ / "home2").string()});
    ASSERT_TRUE(wait_for_log("server running ......", 1, "home2"));

    EXPECT_EQ(log_text().find("bind:"), std::string::npos);
    EXPECT_NE(log_text("home2").find("bind:Address already in use"), std::string::npos);
    EXPECT_TRUE(listening_ports(second->pid()).empty());
    EXPECT_NE(get_home(port).find(home_page_line), std::string::npos);

    // Still running, and still stops in order.
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(20s), 0);
    expect_in_order({"bind:Address already in use", "server running ......", "server stop -- hit signal :15",
                     "app stop ......", "server stop ......"},
                    "home2");
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(20s), 0);
}

// A request document of the local API: the action and then the items.
std::string api_request(const std::string& action, const std::vector<std::pair<std::string, std::string>>& items = {})
{
    std::string body = "<request><item name=\"action\">" + action + "</item>";
    for (const auto& [name, value] : items) body += "<item name=\"" + name + "\">" + value + "</item>";
    return body + "</request>";
}

std::string post_head(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The body of the answer on `client`, or "(no answer)" when none came within
// `limit`.
std::string answer_on(kelo::test::tcp_client& client, std::chrono::milliseconds limit = 60s)
{
    const std::string data =
        client.read(limit, [](const std::string& d) { return !kelo::test::split_responses(d).empty(); });
    const auto answers = kelo::test::split_responses(data);
    return answers.empty() ? "(no answer)" : kelo::test::body_of(answers[0]);
}

std::string api_post(std::uint16_t port, const std::string& body, std::chrono::milliseconds limit = 60s)
{
    kelo::test::tcp_client client(port);
    client.send(post_head("/talctrl", body));
    return answer_on(client, limit);
}

// The status of a reply document, or "(none)".
std::string status_of(const std::string& reply)
{
    const auto start = reply.find("<responsestatus>");
    const auto end = reply.find("</responsestatus>");
    if (start == std::string::npos || end == std::string::npos) return "(none)";
    return reply.substr(start + 16, end - start - 16);
}

// The program's resident size, in KiB.
long program_kib(const child_process& prog)
{
    return kelo::test::resident_kib(std::to_string(prog.pid()));
}

// Whether the program's resident size comes back within `within_mib` MiB
// of `idle_kib` (waiting up to 10 s); the test's properties get both
// figures under `name`.
::testing::AssertionResult gives_memory_back(const child_process& prog, long idle_kib, const std::string& name,
                                             long within_mib = 64)
{
    // Under a sanitizer the program's memory is the sanitizer's allocator's,
    // which keeps what is freed: there is nothing to measure.
    if (!RESIDENT_SIZE_MEASURED) return ::testing::AssertionSuccess();
    long after_kib = 0;
    const bool back = wait_until(
        [&] {
            after_kib = program_kib(prog);
            return after_kib - idle_kib < within_mib * 1024;
        },
        10s);
    ::testing::Test::RecordProperty("kib_idle_" + name, static_cast<int>(idle_kib));
    ::testing::Test::RecordProperty("kib_after_" + name, static_cast<int>(after_kib));
    if (back) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << idle_kib << " KiB idle, " << after_kib << " KiB after";
}

// 64 connections of one host post bodies of about 1,000 KiB whose action
// item carries 250,000 attributes, or which hold 146,000 comments: each is
// refused before the XML reader makes a node of them, and once they are
// answered the program holds what it held before (within 64 MiB). They
// took it from 89 MiB to over 900 MiB, and it held 878 MiB after.
TEST_F(Program, BodiesFullOfNodesAreRefusedAndTheirMemoryGivenBack)
{
    struct burst {
        const char* piece;
        int count;
        bool in_the_item;  // attributes of the action item, else before it
    };
    const burst cases[] = {{"a=''", 250000, true}, {"<!---->", 146000, false}};
    std::uint16_t port = 0;
    auto prog = start_api(port);
    ASSERT_EQ(status_of(api_post(port, api_request("SealGetVersion"))), "0");
    const long idle_kib = program_kib(*prog);
    for (const burst& c : cases) {
        SCOPED_TRACE(c.piece);
        std::string pieces;
        for (int i = 0; i < c.count; ++i) pieces += c.piece;
        const std::string body = c.in_the_item
                                     ? "<request><item name=\"action\" " + pieces + ">SealGetState</item></request>"
                                     : "<request>" + pieces + "<item name=\"action\">SealGetState</item></request>";
        ASSERT_LT(body.size(), 1024u * 1024);
        std::vector<std::unique_ptr<kelo::test::tcp_client>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<kelo::test::tcp_client>(port));
            clients.back()->send(post_head("/talctrl", body));
        }
        int refused = 0;
        for (auto& client : clients) {
            const std::string status = status_of(answer_on(*client));
            // Refused, or busy while the dispatch places are taken.
            if (status == "-2000") ++refused;
            else EXPECT_EQ(status, "-1008");
        }
        EXPECT_GT(refused, 0);
        clients.clear();
        EXPECT_TRUE(gives_memory_back(*prog, idle_kib, c.in_the_item ? "attributes" : "comments"));
    }
    EXPECT_EQ(status_of(api_post(port, api_request("SealGetVersion"))), "0");
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
}

// Eight picture replies of 25 MiB, one after the other: the replies after
// the first reuse its memory, faulting in fewer pages together than three
// replies hold, and once they are written the program holds what it held
// before (within 32 MiB: the allocator may keep one reply's buffer for the
// next). It kept about five of their buffers (128 MiB more than before);
// then every reply was mapped afresh and faulted in whole, 6,500 pages each.
// The replies share one time limit that, with the start and the memory's
// wait, stays within the test's limit (about 45 s for them on two loaded
// cores).
TEST_F(Program, PictureRepliesGiveTheirMemoryBack)
{
    const fs::path pictures = root_ / "pictures";
    fs::create_directories(pictures);
    for (const char* name : {"a.jpg", "b.jpg"}) std::ofstream(pictures / name) << std::string(9800 * 1024, 'p');
    std::uint16_t port = 0;
    auto prog = start_api(port);
    ASSERT_EQ(status_of(api_post(port, api_request("SealGetVersion"))), "0");
    const long idle_kib = program_kib(*prog);
    const std::string request =
        api_request("SealGetImageInfo", {{"FileName", "a.jpg;b.jpg"}, {"Path", pictures.string()}});
    const auto replies_by = std::chrono::steady_clock::now() + 80s;
    long after_first = 0;
    for (int i = 0; i < 8; ++i) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(replies_by - std::chrono::steady_clock::now());
        const std::string reply = api_post(port, request, std::max(left, std::chrono::milliseconds(1)));
        ASSERT_GT(reply.size(), 25u * 1024 * 1024) << i << ": " << reply.substr(0, 300);
        if (i == 0) after_first = kelo::test::minor_faults(std::to_string(prog->pid()));
    }
    const long later_faults = kelo::test::minor_faults(std::to_string(prog->pid())) - after_first;
    ::testing::Test::RecordProperty("faults_later_pictures", static_cast<int>(later_faults));
    if (RESIDENT_SIZE_MEASURED) EXPECT_LT(later_faults, 3 * 25 * 1024 / 4) << "pages faulted in by 7 replies";
    EXPECT_TRUE(gives_memory_back(*prog, idle_kib, "pictures", 32));
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(20s), 0);
}

// Photo requests, three at a time, each naming a Path of 6,000 new folders:
// they are refused at once and make no folder, the other actions are
// answered, and the program ends within 15 s of SIGTERM sent while they
// run. Each new folder was checked by climbing to the root: such walks took
// minutes, held the service's threads, and kept the program from ending for
// over a minute.
TEST_F(Program, LongFolderWalksNeitherHoldTheServiceNorTheStop)
{
    const fs::path walks = root_ / "walks";
    fs::create_directories(walks);
    std::uint16_t port = 0;
    auto prog = start_api(port);
    int walk = 0;
    auto send_walks = [&] {
        std::vector<std::unique_ptr<kelo::test::tcp_client>> photos;
        for (int i = 0; i < 3; ++i) {
            std::string path = (walks / ("w" + std::to_string(++walk))).string();
            for (int level = 0; level < 6000; ++level) path += "/d";
            photos.push_back(std::make_unique<kelo::test::tcp_client>(port));
            photos.back()->send(
                post_head("/talctrl", api_request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}})));
        }
        return photos;
    };
    auto photos = send_walks();
    EXPECT_EQ(status_of(api_post(port, api_request("SealGetMachineID"), 30s)), "-1");
    EXPECT_EQ(status_of(api_post(port, api_request("SealGetLastSealInfo"), 30s)), "0");
    // No folder, so no photo name.
    for (auto& photo : photos) {
        const std::string reply = answer_on(*photo, 30s);
        EXPECT_EQ(status_of(reply), "0");
        EXPECT_NE(reply.find("<responsetext/>"), std::string::npos) << reply.substr(0, 300);
    }
    photos = send_walks();
    prog->signal(SIGTERM);
    EXPECT_EQ(prog->wait(15s), 0);
    int folders = 0;
    for (auto it = fs::recursive_directory_iterator(walks); it != fs::recursive_directory_iterator(); ++it) ++folders;
    EXPECT_EQ(folders, 0);
}

}  // namespace
