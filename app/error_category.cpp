/*
 * Gives each of the five result categories its name and message texts, and hands out one shared
 * instance of each. Most categories look a value up in a small table of rows, each pairing a named
 * value with its text. A value without a row falls back to a numeric text, or to a fixed text for
 * two categories. The curl category indexes a name array by the value instead of searching. Each
 * accessor returns one function-local static, and std::error_category compares by address, so
 * every code built through the same accessor has the same category.
 */
#include "app/error_category.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kelo {
namespace {

// One table row: a named value and the text message() returns for it.
template <class Errc>
struct code_text {
    Errc value;
    const char* text;
};

// The row count N is deduced from the array, so a table can grow without a count to keep in step.
template <class Errc, std::size_t N>
const char* find_text(const code_text<Errc> (&table)[N], int value)
{
    // Rows are scanned in order and the first match wins. nullptr means no row, and that is what
    // sends a caller to its fallback text.
    for (const auto& row : table)
        if (static_cast<int>(row.value) == value) return row.text;
    return nullptr;
}

// Values from -268435456 to -1 read better in hexadecimal (0XFFFFF448 rather
// than a long negative number); everything else stays signed decimal.
bool shown_in_hex(int value)
{
    // -268435457 becomes 0xEFFFFFFF, which is not above the bound, so it stays decimal. INT_MIN
    // becomes 0x80000000 and stays decimal too.
    return static_cast<std::uint32_t>(value) > 0xEFFFFFFFu;
}

// Not every seal_errc has a row here. machine_id_invalid (-1007) finds none and is shown as "seal
// error:0XFFFFFC11".
const code_text<seal_errc> seal_texts[] = {
    {seal_errc::seal_init_failed, "seal init failed."},
    {seal_errc::seal_not_do_init, "seal not do init."},
    {seal_errc::camera_no_found, "camera_no_found."},
    {seal_errc::authority_key_error, "authority_key_error."},
    {seal_errc::capture_error, "capture_error."},
    {seal_errc::slot_range_error, "slot_range_error."},
    {seal_errc::load_ocr_mod_error, "load_ocr_mod_error."},
    {seal_errc::camera_open_error, "camera_open_error."},
    {seal_errc::select_seal_pos_cancle, "select_seal_pos_cancle."},
    {seal_errc::unsupported, "unsupported."},
    {seal_errc::recognise_no_bill, "recognise_no_bill."},
    {seal_errc::exit_door_order_error, "exit_door_order_error."},
    {seal_errc::paper_door_not_close, "paper_door_not_close."},
    {seal_errc::exit_door_not_close, "exit_door_not_close."},
    {seal_errc::exit_elec_not_close, "exit_elec_not_close"},
    {seal_errc::error_system_busy, "error_system_busy"},
    {seal_errc::delete_file_failed, "delete_file_failed"},
    {seal_errc::read_last_seal_info_failed, "read_last_seal_info_failed"},
    {seal_errc::save_last_seal_info_failed, "save_last_seal_info_failed"},
    {seal_errc::last_seal_info_exception, "last_seal_info_exception"},
    {seal_errc::save_last_seal_info_local_failed, "save_last_seal_info_local_failed"},
    {seal_errc::cut_img_failed, "cut_img_failed."},
    {seal_errc::seal_not_installed, "seal_not_installed."},
    {seal_errc::seal_no_found, "seal_no_found."},
    {seal_errc::seal_null_ptr, "seal_null_ptr."},
    {seal_errc::param_exception, "param_exception."},
    {seal_errc::response_param_exception, "response_param_exception"},
    {seal_errc::http_req_action_refuse, "http_req_action_refuse"},
    {seal_errc::unknown_msg, "unknown_msg."},
};

// Values outside these rows all get one fixed text, with no number in it.
const code_text<misc_errc> misc_texts[] = {
    {misc_errc::handle_already_opened, "handle already opened."},
    {misc_errc::end_of_file, "end of file."},
    {misc_errc::not_found, "not_found."},
    {misc_errc::fd_set_failure, "fd_set_failure."},
    {misc_errc::hid_read_error, "hid_read_error."},
    {misc_errc::hid_write_error, "hid_write_error."},
};

// The two Chinese texts are kept as GB2312 bytes, like every operator text
// of the core: "失败！" and "接口调用失败，请检查后重试！".
const code_text<request_errc> request_texts[] = {
    {request_errc::failure, "\xca\xa7\xb0\xdc\xa3\xa1"},
    {request_errc::call_failed,
     "\xbd\xd3\xbf\xda\xb5\xf7\xd3\xc3\xca\xa7\xb0\xdc\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9"
     "\xba\xf3\xd6\xd8\xca\xd4\xa3\xa1"},
    {request_errc::unknown_msg2, "unknown_msg2."},
};

// Values with no row here, including device status words, take the unsigned decimal fallback of
// the protocol category.
const code_text<protocol_errc> protocol_texts[] = {
    {protocol_errc::head_prefix_error, "head_prefix_error."},
    {protocol_errc::package_size_error, "package_size_error."},
    {protocol_errc::tail_suffix_error, "tail_suffix_error."},
    {protocol_errc::xor_sum_error, "xor_sum_error."},
    {protocol_errc::package_type_not_match, "package_type_not_match."},
};

// libcurl's CURLcode names 1 to 98 as libcurl 7.78.0 has them. Kept as our
// own table: newer headers renamed some of them (62, 75, 76) and the texts
// are part of what the back-end log lines and replies show.
const char* const curl_names[] = {
    "CURLE_OK",
    "CURLE_UNSUPPORTED_PROTOCOL",
    "CURLE_FAILED_INIT",
    "CURLE_URL_MALFORMAT",
    "CURLE_NOT_BUILT_IN",
    "CURLE_COULDNT_RESOLVE_PROXY",
    "CURLE_COULDNT_RESOLVE_HOST",
    "CURLE_COULDNT_CONNECT",
    "CURLE_WEIRD_SERVER_REPLY",
    "CURLE_REMOTE_ACCESS_DENIED",
    "CURLE_FTP_ACCEPT_FAILED",
    "CURLE_FTP_WEIRD_PASS_REPLY",
    "CURLE_FTP_ACCEPT_TIMEOUT",
    "CURLE_FTP_WEIRD_PASV_REPLY",
    "CURLE_FTP_WEIRD_227_FORMAT",
    "CURLE_FTP_CANT_GET_HOST",
    "CURLE_HTTP2",
    "CURLE_FTP_COULDNT_SET_TYPE",
    "CURLE_PARTIAL_FILE",
    "CURLE_FTP_COULDNT_RETR_FILE",
    "CURLE_OBSOLETE20",
    "CURLE_QUOTE_ERROR",
    "CURLE_HTTP_RETURNED_ERROR",
    "CURLE_WRITE_ERROR",
    "CURLE_OBSOLETE24",
    "CURLE_UPLOAD_FAILED",
    "CURLE_READ_ERROR",
    "CURLE_OUT_OF_MEMORY",
    "CURLE_OPERATION_TIMEDOUT",
    "CURLE_OBSOLETE29",
    "CURLE_FTP_PORT_FAILED",
    "CURLE_FTP_COULDNT_USE_REST",
    "CURLE_OBSOLETE32",
    "CURLE_RANGE_ERROR",
    "CURLE_HTTP_POST_ERROR",
    "CURLE_SSL_CONNECT_ERROR",
    "CURLE_BAD_DOWNLOAD_RESUME",
    "CURLE_FILE_COULDNT_READ_FILE",
    "CURLE_LDAP_CANNOT_BIND",
    "CURLE_LDAP_SEARCH_FAILED",
    "CURLE_OBSOLETE40",
    "CURLE_FUNCTION_NOT_FOUND",
    "CURLE_ABORTED_BY_CALLBACK",
    "CURLE_BAD_FUNCTION_ARGUMENT",
    "CURLE_OBSOLETE44",
    "CURLE_INTERFACE_FAILED",
    "CURLE_OBSOLETE46",
    "CURLE_TOO_MANY_REDIRECTS",
    "CURLE_UNKNOWN_OPTION",
    "CURLE_SETOPT_OPTION_SYNTAX",
    "CURLE_OBSOLETE50",
    "CURLE_OBSOLETE51",
    "CURLE_GOT_NOTHING",
    "CURLE_SSL_ENGINE_NOTFOUND",
    "CURLE_SSL_ENGINE_SETFAILED",
    "CURLE_SEND_ERROR",
    "CURLE_RECV_ERROR",
    "CURLE_OBSOLETE57",
    "CURLE_SSL_CERTPROBLEM",
    "CURLE_SSL_CIPHER",
    "CURLE_PEER_FAILED_VERIFICATION",
    "CURLE_BAD_CONTENT_ENCODING",
    "CURLE_LDAP_INVALID_URL",
    "CURLE_FILESIZE_EXCEEDED",
    "CURLE_USE_SSL_FAILED",
    "CURLE_SEND_FAIL_REWIND",
    "CURLE_SSL_ENGINE_INITFAILED",
    "CURLE_LOGIN_DENIED",
    "CURLE_TFTP_NOTFOUND",
    "CURLE_TFTP_PERM",
    "CURLE_REMOTE_DISK_FULL",
    "CURLE_TFTP_ILLEGAL",
    "CURLE_TFTP_UNKNOWNID",
    "CURLE_REMOTE_FILE_EXISTS",
    "CURLE_TFTP_NOSUCHUSER",
    "CURLE_CONV_FAILED",
    "CURLE_CONV_REQD",
    "CURLE_SSL_CACERT_BADFILE",
    "CURLE_REMOTE_FILE_NOT_FOUND",
    "CURLE_SSH",
    "CURLE_SSL_SHUTDOWN_FAILED",
    "CURLE_AGAIN",
    "CURLE_SSL_CRL_BADFILE",
    "CURLE_SSL_ISSUER_ERROR",
    "CURLE_FTP_PRET_FAILED",
    "CURLE_RTSP_CSEQ_ERROR",
    "CURLE_RTSP_SESSION_ERROR",
    "CURLE_FTP_BAD_FILE_LIST",
    "CURLE_CHUNK_FAILED",
    "CURLE_NO_CONNECTION_AVAILABLE",
    "CURLE_SSL_PINNEDPUBKEYNOTMATCH",
    "CURLE_SSL_INVALIDCERTSTATUS",
    "CURLE_HTTP2_STREAM",
    "CURLE_RECURSIVE_API_CALL",
    "CURLE_AUTH_ERROR",
    "CURLE_HTTP3",
    "CURLE_QUIC_CONNECT_ERROR",
    "CURLE_PROXY",
    "CURLE_SSL_CLIENTCERT",
};
// Keeps each code's name at the index equal to its number, so curl_err_category can index the
// array directly.
static_assert(sizeof(curl_names) / sizeof(curl_names[0]) == 99, "CURLcode names 0 to 98");

class seal_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::seal_err_category()"; }
    std::string message(int value) const override
    {
        // -1008 finds its row and gives "error_system_busy". -3000 has no row and gives "seal
        // error:0XFFFFF448". 7 gives "seal error:7".
        if (const char* text = find_text(seal_texts, value)) return text;
        if (shown_in_hex(value))
            return fmt::format("seal error:{:#X}", static_cast<std::uint32_t>(value));
        return "seal error:" + std::to_string(value);
    }
};

class misc_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::misc_category()"; }
    std::string message(int value) const override
    {
        if (const char* text = find_text(misc_texts, value)) return text;
        // Every value without a row gives this same text, so the number itself does not reach the
        // message.
        return "misc error failure!";
    }
};

class request_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::request_err_category()"; }
    std::string message(int value) const override
    {
        // A code of request_errc::failure holds the value 0, so it converts to false as a bool
        // even though it carries a text here.
        if (const char* text = find_text(request_texts, value)) return text;
        return "request_unknown_msg";
    }
};

class curl_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::curl_err_category()"; }
    std::string message(int value) const override
    {
        // The range check keeps the index inside the 99 names. Value 0 is left out, so it gives
        // "CURL error:0" rather than "CURLE_OK"; -1 gives "curl_error :0XFFFFFFFF", and 99 gives
        // "CURL error:99".
        if (value >= 1 && value <= 98) return curl_names[value];
        if (shown_in_hex(value))
            return fmt::format("curl_error :{:#X}", static_cast<std::uint32_t>(value));
        return "CURL error:" + std::to_string(value);
    }
};

class protocol_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::error_category()"; }
    std::string message(int value) const override
    {
        // The cast makes negative values print unsigned: 0xFFFF0003 stored as an int gives "seal
        // scm error:4294901763".
        if (const char* text = find_text(protocol_texts, value)) return text;
        // Device status words (0xFFFF0000 and above) land here too.
        return "seal scm error:" + std::to_string(static_cast<std::uint32_t>(value));
    }
};

}  // namespace

const std::error_category& seal_error_category()
{
    // The static is built on the first call, and C++11 makes that first construction thread-safe.
    // Every later call returns the same object.
    static const seal_err_category instance;
    return instance;
}

const std::error_category& get_misc_category()
{
    static const misc_category instance;
    return instance;
}

const std::error_category& request_error_category()
{
    static const request_err_category instance;
    return instance;
}

const std::error_category& curl_error_category()
{
    static const curl_err_category instance;
    return instance;
}

const std::error_category& protocol_error_category()
{
    static const protocol_err_category instance;
    return instance;
}

}  // namespace kelo
