/*
 * Integration tests for PostData against fake_backend, a local server that records each request's
 * method, path, query, headers, body and multipart parts. The fixture writes a settings file
 * holding only a [RequestUrl] section into a temporary directory, sends calls through post(), and
 * leaves each answer in response. The tests cover how each mode maps to method, query and body,
 * header order, file uploads, how answers are judged, curl error codes, addresses built from
 * settings, and masking of secrets in the log. They also cover concurrent callers, certificate
 * checks and a process-wide abort. log_capture collects the lines logged while it is alive.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/error_category.h"
#include "fake_backend/fake_backend.h"
#include "service/backend_transfer.h"
#include "service/backend_url.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "temp_dir.h"

namespace {

using kelo::PostData;
using kelo::test::answer;
using kelo::test::fake_backend;
using kelo::test::recorded_request;
using std::chrono::milliseconds;
namespace backend_mode = kelo::backend_mode;

// URL escaping written out here, independent of libcurl's: everything but
// ASCII letters, digits and "-._~" becomes upper-case %XX.
std::string escaped(const std::string& text)
{
    // Builds the expected escaped form independently. For example, "u 1" becomes "u%201", and each
    // byte of a multi-byte UTF-8 character gets its own %XX.
    std::string out;
    for (unsigned char c : text) {
        // isalnum may accept bytes at or above 0x80 in some locales, so the c < 0x80 test keeps
        // the pass-through to ASCII only.
        if (std::isalnum(c) && c < 0x80)
            out += static_cast<char>(c);
        else if (c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A request text with non-ASCII UTF-8 ("盖章"), blanks, quotes and the
// characters that mean something in a query.
const std::string request_text =
    "{\"UserID\":\"u 1\",\"remark\":\"\xe7\x9b\x96\xe7\xab\xa0 &a=b?/#%+\",\"taskID\":\"T1\"}";

class BackendTransfer : public ::testing::Test {
protected:
    kelo::test::temp_dir dir;
    // The initializer depends on dir, which works only because members initialize in declaration
    // order and dir is declared first.
    std::string settings = dir.write("vqx.ini", "[RequestUrl]\n");
    // Overwritten by every post(), so each check reads only the latest answer.
    std::string response;

    std::string url_of(const fake_backend& server, const std::string& operation) const
    {
        // For example, base_url() + "/stampora/getToken".
        return server.base_url() + "/stampora/" + operation;
    }

    // url is passed by reference because PostData may append the query to the caller's string (see
    // the "get with para" case).
    std::error_code post(std::string& url, const std::string& params, int mode,
                         const std::vector<std::string>& files = {})
    {
        return PostData(url, params, files, response, mode, settings);
    }

    static recorded_request only_request(const fake_backend& server)
    {
        // EXPECT is used rather than ASSERT because ASSERT cannot return a value. With no request,
        // an empty record comes back, so the caller's checks fail instead of reading past the end.
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? recorded_request{} : requests.front();
    }
};

struct mode_case {
    const char* name;
    int mode;
    const char* method;
    bool text_in_query;
    bool text_in_body;
};

// Mode 0 sends a GET that carries the text neither in the query nor in the body.
const mode_case mode_cases[] = {
    {"post", backend_mode::post, "POST", false, true},
    {"get with para", backend_mode::get, "GET", true, false},
    {"put", backend_mode::put, "PUT", false, true},
    {"plain transfer", 0, "GET", false, false},
};

TEST_F(BackendTransfer, SendsEachModeAsItsMethodQueryAndBody)
{
    fake_backend server;
    // One server serves every mode; clear_requests keeps only_request from seeing an earlier
    // mode's request.
    for (const auto& c : mode_cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        const std::string base = url_of(server, "UpdateSealTaskInfo");
        std::string url = base;
        // An empty error_code converts to false, which here means the transfer succeeded.
        ASSERT_FALSE(post(url, request_text, c.mode));

        auto r = only_request(server);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, "/stampora/UpdateSealTaskInfo");
        if (c.text_in_query) {
            // The raw query is compared first to check the exact escaping, then decoded to check
            // that no bytes were lost.
            EXPECT_EQ(r.query, "para=" + escaped(request_text));
            EXPECT_EQ(r.query_value("para"), request_text);
            EXPECT_EQ(url, base + "?para=" + escaped(request_text));  // the caller's URL changes
        } else {
            EXPECT_EQ(r.query, "");
            EXPECT_EQ(url, base);
        }
        EXPECT_EQ(r.body, c.text_in_body ? request_text : "");
        EXPECT_EQ(response, answer{}.body());
    }
}

TEST_F(BackendTransfer, SendsItsHeadersInOrderAndNoExpect)
{
    fake_backend server;
    std::string url = url_of(server, "UserAuthor");
    ASSERT_FALSE(post(url, request_text, backend_mode::post));

    auto r = only_request(server);
    // Only the relative order of these three is required; other headers may sit between them.
    const char* const names[] = {"User-Agent", "Content-Type", "Connection"};
    std::vector<std::ptrdiff_t> positions;
    for (const char* name : names) {
        auto it = std::find_if(r.headers.begin(), r.headers.end(),
                               [&](const auto& h) { return h.first == name; });
        ASSERT_NE(it, r.headers.end()) << name;
        positions.push_back(it - r.headers.begin());
    }
    // Positions are taken in the order of names, so they are sorted only if the headers arrived in
    // that order.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(r.header("Connection"), "Keep-Alive");
    EXPECT_FALSE(r.header("Expect"));
    // Content-Length is the UTF-8 byte count of the text, not its character count.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(request_text.size()));
}

TEST_F(BackendTransfer, UploadsTheTextThenEachFileAsMultipartParts)
{
    fake_backend server;
    // Binary contents, with a zero byte and something that looks like a
    // boundary line.
    const std::string picture("\xff\xd8\x00\r\n--x\r\n\xff\xd9", 11);
    const std::string files[] = {dir.write("sealed_T1_f_1_origin.jpg", picture),
                                 dir.write("second.avi", "video bytes")};
    kelo::test::log_capture log;
    std::string url = url_of(server, "addImgInfo");
    ASSERT_FALSE(post(url, request_text, backend_mode::post, {files[0], files[1]}));

    auto r = only_request(server);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/stampora/addImgInfo");
    // rfind with position 0 returning 0 is a prefix test; the boundary value itself varies.
    EXPECT_EQ(r.header("Content-Type")->rfind("multipart/form-data; charset=UTF-8; boundary=", 0), 0u)
        << *r.header("Content-Type");
    // The form must have three parts in this order: the text first, then the two files in the
    // order they were given.
    ASSERT_EQ(r.parts.size(), 3u);
    EXPECT_EQ(r.parts[0].name, "para");
    EXPECT_FALSE(r.parts[0].file_name);
    EXPECT_FALSE(r.parts[0].content_type);
    EXPECT_EQ(r.parts[0].body, request_text);
    const char* const base_names[] = {"sealed_T1_f_1_origin.jpg", "second.avi"};
    const std::string contents[] = {picture, "video bytes"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Files start at part 1, after the "para" text part.
        const auto& part = r.parts[i + 1];
        EXPECT_EQ(part.name, "xfile");
        EXPECT_EQ(part.file_name, base_names[i]);
        EXPECT_EQ(part.content_type, "application/octet-stream");
        EXPECT_EQ(part.body, contents[i]);
    }
    // The log names every path, joined without a separator.
    EXPECT_EQ(log.count(fmt::format("\r\n filePath:{}{}\r\n res:0\r\n", files[0], files[1])), 1);
}

TEST_F(BackendTransfer, DoesNotSendAFormWhoseFileIsGone)
{
    fake_backend server;
    std::string url = url_of(server, "addImgInfo");
    auto ec = post(url, request_text, backend_mode::post, {dir.path() + "/uploaded_before.jpg"});
    // The missing file fails the call before anything reaches the server.
    EXPECT_EQ(ec, kelo::curl_error(26));  // CURLE_READ_ERROR
    EXPECT_TRUE(server.requests().empty());
}

struct answer_case {
    const char* name;
    answer reply;
    std::error_code expected;
};

// raw_body sends the given bytes exactly, instead of the body answer would build, so malformed or
// empty answers can be served.
answer raw(const char* body, unsigned status = 200)
{
    answer a;
    a.raw_body = body;
    a.http_status = status;
    return a;
}

// Only an answer with neither "code" nor "data" is an error (seal_error -2000). HTTP status and
// the code's value do not decide the result, as the HTTP 500 and code 201 rows show.
std::vector<answer_case> answer_cases()
{
    answer code_0;
    code_0.code = 0;
    answer failure_code;
    failure_code.code = 201;
    failure_code.message = "x";
    answer wrapped;
    wrapped.wrap = true;
    answer delayed;
    delayed.delay = milliseconds(300);
    answer closed;
    closed.close = true;
    return {
        {"code 200", answer{}, {}},
        {"code 0", code_0, {}},
        // The code is the operation's business; the transfer worked.
        {"failure code", failure_code, {}},
        {"HTTP 500 carrying code 200", raw(R"({"code":200})", 500), {}},
        {"only data", raw(R"({"data":[]})"), {}},
        {"between ### markers", wrapped, {}},
        {"after a delay", delayed, {}},
        {"empty object", raw("{}"), kelo::seal_error(-2000)},
        {"malformed", raw("<html>bad gateway</html>", 502), kelo::seal_error(-2000)},
        {"empty body", raw(""), kelo::seal_error(-2000)},
        {"connection closed without an answer", closed, kelo::curl_error(52)},  // CURLE_GOT_NOTHING
    };
}

TEST_F(BackendTransfer, JudgesAnswersByCodeOrDataNotByHttpStatus)
{
    fake_backend server;
    for (const auto& c : answer_cases()) {
        SCOPED_TRACE(c.name);
        server.set_answer("getToken", c.reply);
        kelo::test::log_capture log;
        std::string url = url_of(server, "getToken");
        EXPECT_EQ(post(url, request_text, backend_mode::get), c.expected);
        // response keeps the body even when it is judged unreadable. A closed connection leaves it
        // empty.
        EXPECT_EQ(response, c.reply.close ? "" : c.reply.body());
        bool unreadable = c.expected == kelo::seal_error(-2000);
        // Exactly one parse-error line, carrying the body, is logged for an unreadable answer, and
        // none otherwise.
        EXPECT_EQ(log.count("parse response error:" + response), unreadable ? 1 : 0);
        EXPECT_EQ(log.count("PostData\turl:"), 1);
    }
}

TEST_F(BackendTransfer, ReportsTransferFailuresInTheCurlCategory)
{
    // A port that was free a moment ago: nobody listens there.
    unsigned short port = 0;
    {
        // Binding port 0 lets the system pick a free port, and closing the acceptor at the end of
        // the block leaves nothing listening on it.
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor probe(
            ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    const std::string secret_file = dir.write("secret.txt", "code data private");
    struct failure_case {
        const char* name;
        std::string url;
        int curl_code;
    } cases[] = {
        {"connection refused", fmt::format("http://127.0.0.1:{}/stampora/getToken", port), 7},
        // Empty base and empty task address: only the path is left.
        {"path alone", "/stampora/getToken", 3},
        // Never anything but HTTP, whatever address a task brings.
        {"file address", "file://" + secret_file, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::log_capture log;
        EXPECT_EQ(post(c.url, request_text, backend_mode::post), kelo::curl_error(c.curl_code));
        EXPECT_EQ(response, "");
        EXPECT_EQ(log.count(fmt::format("\r\n res:{}\r\n", c.curl_code)), 1);
        // "private" occurs only inside the file's contents, so finding it in the log would mean
        // the file was read and logged.
        EXPECT_EQ(log.count("private"), 0);
    }
}

TEST_F(BackendTransfer, BuildsTheAddressFromTheSettingsForTheBackEnd)
{
    fake_backend server;
    // Empty "url": the task's server address is used, with the path key.
    settings = dir.write("vqx.ini", "[RequestUrl]\nurl=\ngetToken=/bank/token\n");
    std::string url = kelo::make_backend_url("getToken", server.base_url(), settings);
    ASSERT_FALSE(post(url, request_text, backend_mode::get));
    auto r = only_request(server);
    // The path comes from the getToken key in the settings, not from "/stampora/".
    EXPECT_EQ(r.path, "/bank/token");
    EXPECT_EQ(r.query_value("para"), request_text);
}

TEST_F(BackendTransfer, KeepsSecretsOutOfTheLogButSendsThem)
{
    fake_backend server;
    const std::string token_password = "pa ss\"w/\xc3\xb6rd";  // quote, slash, "ö"
    const std::string supervisor_password = "Sup3rvis0r!";
    nlohmann::ordered_json token = {{"tokenUser", "tu"}, {"password", token_password},
                                    {"scmid", "7"}, {"merchantNo", "m1"}};
    nlohmann::json author = {{"PWD", supervisor_password}, {"UserID", "u1"},
                             {"merchantNo", "m1"}, {"scmid", 7}};

    kelo::test::log_capture log;
    std::string token_url = url_of(server, "getToken");
    ASSERT_FALSE(post(token_url, token.dump(), backend_mode::get));
    std::string author_url = url_of(server, "UserAuthor");
    ASSERT_FALSE(post(author_url, author.dump(), backend_mode::post));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The real, unmasked values still go to the server.
    EXPECT_EQ(requests[0].query_value("para"), token.dump());
    EXPECT_EQ(requests[1].body, author.dump());

    ASSERT_FALSE(log.lines().empty());
    for (const auto& line : log.lines()) {
        for (const std::string& secret : {token_password, supervisor_password}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
            EXPECT_EQ(line.find(escaped(secret)), std::string::npos) << line;
            EXPECT_EQ(line.find(nlohmann::json(secret).dump()), std::string::npos) << line;
        }
    }
    EXPECT_EQ(log.count("?para=" + escaped(R"({"tokenUser":"tu","password":"***","scmid":"7","merchantNo":"m1"})")), 1);
    EXPECT_EQ(log.count(R"(postParams:{"PWD":"***","UserID":"u1","merchantNo":"m1","scmid":7} )"), 1);
}

TEST_F(BackendTransfer, KeepsTheTokenAndNestedSecretsOfAnswersOutOfTheLog)
{
    fake_backend server;
    const std::string token_value = "T0K3N-81c2e7";
    const std::string nested_password = "n3sted-pw";
    answer token;
    // The scmKey sits inside an array two levels under data, so the answer mask must reach nested
    // secrets too.
    token.data = nlohmann::json{{"token", token_value}, {"user", {{"name", "u1"}, {"keys", {{{"scmKey", nested_password}}}}}}};
    answer wrapped_token = token;
    wrapped_token.wrap = true;
    struct token_case {
        const char* name;
        answer reply;
        std::string url_user;  // user information written before the host
    };
    const token_case cases[] = {
        {"JSON answer", token, ""},
        {"answer between ### markers", wrapped_token, ""},
        {"cut answer naming the token", raw(R"({"code":200,"data":{"token":"T0K3N-81c2e7")"), ""},
        {"not JSON at all", raw("token=T0K3N-81c2e7"), ""},
        {"address with a password", token, "user:url-pw-5e@"},
    };
    for (const token_case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_answer("getToken", c.reply);
        kelo::test::log_capture log;
        std::string url = server.base_url().insert(std::string("http://").size(), c.url_user) + "/stampora/getToken";
        // The result is not checked; this test is about what was logged.
        post(url, request_text, backend_mode::get);
        EXPECT_EQ(response, c.reply.body());
        ASSERT_EQ(log.count("PostData\turl:"), 1);
        for (const auto& line : log.lines()) {
            // The password from the URL's user information must not appear either.
            for (const std::string& secret : {token_value, nested_password, std::string("url-pw-5e")})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(BackendTransfer, RunsTransfersOnSeveralThreadsAtOnce)
{
    fake_backend server;
    answer slow;
    // The 50 ms delay keeps the transfers of the four threads overlapping.
    slow.delay = milliseconds(50);
    server.set_answer("addLogInfo", slow);
    // Atomic because several threads increment it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                std::string url = url_of(server, "addLogInfo");
                std::string answer_text;
                if (PostData(url, request_text, {}, answer_text, backend_mode::post, settings))
                    ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // 4 threads times 5 calls gives 20 requests, none lost or merged.
    EXPECT_EQ(server.requests().size(), 20u);
}

// HTTPS against a certificate made for this test.
struct tls_case {
    const char* name;
    const char* subject_alt_name;
    const char* settings;  // "{ca}" stands for the certificate file
    std::error_code expected;
};

// 60 is the curl error for a rejected certificate. Setting sslVerify to 0 lets even a host name
// mismatch through.
const tls_case tls_cases[] = {
    {"self-signed refused by default", "IP:127.0.0.1", "[RequestUrl]\n", kelo::curl_error(60)},
    {"accepted with the CA file", "IP:127.0.0.1", "[RequestUrl]\ncaFile={ca}\n", {}},
    {"other host name refused with the CA file", "DNS:other.invalid",
     "[RequestUrl]\ncaFile={ca}\n", kelo::curl_error(60)},
    {"accepted with checks turned off", "DNS:other.invalid", "[RequestUrl]\nsslVerify=0\n", {}},
};

TEST_F(BackendTransfer, VerifiesTheServerCertificateAndHostName)
{
    int n = 0;
    for (const auto& c : tls_cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new certificate in its own directory, cert1, cert2 and so on, for its
        // own subject alternative name.
        auto files = kelo::test::make_test_certificate(dir.path() + "/cert" + std::to_string(++n),
                                                       c.subject_alt_name);
        fake_backend server(files);
        std::string text = c.settings;
        // Puts the certificate's path where the {ca} placeholder stands.
        if (auto at = text.find("{ca}"); at != std::string::npos) text.replace(at, 4, files.certificate);
        settings = dir.write("vqx.ini", text);

        std::string url = url_of(server, "UpdateSealTaskInfo");
        // The prefix check confirms the server speaks HTTPS on the loopback address before the
        // call is judged.
        ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);
        EXPECT_EQ(post(url, request_text, backend_mode::post), c.expected);
        auto requests = server.requests();
        // When verification fails, the handshake ends the transfer before any request is recorded.
        if (c.expected) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_TRUE(requests[0].tls);
            EXPECT_EQ(requests[0].body, request_text);
            EXPECT_EQ(response, answer{}.body());
        }
    }
}

}  // namespace

// Runs in a process of its own (CTest starts every test alone): the abort
// lasts for the rest of the process.
TEST(BackendTransferAbort, EndsAWaitingTransferAndRefusesLaterOnes)
{
    fake_backend server;
    answer slow;
    // A 60 s delay keeps the transfer waiting when the abort arrives.
    slow.delay = std::chrono::seconds(60);
    server.set_answer("getToken", slow);
    const std::string url_text = "http://127.0.0.1:" + std::to_string(server.port()) + "/stampora/getToken";

    std::promise<std::error_code> result;
    std::thread caller([&] {
        std::string url = url_text;
        std::string response;
        result.set_value(PostData(url, "{}", {}, response, backend_mode::post));
    });
    // Aborts only after the server holds the request, so a transfer is surely in flight.
    ASSERT_TRUE(kelo::test::wait_until([&] { return !server.requests().empty(); }, std::chrono::seconds(20)));
    kelo::abort_backend_transfers();
    auto done = result.get_future();
    // Well inside the 60 s the back-end would take.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), kelo::curl_error(42));  // CURLE_ABORTED_BY_CALLBACK
    caller.join();

    std::string url = url_text;
    std::string response;
    // After the abort, a new call fails with the same code without reaching the server, so the
    // count stays at one.
    EXPECT_EQ(PostData(url, "{}", {}, response, backend_mode::post), kelo::curl_error(42));
    EXPECT_EQ(server.requests().size(), 1u);
}
