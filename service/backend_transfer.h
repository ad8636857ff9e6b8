#pragma once
// One synchronous HTTP transfer to the back-end with libcurl's easy
// interface. Each call has its own handle and touches nothing shared but the
// logger and two atomics (the stop flag, the time-out), so calls may run on
// several threads at once; each runs wholly on the calling thread.
#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "app/paths.h"

namespace kelo {

// Request forms of PostData; any other value is a plain transfer of the URL
// with libcurl's default method.
namespace backend_mode {
constexpr int post = 1;  // the request text as the POST body
constexpr int get = 2;   // GET with "?para=" and the URL-escaped request text
constexpr int put = 3;   // the request text as the PUT body
}  // namespace backend_mode

// One transfer. `response` is emptied first and then holds the answer's
// body bytes; in get mode `url` itself becomes the address with the query.
// With `files` the body is a multipart form: the part "para" holding the
// request text, then one part "xfile" per file (its contents, its base name,
// "application/octet-stream"). Server certificates of https:// addresses are
// verified against the system's authorities, or the [RequestUrl] "caFile" of
// the settings file; [RequestUrl] "sslVerify" 0 turns the checks off. Only
// http:// and https:// addresses are used.
// Returns the libcurl result in the curl category when the transfer fails,
// -2000 in the seal category when the answer holds neither "code" nor
// "data", success otherwise; the HTTP status is not looked at.
std::error_code PostData(std::string& url, const std::string& params,
                         const std::vector<std::string>& files, std::string& response, int mode,
                         const std::string& settings_file = config_file());

// Ends every transfer in progress and refuses every later one (curl code
// 42, CURLE_ABORTED_BY_CALLBACK). Called once when the program stops, so
// that no thread waits out a slow back-end.
void abort_backend_transfers();

// Each transfer gives up after this long, connecting or as a whole.
constexpr std::chrono::seconds backend_time_out{120};

// Tests shorten the limit to see a slow back-end through without waiting
// the two minutes; transfers already running keep theirs.
void set_backend_time_out(std::chrono::seconds limit);

// The largest answer taken from the back-end, far above any real JSON
// answer: beyond it the transfer fails with CURLE_WRITE_ERROR rather than
// the program holding whatever a broken or hostile server sends.
constexpr std::size_t max_backend_answer = 8 * 1024 * 1024;

// libcurl's write callback: appends the received bytes to the std::string
// at `target`; refuses them (returns 0) when the answer would grow beyond
// max_backend_answer.
std::size_t append_response(char* data, std::size_t size, std::size_t count, void* target);

}  // namespace kelo
