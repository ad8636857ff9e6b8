#include <gtest/gtest.h>

#include "service/backend_secret_mask.h"

namespace {

struct mask_case {
    const char* name;
    const char* text;
    const char* expected;
};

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
};

TEST(backend_secret_mask, masks_passwords_and_machine_keys_at_any_depth)
{
    for (const auto& c : mask_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelo::mask_secrets(c.text), c.expected);
    }
}

}  // namespace
