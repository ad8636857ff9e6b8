/*
 * Checks the texts, names and identity of the program's error categories: each row pairs a code
 * with the exact message() it must give, because these texts reach replies and logs. The rows also
 * pin how values without a text are written: a negative seal code down to -268435456 appears as
 * its 32-bit pattern in hex, so -3000 gives 0XFFFFF448, while 0, positive values and -268435457
 * appear in decimal. Named enumerators are checked both by text and by equality with the raw code,
 * so moving a name to another value fails here.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/error_category.h"

namespace {

using kelo::curl_error;
using kelo::misc_error;
using kelo::protocol_error;
using kelo::request_error;
using kelo::seal_error;

// One expected message; the code carries its category, so the same value in two categories makes
// two different rows.
struct text_case {
    std::error_code code;
    std::string text;
};

TEST(ErrorCategory, Texts)
{
    // misc values 0 and 7 fall back to the generic failure text while 2 and 6 have their own; curl
    // values 1 to 98 give libcurl's CURLE_ names, 0 and 99 fall back to decimal, and -1 alone is
    // written in hex under another prefix; protocol values without a name print as unsigned
    // decimal, so 0xFFFF00FE gives 4294902014.
    const text_case cases[] = {
        {seal_error(-1), "seal init failed."},
        {seal_error(-49), "select_seal_pos_cancle."},
        {seal_error(-1004), "exit_elec_not_close"},
        {seal_error(-1097), "cut_img_failed."},
        {seal_error(-3002), "http_req_action_refuse"},
        {seal_error(-9999), "unknown_msg."},
        {seal_error(-3000), "seal error:0XFFFFF448"},
        {seal_error(-3001), "seal error:0XFFFFF447"},
        {seal_error(-1007), "seal error:0XFFFFFC11"},
        {seal_error(-1015), "seal error:0XFFFFFC09"},
        {seal_error(5), "seal error:5"},
        {seal_error(0), "seal error:0"},
        {seal_error(-268435457), "seal error:-268435457"},
        {seal_error(-268435456), "seal error:0XF0000000"},
        {misc_error(0), "misc error failure!"},
        {misc_error(2), "end of file."},
        {misc_error(6), "hid_write_error."},
        {misc_error(7), "misc error failure!"},
        {request_error(0), "\xca\xa7\xb0\xdc\xa3\xa1"},
        {request_error(-999), "unknown_msg2."},
        {request_error(500), "request_unknown_msg"},
        {curl_error(0), "CURL error:0"},
        {curl_error(1), "CURLE_UNSUPPORTED_PROTOCOL"},
        {curl_error(6), "CURLE_COULDNT_RESOLVE_HOST"},
        {curl_error(7), "CURLE_COULDNT_CONNECT"},
        {curl_error(20), "CURLE_OBSOLETE20"},
        {curl_error(28), "CURLE_OPERATION_TIMEDOUT"},
        {curl_error(49), "CURLE_SETOPT_OPTION_SYNTAX"},
        {curl_error(62), "CURLE_LDAP_INVALID_URL"},
        {curl_error(75), "CURLE_CONV_FAILED"},
        {curl_error(76), "CURLE_CONV_REQD"},
        {curl_error(98), "CURLE_SSL_CLIENTCERT"},
        {curl_error(99), "CURL error:99"},
        {curl_error(-1), "curl_error :0XFFFFFFFF"},
        {curl_error(-268435457), "CURL error:-268435457"},
        {protocol_error(1), "head_prefix_error."},
        {protocol_error(2), "seal scm error:2"},
        {protocol_error(6), "package_type_not_match."},
        {protocol_error(static_cast<int>(0xFFFF00FEu)), "seal scm error:4294902014"},
        {protocol_error(static_cast<int>(0xFFFF0000u)), "seal scm error:4294901760"},
    };
    // The category name and value go into the failure message so that the failing row can be
    // found.
    for (const auto& c : cases) EXPECT_EQ(c.code.message(), c.text) << c.code.category().name() << ' ' << c.code.value();
}

TEST(ErrorCategory, Names)
{
    // The names are compared as literal strings, whatever the category's C++ name.
    EXPECT_STREQ(kelo::seal_error_category().name(), "kelo::seal_err_category()");
    EXPECT_STREQ(kelo::get_misc_category().name(), "kelo::misc_category()");
    EXPECT_STREQ(kelo::request_error_category().name(), "kelo::request_err_category()");
    EXPECT_STREQ(kelo::curl_error_category().name(), "kelo::curl_err_category()");
    EXPECT_STREQ(kelo::protocol_error_category().name(), "kelo::error_category()");
}

TEST(ErrorCategory, SameValueInTwoCategoriesDiffers)
{
    // std::error_code compares category and value together, so equal numbers in different
    // categories never compare equal.
    EXPECT_NE(seal_error(-1), request_error(-1));
    EXPECT_NE(misc_error(2), protocol_error(2));
    EXPECT_NE(curl_error(7), std::error_code(7, std::system_category()));
    EXPECT_EQ(seal_error(-1008), seal_error(-1008));
    // A code converts to false only when its value is 0, whatever its category; any non-zero seal
    // code is true.
    EXPECT_FALSE(std::error_code(0, std::system_category()));
    EXPECT_TRUE(seal_error(-1));
}

// The names stand for values that peers read in replies and logs: a name
// moved to another value would change what the program answers.
TEST(ErrorCategory, NamedValuesAreTheCodesPeersSee)
{
    using kelo::misc_errc;
    using kelo::protocol_errc;
    using kelo::request_errc;
    using kelo::seal_errc;
    // target_not_served and action_unknown print the same hex texts as raw -3000 and -3001 above;
    // seal_pos_invalid, 0XFFFFFC0E, is -1010, as the equality below confirms.
    const text_case cases[] = {
        {seal_errc::error_system_busy, "error_system_busy"},
        {seal_errc::param_exception, "param_exception."},
        {seal_errc::target_not_served, "seal error:0XFFFFF448"},
        {seal_errc::action_unknown, "seal error:0XFFFFF447"},
        {seal_errc::folder_error, "seal error:0XFFFFFC0F"},
        {seal_errc::seal_pos_invalid, "seal error:0XFFFFFC0E"},
        {seal_errc::machine_key_length_error, "seal error:0XFFFFFC16"},
        {misc_errc::hid_read_error, "hid_read_error."},
        {request_errc::unknown_msg2, "unknown_msg2."},
        {protocol_errc::package_size_error, "package_size_error."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code.message(), c.text) << c.code.value();
    EXPECT_EQ(std::error_code(seal_errc::error_system_busy), seal_error(-1008));
    EXPECT_EQ(std::error_code(seal_errc::seal_pos_invalid), seal_error(-1010));
    EXPECT_EQ(std::error_code(misc_errc::hid_write_error), misc_error(6));
    EXPECT_EQ(std::error_code(protocol_errc::package_size_error), protocol_error(3));
    // Same number -1, but seal category against request category, so they differ.
    EXPECT_NE(std::error_code(seal_errc::seal_init_failed), request_error(-1));
}

}  // namespace
