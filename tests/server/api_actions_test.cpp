// The actions and start-task requests of the local API over real HTTP on
// loopback, against a real seal service: without a machine, and with a
// simulated HID machine behind a umockdev testbed (cameras fed from files,
// the offscreen operator, the fake back-end). Run under umockdev-wrapper;
// skipped (77) without it.
// umockdev (glib) before Qt, whose "signals" keyword glib uses as a name.
#include "usb_testbed.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "camera_source.h"
#include "fake_backend/fake_backend.h"
#include "gui/main_widget.h"
#include "machine_sim/hid_link.h"
#include "machine_sim/machine.h"
#include "server/dispatch_pool.h"
#include "server/picture_files.h"
#include "server/support/loopback_hosts.h"
#include "server/support/other_hosts.h"
#include "server/support/resident_size.h"
#include "server/support/strict_xml.h"
#include "server/support/tcp_client.h"
#include "server/support/test_server.h"
#include "server/tal_seal_service.h"
#include "service/machine_param.h"
#include "service/seal_service.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/operator_helper.h"
#include "support/task_life_test_access.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace kelo;
namespace fs = std::filesystem;
using json = nlohmann::json;

const bool skip_registered = (test::usb_testbed::skip_unless_mocked(), true);
const bool hid_socket_named = test::use_hid_standin_socket();

const std::string success = "\xe6\x88\x90\xe5\x8a\x9f";  // 成功
const std::string failure = "\xe5\xa4\xb1\xe8\xb4\xa5";  // 失败

constexpr std::uint8_t type_hand_shake = 0x61;
constexpr std::uint32_t key_first = 0x01234567;
constexpr std::uint32_t key_second = 0x89ABCDEF;
constexpr const char* key_text16 = "0123456789ABCDEF";
constexpr std::uint32_t machine_number = 8;

// The reply document with `text` in its escaped form.
std::string reply(int status, const std::string& text)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<response><responsestatus>" + std::to_string(status) +
           "</responsestatus>" + (text.empty() ? "<responsetext/>" : "<responsetext>" + text + "</responsetext>") +
           "</response>";
}

std::string reply(std::error_code ec)
{
    return reply(ec.value(), ec.message());
}

// A request document: the action and then the items given as name, value.
std::string request(const std::string& action, const std::vector<std::pair<std::string, std::string>>& items = {})
{
    std::string body = "<request><item name=\"action\">" + action + "</item>";
    for (const auto& [name, value] : items) body += "<item name=\"" + name + "\">" + value + "</item>";
    return body + "</request>";
}

// `source`: see tcp_client.
std::string http_exchange(std::uint16_t port, const std::string& raw_request, const char* source = nullptr)
{
    test::tcp_client client(port, 0, source);
    client.send(raw_request);
    const std::string data =
        client.read(60s, [](const std::string& d) { return !test::split_responses(d).empty(); });
    const auto answers = test::split_responses(data);
    return answers.empty() ? "(no answer)" : answers[0];
}

std::string http_post(std::uint16_t port, const std::string& target, const std::string& body,
                      const char* source = nullptr)
{
    return test::body_of(http_exchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body, source));
}

// The size of the log folder's files together (today's file and, around
// midnight, the next one).
std::uintmax_t log_bytes()
{
    return test::log_folder_bytes();
}

std::string post_head(const std::string& target, const std::string& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The seal service with its hub on this (the GUI) thread, the request
// handler and the server on loopback. Requests go out on threads of their
// own while this thread answers the operator.
class Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::offscreen_application();
        work_dir = fs::temp_directory_path() / fmt::format("kelo_api_{}", ::getpid());
        fs::create_directories(work_dir);
        hub = std::make_unique<gui::MainWidget>();
        service = std::make_shared<seal_service>(*hub);
        handler = std::make_unique<tal_seal_service>(service);
        server = std::make_unique<test::test_server<tal_seal_service>>(*handler, any_origin, listen_address);
        op = std::make_unique<test::operator_helper>();
    }

    void TearDown() override
    {
        server.reset();
        // A sealing process still waiting for the clerk ends once the hub
        // answers without the operator.
        hub->begin_closing();
        handler.reset();
        service.reset();
        op.reset();
        hub.reset();
        std::error_code ec;
        fs::remove_all(work_dir, ec);
        fs::remove_all(image_dir(), ec);
    }

    std::future<std::string> send(const std::string& target, const std::string& body)
    {
        return std::async(std::launch::async,
                          [port = server->port(), target, body] { return http_post(port, target, body); });
    }

    // A "SealGetImageInfo" request that names one picture of `picture_size`
    // bytes 0x5a sixteen times.
    std::string sixteen_copies_request(std::size_t picture_size)
    {
        const fs::path dir = work_dir / "large";
        fs::create_directories(dir);
        write_file(dir / "big.jpg", std::string(picture_size, '\x5a'));
        std::string names = "big.jpg";
        for (int i = 1; i < 16; ++i) names += ";big.jpg";
        return request("SealGetImageInfo", {{"FileName", names}, {"Path", dir.string()}});
    }

    // A request from the loopback address `source`, as another host.
    std::string send_from(const char* source, const std::string& target, const std::string& body)
    {
        auto pending = std::async(std::launch::async, [port = server->port(), source, target, body] {
            return http_post(port, target, body, source);
        });
        return finish(pending);
    }

    std::string finish(std::future<std::string>& pending)
    {
        test::process_events_until([&] { return pending.wait_for(0s) == std::future_status::ready; }, 90s);
        return pending.get();
    }

    std::string post(const std::string& target, const std::string& body)
    {
        auto pending = send(target, body);
        return finish(pending);
    }

    // For requests that need no operator: this thread then handles no GUI
    // event, so a box of the sealing process waits for the closing hub.
    std::string post_without_gui(const std::string& target, const std::string& body)
    {
        return send(target, body).get();
    }

    std::string home_page()
    {
        auto pending = std::async(std::launch::async, [port = server->port()] {
            return http_exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        });
        return finish(pending);
    }

    test::usb_testbed testbed;  // empty: no machine, no camera
    // Where the server listens; "::" takes IPv6 clients too.
    const char* listen_address = "127.0.0.1";
    fs::path work_dir;
    std::unique_ptr<gui::MainWidget> hub;
    std::shared_ptr<seal_service> service;
    std::unique_ptr<tal_seal_service> handler;
    std::unique_ptr<test::test_server<tal_seal_service>> server;
    std::unique_ptr<test::operator_helper> op;
};

// ------------------------------------------------------------ without a machine

TEST_F(Api, ActionsAnswerTheirReplies)
{
    const std::string storage_text =
        "\xe4\xb8\xbb\xe5\xad\x98\xe5\x82\xa8\xe7\xbc\x96\xe5\x8f\xb7\xef\xbc\x9asda1 \xe5\xae\xb9\xe9\x87\x8f 0 "
        "TB\xe3\x80\x81\xe5\xb7\xb2\xe4\xbd\xbf\xe7\x94\xa8 0 GB , \xe5\xa4\x87\xe5\xad\x98\xe5\x82\xa8\xe7\xbc\x96"
        "\xe5\x8f\xb7\xef\xbc\x9asda2 \xe5\xae\xb9\xe9\x87\x8f 0 TB\xe3\x80\x81\xe5\xb7\xb2\xe4\xbd\xbf\xe7\x94\xa8 "
        "0 GB";
    const std::string photo_dir = (work_dir / "photos" / "in").string();
    const std::string int_missing = "param_exception.:item &quot;{}&quot; is not an integer: &quot;&quot;";
    struct exchange_case {
        const char* target;
        std::string body;
        std::string expected;
    };
    const exchange_case cases[] = {
        // both sets
        {"/talctrl", request("SealGetState"), reply(0, success)},
        {"/talsrvc", request("SealGetState"), reply(0, success)},
        {"/talctrl", request("SealGetMachineID"), reply(-1, failure)},
        {"/talsrvc", request("SealShowWindow"), reply(seal_error(-2))},
        {"/talctrl", request("SealGetLastSealInfo"), reply(0, "")},
        {"/talctrl", request("SealAllDevice"), reply(-1099, "seal_no_found.")},
        {"/talsrvc", request("SealAllDevice"), reply(-1099, "seal_no_found.")},
        {"/talsrvc", request("SealRelease"), reply(0, success)},
        // sealing control
        {"/talctrl", request("PrepareSeal", {{"MachineID", "8"}}), reply(0, "")},
        {"/talctrl", request("SealGetModel"), reply(0, "")},
        {"/talctrl", request("SealGetVersion"), reply(0, "Sigmora(V4.0)")},
        {"/talctrl", request("SealGetTrashSealInfo", {{"JobID", "J"}}), reply(0, success)},
        {"/talctrl", request("SealExceptionDeal"), reply(0, success)},
        {"/talctrl", request("SealExceptionState"), reply(0, success)},
        {"/talctrl", request("SealplaceInfo"), reply(0, "")},
        {"/talctrl", request("ImportantVideo", {{"JobID", "J"}, {"Switch", "1"}, {"Type", "left"}}),
         reply(0, success)},
        {"/talctrl", request("ImportantVideo", {{"JobID", "J"}, {"Switch", "0"}, {"Type", "top"}}),
         reply(0, success)},
        {"/talctrl", request("ImportantVideo", {{"Switch", "2"}, {"Type", "left"}}), reply(-2000, failure)},
        {"/talctrl", request("ImportantVideo", {{"Switch", "1"}, {"Type", "Left"}}), reply(-2000, failure)},
        {"/talctrl", request("ImportantVideo", {{"Type", "left"}}), reply(-2000, fmt::format(int_missing, "Switch"))},
        {"/talctrl", request("SealBuiltInPhoto", {{"JobID", "J7"}, {"Path", photo_dir}}),
         reply(0, photo_dir + "/J7.jpg")},
        {"/talctrl", request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"},
                                                  {"SealPos", "0"}, {"Path", photo_dir}}),
         reply(-1010, "seal error:0XFFFFFC0E")},
        {"/talctrl", request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"},
                                                  {"SealPos", "7"}, {"Path", photo_dir}}),
         reply(-1010, "seal error:0XFFFFFC0E")},
        // maintenance
        {"/talsrvc", request("SealService", {{"Init", "1"}}), reply(0, "")},
        {"/talsrvc", request("SealStoreMaintain", {{"JobID", "J"}}), reply(0, "")},
        {"/talsrvc", request("SealStoreInfo"), reply(0, storage_text)},
        {"/talsrvc", request("SealDeviceMigration"), reply(-1, failure)},
        {"/talsrvc", request("SealUnlock", {{"CloseTime", "5"}}), reply(0, "")},
        {"/talsrvc", request("SealInto", {{"JobID", "J"}, {"SealPos", "1,3"}, {"CloseTime", "5"}}), reply(0, "")},
        {"/talsrvc", request("SealInto", {{"SealPos", "-3"}, {"CloseTime", "5"}}), reply(0, "")},
        {"/talsrvc", request("SealInto", {{"SealPos", "2,7,99999999999"}, {"CloseTime", "5"}}),
         reply(-1010, "seal error:0XFFFFFC0E")},
        {"/talsrvc", request("SealInto", {{"SealPos", "1"}}), reply(-2000, fmt::format(int_missing, "CloseTime"))},
        {"/talsrvc", request("SealRemove", {{"SealPos", "99999999999"}, {"CloseTime", "5"}}),
         reply(-2000, "param_exception.")},
        {"/talsrvc", request("SealRemove", {{"SealPos", ""}, {"CloseTime", "5"}}), reply(0, "")},
        {"/talsrvc", request("SealCloseLock"), reply(0, "")},
        {"/talsrvc", request("SealDetect"), reply(0, "\xe5\x85\xb3\xe9\x97\xa8")},
        {"/talsrvc", request("SealBuzzer"), reply(0, success)},
        // each set answers only its own actions
        {"/talsrvc", request("SealBuiltInPhoto"), reply(-3001, "seal error:0XFFFFF447")},
        {"/talctrl", request("SealBuzzer"), reply(-3001, "seal error:0XFFFFF447")},
    };
    for (const exchange_case& c : cases) EXPECT_EQ(post(c.target, c.body), c.expected) << c.target << " " << c.body;
    EXPECT_TRUE(fs::is_directory(photo_dir));
}

TEST_F(Api, SlotListsAndSealControlLogWhatTheyRefuse)
{
    test::log_capture log;
    EXPECT_EQ(post("/talsrvc", request("SealRemove", {{"SealPos", "3 9"}, {"CloseTime", "1"}})),
              reply(-1010, "seal error:0XFFFFFC0E"));
    EXPECT_EQ(log.count("parse param nSealPos[{}] slot num is invalid."), 1);
    EXPECT_EQ(post("/talsrvc", request("SealRemove", {{"SealPos", "4294967296"}, {"CloseTime", "1"}})),
              reply(-2000, "param_exception."));
    EXPECT_EQ(log.count("parse param nSealPos[Numerical result out of range] error:"), 1);

    // A missing int item stops the action before it logs anything.
    EXPECT_EQ(post("/talctrl", request("BeginSealControl", {{"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"},
                                                            {"SealPos", "1"}})),
              reply(-2000, "param_exception.:item &quot;flag&quot; is not an integer: &quot;&quot;"));
    EXPECT_EQ(log.count("BeginSealControl"), 0);
    EXPECT_EQ(post("/talctrl", request("BeginSealControl", {{"QRInfo", "qr"}, {"RFID", "rf"}, {"flag", "3"},
                                                            {"JobID", "J9"}, {"Path", "/p"}, {"Mode", "4"},
                                                            {"Offset", "5"}, {"SealNum", "6"}, {"SealPos", "0"}})),
              reply(-1010, "seal error:0XFFFFFC0E"));
    // Refused before any work: one short line, none of the client's values.
    EXPECT_EQ(log.count("BeginSealControl refused: SealPos 0 not within 1 to "), 1);
    EXPECT_EQ(log.count("/p J9 3 rf qr"), 0);
}

TEST_F(Api, PictureListCountsPicturesOfAFolder)
{
    const fs::path dir = work_dir / "list";
    fs::create_directories(dir / "sub.jpg");
    write_file(dir / "a.jpg", "x");
    write_file(dir / "B.JPG", "x");
    write_file(dir / "c.png", "x");
    write_file(dir / "jpg", "x");  // too short to be a picture
    fs::create_symlink(dir / "a.jpg", dir / "link.Jpg");

    const std::string answer = post("/talctrl", request("SealGetImageList", {{"Path", dir.string()}}));
    const std::string head = reply(0, "3;").substr(0, reply(0, "3;").find("</responsetext>"));
    ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
    std::string names = answer.substr(head.size(), answer.find("</responsetext>") - head.size());
    std::vector<std::string> listed;
    for (std::size_t at = 0; at <= names.size();) {
        std::size_t semi = std::min(names.find(';', at), names.size());
        listed.push_back(names.substr(at, semi - at));
        at = semi + 1;
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"B.JPG", "a.jpg", "link.Jpg"}));

    fs::create_directories(work_dir / "empty");
    EXPECT_EQ(post("/talctrl", request("SealGetImageList", {{"Path", (work_dir / "empty").string()}})),
              reply(0, "0"));
    const std::string missing = post("/talctrl", request("SealGetImageList", {{"Path", (work_dir / "no").string()}}));
    EXPECT_EQ(missing.find("<responsestatus>-2000</responsestatus><responsetext>param_exception.:"),
              missing.find("<response>") + 10)
        << missing;
}

TEST_F(Api, PictureContentsInBase64AndNeverInTheLog)
{
    const fs::path dir = work_dir / "pics";
    fs::create_directories(dir);
    write_file(dir / "x.jpg", "A");
    write_file(dir / "y.jpg", "AB");
    write_file(dir / "z.jpg", "ABC");
    write_file(dir / "empty.jpg", "");
    {
        std::ofstream(dir / "huge.jpg").close();
        fs::resize_file(dir / "huge.jpg", 16 * 1024 * 1024 + 1);
    }
    // A pipe would block a reader until someone writes.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

    struct contents_case {
        std::string names;
        std::string expected;
    };
    const contents_case cases[] = {
        {"x.jpg ; y.jpg;", "x.jpgQQ==;y.jpgQUI="},
        {"missing.jpg;z.jpg", "z.jpgQUJD"},
        {"empty.jpg ; huge.jpg;pipe.jpg; ;x.jpg", "x.jpgQQ=="},
        {"missing.jpg", ""},
    };
    test::log_capture log;
    for (const contents_case& c : cases) {
        EXPECT_EQ(post("/talctrl", request("SealGetImageInfo", {{"FileName", c.names}, {"Path", dir.string()}})),
                  reply(0, c.expected))
            << c.names;
    }
    EXPECT_EQ(log.count("QUJD"), 0);
    EXPECT_EQ(log.count("file contents not logged"), 4);
    EXPECT_EQ(log.count("left out"), 1);
}

TEST_F(Api, PictureContentsServeOnlyPicturesOfTheFolder)
{
    const fs::path dir = work_dir / "served";
    const fs::path outside = work_dir / "outside";
    fs::create_directories(dir / "folder.jpg");
    fs::create_directories(outside);
    write_file(dir / "a.jpg", "A");
    write_file(dir / "notes.txt", "secret notes");
    write_file(outside / "x.jpg", "B");
    write_file(outside / "settings.ini", "[KeloSeal]");
    fs::create_symlink(outside / "settings.ini", dir / "link.jpg");
    fs::create_symlink(outside / "x.jpg", dir / "picture-link.jpg");
    fs::create_symlink(outside, dir / "sub");

    struct name_case {
        const char* name;
        std::string names;
        std::string expected;
    };
    const name_case cases[] = {
        {"a picture", "a.jpg", "a.jpgQQ=="},
        {"climbing out", "../outside/x.jpg", ""},
        {"climbing in the name", "..%2fx.jpg;a..jpg", ""},
        {"an absolute path", "/etc/passwd", ""},
        {"an absolute path of a picture", (outside / "x.jpg").string(), ""},
        {"a sub-folder", "sub/x.jpg", ""},
        {"a file that is no picture", "notes.txt", ""},
        {"a folder named like a picture", "folder.jpg", ""},
        {"a link named like a picture to a file that is none", "link.jpg", ""},
        {"a link to a picture", "picture-link.jpg", "picture-link.jpgQg=="},
        {"refused names among pictures", "../outside/x.jpg;a.jpg;notes.txt;a.jpg", "a.jpgQQ==;a.jpgQQ=="},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(post("/talctrl", request("SealGetImageInfo", {{"FileName", c.names}, {"Path", dir.string()}})),
                  reply(0, c.expected))
            << c.name;
    }
}

TEST_F(Api, OnePictureNamedFortyTimesKeepsTheReplyBounded)
{
    const fs::path dir = work_dir / "large";
    fs::create_directories(dir);
    const std::size_t picture_size = 4 * 1024 * 1024;
    write_file(dir / "big.jpg", std::string(picture_size, '\x5a'));
    std::string names = "big.jpg";
    for (int i = 1; i < 40; ++i) names += ";big.jpg";

    const bool measured = test::reset_peak_resident();
    const long start_kib = test::peak_resident_kib();
    test::log_capture log;
    const std::string answer =
        post("/talctrl", request("SealGetImageInfo", {{"FileName", names}, {"Path", dir.string()}}));
    const long grown_kib = test::peak_resident_kib() - start_kib;

    // As many whole pictures as the reply's limit holds, the rest left out.
    const std::size_t served = reply_picture_limit / picture_size;
    std::size_t names_served = 0;
    for (auto at = answer.find("big.jpg"); at != std::string::npos; at = answer.find("big.jpg", at + 1)) ++names_served;
    EXPECT_EQ(names_served, served);
    EXPECT_EQ(answer.rfind(reply(0, "big.jpg" + base64(std::string(picture_size, '\x5a'))).substr(0, 100), 0), 0u);
    EXPECT_EQ(log.count(fmt::format("{} pictures left out: the reply holds at most", 40 - served)), 1);
#if !RESIDENT_SIZE_MEASURED
    (void)measured;
    (void)grown_kib;
#else
    // Forty pictures in one reply took well over a gibibyte in the program
    // alone; the picture data is now at most 64 MiB, 85 MiB in Base64, held
    // a few times over while the reply is built and sent, and a few times
    // more by this test's own client in the same process (about 500 MiB
    // together).
    if (measured) {
        EXPECT_LT(grown_kib, 1024L * 1024) << grown_kib << " KiB";
    }
#endif
    EXPECT_EQ(post("/talctrl", request("SealGetVersion")), reply(0, "Sigmora(V4.0)"));
}

// Clients that ask for 16 copies of a 4 MiB picture (85 MiB in Base64)
// and then take 4 KiB at a time: the replies waiting for all clients are
// bounded together (the rest are answered busy), and a client that takes its
// answer more slowly than the least rate loses the connection, giving its
// share back.
TEST_F(Api, SlowReadersOfLargeRepliesHoldABoundedShare)
{
    constexpr int readers = 24;
    const std::size_t picture_size = 4 * 1024 * 1024;
    const std::string body = sixteen_copies_request(picture_size);

    test::log_capture log;
    const long start_kib = test::resident_kib();
    std::vector<std::unique_ptr<test::tcp_client>> slow;
    for (int i = 0; i < readers; ++i) {
        slow.push_back(std::make_unique<test::tcp_client>(server->port(), 4096));
        ASSERT_TRUE(slow.back()->send(post_head("/talctrl", body)));
    }
    // Every request has been answered, by its reply or as busy (slowly
    // under the sanitizers on a loaded machine: 24 replies of 85 MiB).
    ASSERT_TRUE(test::wait_until([&] { return log.count("bytes, status") >= readers; }, 300s));
    for (auto& client : slow) client->read(30s, [](const std::string& d) { return !d.empty(); });
    const long held_kib = test::resident_kib() - start_kib;
#if RESIDENT_SIZE_MEASURED
    // 24 whole replies took about 2 GiB.
    EXPECT_LT(held_kib, 512L * 1024) << held_kib << " KiB";
#else
    (void)held_kib;
#endif

    // 4 KiB every half second is far below the least rate: each connection
    // that holds a picture reply is closed, though it keeps taking bytes
    // (what the server had sent before still reaches it).
    // On a loaded machine the replies are made slowly, so that a later one
    // may be made once an earlier one's share was given back, and held in
    // turn until its own reader is closed: the bound is in time, not rounds.
    auto closed_slow = [&] { return log.count("------reply not taken for") + log.count("answered busy") >= readers; };
    const auto give_up = std::chrono::steady_clock::now() + 360s;
    while (!closed_slow() && std::chrono::steady_clock::now() < give_up) {
        for (auto& client : slow) client->read(1ms, [](const std::string& d) { return d.size() >= 4096; });
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(closed_slow()) << log.count("------reply not taken for") << " closed, "
                               << log.count("answered busy") << " answered busy";
    slow.clear();

    // Their shares given back, the picture reply is made again.
    std::string whole;
    EXPECT_TRUE(test::wait_until(
        [&] {
            whole = post_without_gui("/talctrl", body);
            return whole.find("<responsestatus>-1008<") == std::string::npos;
        },
        60s));
    EXPECT_EQ(whole.rfind(reply(0, "big.jpg" + base64(std::string(picture_size, '\x5a'))).substr(0, 100), 0), 0u)
        << whole.substr(0, 200);
}

// The same slow readers, any number of them, each a host of its own: the
// memory the server takes stays bounded, as each reply's size is held in the
// budget before its pictures are read and the reply is built once. One
// number of readers a test, each within its own limit: the replies are made
// slowly under the sanitizers on a loaded machine.
class SlowPictureReaders : public Api, public ::testing::WithParamInterface<int> {};

TEST_P(SlowPictureReaders, KeepTheGrowthBounded)
{
    const int readers = GetParam();
    test::loopback_hosts_apart hosts_apart;
    // 43 MiB in Base64: within another host's share of the large replies.
    const std::size_t picture_size = 2 * 1024 * 1024;
    const std::string body = sixteen_copies_request(picture_size);

    // Every wait below takes what is left of one limit, within the test's
    // own: waits of their own (300 s, 60 s and 30 s a reader) added up to
    // far more.
    const auto give_up = std::chrono::steady_clock::now() + 160s;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          give_up - std::chrono::steady_clock::now()));
    };
    test::log_capture log;
    const bool measured = test::reset_peak_resident();
    const long start_kib = test::peak_resident_kib();
    std::vector<std::unique_ptr<test::tcp_client>> slow;
    for (int i = 0; i < readers; ++i) {
        const std::string host = "127.0.2." + std::to_string(i + 1);
        slow.push_back(std::make_unique<test::tcp_client>(server->port(), 4096, host.c_str()));
        ASSERT_TRUE(slow.back()->send(post_head("/talctrl", body)));
    }
    ASSERT_TRUE(test::wait_until([&] { return log.count("bytes, status") >= readers; }, left()));
    for (auto& client : slow) client->read(left(), [](const std::string& d) { return !d.empty(); });
    const long grown_kib = test::peak_resident_kib() - start_kib;
    RecordProperty(fmt::format("grown_kib_{}_readers", readers), static_cast<int>(grown_kib));
#if RESIDENT_SIZE_MEASURED
    if (measured) {
        EXPECT_LT(grown_kib, 512L * 1024) << grown_kib << " KiB";
    }
#else
    (void)measured;
    (void)grown_kib;
#endif
    slow.clear();
    // Their replies dropped, a picture reply is made again.
    EXPECT_TRUE(test::wait_until(
        [&] { return post_without_gui("/talctrl", body).find("<responsestatus>-1008<") == std::string::npos; },
        left()));
}

INSTANTIATE_TEST_SUITE_P(AnyNumber, SlowPictureReaders, ::testing::Values(8, 24, 48),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_readers";
                         });

// One host that reads its picture replies slowly holds at most its share of
// the reply budget: another host's small replies and its own picture reply
// are still made.
TEST_F(Api, ASlowReaderOfPicturesLeavesOthersTheirReplies)
{
    test::loopback_hosts_apart hosts_apart;
    // Three replies that fill the host's share of the budget but for less
    // than any reply.
    const fs::path dir = work_dir / "fill";
    fs::create_directories(dir);
    const std::string names = "a.jpg;b.jpg;c.jpg;d.jpg";
    // The document, the names and the separators; each picture adds 4 bytes
    // of Base64 for 3.
    const std::size_t frame = reply(0, "#").size() - 1 + names.size();
    const std::size_t target = (large_reply_shares.per_peer - 40) / 3;
    const std::size_t picture_size = (target - frame) / 16 * 3;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        write_file(dir / name, std::string(picture_size, '\x33'));
    const std::string body = request("SealGetImageInfo", {{"FileName", names}, {"Path", dir.string()}});

    test::log_capture log;
    std::vector<std::unique_ptr<test::tcp_client>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<test::tcp_client>(server->port(), 4096, "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send(post_head("/talctrl", body)));
    }
    ASSERT_TRUE(test::wait_until([&] { return log.count("bytes, status") >= 3; }, 300s));

    struct other_request {
        std::string body;
        std::string expected_start;
    };
    const other_request others[] = {
        {request("SealGetVersion"), reply(0, "Sigmora(V4.0)")},
        {request("SealGetState"), reply(0, success)},
        {body, reply(0, "a.jpg" + base64(std::string(picture_size, '\x33'))).substr(0, 200)},
    };
    for (const other_request& other : others) {
        const std::string answer = send_from("127.0.0.3", "/talctrl", other.body);
        EXPECT_EQ(answer.substr(0, other.expected_start.size()), other.expected_start) << answer.substr(0, 200);
    }
}

// One host's requests fill no count of the others: as many connections as
// the host may hold, asking for pictures and reading nothing, or posting
// bodies of 200,000 empty elements, leave another host's requests answered.
TEST_F(Api, OneHostsFloodLeavesAnotherHostsRequestsAnswered)
{
    test::loopback_hosts_apart hosts_apart;
    std::string empty_elements;
    for (int i = 0; i < 200000; ++i) empty_elements += "<a/>";

    // Each case floods from a host of its own: the connections of the case
    // before may still be closing.
    struct flood_case {
        const char* what;
        const char* host;
        std::string flood;
        std::string other;
        std::string expected;
    };
    const flood_case cases[] = {
        {"picture readers", "127.0.0.2", sixteen_copies_request(1024 * 1024), request("SealGetMachineID"),
         reply(-1, failure)},
        {"empty elements", "127.0.0.4",
         "<request><item name=\"action\">SealGetState</item>" + empty_elements + "</request>",
         request("SealGetState"), reply(0, success)},
    };
    for (const flood_case& c : cases) {
        SCOPED_TRACE(c.what);
        test::log_capture log;
        std::vector<std::unique_ptr<test::tcp_client>> flood;
        const std::size_t connections = connection_shares.per_peer;
        for (std::size_t i = 0; i < connections; ++i) {
            flood.push_back(std::make_unique<test::tcp_client>(server->port(), 4096, c.host));
            ASSERT_TRUE(flood.back()->send(post_head("/talctrl", c.flood)));
        }
        ASSERT_TRUE(test::wait_until(
            [&] { return log.count("body size:") >= static_cast<int>(connections); }, 60s));
        EXPECT_EQ(send_from("127.0.0.3", "/talctrl", c.other), c.expected);
        flood.clear();
    }
}

// The same fixture with other hosts on addresses of their own beside this
// machine (see other_hosts.h); skipped where they cannot be made.
class ApiOtherHosts : public Api {
protected:
    void SetUp() override
    {
        hosts = std::make_unique<test::other_hosts>(std::vector<std::string>{"10.43.2.1", "10.43.2.2"});
        if (!hosts->why().empty()) GTEST_SKIP() << hosts->why();
        Api::SetUp();
    }
    void TearDown() override
    {
        if (hub) Api::TearDown();
    }

    std::unique_ptr<test::other_hosts> hosts;
};

// One host that reads picture replies slowly through two of its addresses,
// as much through each as it is let, leaves the counter PC's own
// application its picture reply.
TEST_F(ApiOtherHosts, ASlowReaderThroughTwoAddressesLeavesTheApplicationItsPictures)
{
    // Replies of just under 16 MiB: six fill the half of the large replies'
    // budget that one peer once held but for less than the application's
    // reply.
    const std::string slow_body = sixteen_copies_request(784896);
    const fs::path own = work_dir / "own";
    fs::create_directories(own);
    const std::string picture(600 * 1024, '\x42');
    write_file(own / "p.jpg", picture);
    const std::string own_body = request("SealGetImageInfo", {{"FileName", "p.jpg"}, {"Path", own.string()}});

    test::log_capture log;
    std::vector<std::unique_ptr<test::tcp_client>> slow;
    for (const char* address : {"10.43.2.1", "10.43.2.2"}) {
        for (int i = 0; i < 7; ++i) {
            slow.push_back(std::make_unique<test::tcp_client>(server->port(), 4096, address));
            ASSERT_TRUE(slow.back()->send(post_head("/talctrl", slow_body)));
        }
    }
    ASSERT_TRUE(test::wait_until([&] { return log.count("bytes, status") >= 14; }, 300s));
    const std::string answer = post("/talctrl", own_body);
    EXPECT_TRUE(answer == reply(0, "p.jpg" + base64(picture))) << answer.substr(0, 200);
}

// The program's own folders (the log folder, the executable's folder with
// its record files) are refused as a photo's or a sealing task's folder;
// its picture folder and any other folder are taken.
TEST_F(Api, PhotoFoldersInsideTheProgramsOwnFoldersAreRefused)
{
    const std::string logs = fs::path(test::log_file_base()).parent_path().string();
    const std::string own = executable_dir();
    struct folder_case {
        std::string path;
        bool refused;
    };
    const folder_case cases[] = {
        {logs + "/seal_log_2099-01-01.txt", true},
        {logs, true},
        {own + "/8_info.dat.tmp", true},
        {own + "/Image/../8_info.dat.tmp", true},
        {own, true},
        {image_dir() + "/J1", false},
        {(work_dir / "photos").string(), false},
    };
    std::error_code ec;
    for (const folder_case& c : cases) {
        if (c.path != logs && c.path != own) fs::remove_all(c.path, ec);
        const std::string answer = post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", c.path}}));
        if (c.refused) {
            EXPECT_EQ(answer.find("<responsestatus>-2000</responsestatus>"), answer.find("<responsestatus>"))
                << c.path << ": " << answer;
            EXPECT_NE(answer.find("folder of the program"), std::string::npos) << c.path << ": " << answer;
            const std::string begin = post(
                "/talctrl", request("BeginSealControl", {{"QRInfo", "Q"}, {"RFID", "R"}, {"flag", "0"}, {"JobID", "J1"},
                                                         {"Path", c.path}, {"Mode", "0"}, {"Offset", "0"},
                                                         {"SealNum", "1"}, {"SealPos", "1"}}));
            EXPECT_EQ(begin.find("<responsestatus>-2000</responsestatus>"), begin.find("<responsestatus>"))
                << c.path << ": " << begin;
            if (c.path != logs && c.path != own) {
                EXPECT_FALSE(fs::exists(c.path)) << c.path;
            }
        } else {
            EXPECT_EQ(answer, reply(0, c.path + "/J1.jpg")) << c.path;
            EXPECT_TRUE(fs::is_directory(c.path)) << c.path;
        }
    }
}

// The folders under `top`, `top` not counted.
int folders_under(const fs::path& top)
{
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) ++n;
    return n;
}

// `levels` folders "d" one inside the other, under `top`.
std::string nested_path(const fs::path& top, int levels)
{
    std::string path = top.string();
    for (int i = 0; i < levels; ++i) path += "/d";
    return path;
}

// One request makes at most the new folders a real Path needs: a photo
// folder 33 levels below an existing one gets no name and nothing is made.
// Four connections sending 50-deep fresh Paths made 100,000 folders in 10 s.
TEST_F(Api, TheNewFoldersOfOneRequestAreBounded)
{
    struct depth_case {
        int levels;
        bool made;
    };
    const depth_case cases[] = {{1, true}, {32, true}, {33, false}, {50, false}};
    int n = 0;
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.levels);
        const fs::path top = work_dir / fmt::format("levels{}", ++n);
        fs::create_directories(top);
        const std::string path = nested_path(top, c.levels);
        test::log_capture log;
        const std::string answer = post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}}));
        EXPECT_EQ(answer, reply(0, c.made ? path + "/J1.jpg" : "")) << answer.substr(0, 300);
        EXPECT_EQ(folders_under(top), c.made ? c.levels : 0);
        EXPECT_EQ(log.count(spdlog::level::err, "refused: more than 32 new folders"), c.made ? 0 : 1);
    }
}

// One peer makes at most 4,096 new folders a day; past them its photo
// folders get no name and nothing is made, while another host's are made.
TEST_F(Api, TheNewFoldersOfOnePeerInADayAreBounded)
{
    test::loopback_hosts_apart hosts_apart;
    const fs::path top = work_dir / "day";
    fs::create_directories(top);
    test::log_capture log;
    // 32 new folders a request: 128 requests take the day's folders.
    int made = 0;
    for (int i = 0; i < 129; ++i) {
        const std::string path = nested_path(top / fmt::format("r{}", i), 31);
        const std::string answer =
            send_from("127.0.0.2", "/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}}));
        if (answer == reply(0, path + "/J1.jpg")) ++made;
    }
    EXPECT_EQ(made, 128);
    EXPECT_EQ(folders_under(top), 4096);
    EXPECT_EQ(log.count(spdlog::level::err, "Path from 127.0.0.2 refused: 32 new folders, 4096 made today of 4096"),
              1);
    // Another host makes its own.
    const std::string other = nested_path(top / "other", 3);
    EXPECT_EQ(send_from("127.0.0.3", "/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", other}})),
              reply(0, other + "/J1.jpg"));
    EXPECT_EQ(folders_under(top), 4096 + 4);
    // Folders that exist already cost nothing.
    const std::string again = nested_path(top / "r0", 31);
    EXPECT_EQ(send_from("127.0.0.2", "/talctrl", request("SealBuiltInPhoto", {{"JobID", "J2"}, {"Path", again}})),
              reply(0, again + "/J2.jpg"));
}

// Other hosts with addresses of their own, IPv4 ones and IPv6 ones of one
// /64, with the server listening on "::" (see other_hosts.h); skipped where
// they cannot be made.
class ApiLanHosts : public Api {
protected:
    void SetUp() override
    {
        hosts = std::make_unique<test::other_hosts>(std::vector<std::string>{
            "10.43.3.1", "10.43.3.2", "10.43.3.3", "10.43.3.4", "10.43.3.5", "fd00:1::10", "fd00:1::20",
            "fd00:1::30"});
        if (!hosts->why().empty()) GTEST_SKIP() << hosts->why();
        listen_address = "::";
        Api::SetUp();
    }
    void TearDown() override
    {
        if (hub) Api::TearDown();
    }

    // The new folders `source` makes under `top`, 32 a request, until it is
    // refused (at most `requests` of them).
    int make_folders_until_refused(const char* source, const fs::path& top, int requests)
    {
        int made = 0;
        for (int i = 0; i < requests; ++i) {
            const std::string path = nested_path(top / fmt::format("r{}", i), 31);
            const std::string answer =
                send_from(source, "/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}}));
            if (answer != reply(0, path + "/J1.jpg")) break;
            made += 32;
        }
        return made;
    }

    std::unique_ptr<test::other_hosts> hosts;
};

// Hosts of one IPv6 LAN share its /64: one host makes as many new folders as
// it is let and leaves another of the network its own; a third address of
// the network then gets only what is left of one host's share.
TEST_F(ApiLanHosts, OneHostOfANetworkLeavesTheOthersTheirFolders)
{
    test::log_capture log;
    struct host_case {
        const char* address;
        int folders;  // made today
    };
    const host_case cases[] = {{"fd00:1::10", 2048}, {"fd00:1::20", 2048}, {"fd00:1::30", 0}};
    for (const host_case& c : cases) {
        const fs::path top = work_dir / c.address;
        fs::create_directories(top);
        EXPECT_EQ(make_folders_until_refused(c.address, top, 129), c.folders) << c.address;
        EXPECT_EQ(folders_under(top), c.folders) << c.address;
    }
    EXPECT_EQ(log.count(spdlog::level::err, "Path from fd00:1::10 refused: 32 new folders, 2048 made today of 2048"),
              1);
    EXPECT_EQ(log.count(spdlog::level::err,
                        "Path from fd00:1::30 refused: 32 new folders, 4096 made today by fd00:1::/64 of 4096"),
              1);
}

// The day's new folders of all other hosts together are bounded, as one
// host with many IPv4 addresses would make them: past the bound another
// address makes none, while the counter PC's own application makes its own.
TEST_F(ApiLanHosts, TheNewFoldersOfAllOtherHostsInADayAreBounded)
{
    test::log_capture log;
    struct host_case {
        const char* address;
        int folders;  // made today
    };
    const host_case cases[] = {
        {"10.43.3.1", 4096}, {"10.43.3.2", 4096}, {"10.43.3.3", 4096}, {"10.43.3.4", 4096}, {"10.43.3.5", 0},
    };
    for (const host_case& c : cases) {
        const fs::path top = work_dir / c.address;
        fs::create_directories(top);
        EXPECT_EQ(make_folders_until_refused(c.address, top, 129), c.folders) << c.address;
        EXPECT_EQ(folders_under(top), c.folders) << c.address;
    }
    EXPECT_EQ(log.count(spdlog::level::err,
                        "Path from 10.43.3.5 refused: 32 new folders, 16384 made today by all other hosts of 16384"),
              1);
    const std::string own = nested_path(work_dir / "own", 31);
    EXPECT_EQ(post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", own}})),
              reply(0, own + "/J1.jpg"));
    EXPECT_EQ(folders_under(work_dir / "own"), 31);
}

// Removes the tree under `name` in the folder `at` one opened folder at a
// time: a tree deeper than the path limit cannot be removed by its name.
void remove_tree_at(int at, const std::string& name)
{
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(at, name.c_str(), 0);
        return;
    }
    std::vector<std::string> names;
    if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    for (const auto& n : names) remove_tree_at(fd, n);
    ::close(fd);
    ::unlinkat(at, name.c_str(), AT_REMOVEDIR);
}

// A link that leads through folders deeper than the path limit and then
// back up into the log folder or the executable's folder: the photo or
// sealing folder behind it is refused and never created there.
TEST_F(Api, LinksThroughFoldersBeyondThePathLimitIntoOwnFoldersAreRefused)
{
    const std::string logs = fs::path(test::log_file_base()).parent_path().string();
    struct depth_case {
        int hops;         // links, each one leading `levels` folders deeper
        int levels;
        int name_length;  // of each folder
        bool into_logs;   // else into the executable's folder
    };
    const depth_case cases[] = {
        {1, 1, 8, true},
        {3, 15, 200, true},
        {3, 15, 200, false},
    };
    int n = 0;
    for (const depth_case& c : cases) {
        const std::string label = fmt::format("{} hops of {} x {}", c.hops, c.levels, c.name_length);
        const std::string top = fmt::format("deep{}", ++n);
        const std::string wanted = c.into_logs ? "seal_log_2099-02-0" + std::to_string(n) + ".txt"
                                               : std::to_string(n) + "_info.dat.tmp";
        const std::string own = c.into_logs ? logs : executable_dir();
        // The folders and their links, made one opened folder at a time.
        int at = ::open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string chain;
        for (int l = 0; l < c.levels; ++l) chain += (l ? "/" : "") + std::string(c.name_length, 'd');
        std::string first_link = fmt::format("hop{}", n);
        ASSERT_EQ(::mkdirat(at, top.c_str(), 0777), 0);
        ASSERT_EQ(::symlinkat((top + "/" + chain).c_str(), at, first_link.c_str()), 0);
        int dir = ::openat(at, top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int h = 0; h < c.hops; ++h) {
            for (int l = 0; l < c.levels; ++l) {
                const std::string name(c.name_length, 'd');
                ::mkdirat(dir, name.c_str(), 0777);
                const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(dir);
                dir = next;
            }
            if (h + 1 < c.hops) {
                ASSERT_EQ(::mkdirat(dir, "next", 0777), 0);
                ASSERT_EQ(::symlinkat(("next/" + chain).c_str(), dir, "hop"), 0);
                const int next = ::openat(dir, "next", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(dir);
                dir = next;
            }
        }
        ASSERT_EQ(::symlinkat(own.c_str(), dir, "up"), 0);
        ::close(dir);
        std::string path = (work_dir / first_link).string();
        for (int h = 1; h < c.hops; ++h) path += "/hop";
        path += "/up/" + wanted;

        const std::string answer = post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}}));
        EXPECT_EQ(answer.find("<responsestatus>-2000</responsestatus>"), answer.find("<responsestatus>"))
            << label << ": " << answer.substr(0, 300);
        const std::string begin = post(
            "/talctrl", request("BeginSealControl", {{"QRInfo", "Q"}, {"RFID", "R"}, {"flag", "0"}, {"JobID", "J1"},
                                                     {"Path", path}, {"Mode", "0"}, {"Offset", "0"},
                                                     {"SealNum", "1"}, {"SealPos", "1"}}));
        EXPECT_EQ(begin.find("<responsestatus>-2000</responsestatus>"), begin.find("<responsestatus>"))
            << label << ": " << begin.substr(0, 300);
        EXPECT_FALSE(fs::exists(own + "/" + wanted)) << label;
        std::error_code ec;
        fs::remove(own + "/" + wanted, ec);
        remove_tree_at(at, top);
        ::close(at);
    }
}

// A Path through a chain of links: followed as far as the system itself
// would, and refused with -2000 beyond that, as it cannot be resolved.
TEST_F(Api, PhotoFoldersThroughTooManyLinksAreRefused)
{
    struct chain_case {
        int links;
        bool refused;
    };
    const chain_case cases[] = {
        {5, false},
        {40, false},
        {41, true},
    };
    for (const chain_case& c : cases) {
        const fs::path chain = work_dir / fmt::format("chain{}", c.links);
        fs::create_directories(chain / "end");
        for (int i = c.links; i > 0; --i)
            fs::create_symlink(i == c.links ? fs::path("end") : fs::path(fmt::format("l{}", i + 1)),
                               chain / fmt::format("l{}", i));
        const std::string path = (chain / "l1" / "photos").string();
        const std::string answer = post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", path}}));
        if (c.refused) {
            EXPECT_EQ(answer.find("<responsestatus>-2000</responsestatus>"), answer.find("<responsestatus>"))
                << c.links << ": " << answer;
            EXPECT_NE(answer.find("cannot be resolved"), std::string::npos) << c.links << ": " << answer;
        } else {
            EXPECT_EQ(answer, reply(0, path + "/J1.jpg")) << c.links;
            EXPECT_TRUE(fs::is_directory(chain / "end" / "photos")) << c.links;
        }
    }
}

// A link swapped by another thread between a harmless folder and the log
// folder while photo folders are created through it: none is ever created
// in the log folder.
TEST_F(Api, ALinkSwappedDuringCreationNeverLeadsIntoTheLogFolder)
{
    const fs::path logs = fs::path(test::log_file_base()).parent_path();
    const fs::path harmless = work_dir / "harmless";
    fs::create_directories(harmless);
    const fs::path link = work_dir / "swapped";
    fs::create_symlink(harmless, link);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const fs::path spare = work_dir / "spare";
        for (bool to_logs = true; !stop.load(); to_logs = !to_logs) {
            std::error_code ec;
            fs::remove(spare, ec);
            fs::create_symlink(to_logs ? logs : harmless, spare, ec);
            fs::rename(spare, link, ec);
        }
    });
    constexpr int requests = 150;
    int created = 0;
    for (int i = 0; i < requests; ++i) {
        const std::string name = fmt::format("race_{}", i);
        const std::string answer =
            post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "J1"}, {"Path", (link / name).string()}}));
        if (fs::exists(harmless / name)) ++created;
    }
    stop = true;
    swapper.join();
    int leaked = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs, ec)) {
        if (e.path().filename().string().rfind("race_", 0) != 0) continue;
        ++leaked;
        fs::remove_all(e.path(), ec);
    }
    EXPECT_EQ(leaked, 0) << created << " of " << requests << " created in the harmless folder";
    EXPECT_GT(created, 0);
}

// A flood of pipelined requests with 5,000-character values refused before
// any work (the slot is out of range) puts little into the log for each.
TEST_F(Api, RefusedRequestsWithLargeValuesPutLittleIntoTheLog)
{
    constexpr int requests = 2000;
    const std::string large(5000, 'v');
    const std::string one = post_head(
        "/talctrl", request("BeginSealControl", {{"QRInfo", large}, {"RFID", large}, {"flag", "0"}, {"JobID", large},
                                                 {"Path", large}, {"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"},
                                                 {"SealPos", "0"}}));
    const std::uintmax_t before = log_bytes();
    test::tcp_client client(server->port());
    std::thread sender([&] {
        for (int i = 0; i < requests; ++i)
            if (!client.send(one)) return;
    });
    const std::string data = client.read(
        120s, [&](const std::string& d) { return test::split_responses(d).size() >= static_cast<std::size_t>(requests); });
    sender.join();
    const auto answers = test::split_responses(data);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(test::body_of(answers.back()), reply(-1010, "seal error:0XFFFFFC0E"));
    // Each such request logged 16.8 KB.
    const std::uintmax_t grown = log_bytes() - before;
    EXPECT_LT(grown, requests * 1024u) << grown << " bytes for " << requests << " requests";
}

// After the day's cap, a flood of pipelined start-task bodies that cannot
// be read adds little to the log.
TEST_F(Api, AfterTheDayCapUnreadableTaskBodiesAddLittleToTheLog)
{
    constexpr int requests = 2000;
    const std::string one = post_head("/sealstarttask", "{\"taskID\":\"" + std::string(300, 't'));
    std::vector<std::string> answers;
    const auto per_10s = test::log_growth_after_the_cap([&] {
        test::tcp_client client(server->port());
        std::thread sender([&] {
            for (int i = 0; i < requests; ++i)
                if (!client.send(one)) return;
        });
        const std::string data = client.read(120s, [&](const std::string& d) {
            return test::split_responses(d).size() >= static_cast<std::size_t>(requests);
        });
        sender.join();
        answers = test::split_responses(data);
    });
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(test::body_of(answers.back()), reply(-2000, "param_exception."));
    EXPECT_LT(per_10s, 64u * 1024) << per_10s << " bytes per 10 s";
}

// A name or folder holding a control character once the XML reader has
// decoded it ("&#0;" is a real NUL, at which the system calls stop) is
// refused wherever a client names a file or a folder, and a job id is a
// plain name: nothing outside the named folder is read, and the program
// serves on.
TEST_F(Api, NamesWithControlCharactersAndClimbingJobIdsAreRefused)
{
    const fs::path dir = work_dir / "pictures";
    fs::create_directories(dir);
    write_file(dir / "a.jpg", "A");
    const std::string secret = "root:secret-hash:0:0";
    write_file(work_dir / "passwd", secret);
    const std::string folder = work_dir.string();
    const std::string control = "param_exception.:item &quot;{}&quot; holds a control character";
    const std::string not_plain = "param_exception.:item &quot;JobID&quot; is not a plain name";
    struct refusal {
        const char* what;
        std::string action;
        std::vector<std::pair<std::string, std::string>> items;
        std::string text;
    };
    const std::vector<std::pair<std::string, std::string>> control_items = {
        {"flag", "0"}, {"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"}, {"SealPos", "1"}};
    auto with = [](std::vector<std::pair<std::string, std::string>> items, std::string name, std::string value) {
        items.emplace_back(std::move(name), std::move(value));
        return items;
    };
    const refusal cases[] = {
        {"NUL before a picture's ending", "SealGetImageInfo", {{"FileName", "passwd&#0;.jpg"}, {"Path", folder}},
         fmt::format(control, "FileName")},
        {"NUL by a reference that wraps", "SealGetImageInfo",
         {{"FileName", "passwd&#x10000000000000000;.jpg"}, {"Path", folder}}, fmt::format(control, "FileName")},
        {"NUL ending the folder", "SealGetImageInfo", {{"FileName", "x.jpg"}, {"Path", folder + "/passwd&#0;"}},
         fmt::format(control, "Path")},
        {"line break in a name", "SealGetImageInfo", {{"FileName", "a&#10;.jpg"}, {"Path", dir.string()}},
         fmt::format(control, "FileName")},
        {"NUL in a listed folder", "SealGetImageList", {{"Path", dir.string() + "&#0;/x"}},
         fmt::format(control, "Path")},
        {"control character in a photo folder", "SealBuiltInPhoto",
         {{"JobID", "j"}, {"Path", folder + "/photo&#1;"}}, fmt::format(control, "Path")},
        {"NUL in a sealing folder", "BeginSealControl", with(control_items, "Path", folder + "/job&#0;"),
         fmt::format(control, "Path")},
        {"job id climbing out", "SealBuiltInPhoto", {{"JobID", "../../j"}, {"Path", folder + "/photos"}},
         not_plain},
        {"job id naming a sub-folder", "SealBuiltInPhoto", {{"JobID", "a/j"}, {"Path", folder + "/photos"}},
         not_plain},
        {"job id with a NUL", "SealBuiltInPhoto", {{"JobID", "j&#0;x"}, {"Path", folder + "/photos"}}, not_plain},
    };
    for (const refusal& c : cases) {
        const std::string answer = post("/talctrl", request(c.action, c.items));
        EXPECT_EQ(answer, reply(-2000, c.text)) << c.what;
        EXPECT_EQ(answer.find(base64(secret)), std::string::npos) << c.what;
        EXPECT_TRUE(test::well_formed_xml(answer)) << c.what;
    }
    EXPECT_FALSE(fs::exists(work_dir / "photos"));
    // A plain job id still gets its photo's path.
    EXPECT_EQ(post("/talctrl", request("SealBuiltInPhoto", {{"JobID", "j-1"}, {"Path", folder + "/photos"}})),
              reply(0, folder + "/photos/j-1.jpg"));
    EXPECT_EQ(post("/talctrl", request("SealGetState")), reply(0, success));
}

// A task body that the JSON reader refuses is logged by the error's kind and
// position, never by the excerpt the reader quotes, which can be a password
// or a key cut off by the error.
TEST_F(Api, MalformedTaskBodiesLogNoExcerptOfTheirSecrets)
{
    test::log_capture log;
    const std::string bodies[] = {
        R"({"serverUri":"x","TokenKey":{"tokenUser":"u","password":"pw-4711\q"}})",
        R"({"serverUri":"x","device":{"scmid":"8","scmKey":"key-0815-abcdef)",
    };
    for (const std::string& body : bodies) {
        EXPECT_EQ(post("/sealstarttask", body), reply(-2000, "param_exception.")) << body;
        EXPECT_EQ(post("/servicestarttask", body), reply(-2000, "param_exception.")) << body;
    }
    EXPECT_EQ(log.count("pw-4711"), 0);
    EXPECT_EQ(log.count("key-0815"), 0);
    EXPECT_EQ(log.count("parse request error:JSON parse error 101 at byte "), 4);
    EXPECT_EQ(post("/talctrl", request("SealGetState")), reply(0, success));
}

// Nested JSON of any depth is refused before the body is masked for the log
// or read, whether the service is busy or not; the program serves on.
TEST_F(Api, DeeplyNestedTaskBodiesAreRefused)
{
    struct nesting_case {
        const char* target;
        std::size_t depth;
        bool busy;
    };
    const nesting_case cases[] = {
        {"/sealstarttask", 65, false},     {"/servicestarttask", 65, false},
        {"/sealstarttask", 300000, false}, {"/servicestarttask", 300000, false},
        {"/sealstarttask", 65, true},      {"/servicestarttask", 65, true},
        {"/sealstarttask", 300000, true},  {"/servicestarttask", 300000, true},
    };
    test::log_capture log;
    for (const nesting_case& c : cases) {
        SCOPED_TRACE(fmt::format("{} depth {}{}", c.target, c.depth, c.busy ? " busy" : ""));
        task_life_test_access::set_state(service->life(), c.busy ? service_state::running : service_state::idle);
        const std::string arrays = std::string(c.depth, '[') + std::string(c.depth, ']');
        // Objects take more bytes a level: within the 1 MiB of a body.
        const std::size_t object_depth = std::min<std::size_t>(c.depth, 150000);
        const std::string objects = [&] {
            std::string text;
            for (std::size_t i = 0; i < object_depth; ++i) text += "{\"\":";
            return text + "1" + std::string(object_depth, '}');
        }();
        EXPECT_EQ(post(c.target, arrays), reply(-2000, "param_exception."));
        EXPECT_EQ(post(c.target, objects), reply(-2000, "param_exception."));
        EXPECT_EQ(service->life().state(), c.busy ? 1 : 0);
    }
    task_life_test_access::set_state(service->life(), service_state::idle);
    EXPECT_EQ(log.count("str_Param:"), 0);
    EXPECT_EQ(log.count("nested deeper than 64 levels"), 16);
    EXPECT_NE(home_page().find("Welcome to VARLEN Stampora"), std::string::npos);
    EXPECT_EQ(post("/talctrl", request("SealGetVersion")), reply(0, "Sigmora(V4.0)"));
}

// A client's values reach the log on one line each, escaped and cut; a
// request refused before any work logs none of them.
TEST_F(Api, ClientValuesCannotFloodOrForgeTheLog)
{
    // Written as a character reference: the request reader folds a literal
    // line break into a blank.
    const std::string forged = "qr&#10;[20240305 14:07:09.042][info][812]forged-line";
    const std::string huge(1000000, '7');
    test::log_capture log;
    EXPECT_EQ(post("/talctrl", request("BeginSealControl", {{"QRInfo", forged}, {"RFID", huge}, {"flag", "3"},
                                                            {"JobID", "J9"}, {"Path", "/p"}, {"Mode", "4"},
                                                            {"Offset", "5"}, {"SealNum", "6"}, {"SealPos", "0"}})),
              reply(-1010, "seal error:0XFFFFFC0E"));
    EXPECT_EQ(log.count("BeginSealControl refused: SealPos 0 not within 1 to "), 1);
    EXPECT_EQ(log.count("forged-line"), 0);
    EXPECT_NE(post("/talctrl", request("SealGetImageList", {{"Path", huge}})).find("<responsestatus>-2000<"),
              std::string::npos);
    // A value that is not a number is quoted in the error, escaped and cut.
    for (const std::string& flag : {forged, huge})
        EXPECT_NE(post("/talctrl", request("BeginSealControl", {{"flag", flag}})).find("<responsestatus>-2000<"),
                  std::string::npos);
    std::size_t longest = 0;
    int forged_lines = 0;
    int cut_lines = 0;
    // A logged reply keeps the line break after its XML declaration.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    for (const std::string& line : log.lines()) {
        const std::size_t own = line.rfind(declaration, 0) == 0 ? declaration.size() : 0;
        EXPECT_EQ(line.find('\n', own), std::string::npos) << line.substr(0, 200);
        longest = std::max(longest, line.size());
        if (line.find("forged-line") != std::string::npos) {
            ++forged_lines;
            EXPECT_NE(line.find("qr\\n[20240305 14:07:09.042][info][812]forged-line"), std::string::npos)
                << line.substr(0, 200);
        }
        if (line.find(std::string(loggable_limit / 2, '7')) != std::string::npos) {
            ++cut_lines;
            EXPECT_NE(line.find("...("), std::string::npos) << line.substr(0, 200);
        }
    }
    EXPECT_GE(forged_lines, 1);
    EXPECT_GE(cut_lines, 1);
    EXPECT_LT(longest, 6 * loggable_limit);
}

// ------------------------------------------------------------ with the machine

// The HID machine 8 with its two cameras fed from files, and the fake
// back-end addressed through the task's server address.
class ApiRig : public Api {
protected:
    void SetUp() override
    {
        Api::SetUp();
        fs::create_directories(work_dir / "frames");
        opener = std::make_unique<test::scoped_opener>(
            test::sequence_opener(test::write_frame_sequence((work_dir / "frames").string(), 60, 320, 240)));
        ASSERT_EQ(testbed.load("../../service/testbeds/hid_rig.umockdev"), "");
        sim::identity id;
        id.device_id = machine_number;
        machine = std::make_unique<sim::machine>(id);
        machine->set_machine_key(key_first, key_second);
        machine->load_memory(machine_param_address, std::vector<std::uint8_t>(machine_param_size, 0));
        link = std::make_unique<sim::hid_link>(*machine, test::hid_standin_socket());
    }

    void TearDown() override
    {
        Api::TearDown();
        link.reset();
        machine.reset();
        opener.reset();
        std::remove(fmt::format("{}/{}_info.dat", executable_dir(), machine_number).c_str());
    }

    json task_body(const std::string& scmid = "8", int task_state = 4)
    {
        json body = {{"serverUri", backend.base_url()},
                     {"taskID", "T-77"},
                     {"UserID", "clerk"},
                     {"AuthType", 1},
                     {"TokenKey", {{"tokenUser", "tu"}, {"password", "s3cret-pw"}, {"merchantNo", "m1"}}},
                     {"device", {{"scmid", scmid}, {"scmKeyTyp", 1}, {"scmKey", key_text16}}},
                     {"taskInfo",
                      {{"taskName", "task"},
                       {"taskState", task_state},
                       {"taskType", 1},
                       {"firstSealPos", 1},
                       {"firstSealNum", 1},
                       {"firstSealNumEx", 0},
                       {"secondSealPos", 0},
                       {"secondSealNum", 0},
                       {"secondSealNumEx", 0}}}};
        return body;
    }

    std::vector<std::string> backend_operations() const
    {
        std::vector<std::string> names;
        for (const auto& r : backend.requests()) names.push_back(r.operation);
        return names;
    }

    bool machine_saw_handshake() const
    {
        for (const auto& r : machine->requests())
            if (r.type == type_hand_shake) return true;
        return false;
    }

    std::string state_reply(int state) { return reply(state, state < 0 ? failure : success); }

    void expect_state_and_version_while_requests_wait(int waiting_count);

    // A sealing task started, its process waiting for the clerk's document,
    // and "BeginSealControl": "SealGetState" now waits for the process.
    void start_sealing_control()
    {
        ASSERT_EQ(post_without_gui("/sealstarttask", task_body().dump()), reply(0, ""));
        ASSERT_EQ(post_without_gui("/talctrl",
                                   request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"},
                                                                {"SealNum", "1"}, {"SealPos", "1"},
                                                                {"Path", (work_dir / "job").string()}})),
                  reply(0, ""));
    }

    std::unique_ptr<test::scoped_opener> opener;
    std::unique_ptr<sim::machine> machine;
    std::unique_ptr<sim::hid_link> link;
    test::fake_backend backend;
};

TEST_F(ApiRig, MachineActionsReachTheMachine)
{
    // Without a task the program talks to the machine under the zero key.
    machine->set_machine_key(0, 0);
    EXPECT_EQ(post("/talsrvc", request("SealGetMachineID")), reply(8, success));
    EXPECT_EQ(post("/talctrl", request("SealGetModel")), reply(0, "VOR-P61"));
    EXPECT_EQ(post("/talsrvc", request("SealDeviceMigration")), reply(0, success));
    EXPECT_TRUE(machine->state().safe_board_engaged);

    // A seal slot out of range goes nowhere near the machine.
    machine->clear_requests();
    for (const char* slot : {"0", "7"}) {
        EXPECT_EQ(post("/talctrl", request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"},
                                                                {"SealNum", "1"}, {"SealPos", slot},
                                                                {"Path", work_dir.string()}})),
                  reply(-1010, "seal error:0XFFFFFC0E"));
    }
    EXPECT_TRUE(machine->requests().empty());

    // With an empty path the machine has turned to the seal before the path
    // fails.
    EXPECT_EQ(post("/talctrl", request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"},
                                                            {"SealNum", "1"}, {"SealPos", "2"}, {"Path", ""}})),
              reply(seal_error(-1009)));
    EXPECT_EQ(machine->state().held_seal, 2);

    const std::string record = "0,T-1,1,2,2,0,0,0,0,0,0,0";
    machine->load_memory(2528, std::vector<std::uint8_t>(record.begin(), record.end()));
    EXPECT_EQ(post("/talctrl", request("SealGetLastSealInfo")), reply(0, record));

    EXPECT_EQ(post("/talsrvc", request("SealOpenDoor")), reply(0, ""));
    EXPECT_EQ(machine->state().status_byte & status_paper_door_closed, 0);
}

TEST_F(ApiRig, FailedMigrationIsNeverASuccess)
{
    machine->set_machine_key(0, 0);
    ASSERT_EQ(post("/talsrvc", request("SealGetMachineID")), reply(8, success));
    machine->inject(sim::faults::bad_check());
    const std::string answer = post("/talsrvc", request("SealDeviceMigration"));
    EXPECT_EQ(answer, reply(protocol_error(5).value(), failure));
}

TEST_F(ApiRig, MalformedBodiesLeaveTheStateAlone)
{
    json bad_id = task_body();
    bad_id["taskID"] = "../T";
    test::log_capture log;
    for (const std::string& body : {std::string("{\"taskID\":"), std::string("{}"), bad_id.dump()}) {
        EXPECT_EQ(post("/sealstarttask", body), reply(-2000, "param_exception.")) << body;
        EXPECT_EQ(post("/servicestarttask", body), reply(-2000, "param_exception.")) << body;
    }
    EXPECT_EQ(log.count("parse request error:"), 6);
    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
    EXPECT_EQ(service->life().snapshot().taskID, "");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(ApiRig, TheBackEndsTokenAndNestedSecretsNeverReachTheLog)
{
    test::answer token;
    token.data = json{{"token", "T0K3N-4f9a"}, {"user", {{"name", "clerk"}, {"PWD", "nested-pw-77"}}}};
    backend.set_answer("getToken", token);
    test::log_capture log;
    EXPECT_EQ(post("/servicestarttask", task_body("8", 5).dump()), reply(0, ""));
    ASSERT_EQ(backend_operations(), std::vector<std::string>{"getToken"});
    EXPECT_EQ(log.count("T0K3N-4f9a"), 0);
    EXPECT_EQ(log.count("nested-pw-77"), 0);
    EXPECT_EQ(log.count("s3cret-pw"), 0);
    EXPECT_EQ(log.count(R"("token":"***")"), 1);
}

TEST_F(ApiRig, MachineIdBelowOneIsRefusedAndTheStateReturnsToIdle)
{
    for (const char* scmid : {"0", "-5"}) {
        EXPECT_EQ(post("/sealstarttask", task_body(scmid).dump()), reply(seal_error(-1007))) << scmid;
        EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
    }
    // Refused: the task before the requests stays the current one.
    EXPECT_EQ(service->life().snapshot().taskID, "");
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(ApiRig, MaintenanceStartReportsTheStartUnlessAlreadyReported)
{
    test::log_capture log;
    EXPECT_EQ(post("/servicestarttask", task_body("8", 0).dump()), reply(0, ""));
    const std::vector<std::string> operations = backend_operations();
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[0], "getToken");
    EXPECT_EQ(operations[1], "UpdateServicetaskInfo");
    EXPECT_EQ(json::parse(backend.requests().at(1).body).at("taskState"), 11);
    EXPECT_EQ(post("/talsrvc", request("SealGetState")), state_reply(1));

    // The body is logged with its secrets masked.
    EXPECT_EQ(log.count("StartSealService\tstr_Param: {"), 1);
    EXPECT_EQ(log.count("s3cret-pw"), 0);
    EXPECT_EQ(log.count(key_text16), 0);

    // Busy now: any start is refused before its body is read.
    EXPECT_EQ(post("/servicestarttask", "not even JSON"), reply(seal_error(-1008)));
    EXPECT_EQ(post("/sealstarttask", task_body().dump()), reply(seal_error(-1008)));

    // Back to idle, a task already under way starts without a report.
    task_life_test_access::set_state(service->life(), service_state::idle);
    backend.clear_requests();
    EXPECT_EQ(post("/servicestarttask", task_body("8", 5).dump()), reply(0, ""));
    EXPECT_EQ(backend_operations(), std::vector<std::string>{"getToken"});
}

// A back-end answer the JSON reader refuses is logged without the excerpt
// the reader quotes; the start fails and the state returns to idle.
TEST_F(ApiRig, UnreadableBackEndAnswerLogsNoExcerptOfItsSecrets)
{
    test::answer broken;
    broken.raw_body = R"({"code":200,"data":{"token":"tok-5150\q"}})";
    backend.set_answer("getToken", broken);
    test::log_capture log;
    EXPECT_EQ(post("/sealstarttask", task_body().dump()), reply(-2000, "param_exception."));
    EXPECT_EQ(log.count("tok-5150"), 0);
    EXPECT_EQ(log.count("parse response error:JSON parse error 101 at byte "), 1);
    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
}

// An answer beyond any real one fails its transfer instead of being held
// whole; the operator sees the transfer error, the state returns to idle.
TEST_F(ApiRig, OversizedBackEndAnswerFailsItsTransfer)
{
    test::answer huge;
    huge.raw_body = R"({"code":200,"message":"success","data":")" + std::string(9 * 1024 * 1024, 'z') + "\"}";
    backend.set_answer("getToken", huge);
    op->expect({QStringLiteral("Sigmora"), QStringLiteral("CURLE_WRITE_ERROR"), QStringLiteral("OK")});
    EXPECT_EQ(post("/servicestarttask", task_body("8", 5).dump()), reply(curl_error(23)));
    EXPECT_TRUE(op->wait_answered(10s));
    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
}

// A start whose report fails waits for the operator under the service's
// lock while `waiting_count` requests wait for that lock: the state and the
// version are answered all the while, neither kept waiting nor refused busy.
void ApiRig::expect_state_and_version_while_requests_wait(int waiting_count)
{
    test::answer refused;
    refused.code = 500;
    refused.message = "no";
    backend.set_answer("UpdateSealTaskInfo", refused);
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("更新用印任务信息失败"), QStringLiteral("OK")});
    test::log_capture log;
    auto start = send("/sealstarttask", task_body("8", 3).dump());
    ASSERT_TRUE(backend.wait_for_requests(1, 30s));
    std::vector<std::future<std::string>> waiting;
    for (int i = 0; i < waiting_count; ++i) waiting.push_back(send("/talctrl", request("SealGetMachineID")));
    EXPECT_TRUE(test::wait_until([&] { return log.count("body size:") >= waiting_count + 1; }, 60s));

    // This thread answers no box meanwhile: the start keeps the lock.
    auto state = send("/talctrl", request("SealGetState"));
    auto version = send("/talctrl", request("SealGetVersion"));
    EXPECT_EQ(state.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(version.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);

    EXPECT_TRUE(op->wait_answered(30s));
    EXPECT_EQ(finish(start), reply(500, "request_unknown_msg"));
    const std::string state_answer = finish(state);
    EXPECT_TRUE(state_answer == state_reply(0) || state_answer == state_reply(1)) << state_answer;
    EXPECT_EQ(finish(version), reply(0, "Sigmora(V4.0)"));
    for (auto& w : waiting) {
        const std::string answer = finish(w);
        EXPECT_TRUE(test::well_formed_xml(answer)) << answer;
    }
    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
}

// Requests that wait for the lock never take the last dispatch thread.
TEST_F(ApiRig, StateAndVersionAreAnsweredWhileRequestsWaitForTheServiceLock)
{
    expect_state_and_version_while_requests_wait(4);
}

// As many requests as the dispatches admitted wait for the lock: the quick
// requests have admission of their own.
TEST_F(ApiRig, QuickRequestsHaveAdmissionOfTheirOwn)
{
    expect_state_and_version_while_requests_wait(static_cast<int>(max_dispatches));
}

// After "BeginSealControl", "SealGetState" waits for the sealing process;
// eight such requests of another host hold no thread that the application's
// requests need: those are answered while the eight still wait.
TEST_F(ApiRig, RequestsWaitingForTheProcessLeaveTheOthersAnswered)
{
    test::loopback_hosts_apart hosts_apart;
    start_sealing_control();
    if (HasFatalFailure()) return;
    test::log_capture log;
    std::vector<std::future<std::string>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::async(std::launch::async, [port = server->port()] {
            return http_post(port, "/talctrl", request("SealGetState"), "127.0.0.2");
        }));
    }
    ASSERT_TRUE(test::wait_until([&] { return log.count("body size:") >= 8; }, 60s));

    for (const char* action : {"SealGetVersion", "SealGetMachineID", "SealGetLastSealInfo"}) {
        SCOPED_TRACE(action);
        const std::string answer = post_without_gui("/talctrl", request(action));
        EXPECT_NE(answer.find("<responsestatus>"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("<responsestatus>-1008<"), std::string::npos) << answer;
        int answered = 0;
        for (auto& w : waiting)
            if (w.wait_for(0s) == std::future_status::ready) ++answered;
        EXPECT_EQ(answered, 0);
    }
    for (auto& w : waiting) EXPECT_EQ(w.get(), state_reply(0));
}

// The server stops while a request waits for the sealing process, without
// waiting with it: a stop signal ends the program within 15 s whatever is
// being served.
TEST_F(ApiRig, TheServerStopsWhileARequestWaitsForTheProcess)
{
    start_sealing_control();
    if (HasFatalFailure()) return;
    test::log_capture log;
    auto waiting = send("/talctrl", request("SealGetState"));
    ASSERT_TRUE(test::wait_until([&] { return log.count("body size:") >= 1; }, 60s));

    auto stopped = std::async(std::launch::async, [&] { server.reset(); });
    EXPECT_EQ(stopped.wait_for(15s), std::future_status::ready);
    stopped.wait();
    waiting.wait();
}

TEST_F(ApiRig, FailedTokenRequestAfterReopeningTheMachine)
{
    ASSERT_EQ(post("/talsrvc", request("SealGetMachineID")), reply(8, success));
    machine->clear_requests();
    test::answer refused;
    refused.code = 500;
    refused.message = "no";
    backend.set_answer("getToken", refused);
    op->expect({QStringLiteral("Sigmora"), QString::fromUtf8("获取token认证失败！ret:500 no"), QStringLiteral("OK")});

    EXPECT_EQ(post("/sealstarttask", task_body().dump()), reply(500, "request_unknown_msg"));
    EXPECT_TRUE(op->wait_answered(10s));
    // The machine that was open was opened again for the task.
    EXPECT_TRUE(machine_saw_handshake());
    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(0));
}

TEST_F(ApiRig, SealingStartAnswersAtOnceAndRefusesASecond)
{
    const std::string answer = post_without_gui("/sealstarttask", task_body().dump());
    ASSERT_EQ(answer, reply(0, ""));
    EXPECT_EQ(service->life().snapshot().process_started, 1);
    EXPECT_EQ(backend_operations().at(0), "getToken");
    // The process now waits for the clerk's document.
    EXPECT_EQ(post_without_gui("/sealstarttask", task_body().dump()), reply(seal_error(-1008)));
    EXPECT_EQ(post_without_gui("/servicestarttask", "{}"), reply(seal_error(-1008)));

    // A seal-control event sets the state to 0 while the process still runs;
    // a start after the idle wait (20 s) must not take over its task.
    const std::string control = post_without_gui(
        "/talctrl", request("BeginSealControl", {{"flag", "0"}, {"Mode", "0"}, {"Offset", "0"}, {"SealNum", "1"},
                                                 {"SealPos", "1"}, {"Path", (work_dir / "job").string()}}));
    ASSERT_EQ(control, reply(0, ""));
    EXPECT_EQ(service->life().state(), 0);
    json other = task_body();
    other["taskID"] = "T-78";
    EXPECT_EQ(post_without_gui("/sealstarttask", other.dump()), reply(seal_error(-1008)));
    EXPECT_EQ(service->life().snapshot().taskID, "T-77");
}

TEST_F(ApiRig, ServerKeepsAnsweringWhileAStartWaitsOnTheBackEnd)
{
    test::answer slow;
    slow.delay = 4s;
    backend.set_answer("getToken", slow);
    auto start = send("/servicestarttask", task_body("8", 5).dump());
    ASSERT_TRUE(backend.wait_for_requests(1, 30s));

    EXPECT_EQ(post("/talctrl", request("SealGetState")), state_reply(1));
    const std::string page = home_page();
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(page.find("Welcome to VARLEN Stampora"), std::string::npos);
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);  // still waiting on the back-end

    EXPECT_EQ(finish(start), reply(0, ""));
}

TEST_F(ApiRig, OfSimultaneousStartsOnlyOneStoresItsTask)
{
    // The window between the idle check and the storing is short: several
    // rounds of four requests at once.
    test::answer slow;
    slow.delay = 300ms;
    backend.set_answer("getToken", slow);
    constexpr int rounds = 8;
    int started = 0;
    int busy = 0;
    for (int round = 0; round < rounds; ++round) {
        task_life_test_access::set_state(service->life(), service_state::idle);
        std::vector<std::future<std::string>> starts;
        for (int i = 0; i < 4; ++i) starts.push_back(send("/servicestarttask", task_body("8", 5).dump()));
        for (auto& s : starts) {
            const std::string answer = finish(s);
            if (answer == reply(0, "")) ++started;
            else if (answer == reply(seal_error(-1008))) ++busy;
            else ADD_FAILURE() << answer;
        }
    }
    EXPECT_EQ(started, rounds);
    EXPECT_EQ(busy, 3 * rounds);
    EXPECT_EQ(backend_operations(), std::vector<std::string>(rounds, "getToken"));
}

}  // namespace
