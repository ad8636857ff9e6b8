/*
 * Checks how make_backend_url builds a back-end address from a settings file. The base comes from
 * the "url" key of the [RequestUrl] section, or from the task's server address when that key is
 * empty or the section or file is missing. The path comes from a key named after the operation, or
 * defaults to "/stampora/<operation>". The base and path are joined as written.
 */
#include <gtest/gtest.h>

#include "service/backend_url.h"
#include "temp_dir.h"

namespace {

using kelo::make_backend_url;

struct url_case {
    const char* name;
    const char* settings;  // nullptr: no settings file at all
    const char* operation;
    const char* server_uri;
    const char* expected;
};

const url_case url_cases[] = {
    {"base and default path", "[RequestUrl]\nurl=http://bank:8080\n", "getToken", "http://task",
     "http://bank:8080/stampora/getToken"},
    {"path key overrides the default", "[RequestUrl]\nurl=http://bank:8080\ngetToken=/bank/tok\n",
     "getToken", "http://task", "http://bank:8080/bank/tok"},
    {"another operation's key does not count", "[RequestUrl]\nurl=http://bank\nUserAuthor=/x\n",
     "getToken", "", "http://bank/stampora/getToken"},
    {"nothing inserted between base and path", "[RequestUrl]\nurl=http://bank/\naddImgInfo=img\n",
     "addImgInfo", "", "http://bank/img"},
    {"empty url falls back to the task's address", "[RequestUrl]\nurl=\n", "UserAuthor",
     "http://task:9", "http://task:9/stampora/UserAuthor"},
    {"empty url and empty task address", "[RequestUrl]\nurl=\n", "getSealInfo", "",
     "/stampora/getSealInfo"},
    {"no [RequestUrl] section", "[KeloSeal]\nPort=8087\n", "addLogInfo", "http://task",
     "http://task/stampora/addLogInfo"},
    {"no settings file", nullptr, "addRiskInfo", "http://task", "http://task/stampora/addRiskInfo"},
};

TEST(BackendUrl, TakesBaseAndPathFromTheSettingsOrTheTask)
{
    for (const auto& c : url_cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps an earlier case's file from leaking in; for a null
        // settings entry the path names a file that is never written.
        kelo::test::temp_dir dir;
        std::string file = dir.path() + "/vqx.ini";
        if (c.settings) dir.write("vqx.ini", c.settings);
        EXPECT_EQ(make_backend_url(c.operation, c.server_uri, file), c.expected);
    }
}

TEST(BackendUrl, ReadsTheSettingsAgainOnEveryCall)
{
    kelo::test::temp_dir dir;
    std::string file = dir.write("vqx.ini", "[RequestUrl]\nurl=http://first\n");
    EXPECT_EQ(make_backend_url("getToken", "", file), "http://first/stampora/getToken");
    // Rewriting the same file between calls shows that the second result is not a cached copy of
    // the first.
    dir.write("vqx.ini", "[RequestUrl]\nurl=http://second\ngetToken=/t\n");
    EXPECT_EQ(make_backend_url("getToken", "", file), "http://second/t");
}

}  // namespace
