#include "app/error_category.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kelo {
namespace {

struct code_text {
    int value;
    const char* text;
};

template <std::size_t N>
const char* find_text(const code_text (&table)[N], int value)
{
    for (const auto& row : table)
        if (row.value == value) return row.text;
    return nullptr;
}

// Values from -268435456 to -1 read better in hexadecimal (0XFFFFF448 rather
// than a long negative number); everything else stays signed decimal.
bool shown_in_hex(int value)
{
    return static_cast<std::uint32_t>(value) > 0xEFFFFFFFu;
}

const code_text seal_texts[] = {
    {-1, "seal init failed."},
    {-2, "seal not do init."},
    {-3, "camera_no_found."},
    {-4, "authority_key_error."},
    {-16, "capture_error."},
    {-17, "slot_range_error."},
    {-20, "load_ocr_mod_error."},
    {-40, "camera_open_error."},
    {-49, "select_seal_pos_cancle."},
    {-55, "unsupported."},
    {-56, "recognise_no_bill."},
    {-61, "exit_door_order_error."},
    {-72, "paper_door_not_close."},
    {-75, "exit_door_not_close."},
    {-1004, "exit_elec_not_close"},
    {-1008, "error_system_busy"},
    {-1014, "delete_file_failed"},
    {-1021, "read_last_seal_info_failed"},
    {-1022, "save_last_seal_info_failed"},
    {-1023, "last_seal_info_exception"},
    {-1024, "save_last_seal_info_local_failed"},
    {-1097, "cut_img_failed."},
    {-1098, "seal_not_installed."},
    {-1099, "seal_no_found."},
    {-1100, "seal_null_ptr."},
    {-2000, "param_exception."},
    {-2001, "response_param_exception"},
    {-3002, "http_req_action_refuse"},
    {-9999, "unknown_msg."},
};

const code_text misc_texts[] = {
    {1, "handle already opened."},
    {2, "end of file."},
    {3, "not_found."},
    {4, "fd_set_failure."},
    {5, "hid_read_error."},
    {6, "hid_write_error."},
};

// The two Chinese texts are kept as GB2312 bytes, like every operator text
// of the core: "失败！" and "接口调用失败，请检查后重试！".
const code_text request_texts[] = {
    {0, "\xca\xa7\xb0\xdc\xa3\xa1"},
    {-1, "\xbd\xd3\xbf\xda\xb5\xf7\xd3\xc3\xca\xa7\xb0\xdc\xa3\xac\xc7\xeb\xbc\xec\xb2\xe9"
         "\xba\xf3\xd6\xd8\xca\xd4\xa3\xa1"},
    {-999, "unknown_msg2."},
};

const code_text protocol_texts[] = {
    {1, "head_prefix_error."},
    {3, "package_size_error."},
    {4, "tail_suffix_error."},
    {5, "xor_sum_error."},
    {6, "package_type_not_match."},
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
static_assert(sizeof(curl_names) / sizeof(curl_names[0]) == 99, "CURLcode names 0 to 98");

class seal_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::seal_err_category()"; }
    std::string message(int value) const override
    {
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
        return "misc error failure!";
    }
};

class request_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::request_err_category()"; }
    std::string message(int value) const override
    {
        if (const char* text = find_text(request_texts, value)) return text;
        return "request_unknown_msg";
    }
};

class curl_err_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "kelo::curl_err_category()"; }
    std::string message(int value) const override
    {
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
        if (const char* text = find_text(protocol_texts, value)) return text;
        // Device status words (0xFFFF0000 and above) land here too.
        return "seal scm error:" + std::to_string(static_cast<std::uint32_t>(value));
    }
};

}  // namespace

const std::error_category& seal_error_category()
{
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
