#pragma once
// What one request of the local API produced, and the XML reply built from
// it. Built fresh for every request.
#include <cstdint>
#include <string>
#include <system_error>

namespace kelo {

class reply_space;

struct operation_result {
    std::error_code ec;
    int value = 0;
    bool has_value = false;
    std::string text;
    // A reply too large to be copied is built whole by its action, into
    // `document`, once `space` (the request's room in the reply budget) holds
    // its size.
    reply_space* space = nullptr;
    std::string document;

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

// The reply document of success with a text that is written in place, in
// two pieces: before the text and after it. The text must not be empty.
struct reply_frame {
    std::string head;
    std::string tail;
};
reply_frame success_reply_frame();

// `text` as it stands in a reply document's "responsetext".
std::string reply_text(std::string text);

}  // namespace kelo
