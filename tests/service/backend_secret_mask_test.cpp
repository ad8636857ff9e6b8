/*
 * Tests for kelo::mask_secrets and kelo::mask_answer. In the expected output, the value of any
 * member named password, PWD, scmKey or token (in any letter case, and including accessToken)
 * becomes "***" at any depth. Other text, member order and UTF-8 bytes stay as they were. Text
 * that does not parse, including text nested more than 64 levels deep, becomes a placeholder that
 * gives only its byte count. For answers, text that is not JSON is kept as it came unless it names
 * a token. Each table is walked under SCOPED_TRACE so that a failure reports its case name.
 */
#include <gtest/gtest.h>

#include "service/backend_secret_mask.h"

namespace {

// One table row: a label shown in the failure trace, the input text, and the exact string the mask
// must return.
struct mask_case {
    const char* name;
    const char* text;
    const char* expected;
};

// Rows show that a number or null under a secret name also becomes the string "***", and that 64
// nested arrays still parse. The "not JSON" placeholder counts bytes: {"password":"p" is 1 + 10 +
// 1 + 3 = 15 bytes.
const mask_case mask_cases[] = {
    {"token request keeps its member order",
     R"({"tokenUser":"tu","password":"p\"w","scmid":"7","merchantNo":"m1"})",
     R"({"tokenUser":"tu","password":"***","scmid":"7","merchantNo":"m1"})"},
    {"supervisor password", R"({"PWD":"s3cret","UserID":"u1","merchantNo":"m1","scmid":3})",
     R"({"PWD":"***","UserID":"u1","merchantNo":"m1","scmid":3})"},
    {"nested and not a string",
     R"({"TokenKey":{"password":12345},"device":{"scmKey":"0123456789ABCDEF","scmid":"1"}})",
     R"({"TokenKey":{"password":"***"},"device":{"scmKey":"***","scmid":"1"}})"},
    {"inside arrays", R"([{"PWD":"x"},{"a":[{"password":null}]}])",
     R"([{"PWD":"***"},{"a":[{"password":"***"}]}])"},
    {"nothing to mask, UTF-8 kept", "{\"remark\":\"\xe7\x9b\x96\xe7\xab\xa0\",\"taskType\":1}",
     "{\"remark\":\"\xe7\x9b\x96\xe7\xab\xa0\",\"taskType\":1}"},
    {"empty text", "", ""},
    {"not JSON", R"({"password":"p")", "(unreadable text of 15 bytes)"},
    {"token of an answer, at any depth and in any case",
     R"({"code":200,"data":{"token":"T0K3N","user":{"Token":"x","accessToken":"y","tokenUser":"tu"}}})",
     R"({"code":200,"data":{"token":"***","user":{"Token":"***","accessToken":"***","tokenUser":"tu"}}})"},
    {"secret names in other cases", R"({"Password":"a","pwd":"b","SCMKEY":"c"})",
     R"({"Password":"***","pwd":"***","SCMKEY":"***"})"},
    {"nested 64 deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
     "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"},
};

TEST(BackendSecretMask, TextNestedTooDeeplyIsNotParsed)
{
    // 65 is one level past the 64 that the table still accepts, and 300000 checks that a far
    // deeper text is refused the same way.
    for (std::size_t depth : {65u, 300000u}) {
        SCOPED_TRACE(depth);
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        // Each level adds one '[' and one ']', so the count is 2 * depth, for example 130 bytes
        // for depth 65.
        EXPECT_EQ(kelo::mask_secrets(deep), "(unreadable text of " + std::to_string(2 * depth) + " bytes)");
        // Not parsed either, and naming no secret: logged as it came.
        EXPECT_TRUE(kelo::mask_answer(deep) == deep);
    }
}

TEST(BackendSecretMask, AnswersKeepWhatHoldsNoSecret)
{
    // "token=T0K3N" is 11 bytes and the cut JSON is 27. HTML with no secret name is returned
    // unchanged, and text between ### markers is masked while the markers and the "ok" before them
    // are kept.
    const mask_case cases[] = {
        {"JSON answer", R"({"code":200,"data":{"token":"T0K3N"}})", R"({"code":200,"data":{"token":"***"}})"},
        {"between markers", R"(ok###{"code":0,"token":"T0K3N"}###)", R"(ok###{"code":0,"token":"***"}###)"},
        {"not JSON, no secret", "<html>bad gateway</html>", "<html>bad gateway</html>"},
        {"not JSON, naming a token", R"(token=T0K3N)", "(unreadable text of 11 bytes)"},
        {"cut JSON holding a token", R"({"code":200,"token":"T0K3N")", "(unreadable text of 27 bytes)"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelo::mask_answer(c.text), c.expected);
    }
}

TEST(BackendSecretMask, MasksPasswordsAndMachineKeysAtAnyDepth)
{
    for (const auto& c : mask_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelo::mask_secrets(c.text), c.expected);
    }
}

}  // namespace
