#include "program_rig.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/support/tcp_client.h"
#include "service/machine_param.h"

namespace kelo::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t key_first = 0x01234567;
constexpr std::uint32_t key_second = 0x89ABCDEF;

// A missing or unreadable file gives an empty string.
std::string text_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the text after the first open up to the next close, so "<a>7</a>" with "<a>" and "</a>"
// gives "7"; it is empty when either one is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const auto a = text.find(open);
    if (a == std::string::npos) return {};
    const auto b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

// std::getline drops a trailing empty field: "answered\tx\t" gives two fields, while "a\t\tb"
// keeps the empty middle one.
std::vector<std::string> split(const std::string& line, char by)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, by)) out.push_back(field);
    return out;
}

}  // namespace

program_rig::program_rig(const std::string& name, const std::string& display) : display_(display)
{
    // The process id and the test name keep parallel runs apart; remove_all clears a folder left
    // by an earlier run.
    root_ = fs::temp_directory_path() / fmt::format("kelo_e2e_{}_{}", ::getpid(), name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "operator");
    // The commands file exists, empty, before the hook first tries to open it.
    std::ofstream(root_ / "operator" / "commands").flush();
    fs::copy_file(KELO_TAL_PATH, root_ / "bin" / "kelo_tal");
    port_ = kelo::test::free_port();

    if (!under_umockdev()) {
        error_ = "not under umockdev-wrapper";
        return;
    }
    GError* gerror = nullptr;
    if (!umockdev_testbed_add_from_file(testbed_.get(), KELO_E2E_TESTBED, &gerror)) {
        error_ = gerror ? gerror->message : "cannot load the testbed";
        g_clear_error(&gerror);
        return;
    }
    gchar* root_dir = umockdev_testbed_get_root_dir(testbed_.get());
    const std::string testbed_root = root_dir;
    g_free(root_dir);
    for (const char* node : {"/dev/video0", "/dev/video2"}) {
        cameras_.push_back(std::make_unique<v4l2_stream>(node, testbed_root + node, 15));
        error_ = cameras_.back()->attach(testbed_.get());
        if (!error_.empty()) return;
    }

    sim::identity id;
    id.device_id = rig_machine_id;
    machine_ = std::make_unique<sim::machine>(id);
    machine_->set_machine_key(key_first, key_second);
    machine_->load_memory(machine_param_address, bytes_of(rig_base_params()));
    seals_info_block ids;
    // Slot n gets the ids 0x1000+n and 0x2000+n, so slot 3 gets 0x1003 and 0x2003.
    for (int n = 1; n <= 6; ++n) ids.set_ids(n, 0x1000u + n, 0x2000u + n);
    machine_->load_memory(seals_info_address, bytes_of(ids));
    machine_->load_memory(machine_param_address + slot_records_offset + 4, {5, 5});
    // The link is made from *machine_, and the destructor resets it before the machine for that
    // reason.
    link_ = std::make_unique<sim::hid_link>(*machine_, (root_ / "hid").string());

    backend_ = std::make_unique<fake_backend>();
    // Runs last because the config holds the back-end's URL and the chosen port.
    write_config();
}

program_rig::~program_rig()
{
    if (program_) {
        // The program is killed first, so nothing still talks to the link, the machine, the
        // back-end or the cameras when they are torn down.
        program_->signal(SIGKILL);
        program_->wait(10s);
        program_.reset();
    }
    link_.reset();
    machine_.reset();
    backend_.reset();
    cameras_.clear();
    std::error_code ec;
    // With KELO_E2E_KEEP set the folder stays for inspection; the error code keeps a failed
    // removal from throwing.
    if (std::getenv("KELO_E2E_KEEP") == nullptr) fs::remove_all(root_, ec);
}

void program_rig::write_config(const std::string& extra) const
{
    // extra goes at the end, so a caller can append sections of its own.
    std::ofstream(root_ / "bin" / "vqx.ini", std::ios::binary)
        << fmt::format("[KeloSeal]\nPort={}\n"
                       "[RequestUrl]\nurl={}\n"
                       "[Camera]\ncamera_width=640\ncamera_height=480\n"
                       "PidVid3=VID_1BCF&PID_3002\nwidth3=320\nheight3=240\nRecordFPS3=10\nMaxWriteFram3=5\n"
                       "{}",
                       port_, backend_->base_url(), extra);
}

void program_rig::start()
{
    // A new program reads the commands from the start: none are left over
    // from an earlier run. The events are kept, one "ready" per start.
    std::ofstream(root_ / "operator" / "commands", std::ios::trunc).flush();
    const char* preload = std::getenv("LD_PRELOAD");
    std::vector<std::string> env = {
        "HOME=" + (root_ / "home").string(),
        std::string("LD_PRELOAD=") + KELO_HID_STANDIN + (preload ? std::string(":") + preload : std::string()),
        "KELO_HID_STANDIN_SOCKET=" + link_->device_path(),
        std::string("QT_PLUGIN_PATH=") + KELO_E2E_QT_PLUGINS,
        "QT_QPA_GENERIC_PLUGINS=kelo_operator",
        "KELO_OPERATOR_DIR=" + (root_ / "operator").string(),
    };
    // No display means the offscreen platform.
    if (display_.empty()) {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    } else {
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + display_);
    }
    program_ = std::make_unique<child_process>((root_ / "bin" / "kelo_tal").string(), env,
                                               (root_ / "stdout").string(), (root_ / "stderr").string());
}

std::optional<int> program_rig::stop(int signal, std::chrono::milliseconds limit)
{
    // nullopt means no program, or one still running after the limit; it is then kept, and the
    // destructor kills it.
    if (!program_) return std::nullopt;
    // The logs keep earlier runs' lines, so only exits counted after this point count: on a second
    // start one "app exit ......" is already there and a second one is needed.
    const int exits_before = count_log("app exit ......");
    program_->signal(signal);
    // The program's own stop ends with "app exit ......" within `limit`;
    // what follows is the runtime's exit, which under the sanitizers is the
    // leak check, seconds that grow with the machine's load: it has a wait
    // of its own.
    const auto by = std::chrono::steady_clock::now() + limit;
    std::optional<int> status;
    while (!(status = program_->wait(std::chrono::milliseconds(50))) && std::chrono::steady_clock::now() < by) {
        // Once the program logs its own end, the runtime gets runtime_exit_limit of its own,
        // however much of `limit` is left.
        if (count_log("app exit ......") > exits_before) {
            status = program_->wait(runtime_exit_limit);
            break;
        }
    }
    if (status) program_.reset();
    return status;
}

void program_rig::command(const std::vector<std::string>& fields) const
{
    std::string line;
    for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
    // The temporary stream is flushed and closed at the end of the statement, so each command
    // reaches the file as a whole line.
    std::ofstream(root_ / "operator" / "commands", std::ios::app | std::ios::binary) << line << "\n";
}

void program_rig::answer(const std::string& title, const std::string& text, const std::string& button) const
{
    command({"answer", title, text, button});
}

std::vector<std::vector<std::string>> program_rig::events() const
{
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text_of(root_ / "operator" / "events"));
    std::string line;
    while (std::getline(in, line)) out.push_back(split(line, '\t'));
    return out;
}

// Matches parts as substrings anywhere in a line, not field by field: {"answered", "本次用印机使用完成"}
// matches the line with the full prompt and "OK". An empty list matches every line.
int program_rig::count_events(const std::vector<std::string>& parts) const
{
    int n = 0;
    std::istringstream in(text_of(root_ / "operator" / "events"));
    std::string line;
    while (std::getline(in, line)) {
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) ++n;
    }
    return n;
}

bool program_rig::wait_event(const std::vector<std::string>& parts, int times, std::chrono::milliseconds limit) const
{
    return wait_until([&] { return count_events(parts) >= times; }, limit);
}

api_reply program_rig::post(const std::string& target, const std::string& body, std::chrono::milliseconds limit) const
{
    api_reply reply;
    try {
        tcp_client client(port_);
        client.send(fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                                "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                target, body.size(), body));
        // Reading stops once split_responses finds a whole response or the limit ends; any
        // exception becomes the raw text and leaves status unset.
        reply.raw = client.read(limit, [](const std::string& d) { return !split_responses(d).empty(); });
    } catch (const std::exception& e) {
        reply.raw = e.what();
        return reply;
    }
    const std::string status = between(reply.raw, "<responsestatus>", "</responsestatus>");
    // The status is set only when the reply carries a responsestatus element.
    if (!status.empty()) reply.status = std::stoi(status);
    reply.text = between(reply.raw, "<responsetext>", "</responsetext>");
    return reply;
}

api_reply program_rig::action(const std::string& target, const std::string& action) const
{
    // The action name is placed into the XML as it is given.
    return post(target, "<request><item name=\"action\">" + action + "</item></request>");
}

std::string program_rig::home_page() const
{
    try {
        tcp_client client(port_);
        client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        // Reads until the server closes; on failure the error text is returned instead, so the
        // callers' search for the welcome line fails.
        return client.read_until_closed(30s);
    } catch (const std::exception& e) {
        return e.what();
    }
}

nlohmann::json program_rig::task_body(const std::string& task_id, int first_seal_num, int second_seal_num) const
{
    // The serverUri points the program's back-end calls at the fake back-end; only the two seal
    // counts and the task id vary.
    return {{"serverUri", backend_->base_url()},
            {"taskID", task_id},
            {"UserID", "clerk"},
            {"AuthType", 1},
            {"TokenKey", {{"tokenUser", "tu"}, {"password", "pw"}, {"merchantNo", "M1"}}},
            {"device", {{"scmid", std::to_string(rig_machine_id)}, {"scmKeyTyp", 1}, {"scmKey", rig_key_text}}},
            {"taskInfo",
             {{"taskName", "e2e"},
              {"taskState", 4},
              {"taskType", 1},
              {"firstSealPos", rig_slot_inked},
              {"firstSealNum", first_seal_num},
              {"firstSealNumEx", 0},
              {"secondSealPos", 1},
              {"secondSealNum", second_seal_num},
              {"secondSealNumEx", 0}}}};
}

std::string program_rig::log_text() const
{
    std::string all;
    const fs::path logs = root_ / "home" / "varlen" / "kelo_tal-0.1.0" / "logs";
    std::error_code ec;
    // Joins every log file in directory order; when the folder is missing, the result is empty.
    for (auto it = fs::directory_iterator(logs, ec); !ec && it != fs::directory_iterator(); ++it)
        all += text_of(it->path());
    return all;
}

int program_rig::count_log(const std::string& text) const
{
    const std::string log = log_text();
    int n = 0;
    // The search resumes one character past each match, so overlapping occurrences are counted
    // too.
    for (auto p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
}

bool program_rig::wait_log(const std::string& text, int times, std::chrono::milliseconds limit) const
{
    return wait_until([&] { return count_log(text) >= times; }, limit);
}

std::string program_rig::record_file_text() const
{
    return text_of(root_ / "bin" / (std::to_string(rig_machine_id) + "_info.dat"));
}

std::vector<std::string> program_rig::image_files() const
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing Image folder gives an empty list.
    for (auto it = fs::directory_iterator(root_ / "bin" / "Image", ec); !ec && it != fs::directory_iterator(); ++it)
        names.push_back(it->path().filename().string());
    return names;
}

}  // namespace kelo::test
