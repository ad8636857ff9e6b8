#include "service/backend_transfer.h"

#include <atomic>
#include <memory>
#include <new>

#include <curl/curl.h>

#include "app/error_category.h"
#include "app/logger.h"
#include "app/settings.h"
#include "service/backend_secret_mask.h"

namespace kelo {
namespace {

// libcurl's global state is not safe to set up from two threads at once,
// and the first transfers may start on different threads.
void init_curl_once()
{
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

// Set once when the program stops: every transfer still running, and every
// later one, ends with CURLE_ABORTED_BY_CALLBACK instead of holding its
// thread for up to the two-minute time-out.
std::atomic<bool> transfers_aborted{false};

// Connection and whole-transfer limit of each transfer, in seconds.
std::atomic<long> transfer_time_out{backend_time_out.count()};

// libcurl calls this about once a second, and more often while data moves.
int abort_when_stopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return transfers_aborted.load() ? 1 : 0;
}

struct easy_free {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct mime_free {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct slist_free {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using easy_handle = std::unique_ptr<CURL, easy_free>;
using mime_form = std::unique_ptr<curl_mime, mime_free>;
using header_list = std::unique_ptr<curl_slist, slist_free>;

// What the easy handle points at; outlives the handle.
struct request_parts {
    mime_form form;
    header_list headers;
};

// libcurl's escaping: everything but ASCII letters, digits and "-._~"
// becomes %XX. False when libcurl runs out of memory.
bool escape(CURL* h, const std::string& text, std::string& out)
{
    char* escaped = curl_easy_escape(h, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) return false;
    out = escaped;
    curl_free(escaped);
    return true;
}

CURLcode build_form(CURL* h, const std::string& params, const std::vector<std::string>& files,
                    mime_form& form)
{
    form.reset(curl_mime_init(h));
    if (!form) return CURLE_OUT_OF_MEMORY;
    curl_mimepart* para = curl_mime_addpart(form.get());
    if (para == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode rc = curl_mime_name(para, "para");
    if (rc == CURLE_OK) rc = curl_mime_data(para, params.data(), params.size());
    for (const auto& file : files) {
        if (rc != CURLE_OK) return rc;
        curl_mimepart* part = curl_mime_addpart(form.get());
        if (part == nullptr) return CURLE_OUT_OF_MEMORY;
        rc = curl_mime_name(part, "xfile");
        // Fails for a file that cannot be read: nothing is sent then, rather
        // than a form cut off in the middle.
        if (rc == CURLE_OK) rc = curl_mime_filedata(part, file.c_str());
        if (rc == CURLE_OK) rc = curl_mime_type(part, "application/octet-stream");
    }
    return rc;
}

// Certificate and host name are checked unless the settings explicitly turn
// the checks off; a bank's private authority comes in as "caFile".
CURLcode set_tls_checks(CURL* h, const std::string& settings_file)
{
    const char* file = settings_file.c_str();
    if (get_value("RequestUrl", "sslVerify", 1, file) == 0) {
        CURLcode rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        return rc != CURLE_OK ? rc : curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    CURLcode rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca_file = get_value("RequestUrl", "caFile", "", file);
    if (rc == CURLE_OK && !ca_file.empty()) rc = curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    return rc;
}

// The address for the log: a user name and password written before the host
// ("http://user:secret@host/") become "***".
std::string without_user_info(const std::string& url)
{
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto host = scheme_end + 3;
    const auto path = url.find_first_of("/?#", host);
    const auto at = url.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at == std::string::npos || at < host) return url;
    return url.substr(0, host) + "***" + url.substr(at);
}

// Sets up the request on `h` and performs it. `log_url` receives the address
// as sent, with the secrets of the query masked.
CURLcode perform(CURL* h, std::string& url, const std::string& params,
                 const std::vector<std::string>& files, std::string& response, int mode,
                 const std::string& settings_file, request_parts& parts, std::string& log_url)
{
    if (mode == backend_mode::get) {
        std::string escaped, escaped_masked;
        if (!escape(h, params, escaped) || !escape(h, mask_secrets(params), escaped_masked))
            return CURLE_OUT_OF_MEMORY;
        log_url = url + "?para=" + escaped_masked;
        url = url + "?para=" + escaped;
    }

    mime_form& form = parts.form;
    if (!files.empty()) {
        CURLcode rc = build_form(h, params, files, form);
        if (rc != CURLE_OK) return rc;
    }

    header_list& headers = parts.headers;
    const char* const header_lines[] = {
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko",
        files.empty() ? "Content-Type:application/json; charset=UTF-8"
                      : "Content-Type:multipart/form-data; charset=UTF-8",
        "Connection: Keep-Alive",
        // Empty: keeps libcurl from sending "Expect: 100-continue".
        "Expect:",
    };
    for (const char* line : header_lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr) return CURLE_OUT_OF_MEMORY;
        (void)headers.release();
        headers.reset(grown);
    }

    CURLcode rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The address may come with a task from the local API: nothing but HTTP
    // is ever spoken with it (no file://, no other protocols).
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    switch (mode) {
    case backend_mode::post:
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POST, 1L);
        break;
    case backend_mode::get:
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
    case backend_mode::put:
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    default:
        break;
    }
    if (form) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    } else if (mode == backend_mode::post || mode == backend_mode::put) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(params.size()));
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_POSTFIELDS, params.data());
    }
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HEADER, 0L);
    if (rc == CURLE_OK) rc = set_tls_checks(h, settings_file);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_response);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    // No signals, so that the time-outs work on any thread.
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    const long limit = transfer_time_out.load();
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limit);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT, limit);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) return rc;
    if (transfers_aborted.load()) return CURLE_ABORTED_BY_CALLBACK;
    return curl_easy_perform(h);
}

}  // namespace

void abort_backend_transfers()
{
    transfers_aborted.store(true);
}

void set_backend_time_out(std::chrono::seconds limit)
{
    transfer_time_out.store(static_cast<long>(limit.count()));
}

std::size_t append_response(char* data, std::size_t size, std::size_t count, void* target)
{
    auto& answer = *static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (bytes > max_backend_answer - answer.size()) return 0;  // libcurl ends with CURLE_WRITE_ERROR
    try {
        answer.append(data, bytes);
        return bytes;
    } catch (const std::bad_alloc&) {
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
}

std::error_code PostData(std::string& url, const std::string& params,
                         const std::vector<std::string>& files, std::string& response, int mode,
                         const std::string& settings_file)
{
    response.clear();
    init_curl_once();

    request_parts parts;
    std::string log_url = url;
    CURLcode res = CURLE_FAILED_INIT;
    if (easy_handle h{curl_easy_init()})
        res = perform(h.get(), url, params, files, response, mode, settings_file, parts, log_url);

    std::string paths;
    for (const auto& file : files) paths += file;
    get_logger()->info("PostData\turl:{}\r\n postParams:{} \r\n filePath:{}\r\n res:{}\r\n response:{}\r\n",
                       loggable(without_user_info(log_url)), loggable(mask_secrets(params)), loggable(paths),
                       static_cast<unsigned>(res), loggable(mask_answer(response)));

    if (res != CURLE_OK) return curl_error(res);
    if (response.find("code") == std::string::npos && response.find("data") == std::string::npos) {
        get_logger()->error("parse response error:{}", loggable(mask_answer(response)));
        return seal_errc::param_exception;
    }
    return {};
}

}  // namespace kelo
