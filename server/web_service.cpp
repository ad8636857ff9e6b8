#include "server/web_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "SealWebService.nsmap"
#include "soapH.h"

#include "app/logger.h"
#include "app/paths.h"
#include "server/client_text.h"
#include "server/peer.h"
#include "server/picture_files.h"
#include "server/request_items.h"
#include "service/seal_service.h"

namespace kelo {
namespace {

constexpr int backlog = 100;
// A client that stalls this long in the middle of a request or of our answer
// loses the connection, so that nobody holds a serve thread.
constexpr int stall_timeout_seconds = 10;
// The whole request, however its bytes trickle in: a client sending a byte
// now and then never stalls, and would hold a serve thread for as long as
// it likes.
constexpr std::chrono::seconds request_deadline{10};
// A request is one short XML text in an envelope.
constexpr std::uint64_t max_request_bytes = 1 << 20;
// The runtime looks each attribute name it reads up among all the names of
// the request read before it: many distinct names cost quadratic time on
// the serve thread, whatever the deadline of the receive. A request is
// refused before the runtime reads past these marks: every node but a text
// starts with a '<', every attribute holds a '=' (the header's few included).
// WSMAIN needs a dozen of each, and its WSXML, escaped or as CDATA, at most
// the 256 nodes an XML request is read with.
constexpr std::size_t max_request_tags = 512;
constexpr std::size_t max_request_attributes = 512;

using clock = std::chrono::steady_clock;

// One request while it is served, held in the context's `user`.
struct request_in {
    clock::time_point deadline;
    std::size_t tags = 0;
    std::size_t attributes = 0;
    bool too_many_marks = false;
};

// The runtime's own receive, which recv_within_deadline wraps; set by every
// service made, read on the serve threads.
std::atomic<size_t (*)(struct soap*, char*, size_t)> runtime_recv{nullptr};

// Receives as the runtime does, waiting no longer than the stall time-out
// and the request's deadline allow, and counts the marks of what came in
// before the runtime reads it; past the deadline, or past either mark's
// bound, the end of the stream.
size_t recv_within_deadline(struct soap* ctx, char* buffer, size_t length)
{
    auto* request = static_cast<request_in*>(ctx->user);
    if (request == nullptr) return runtime_recv.load()(ctx, buffer, length);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(request->deadline - clock::now());
    if (left.count() <= 0) return 0;
    const auto stall = std::chrono::microseconds(std::chrono::seconds(stall_timeout_seconds));
    ctx->recv_timeout = -static_cast<int>((std::max)(std::min(left, stall).count(), std::int64_t{1}));
    const size_t got = runtime_recv.load()(ctx, buffer, length);
    request->tags += static_cast<std::size_t>(std::count(buffer, buffer + got, '<'));
    request->attributes += static_cast<std::size_t>(std::count(buffer, buffer + got, '='));
    if (request->tags > max_request_tags || request->attributes > max_request_attributes) {
        request->too_many_marks = true;
        return 0;
    }
    return got;
}

// The peer of a connected socket; the unspecified address when it has none.
peer_id peer_of_socket(int socket)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        if (addr.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
            return peer_of(boost::asio::ip::address_v4(ntohl(v4->sin_addr.s_addr)));
        }
        if (addr.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(v6->sin6_addr.s6_addr), std::end(v6->sin6_addr.s6_addr), bytes.begin());
            return peer_of(boost::asio::ip::address_v6(bytes));
        }
    }
    return {};
}

std::atomic<web_service*> running_instance{nullptr};

web_service* current_web_service()
{
    return running_instance.load();
}

void set_current_web_service(web_service* instance)
{
    running_instance.store(instance);
}

struct ws_request {
    std::string action;
    std::string sealunid;
    std::string machineid;
    std::optional<int> machine;  // machineid as a decimal int, when it is one
};

// A WSXML that cannot be read gives empty texts.
ws_request parse_ws_request(const std::string& wsxml)
{
    ws_request request;
    try {
        request_items items = request_items::read(wsxml);
        request.action = items.text("action");
        request.sealunid = items.text("sealunid");
        request.machineid = items.text("machineid");
        try {
            request.machine = items.integer("machineid");
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
        return {};
    }
    return request;
}

// The texts go out in UTF-8.
const char* status_text(const std::string& status)
{
    if (status == "100") return "成功";
    if (status == "200") return "存储失败";
    if (status == "201") return "XML格式错误";
    if (status == "300") return "无用印信息";
    if (status == "400") return "用印机盖章或维护中，请稍后再试";
    return "";
}

// Folder and file names may hold '&' or '<'; the reply must stay XML.
std::string xml_escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string build_response_xml(const std::string& status, const std::string& picpath, const std::string& picname,
                               const std::string& vidpath, const std::string& vidname)
{
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<response>\r\n"
        "    <responsestatus>{}</responsestatus>\r\n"
        "    <responsetext>{}</responsetext>\r\n"
        "<resxml>\r\n"
        "<item name=\"picpath\">{}</item>\r\n"
        "<item name=\"picname\">{}</item>\r\n"
        "<item name=\"vidpath\">{}</item>\r\n"
        "<item name=\"vidname\">{}</item>\r\n"
        "</resxml>\r\n"
        "</response>",
        status, status_text(status), xml_escaped(picpath), xml_escaped(picname), xml_escaped(vidpath),
        xml_escaped(vidname));
}

// A name that can stand in the XML reply: characters XML carries, no line
// breaks or tabs.
bool xml_safe_name(const std::string& name)
{
    for (std::size_t i = 0, length = 0; i < name.size(); i += length) {
        length = xml_char_length(name, i);
        if (length == 0 || name[i] == '\t' || name[i] == '\n' || name[i] == '\r') return false;
    }
    return true;
}

// The JPEG pictures directly in `folder`, in the order the folder lists
// them; none when the folder is missing or cannot be read. A name that the
// XML reply cannot carry is left out and logged.
std::vector<std::string> list_pictures(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        std::string name = it->path().filename().string();
        if (!is_picture_name(name)) continue;
        if (!xml_safe_name(name)) {
            detail_log().error("WSMAIN picture {} left out: not a name for XML", loggable(name));
            continue;
        }
        names.push_back(std::move(name));
    }
    if (ec) return {};
    return names;
}

// How many pieces the path falls into when cut at every "/" that has a
// character other than a blank on each side (those three characters
// dropped); a last piece that would be empty does not count.
std::size_t link_pieces(const std::string& path)
{
    auto solid = [](char c) { return std::isspace(static_cast<unsigned char>(c)) == 0; };
    std::size_t cuts = 0;
    std::size_t rest = 0;  // where the text after the last cut begins
    for (std::size_t i = 0; i + 2 < path.size();) {
        if (solid(path[i]) && path[i + 1] == '/' && solid(path[i + 2])) {
            ++cuts;
            i += 3;
            rest = i;
        } else {
            ++i;
        }
    }
    if (cuts == 0) return 1;
    return cuts + (rest < path.size() ? 1 : 0);
}

std::string joined(const std::vector<std::string>& names, const char* separator)
{
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

// The address under which the client reached us, for the links we hand out.
std::string local_host(int socket)
{
    sockaddr_storage addr{};
    socklen_t size = sizeof addr;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        if (addr.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return text;
        } else if (addr.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
                if (::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text)) return text;
            } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) {
                return fmt::format("[{}]", text);
            }
        }
    }
    return "127.0.0.1";
}

std::string fault_text(struct soap* ctx)
{
    if (ctx->error == SOAP_OK) return {};
    char text[1024] = {};
    soap_sprint_fault(ctx, text, sizeof text);
    return text;
}

void close_listening_socket(struct soap* master)
{
    if (!soap_valid_socket(master->master)) return;
    soap_closesocket(master->master);
    master->master = SOAP_INVALID_SOCKET;
}

// Answers 200 with `content_type` and the file's bytes (none when the file
// cannot be read).
void send_file(struct soap* ctx, const std::string& path, const char* content_type)
{
    ctx->http_content = content_type;
    if (soap_response(ctx, SOAP_FILE) != SOAP_OK) return;
    std::ifstream in(path, std::ios::binary);
    char piece[1024];
    while (in) {
        in.read(piece, sizeof piece);
        auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0 || soap_send_raw(ctx, piece, n) != SOAP_OK) break;
    }
    soap_end_send(ctx);
}

}  // namespace

web_service::web_service(int port) : port_(port), soap_(soap_new1(SOAP_XML_INDENT | SOAP_C_UTFSTRING))
{
    if (soap_ == nullptr) throw std::bad_alloc();
    // Listening again right after a stop must not fail on the old
    // connections' TIME_WAIT; a second listener is still refused.
    soap_->bind_flags = SO_REUSEADDR;
    soap_->recv_timeout = stall_timeout_seconds;
    soap_->send_timeout = stall_timeout_seconds;
    soap_->transfer_timeout = static_cast<int>(request_deadline.count());
    runtime_recv.store(soap_->frecv);
    soap_->frecv = &recv_within_deadline;
    soap_->recv_maxlength = max_request_bytes;
    soap_->fget = &web_service::http_get;
}

web_service::~web_service()
{
    stop();
    get_logger()->info("{}", fault_text(soap_));
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

void web_service::run()
{
    if (!threads_.empty()) return;
    if (!soap_valid_socket(soap_bind(soap_, nullptr, port_, backlog))) {
        get_logger()->error("web service bind {} error.", port_);
        close_listening_socket(soap_);
        return;
    }
    running_.store(1);
    set_current_web_service(this);
    threads_.emplace_back(&web_service::accept_loop, this);
    for (serve_line& line : lines_) threads_.emplace_back([this, &line] { serve_loop(line); });
}

void web_service::stop()
{
    running_.store(0);
    for (serve_line& line : lines_) line.pending.enqueue(pending_connection{});
    // Closing a listening socket leaves a blocked accept() waiting on Linux;
    // shutting it down makes accept() fail at once.
    if (soap_valid_socket(soap_->master)) ::shutdown(soap_->master, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(serving_mutex_);
        for (serve_line& line : lines_)
            if (line.serving_socket >= 0) ::shutdown(line.serving_socket, SHUT_RDWR);
    }
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();

    web_service* self = this;
    running_instance.compare_exchange_strong(self, nullptr);
    close_listening_socket(soap_);
    pending_connection queued;
    for (serve_line& line : lines_)
        while (line.pending.try_dequeue(queued))
            if (queued.ctx != nullptr) release(queued.ctx);
    {
        std::lock_guard<std::mutex> lock(places_mutex_);
        places_ = peer_shares(soap_shares);
    }
    soap_destroy(soap_);
    soap_end(soap_);
}

void web_service::set_provider(std::shared_ptr<seal_service> service)
{
    std::lock_guard<std::mutex> lock(provider_mutex_);
    provider_ = std::move(service);
}

std::shared_ptr<seal_service> web_service::current_provider()
{
    std::lock_guard<std::mutex> lock(provider_mutex_);
    return provider_;
}

void web_service::accept_loop()
{
    while (running_.load()) {
        SOAP_SOCKET socket = soap_accept(soap_);
        if (!soap_valid_socket(socket)) {
            // Failing because stop() shut the socket down is no fault.
            if (!running_.load()) soap_->error = SOAP_OK;
            break;
        }
        const peer_id peer = peer_of_socket(socket);
        const bool own = is_this_machine(peer);
        peer_shares::refusal why = peer_shares::refusal::none;
        {
            std::lock_guard<std::mutex> lock(places_mutex_);
            why = places_.take(peer, 1);
        }
        if (why != peer_shares::refusal::none) {
            const auto bound = peer_shares::limit_of(soap_shares, peer, why);
            soap_closesocket(socket);
            soap_->socket = SOAP_INVALID_SOCKET;
            refusals_.refused(why == peer_shares::refusal::all_taken
                                  ? std::string("web service queue full, connection closed.")
                                  : fmt::format("web service: {} connections of {} waiting, connection closed.",
                                                bound.limit, bound.whose));
            continue;
        }
        struct soap* ctx = soap_copy(soap_);
        // The copy owns the connection from here on.
        soap_->socket = SOAP_INVALID_SOCKET;
        if (ctx == nullptr) {
            soap_closesocket(socket);
            give_back_place(peer);
            continue;
        }
        lines_[own ? 0 : 1].pending.enqueue(pending_connection{ctx, peer});
    }
}

void web_service::serve_loop(serve_line& line)
{
    while (running_.load()) {
        pending_connection queued;
        line.pending.wait_dequeue(queued);
        struct soap* ctx = queued.ctx;
        if (ctx == nullptr) continue;
        {
            std::lock_guard<std::mutex> lock(serving_mutex_);
            line.serving_socket = ctx->socket;
        }
        // Checked after publishing the socket: a stop() from here on shuts
        // it down, one before it is seen here.
        if (running_.load()) {
            request_in request;
            request.deadline = clock::now() + request_deadline;
            ctx->user = &request;
            soap_serve(ctx);
            ctx->user = nullptr;
            if (request.too_many_marks)
                refusals_.refused(fmt::format("web service request from {} refused: more than {} tags or {} "
                                              "attributes, connection closed.",
                                              queued.peer.text(), max_request_tags, max_request_attributes));
            else if (ctx->error != SOAP_OK && ctx->error != SOAP_STOP)
                refusals_.refused(loggable(fault_text(ctx)), spdlog::level::info);
        }
        {
            std::lock_guard<std::mutex> lock(serving_mutex_);
            line.serving_socket = -1;
        }
        release(ctx);
        give_back_place(queued.peer);
    }
}

void web_service::give_back_place(const peer_id& peer)
{
    std::lock_guard<std::mutex> lock(places_mutex_);
    places_.give_back(peer, 1);
}

void web_service::release(struct soap* ctx)
{
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
}

int web_service::WSMAIN(const std::string& WSXML, std::string& WSMAINReturn, const std::string& host)
{
    auto answer = [&](const char* status, const std::string& picpath = {}, const std::string& picname = {},
                      const std::string& vidpath = {}) {
        WSMAINReturn = build_response_xml(status, picpath, picname, vidpath, "");
        return SOAP_OK;
    };

    const ws_request request = parse_ws_request(WSXML);
    if (request.action != "getsealinfo" || request.sealunid.empty()) return answer("201");
    if (request.sealunid.find("###") != std::string::npos) return answer("201");
    if (!is_plain_name(request.sealunid)) return answer("201");

    web_service* self = current_web_service();
    std::shared_ptr<seal_service> service = self != nullptr ? self->current_provider() : nullptr;
    if (!service) return answer("400");
    if (!request.machine) return answer("201");

    std::vector<std::string> pictures;
    try {
        pictures = list_pictures(fmt::format("{}{}{}{}{}", app_data_dir(), "/", request.machineid, "/", request.sealunid));
    } catch (const std::exception& e) {
        detail_log().error("WSMAIN picture folder: {}", loggable(e.what()));
    }
    if (pictures.empty()) return answer("300");

    const int port = self->port();
    return answer("100", fmt::format("http://{}:{}/PIC/{}/{}/", host, port, request.machineid, request.sealunid),
                  joined(pictures, "$$"), fmt::format("http://{}:{}/VID/{}/", host, port, request.machineid));
}

int web_service::http_get(struct soap* ctx)
{
    try {
        std::string path = ctx->path;
        for (auto& c : path)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (path == "/sealwebservice?wsdl") {
            send_file(ctx, executable_dir() + "/SealWebService.wsdl", "text/xml");
            return SOAP_OK;
        }
        // Links to a picture or a video: no answer.
        if (!path.empty() && path[0] == '/' && link_pieces(path) >= 2) return SOAP_OK;
    } catch (const std::exception& e) {
        detail_log().error("web service GET: {}", loggable(e.what()));
    }
    return SOAP_GET_METHOD;
}

}  // namespace kelo

// The operation as the generated dispatch calls it, on a serve thread.
int ns1__WSMAIN(struct soap* soap, std::string WSXML, std::string& WSMAINReturn)
{
    try {
        return kelo::web_service::WSMAIN(WSXML, WSMAINReturn, kelo::local_host(soap->socket));
    } catch (const std::exception& e) {
        return soap_receiver_fault(soap, e.what(), nullptr);
    }
}
