// The seal service's back-end operations against the fake back-end on
// loopback, with a scripted operator answering the message boxes. No
// machine is attached: the machine id read from the machine is -1.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/paths.h"
#include "fake_backend/fake_backend.h"
#include "service/seal_service.h"
#include "service/text_codec.h"
#include "support/fake_operator.h"
#include "support/log_capture.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using kelo::seal_error;
using kelo::seal_service;
using kelo::test::answer;
using kelo::test::fake_backend;
using kelo::test::recorded_request;
namespace fs = std::filesystem;

std::string gb(const char* utf8)
{
    return kelo::gb2312_from_utf8(utf8);
}

answer raw(const std::string& body, unsigned status = 200)
{
    answer a;
    a.raw_body = body;
    a.http_status = status;
    return a;
}

answer failure(int code, const std::string& message)
{
    answer a;
    a.code = code;
    a.message = message;
    return a;
}

class BackendOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh service. It is pointed at the loopback fake back-end and given a
        // task record whose fields (T1, u1, m1, scmid 7, pw1, ...) are the values every expected
        // body below spells out. Changing a field here means changing the tables.
        service = std::make_shared<seal_service>(hub);
        // Every operation reads its address from this settings file. Tests that need another
        // address, a path key or a caFile rewrite it through settings().
        settings("[RequestUrl]\nurl=" + server.base_url() + "\n");
        kelo::task_record t = service->life().snapshot();
        t.taskID = "T1";
        t.UserID = "u1";
        t.merchantNo = "m1";
        // scmid 7 shows up only in the UserAuthor and UpdateSealPrintInfo bodies. The getToken and
        // getSealInfo queries carry "-1" instead, the id read from the machine, since no machine
        // is attached.
        t.scmid = 7;
        t.tokenUser = "tu";
        t.password = "pw1";
        t.taskName = "季度报表";  // UTF-8, as the local API delivers it
        t.taskState = 13;
        t.firstSealNumEx = 1;
        t.secondSealNumEx = 0;
        // seal_num_ex becomes sealNumEx (2) in the UpdateServicetaskInfo bodies. firstSealNumEx
        // and secondSealNumEx go into UpdateSealTaskInfo.
        t.seal_num_ex = 2;
        // Sent as deviceState in the UpdateSealPrintInfo body.
        t.device_state = 1;
        service->life().replace(t);
    }

    void TearDown() override
    {
        service.reset();
        // The settings file lives at the shared config_file() path, so it is removed to keep the
        // next test from reading this test's address or keys.
        std::remove(settings_file().c_str());
    }

    static std::string settings_file() { return kelo::config_file(); }

    // Truncates and rewrites the whole file, so keys from an earlier call are gone unless they are
    // repeated in the new text.
    static void settings(const std::string& text) { std::ofstream(settings_file()) << text; }

    // Runs `call` on a thread of its own, as the worker or a server thread
    // would, while the operator acknowledges every box; `boxes` gets their
    // texts (UTF-8). `meanwhile` runs on this thread until the call ends.
    std::error_code run(const std::function<std::error_code()>& call,
                        const std::function<void()>& meanwhile = nullptr)
    {
        // hub keeps every box shown since the fixture started. Counting first makes `boxes` hold
        // only what this call showed.
        const std::size_t boxes_before = hub.shown().size();
        // std::launch::async forces a separate thread. A deferred task would run only inside get()
        // on this thread, so `meanwhile` could never act while the call is in progress.
        auto done = std::async(std::launch::async, call);
        // The 60 s limit guards only the polling loop. Without `meanwhile` the loop is skipped,
        // and get() waits as long as the call takes.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        // Polls every 5 ms and runs `meanwhile` between polls. For example, the upload test uses
        // it to delete a file once the request has been recorded but not yet answered.
        while (meanwhile && done.wait_for(5ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > limit) {
                ADD_FAILURE() << "the call did not end";
                // After giving up, get() below still waits for the call to end, so a hung call
                // still blocks the test.
                break;
            }
            meanwhile();
        }
        // get() also rethrows anything the call threw, which fails the test there.
        const std::error_code ec = done.get();
        // assign replaces the previous run's boxes, so each run is checked on its own.
        boxes.assign(hub.shown().begin() + boxes_before, hub.shown().end());
        return ec;
    }

    // The one request of the operation, and the log entries written after it.
    recorded_request first_request() const
    {
        auto requests = server.requests();
        EXPECT_FALSE(requests.empty());
        // An empty record instead of front() on an empty vector keeps the test running to its
        // other expectations after the failure above.
        return requests.empty() ? recorded_request{} : requests.front();
    }

    // Collects addLogInfo bodies in the order the server recorded them. These are direct
    // add_loginfo calls as well as the follow-up entries other operations write.
    std::vector<std::string> log_entries() const
    {
        std::vector<std::string> bodies;
        for (const auto& r : server.requests())
            if (r.operation == "addLogInfo") bodies.push_back(r.body);
        return bodies;
    }

    // Temporary folder for the pictures and videos the upload tests write and expect to be
    // deleted.
    kelo::test::temp_dir dir;
    fake_backend server;
    kelo::test::fake_operator hub;
    std::shared_ptr<seal_service> service;
    // Box texts shown during the most recent run(), in UTF-8.
    std::vector<std::string> boxes;
};

// ------------------------------------------------------------ requests

struct request_case {
    const char* name;
    std::function<std::error_code(seal_service&)> call;
    // Exact HTTP method: GET for getToken and getSealInfo, POST for the rest.
    const char* method;
    const char* path;
    const char* para;         // decoded "para" of the query; null: no query
    // Exact body text. It is empty for the two GET operations, whose JSON goes in the query.
    const char* body;
    const char* log_remark;   // remark of the follow-up log entry; null: none
    // Used only when log_remark is set. They become the taskType and optType of the expected
    // follow-up entry.
    int log_task_type;
    int log_operation_type;
};

// Named integer arguments for the calls. For example, update_servicetaskinfo(one) sends taskState
// 1 with the "entering" remark, and five sends taskState 5 with the "ending" remark.
const int one = 1, two = 2, three = 3, five = 5;
// Sent as optType 5 in the addLogInfo case.
constexpr kelo::log_operation door_opened = kelo::log_operation::door_opened;

// Keys in the POST bodies are expected in alphabetical order. The two GET "para" queries keep a
// fixed order instead (tokenUser, password, scmid, merchantNo). A case with a log remark expects a
// second request, its follow-up addLogInfo.
const request_case request_cases[] = {
    {"getToken", [](seal_service& s) { return s.backend().get_token(); }, "GET", "/stampora/getToken",
     R"({"tokenUser":"tu","password":"pw1","scmid":"-1","merchantNo":"m1"})", "", nullptr, 0, 0},
    {"getSealInfo",
     [](seal_service& s) {
         // The rows are discarded. This table checks only the request.
         std::vector<kelo::seal_info> rows;
         return s.backend().syn_sealinfo(rows);
     },
     "GET", "/stampora/getSealInfo", R"({"scmid":"-1","merchantNo":"m1"})", "", nullptr, 0, 0},
    {"UserAuthor", [](seal_service& s) { return s.backend().userauthor({"sup", "s3cret"}); }, "POST", "/stampora/UserAuthor",
     nullptr, R"({"PWD":"s3cret","UserID":"sup","merchantNo":"m1","scmid":7})", nullptr, 0, 0},
    {"addLogInfo", [](seal_service& s) { return s.backend().add_loginfo(two, door_opened, gb("打开安全门")); }, "POST",
     "/stampora/addLogInfo", nullptr,
     R"({"merchantNo":"m1","optType":5,"optUserID":"u1","remark":"打开安全门","taskID":"T1","taskType":2})",
     nullptr, 0, 0},
    {"UpdateSealTaskInfo", [](seal_service& s) { return s.backend().update_sealtaskinfo(); }, "POST",
     "/stampora/UpdateSealTaskInfo", nullptr,
     R"({"UserID":"u1","firstSealNumEx":1,"merchantNo":"m1","secondSealNumEx":0,"taskID":"T1","taskState":13})",
     "更新用印信息：主题:季度报表, 主印章用印数:1，附属印章用印数:0", 1, 9},
    {"InvalidBeforeSeal", [](seal_service& s) { return s.backend().invalid_beforeseal(three); }, "POST",
     "/stampora/InvalidBeforeSeal", nullptr, R"({"invalidState":3,"taskID":"T1"})",
     "作废上次用印：主题:季度报表, 状态:3", 1, 9},
    {"UpdateServicetaskInfo entering", [](seal_service& s) { return s.backend().update_servicetaskinfo(one); }, "POST",
     "/stampora/UpdateServicetaskInfo", nullptr,
     R"({"UserID":"u1","merchantNo":"m1","sealNumEx":2,"seals":null,"taskID":"T1","taskState":1})", "进入维护",
     2, 3},
    {"UpdateServicetaskInfo ending", [](seal_service& s) { return s.backend().update_servicetaskinfo(five); }, "POST",
     "/stampora/UpdateServicetaskInfo", nullptr,
     R"({"UserID":"u1","merchantNo":"m1","sealNumEx":2,"seals":null,"taskID":"T1","taskState":5})", "结束维护",
     2, 4},
    {"addRiskInfo", [](seal_service& s) { return s.backend().add_riskinfo(one, one, gb("盖章错误")); }, "POST",
     "/stampora/addRiskInfo", nullptr,
     R"({"merchantNo":"m1","riskMark":"盖章错误","riskType":1,"taskID":"T1","taskType":1})", nullptr, 0, 0},
    {"UpdateSealPrintInfo", [](seal_service& s) { return s.backend().update_sealprintinfo(); }, "POST",
     "/stampora/UpdateSealPrintInfo", nullptr, R"({"UserID":"u1","deviceState":1,"merchantNo":"m1","scmid":7})",
     nullptr, 0, 0},
};

// Builds the expected follow-up addLogInfo body with alphabetical keys. Braces are doubled for
// fmt, so ("r", 2, 4) yields {"merchantNo":"m1","optType":4,...,"taskType":2}.
std::string log_entry_body(const char* remark, int task_type, int operation_type)
{
    return fmt::format(R"({{"merchantNo":"m1","optType":{},"optUserID":"u1","remark":"{}","taskID":"T1","taskType":{}}})",
                       operation_type, remark, task_type);
}

TEST_F(BackendOperations, EachOperationSendsItsRequestByteForByte)
{
    for (const auto& c : request_cases) {
        SCOPED_TRACE(c.name);
        // Requests from the previous case would otherwise be counted in this one.
        server.clear_requests();
        ASSERT_FALSE(run([&] { return c.call(*service); }));
        EXPECT_TRUE(boxes.empty());

        auto requests = server.requests();
        // Two requests when the operation writes a follow-up log entry, otherwise exactly one.
        ASSERT_EQ(requests.size(), c.log_remark ? 2u : 1u);
        const recorded_request& r = requests[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        // A GET carries its JSON in the decoded "para" query value. A POST must have no query at
        // all.
        if (c.para) {
            EXPECT_EQ(r.query_value("para"), std::string(c.para));
        } else {
            EXPECT_EQ(r.query, "");
        }
        EXPECT_EQ(r.body, c.body);
        // The same Content-Type is expected on every operation, the GET ones included.
        EXPECT_EQ(r.header("Content-Type"), "application/json; charset=UTF-8");
        if (c.log_remark) {
            EXPECT_EQ(requests[1].path, "/stampora/addLogInfo");
            EXPECT_EQ(requests[1].body, log_entry_body(c.log_remark, c.log_task_type, c.log_operation_type));
        }
    }
}

// A quote or a backslash in a value stays inside that value, in the
// hand-ordered bodies as in the others.
TEST_F(BackendOperations, ValuesCannotChangeTheStructureOfABody)
{
    kelo::task_record t = service->life().snapshot();
    // A quote, a backslash and a fake `","scmid":"99` fragment. Escaped correctly, they remain
    // plain text inside the password value.
    t.password = R"(p"w\d","scmid":"99)";
    t.merchantNo = R"(m"1)";
    service->life().replace(t);
    ASSERT_FALSE(run([&] { return service->backend().get_token(); }));
    ASSERT_FALSE(run([&] { return service->backend().userauthor({R"(u","PWD":"x)", "s"}); }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // ordered_json keeps the query's key order. A missing "para" parses as empty text and throws,
    // which also fails the test.
    const auto token = nlohmann::ordered_json::parse(requests[0].query_value("para").value_or(""));
    // Exactly four keys proves the fragment did not add or override a key; scmid is still "-1".
    EXPECT_EQ(token.size(), 4u);
    EXPECT_EQ(token["password"], t.password);
    EXPECT_EQ(token["scmid"], "-1");
    EXPECT_EQ(token["merchantNo"], t.merchantNo);
    const auto author = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(author.size(), 4u);
    // The user id keeps its embedded `","PWD":"x` as text, and PWD is still the real password "s".
    EXPECT_EQ(author["UserID"], R"(u","PWD":"x)");
    EXPECT_EQ(author["PWD"], "s");
}

TEST_F(BackendOperations, AddressFromTheSettingsOrTheTask)
{
    const struct {
        const char* name;
        const char* settings;  // "{}" stands for the server's base address
        bool task_address;
        const char* path;
    } cases[] = {
        {"path key overrides the default path", "[RequestUrl]\nurl={}\nUpdateSealPrintInfo=/bank/print\n", false,
         "/bank/print"},
        {"empty url falls back to the task's server address", "[RequestUrl]\nurl=\n", true,
         "/stampora/UpdateSealPrintInfo"},
        {"both", "[RequestUrl]\nUpdateSealPrintInfo=/bank/v2/print\n", true, "/bank/v2/print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // fmt::runtime is needed because the format text is not a literal. The "both" settings
        // have no {}, and fmt ignores the unused argument.
        settings(fmt::format(fmt::runtime(c.settings), server.base_url()));
        service->life().change([&](kelo::task_record& t) {
            // When task_address is false, the task points somewhere other than the fake server. A
            // request that still arrives there shows the settings url was used.
            t.serverUri = c.task_address ? server.base_url() : "http://127.0.0.1:9";
        });
        ASSERT_FALSE(run([&] { return service->backend().update_sealprintinfo(); }));
        // Only the path varies between the cases.
        EXPECT_EQ(first_request().path, c.path);
    }
}

// ------------------------------------------------------------ answers

struct answer_case {
    const char* name;
    // The reply the fake back-end gives UserAuthor for this case.
    answer reply;
    std::error_code expected;
    // Expected box text in UTF-8.
    const char* box;       // null: none
    // Only its presence matters: the test counts the fixed parse-error line.
    const char* log_line;  // null: no parse line
};

// Success for code 200 or 0, even under HTTP 500. A failure code with a message gives
// request_error(code) and a box. Unreadable answers give seal_error(-2000), with a box when there
// is neither code nor data and with a log line otherwise. A dropped connection gives
// curl_error(52).
std::vector<answer_case> answer_cases()
{
    answer code_0;
    code_0.code = 0;
    answer closed;
    // The server closes without answering, which curl reports as CURLE_GOT_NOTHING.
    closed.close = true;
    return {
        {"code 200", answer{}, {}, nullptr, nullptr},
        {"code 0", code_0, {}, nullptr, nullptr},
        {"HTTP 500 carrying code 200", raw(R"({"code":200})", 500), {}, nullptr, nullptr},
        {"failure code", failure(201, "x"), kelo::request_error(201), "用户认证失败！ret:201 x", nullptr},
        {"failure code with a Chinese message", failure(403, "密码错误"), kelo::request_error(403),
         "用户认证失败！ret:403 密码错误", nullptr},
        {"neither code nor data", raw("{}"), seal_error(-2000), "用户认证失败！param_exception.", nullptr},
        {"data but no code", raw(R"({"data":[]})"), seal_error(-2000), nullptr, "userauthor parse response error:"},
        {"code as a text", raw(R"({"code":"200"})"), seal_error(-2000), nullptr, "userauthor parse response error:"},
        {"failure code without a message", raw(R"({"code":500})"), seal_error(-2000), nullptr,
         "userauthor parse response error:"},
        {"code beyond int", raw(R"({"code":4294967496})"), seal_error(-2000), nullptr,
         "userauthor parse response error:"},
        {"not JSON", raw("<html>code 502</html>", 502), seal_error(-2000), nullptr, "userauthor parse response error:"},
        {"closed without an answer", closed, kelo::curl_error(52), "用户认证失败！CURLE_GOT_NOTHING", nullptr},
    };
}

TEST_F(BackendOperations, AnswersDecideSuccessFailureCodeOrUnreadable)
{
    for (const auto& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        server.set_answer("UserAuthor", c.reply);
        // A capture per case keeps parse lines from earlier cases out of the count.
        kelo::test::log_capture log;
        EXPECT_EQ(run([&] { return service->backend().userauthor({"sup", "s3cret"}); }), c.expected);
        EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(log.count("userauthor parse response error:"), c.log_line ? 1 : 0);
    }
    // The message of request_error is the same generic text whatever the code.
    EXPECT_EQ(kelo::request_error(201).message(), "request_unknown_msg");
}

TEST_F(BackendOperations, ConnectionRefusedGivesTheCurlResult)
{
    unsigned short port = 0;
    {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor probe(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    settings(fmt::format("[RequestUrl]\nurl=http://127.0.0.1:{}\n", port));
    EXPECT_EQ(run([&] { return service->backend().get_token(); }), kelo::curl_error(7));
    EXPECT_EQ(boxes, std::vector<std::string>{"获取token失败！CURLE_COULDNT_CONNECT"});
}

// Each operation's own texts: the failure-code box, the transfer-failure
// box and the parse line in the log.
struct text_case {
    const char* operation;
    // Only addImgInfo uses the picture path. The other calls ignore it.
    std::function<std::error_code(seal_service&, const std::string& picture)> call;
    const char* code_box;      // for code 201 and message "拒绝"
    const char* transfer_box;  // for an answer without code and data
    const char* log_line;
};

// Box texts differ per operation even in spacing and punctuation; getSealInfo has a space before
// "ret", and InvalidBeforeSeal's code box has no exclamation mark. They must be copied exactly.
const text_case text_cases[] = {
    {"getToken", [](seal_service& s, const std::string&) { return s.backend().get_token(); }, "获取token认证失败！ret:201 拒绝",
     "获取token失败！param_exception.", "get_token parse response error:"},
    {"getSealInfo",
     [](seal_service& s, const std::string&) {
         std::vector<kelo::seal_info> rows;
         return s.backend().syn_sealinfo(rows);
     },
     "获取印章信息列表失败！ ret:201 拒绝", "获取印章信息列表失败！param_exception.",
     "syn_sealinfo parse response error:"},
    {"UserAuthor", [](seal_service& s, const std::string&) { return s.backend().userauthor({"a", "b"}); },
     "用户认证失败！ret:201 拒绝", "用户认证失败！param_exception.", "userauthor parse response error:"},
    {"addLogInfo", [](seal_service& s, const std::string&) { return s.backend().add_loginfo(two, door_opened, "r"); },
     "记录日志信息失败！ret:201 拒绝", "记录日志信息失败！param_exception.", "add_loginfo parse response error:"},
    {"UpdateSealTaskInfo", [](seal_service& s, const std::string&) { return s.backend().update_sealtaskinfo(); },
     "更新用印任务信息失败！ret:201 拒绝", "更新用印任务信息失败！param_exception.",
     "update_sealtaskinfo parse response error:"},
    {"InvalidBeforeSeal", [](seal_service& s, const std::string&) { return s.backend().invalid_beforeseal(one); },
     "作废上次用印信息失败 ret:201 拒绝", "作废上次用印信息失败！param_exception.",
     "invalid_beforeseal parse response error:"},
    {"UpdateServicetaskInfo", [](seal_service& s, const std::string&) { return s.backend().update_servicetaskinfo(one); },
     "更新维护任务信息失败！ret:201 拒绝", "更新维护任务信息失败！param_exception.",
     "update_servicetaskinfo parse response error:"},
    {"addImgInfo",
     [](seal_service& s, const std::string& picture) { return s.backend().addimginfo(picture, one, one, one); },
     "上传影像失败！ret:201 拒绝", "上传影像失败！param_exception.", "addimginfo parse response error:"},
    {"addRiskInfo", [](seal_service& s, const std::string&) { return s.backend().add_riskinfo(one, one, "r"); },
     "记录风险信息失败！ret:201 拒绝", "记录风险信息失败！param_exception.", "add_riskinfo parse response error:"},
    {"UpdateSealPrintInfo", [](seal_service& s, const std::string&) { return s.backend().update_sealprintinfo(); },
     "更新用印机状态失败！ret:201 拒绝", "更新用印机状态失败！param_exception.",
     "update_sealprintinfo parse response error:"},
};

TEST_F(BackendOperations, EachOperationTellsItsOwnFailure)
{
    // One file serves every addImgInfo attempt, because none of the three answers is accepted and
    // nothing is deleted.
    const std::string picture = dir.write("T1_1.jpg", "jpeg");
    for (const auto& c : text_cases) {
        SCOPED_TRACE(c.operation);
        // The three queued answers are consumed in order by the three runs below: failure code,
        // neither code nor data, code given as text.
        server.queue_answer(c.operation, failure(201, "拒绝"));
        server.queue_answer(c.operation, raw("{}"));
        server.queue_answer(c.operation, raw(R"({"code":"201"})"));
        const auto call = [&] { return c.call(*service, picture); };

        EXPECT_EQ(run(call), kelo::request_error(201));
        EXPECT_EQ(boxes, std::vector<std::string>{c.code_box});
        EXPECT_EQ(run(call), seal_error(-2000));
        EXPECT_EQ(boxes, std::vector<std::string>{c.transfer_box});
        // Created after the second run so that only the third run's parse line is counted.
        kelo::test::log_capture log;
        EXPECT_EQ(run(call), seal_error(-2000));
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(log.count(c.log_line), 1);
    }
    // Nothing was accepted, so the picture stays and no follow-up log entry
    // was written (the three requests are addLogInfo's own).
    EXPECT_TRUE(fs::exists(picture));
    EXPECT_EQ(log_entries().size(), 3u);
}

// A failed log entry has its own box but does not change the result of the
// operation that wrote it.
TEST_F(BackendOperations, FailedLogEntryLeavesTheOperationsResult)
{
    // Every addLogInfo fails, including the follow-up entry that update_sealtaskinfo writes after
    // its own request succeeds.
    server.set_answer("addLogInfo", failure(500, "busy"));
    EXPECT_FALSE(run([&] { return service->backend().update_sealtaskinfo(); }));
    EXPECT_EQ(boxes, std::vector<std::string>{"记录日志信息失败！ret:500 busy"});
}

// Remarks and risk texts are GB2312 in the core and UTF-8 on the wire.
TEST_F(BackendOperations, RemarksReachTheBackEndAsUtf8)
{
    std::string long_remark;
    for (int i = 0; i < 400; ++i) long_remark += "章";  // 1200 bytes in UTF-8
    // The long case expects the cut at 1023 bytes: 1023 % 3 is 0, so exactly 341 three-byte
    // characters are sent. The zero-byte case sends only the "abc" before the zero.
    const struct {
        const char* name;
        std::string remark;  // GB2312
        std::string sent;
    } cases[] = {
        {"ASCII", "door opened", "door opened"},
        {"Chinese", gb("章库解锁异常！"), "章库解锁异常！"},
        {"ends at its first zero byte", std::string("abc\0def", 7), "abc"},
        {"longer than the buffer: cut after whole characters", gb(long_remark.c_str()),
         long_remark.substr(0, 1023 - 1023 % 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // `two` becomes riskType 2, checked below. The remark goes out as riskMark.
        ASSERT_FALSE(run([&] { return service->backend().add_riskinfo(one, two, c.remark); }));
        const auto body = nlohmann::json::parse(first_request().body);
        EXPECT_EQ(body["riskMark"], c.sent);
        EXPECT_EQ(body["riskType"], 2);
    }
}

// ------------------------------------------------------------ seal list

struct seal_row {
    std::string type, name;
    std::uint32_t rfid;
    int press, height, width, shape, ink, pos;
    bool allow;
    bool operator==(const seal_row& o) const
    {
        return std::tie(type, name, rfid, press, height, width, shape, ink, pos, allow) ==
               std::tie(o.type, o.name, o.rfid, o.press, o.height, o.width, o.shape, o.ink, o.pos, o.allow);
    }
};

// gtest prints failing rows with this as {type,name,rfid,press,height,width,shape,ink,pos,allow}.
std::ostream& operator<<(std::ostream& out, const seal_row& r)
{
    return out << fmt::format("{{{},{},{},{},{},{},{},{},{},{}}}", r.type, r.name, r.rfid, r.press, r.height,
                              r.width, r.shape, r.ink, r.pos, r.allow);
}

// Field names map one to one: sealShape to shape, Ink to ink, sealpos to pos, allowseal to allow.
std::vector<seal_row> rows_of(const std::vector<kelo::seal_info>& rows)
{
    std::vector<seal_row> out;
    for (const auto& r : rows)
        out.push_back({r.sealType, r.sealName, r.rfid, r.press, r.height, r.width, r.sealShape, r.Ink, r.sealpos,
                       r.allowseal});
    return out;
}

// Only slot, pressure and texts vary. Sizes 42 and 300, shape 2, ink 5 and allowseal 1 are fixed
// and reappear in the expected rows.
nlohmann::json seal_element(int pos, int press, const char* name, const char* type)
{
    return {{"sealpos", pos}, {"press", press}, {"height", 42}, {"width", 300}, {"sealShape", 2},
            {"Ink", 5},       {"allowseal", 1}, {"sealName", name}, {"sealType", type}};
}

TEST_F(BackendOperations, SealListFillsSlotRecordsAndAppendsRows)
{
    const std::string long_name(40, 'n');
    const std::string long_name_utf8 = long_name + "公章甲乙";  // 52 bytes: cut after 47 whole bytes
    answer list;
    list.data = nlohmann::json::array({
        seal_element(2, 70000, "财务专用章", "财务章"),
        seal_element(0, 800, "zero", "z"),       // slot 0: skipped
        seal_element(10, 800, "ten", "t"),       // slot 10: skipped
        nlohmann::json("not an object"),         // skipped
        {{"sealpos", "3"}, {"press", 1}},        // slot given as a text: skipped
        seal_element(4, 1200, long_name_utf8.c_str(), "合同专用章类型很长"),
    });
    server.set_answer("getSealInfo", list);

    // The vector starts with one row to show that the call appends rather than replaces.
    std::vector<kelo::seal_info> rows(1);
    rows[0].sealName = "kept";
    ASSERT_FALSE(run([&] { return service->backend().syn_sealinfo(rows); }));
    EXPECT_TRUE(boxes.empty());
    // The kept row plus the two accepted elements (slots 2 and 4). Slots 0 and 10, the non-object
    // element and the text-slot element add nothing.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sealName, "kept");  // the vector is not emptied first
    const std::vector<seal_row> expected = {
        // The row's texts and pressure come from the slot record (pressure
        // cut to 16 bits), the sizes as the element gives them.
        {"财务章", "财务专用章", 0, 70000 & 0xFFFF, 42, 300, 2, 5, 2, true},
        {"合同专用章", long_name + "公章", 0, 1200, 42, 300, 2, 5, 4, true},
    };
    EXPECT_EQ(rows_of({rows.begin() + 1, rows.end()}), expected);
    const std::vector<int> pressures = service->machine().get_seal_pressure_times();
    // Index i is slot i+1. Slot 2 gets 70000 & 0xFFFF = 4464, slot 4 gets 1200, and slots the list
    // did not touch read 1000.
    EXPECT_EQ(pressures, (std::vector<int>{1000, 70000 & 0xFFFF, 1000, 1200, 1000, 1000}));
}

TEST_F(BackendOperations, SealListStopsAtAnElementMissingAField)
{
    answer list;
    list.data = nlohmann::json::array({
        seal_element(1, 900, "a", "b"),
        {{"sealpos", 3}, {"press", 900}},  // changes slot 3, then lacks "height"
        seal_element(5, 900, "c", "d"),
    });
    server.set_answer("getSealInfo", list);
    std::vector<kelo::seal_info> rows;
    kelo::test::log_capture log;
    EXPECT_EQ(run([&] { return service->backend().syn_sealinfo(rows); }), seal_error(-2000));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(log.count("syn_sealinfo parse response error:"), 1);
    // The one row from the first element remains, and slot 5 is never reached, so it still reads
    // 1000.
    ASSERT_EQ(rows.size(), 1u);  // the rows before stay
    EXPECT_EQ(service->machine().get_seal_pressure_times(), (std::vector<int>{900, 1000, 900, 1000, 1000, 1000}));
}

TEST_F(BackendOperations, SealListWithoutDataGivesNoRows)
{
    // Data absent, null or an empty array each count as success with no rows.
    for (const char* body : {R"({"code":200})", R"({"code":200,"data":null})", R"({"code":0,"data":[]})"}) {
        SCOPED_TRACE(body);
        server.set_answer("getSealInfo", raw(body));
        std::vector<kelo::seal_info> rows;
        EXPECT_FALSE(run([&] { return service->backend().syn_sealinfo(rows); }));
        EXPECT_TRUE(rows.empty());
    }
}

// ------------------------------------------------------------ pictures and videos

struct picture_case {
    const char* name;
    int image_type, valid, source;
    // Expected optType of the follow-up entry. Its taskType is the case's source, as
    // log_entry_body is called below.
    int operation_type;  // of the log entry
};

TEST_F(BackendOperations, AcceptedPictureIsUploadedThenDeleted)
{
    const picture_case cases[] = {
        {"document photograph", 1, 1, 1, 1},
        {"invalid result", 2, 0, 1, 1},
        {"calibration", 2, 2, 2, 7},
    };
    // A zero byte and 0xff bytes check that the file part is sent byte for byte, not as text.
    const std::string contents("\xff\xd8\x00jpeg\xff\xd9", 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // Rewritten for every case because an accepted upload deletes it.
        const std::string picture = dir.write("T1_adjust_1.jpg", contents);
        ASSERT_FALSE(run([&] { return service->backend().addimginfo(picture, c.image_type, c.valid, c.source); }));
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(fs::exists(picture));

        const recorded_request r = first_request();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/stampora/addImgInfo");
        ASSERT_EQ(r.parts.size(), 2u);
        EXPECT_EQ(r.parts[0].name, "para");
        // The "para" part has no file name; only the file part carries one.
        EXPECT_FALSE(r.parts[0].file_name);
        EXPECT_EQ(r.parts[0].body,
                  fmt::format(R"({{"imgName":"{}","imgTpye":{},"isValid":{},"merchantNo":"m1","source":{},)"
                              R"("taskID":"T1","userID":"u1"}})",
                              picture, c.image_type, c.valid, c.source));
        EXPECT_EQ(r.parts[1].name, "xfile");
        EXPECT_EQ(r.parts[1].file_name, "T1_adjust_1.jpg");
        EXPECT_EQ(r.parts[1].content_type, "application/octet-stream");
        EXPECT_EQ(r.parts[1].body, contents);
        EXPECT_EQ(log_entries(), std::vector<std::string>{
                                     log_entry_body("上传图片:T1_adjust_1.jpg", c.source, c.operation_type)});
    }
}

TEST_F(BackendOperations, VideosAreUploadedTogetherThenDeleted)
{
    // Passed as one semicolon-joined list; each file becomes its own part of a single request.
    const std::string first = dir.write("T1_20240101_1.avi", "first video");
    const std::string second = dir.write("T1_20240101_2.avi", "second video");
    const int type = 4, valid = 1, source = 2;
    ASSERT_FALSE(run([&] { return service->backend().addimginfo(first + ";" + second, type, valid, source); }));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    const recorded_request r = first_request();
    ASSERT_EQ(r.parts.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(r.parts[0].body)["imgName"], first + ";" + second);
    EXPECT_EQ(r.parts[1].file_name, "T1_20240101_1.avi");
    EXPECT_EQ(r.parts[1].body, "first video");
    EXPECT_EQ(r.parts[2].file_name, "T1_20240101_2.avi");
    EXPECT_EQ(r.parts[2].body, "second video");
    // The remark joins the file names with nothing between them. Its taskType is the source 2 and
    // its optType 4.
    EXPECT_EQ(log_entries(),
              std::vector<std::string>{log_entry_body("上传视频:T1_20240101_1.aviT1_20240101_2.avi", 2, 4)});
}

TEST_F(BackendOperations, UploadAnswersBetweenMarkers)
{
    answer wrapped;
    // wrap sets the answer's JSON between two markers, as the cases below name them.
    wrapped.wrap = true;
    answer wrapped_refusal = failure(201, "no");
    wrapped_refusal.wrap = true;
    const struct {
        const char* name;
        answer reply;
        std::error_code expected;
        const char* box;
    } cases[] = {
        {"JSON between two markers", wrapped, {}, nullptr},
        {"refusal between two markers", wrapped_refusal, kelo::request_error(201), "上传影像失败！ret:201 no"},
        {"a single marker", raw(R"(###{"code":200})"), seal_error(-2000), "上传影像失败！ret:-2000"},
        {"no marker and no code", raw(R"({"data":"ok"})"), seal_error(-2000), "上传影像失败！ret:-2000"},
        {"text around the markers", raw(R"(<p>###{"code":0}###</p>)"), {}, nullptr},
    };
    const int type = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_answer("addImgInfo", c.reply);
        const std::string picture = dir.write("T1_1_origin.jpg", "jpeg");
        EXPECT_EQ(run([&] { return service->backend().addimginfo(picture, type, type, type); }), c.expected);
        EXPECT_EQ(boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        // Only an accepted picture leaves the folder.
        EXPECT_EQ(fs::exists(picture), bool(c.expected));
    }
}

TEST_F(BackendOperations, LaterUploadOfADeletedPictureFailsInTheTransfer)
{
    const std::string picture = dir.write("T1_1_origin.jpg", "jpeg");
    const int type = 1;
    ASSERT_FALSE(run([&] { return service->backend().addimginfo(picture, type, type, type); }));
    server.clear_requests();
    // With the file gone, curl fails to read it (26) before sending, so no request reaches the
    // server.
    EXPECT_EQ(run([&] { return service->backend().addimginfo(picture, type, type, type); }), kelo::curl_error(26));
    EXPECT_EQ(boxes, std::vector<std::string>{"上传影像失败！CURLE_READ_ERROR"});
    EXPECT_TRUE(server.requests().empty());
}

// A file that is gone by the time the back-end has accepted it ends the
// operation at once: the later files stay, no log entry, no box.
TEST_F(BackendOperations, FileThatCannotBeDeletedEndsTheUpload)
{
    const std::string first = dir.write("T1_a_1.avi", "a");
    const std::string second = dir.write("T1_a_2.avi", "b");
    answer slow;
    // Delay keeps the request pending long enough for `meanwhile` to delete the first file after
    // it is recorded.
    slow.delay = 500ms;
    server.set_answer("addImgInfo", slow);
    const int type = 4, valid = 1, source = 2;
    // The request is recorded before it is answered.
    const auto remove_once_sent = [&] {
        // Runs every poll. After the first deletion, fs::remove on the missing file just returns
        // false without throwing.
        if (!server.requests().empty()) fs::remove(first);
    };
    EXPECT_EQ(run([&] { return service->backend().addimginfo(first + ";" + second, type, valid, source); },
                  remove_once_sent),
              seal_error(-1009));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(log_entries().empty());
}

// ------------------------------------------------------------ transport security

TEST_F(BackendOperations, SelfSignedBackEndNeedsTheCaFile)
{
    auto files = kelo::test::make_test_certificate(dir.path() + "/backend", "IP:127.0.0.1");
    fake_backend tls_server(files);
    settings("[RequestUrl]\nurl=" + tls_server.base_url() + "\n");
    // Without caFile, verification fails (60) before any request is recorded.
    EXPECT_EQ(run([&] { return service->backend().update_sealprintinfo(); }), kelo::curl_error(60));
    EXPECT_EQ(boxes, std::vector<std::string>{"更新用印机状态失败！CURLE_PEER_FAILED_VERIFICATION"});
    EXPECT_TRUE(tls_server.requests().empty());

    // caFile names the test certificate as the authority to trust. The same request then succeeds
    // over TLS.
    settings("[RequestUrl]\nurl=" + tls_server.base_url() + "\ncaFile=" + files.certificate + "\n");
    EXPECT_FALSE(run([&] { return service->backend().update_sealprintinfo(); }));
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(tls_server.requests().size(), 1u);
    EXPECT_TRUE(tls_server.requests()[0].tls);
}

TEST_F(BackendOperations, NoPasswordReachesTheLogFile)
{
    kelo::task_record t = service->life().snapshot();
    t.password = "Tok3n-pass/word";
    // scmKey is checked too, although neither request here sends it.
    t.scmKey = "0123456789ABCDEF";
    service->life().replace(t);
    const std::string supervisor_password = "Sup3rvis0r!";
    ASSERT_FALSE(run([&] { return service->backend().get_token(); }));
    ASSERT_FALSE(run([&] { return service->backend().userauthor({"sup", supervisor_password}); }));

    // What went over the wire is unchanged.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].query_value("para").value_or(""))["password"], t.password);
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["PWD"], supervisor_password);

    // Flushing first makes everything logged so far visible in the files read below.
    kelo::get_logger()->flush();
    std::string logged;
    // Reads every file in the log folder, rotated ones included.
    const fs::path logs = fs::path(kelo::test::log_file_base()).parent_path();
    for (const auto& entry : fs::directory_iterator(logs)) {
        std::ifstream in(entry.path(), std::ios::binary);
        logged += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Confirms that request data was logged at all, so the absence of each secret below means
    // something.
    ASSERT_NE(logged.find("PostData"), std::string::npos);
    // The token password is also checked in its percent-encoded form, since '/' becomes %2F in the
    // query.
    for (const std::string& secret : {t.password, std::string("Tok3n-pass%2Fword"), supervisor_password, t.scmKey})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

}  // namespace
