#pragma once
// What one request of the local API produced, and the XML reply built from
// it. Built fresh for every request.
#include <string>
#include <system_error>

namespace kelo {

struct operation_result {
    std::error_code ec;
    int value = 0;
    bool has_value = false;
    std::string text;

    // One overload per kind of action result.
    void store(std::error_code code) { ec = code; }
    void store(int number)
    {
        value = number;
        has_value = true;
    }
    void store(std::string words) { text = std::move(words); }
};

// The text of "responsetext".
std::string response_text(const operation_result& result);

// The reply -1008 ("error_system_busy"), for a request refused before it
// could be dispatched.
std::string busy_reply();

// The whole reply: the XML declaration, a line feed and the "response"
// element, without indentation and without a final line feed.
std::string reply_document(const operation_result& result);

}  // namespace kelo
