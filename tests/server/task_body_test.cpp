// The JSON body of the start-task requests: which keys and types a task
// needs, how numbers are taken, and the task ids that are refused.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/task_start_request.h"

namespace {

using json = nlohmann::json;
using kelo::read_task_body;
// read_task_body takes the mode as an int, and the tests compare the record's mode against these
// same values.
constexpr int sealing_task = kelo::task_mode::sealing;
constexpr int maintenance_task = kelo::task_mode::maintenance;

json sealing_body()
{
    return json::parse(R"({
        "serverUri": "http://127.0.0.1:1", "taskID": "T-001", "UserID": "u1", "AuthType": 2,
        "TokenKey": {"tokenUser": "tu", "password": "pw", "merchantNo": "m9"},
        "device": {"scmid": "8", "scmKeyTyp": 1, "scmKey": "0123456789ABCDEF"},
        "taskInfo": {"taskName": "name", "taskState": 4, "taskType": 1, "firstSealPos": 1, "firstSealNum": 2,
                     "firstSealNumEx": 0, "secondSealPos": 3, "secondSealNum": 1, "secondSealNumEx": 0}})");
}

TEST(TaskBody, SealingTaskFillsEveryField)
{
    const kelo::task_record t = read_task_body(sealing_body().dump(), sealing_task);
    EXPECT_EQ(t.serverUri, "http://127.0.0.1:1");
    EXPECT_EQ(t.taskID, "T-001");
    EXPECT_EQ(t.UserID, "u1");
    EXPECT_EQ(t.tokenUser, "tu");
    EXPECT_EQ(t.password, "pw");
    EXPECT_EQ(t.merchantNo, "m9");
    EXPECT_EQ(t.scmid, 8u);
    EXPECT_EQ(t.scmKey, "0123456789ABCDEF");
    EXPECT_EQ(t.taskName, "name");
    EXPECT_EQ(t.taskState, 4);
    EXPECT_EQ(t.firstSealPos, 1);
    EXPECT_EQ(t.firstSealNum, 2);
    EXPECT_EQ(t.secondSealPos, 3);
    EXPECT_EQ(t.secondSealNum, 1);
    EXPECT_EQ(t.mode, sealing_task);
}

// Erasing firstSealNum and making firstSealPos a string would throw for a sealing task, yet here
// the read succeeds and both stay 0. So a maintenance task skips the seal keys and leaves them at
// their defaults, while taskName is still read.
TEST(TaskBody, MaintenanceTaskReadsNoSealCounts)
{
    json body = sealing_body();
    body["taskInfo"].erase("firstSealNum");
    body["taskInfo"]["firstSealPos"] = "not read";
    const kelo::task_record t = read_task_body(body.dump(), maintenance_task);
    EXPECT_EQ(t.mode, maintenance_task);
    EXPECT_EQ(t.firstSealPos, 0);
    EXPECT_EQ(t.firstSealNum, 0);
    EXPECT_EQ(t.taskName, "name");
}

TEST(TaskBody, ValuesAreTakenByTheirRules)
{
    struct rule {
        const char* what;
        std::function<void(json&)> change;
        std::function<void(const kelo::task_record&)> check;
    };
    const rule rules[] = {
        {"true is 1", [](json& b) { b["taskInfo"]["secondSealNum"] = true; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.secondSealNum, 1); }},
        {"false is 0", [](json& b) { b["taskInfo"]["firstSealPos"] = false; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.firstSealPos, 0); }},
        {"real cut toward zero", [](json& b) { b["taskInfo"]["taskState"] = 3.7; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.taskState, 3); }},
        {"negative real cut toward zero", [](json& b) { b["taskInfo"]["firstSealNum"] = -2.9; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.firstSealNum, -2); }},
        {"blanks, digits, letters", [](json& b) { b["device"]["scmid"] = "  42abc"; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.scmid, 42u); }},
        {"minus gives the two's complement", [](json& b) { b["device"]["scmid"] = "-5"; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.scmid, 4294967291u); }},
        {"only 32 bits kept", [](json& b) { b["device"]["scmid"] = "4294967297"; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.scmid, 1u); }},
        {"no merchantNo keeps the default", [](json& b) { b["TokenKey"].erase("merchantNo"); },
         [](const kelo::task_record& t) { EXPECT_EQ(t.merchantNo, ""); }},
        {"unknown keys ignored", [](json& b) { b["extra"] = json::array(); },
         [](const kelo::task_record& t) { EXPECT_EQ(t.taskID, "T-001"); }},
        {"UTF-8 task id", [](json& b) { b["taskID"] = "\xe4\xbb\xbb\xe5\x8a\xa1-7"; },
         [](const kelo::task_record& t) { EXPECT_EQ(t.taskID, "\xe4\xbb\xbb\xe5\x8a\xa1-7"); }},
    };
    // Each rule gets its own fresh body so changes never pile up, and SCOPED_TRACE names the rule
    // that failed.
    for (const rule& r : rules) {
        SCOPED_TRACE(r.what);
        json body = sealing_body();
        r.change(body);
        r.check(read_task_body(body.dump(), sealing_task));
    }
}

// The int bounds themselves are accepted; one past them is refused in the failure table. The
// minimum is written as -2147483647 - 1 so the expected value stays an int expression.
TEST(TaskBody, NumbersAtTheEdgesOfIntAreTaken)
{
    json body = sealing_body();
    body["taskInfo"]["firstSealNum"] = 2147483647LL;
    body["taskInfo"]["taskState"] = -2147483648LL;
    const auto t = read_task_body(body.dump(), sealing_task);
    EXPECT_EQ(t.firstSealNum, 2147483647);
    EXPECT_EQ(t.taskState, -2147483647 - 1);
}

TEST(TaskBody, NestingOf64LevelsIsRead)
{
    json body = sealing_body();
    json deep = json::array();
    for (int i = 0; i < 61; ++i) deep = json::array({deep});
    body["taskInfo"]["extra"] = deep;  // the body, taskInfo and 62 arrays
    EXPECT_EQ(read_task_body(body.dump(), sealing_task).taskID, "T-001");
}

// The inserts land after the opening brace and before the closing one, so the text holds three
// taskID keys: "first", the original "T-001", and "last". Only the last one is kept.
TEST(TaskBody, LastOfTwoEqualKeysCounts)
{
    std::string text = sealing_body().dump();
    text.insert(1, R"("taskID":"first",)");
    text.insert(text.size() - 1, R"(,"taskID":"last")");
    EXPECT_EQ(read_task_body(text, sealing_task).taskID, "last");
}

TEST(TaskBody, FormatFailuresThrow)
{
    struct failure {
        const char* what;
        std::function<std::string()> body;
        const char* message = nullptr;  // the exception's text, when it is ours to say
    };
    // Wraps one change to the base body into a generator, so each failure case builds its own body
    // when it runs.
    auto changed = [](std::function<void(json&)> change) {
        return [change] {
            json body = sealing_body();
            change(body);
            return body.dump();
        };
    };
    // Cases here are refused even where a looser reader would convert. scmid must be text, so the
    // number 42 throws, while "x42" and 2^64 throw std::stoul's own "stoul" message. An int field
    // refuses 2147483648, just past its maximum, and refuses reals beyond int. Task ids containing
    // a path separator, "..", a comma or a control character are refused.
    const failure failures[] = {
        {"not JSON", [] { return std::string("{\"taskID\":"); }},
        {"two values", [] { return sealing_body().dump() + " {}"; }},
        {"empty object", [] { return std::string("{}"); }},
        {"array", [] { return std::string("[1]"); }},
        {"required key absent", changed([](json& b) { b.erase("UserID"); })},
        {"required key null", changed([](json& b) { b["UserID"] = nullptr; })},
        {"seal count absent", changed([](json& b) { b["taskInfo"].erase("secondSealNumEx"); })},
        {"text given as a number", changed([](json& b) { b["taskInfo"]["taskName"] = 5; })},
        {"number given as a text", changed([](json& b) { b["AuthType"] = "1"; })},
        {"scmid as a number", changed([](json& b) { b["device"]["scmid"] = 42; })},
        {"scmid without digits", changed([](json& b) { b["device"]["scmid"] = "x42"; }), "stoul"},
        {"scmid beyond 64 bits", changed([](json& b) { b["device"]["scmid"] = "18446744073709551616"; }), "stoul"},
        {"TokenKey a text", changed([](json& b) { b["TokenKey"] = "tu"; })},
        {"device absent", changed([](json& b) { b.erase("device"); })},
        {"merchantNo a number", changed([](json& b) { b["TokenKey"]["merchantNo"] = 7; })},
        {"real beyond int", changed([](json& b) { b["taskInfo"]["taskState"] = 1e12; })},
        {"whole number beyond int", changed([](json& b) { b["AuthType"] = 4294967297LL; })},
        {"whole number just beyond int", changed([](json& b) { b["taskInfo"]["taskState"] = 2147483648LL; })},
        {"negative whole number beyond int", changed([](json& b) { b["device"]["scmKeyTyp"] = -2147483649LL; })},
        {"unsigned number beyond int", changed([](json& b) { b["taskInfo"]["firstSealNum"] = 18446744073709551615ULL; })},
        {"nested 65 deep", [] { return std::string(65, '[') + std::string(65, ']'); }, "the task nests too deeply"},
        {"nested 300000 deep", [] { return std::string(300000, '[') + std::string(300000, ']'); },
         "the task nests too deeply"},
        {"nested 65 deep inside a member", changed([](json& b) {
             json deep = json::array();
             for (int i = 0; i < 62; ++i) deep = json::array({deep});
             b["taskInfo"]["extra"] = deep;
         }),
         "the task nests too deeply"},
        {"task id with /", changed([](json& b) { b["taskID"] = "a/b"; })},
        {"task id with \\", changed([](json& b) { b["taskID"] = "a\\b"; })},
        {"task id with ..", changed([](json& b) { b["taskID"] = "a..b"; })},
        {"task id with a comma", changed([](json& b) { b["taskID"] = "1,2"; })},
        {"task id with a line feed", changed([](json& b) { b["taskID"] = "a\nb"; })},
        {"task id with DEL", changed([](json& b) { b["taskID"] = "a\x7f"; })},
    };
    // Any std::exception counts as a refusal, and a body that reads without throwing fails the
    // test. The exception text is compared only where the case names one, since the others' texts
    // come from the JSON library or the standard library.
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        try {
            read_task_body(f.body(), sealing_task);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            if (f.message) {
                EXPECT_STREQ(e.what(), f.message);
            }
        }
    }
}

}  // namespace
