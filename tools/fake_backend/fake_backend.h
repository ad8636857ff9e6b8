#pragma once
// A stand-in for the bank's back-end server: a real HTTP (or HTTPS) server on
// 127.0.0.1 that records every request whole and answers each back-end
// operation from a script.
//
// Threads: the server runs on one thread of its own, started by the
// constructor and stopped and joined by the destructor; every connection is
// handled there. The test thread scripts answers and reads the records; one
// mutex guards the scripts and the records.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::test {

using header_fields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct recorded_part {
    std::string name;                      // "name" of its Content-Disposition
    std::optional<std::string> file_name;  // "filename", when it has one
    std::optional<std::string> content_type;
    header_fields headers;                 // as received, in order
    std::string body;
};

// One request as the server received it.
struct recorded_request {
    bool tls = false;
    std::string method;
    std::string target;     // path and query, as received
    std::string path;
    std::string query;      // raw, without the "?"
    std::string operation;  // the last segment of the path: the key of the script
    header_fields headers;  // as received, in order
    std::string body;
    std::vector<recorded_part> parts;  // filled for multipart/form-data bodies

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(const std::string& name) const;
    // The value of a query parameter with its %XX escapes decoded.
    std::optional<std::string> query_value(const std::string& name) const;
};

// How the server answers one request.
struct answer {
    int code = 200;
    std::string message = "success";
    std::optional<nlohmann::json> data;   // the "data" member, when set
    std::optional<std::string> raw_body;  // sent instead of the JSON (malformed answers)
    bool wrap = false;                    // the body between two "###" markers
    unsigned http_status = 200;
    std::chrono::milliseconds delay{0};   // waited before answering (or closing)
    bool close = false;                   // close the connection instead of answering
    // Run on the server's thread when the request has arrived, before the
    // answer: a test changes another peer at a known point of the caller's
    // sequence.
    std::function<void()> on_arrival;

    // The body bytes this answer sends.
    std::string body() const;
};

struct tls_files {
    std::string certificate;  // PEM
    std::string private_key;  // PEM
};

class fake_backend {
public:
    // Plain HTTP on 127.0.0.1 and a free port.
    fake_backend();
    // HTTPS with the given certificate and key.
    explicit fake_backend(const tls_files& tls);
    ~fake_backend();
    fake_backend(const fake_backend&) = delete;
    fake_backend& operator=(const fake_backend&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string base_url() const;

    // The answer to every later request for `operation` (until replaced).
    // Without one, an operation gets the default `answer{}`.
    void set_answer(const std::string& operation, const answer& reply);
    // The answer to the next request for `operation` only; queued answers
    // are used in order before the standing one.
    void queue_answer(const std::string& operation, const answer& reply);

    // Every request recorded so far, in the order they arrived.
    std::vector<recorded_request> requests() const;
    // Waits until at least `count` requests are recorded or `limit` passes.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    void clear_requests();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Makes a self-signed certificate and its key with the openssl command line,
// as `file_stem` + ".crt" and `file_stem` + ".key", valid for the given
// subjectAltName (such as "IP:127.0.0.1" or "DNS:other.invalid"). Throws
// std::runtime_error when openssl fails or cannot be run.
tls_files make_test_certificate(const std::string& file_stem,
                                const std::string& subject_alt_name = "IP:127.0.0.1");

}  // namespace kelo::test
