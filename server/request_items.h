#pragma once
// The items of an XML request of the local API: a root "request" whose
// "item" children carry a "name" attribute and their value as text.
#include <map>
#include <string>

namespace kelo {

// Item names compare without regard to ASCII case.
struct ci_less {
    bool operator()(const std::string& a, const std::string& b) const;
};

class request_items {
public:
    // Reads `body`; the last item of a name wins. Throws std::exception
    // (with the reader's text) on a body that is not well-formed XML, nested
    // too deeply, of more elements or nodes than any request needs (counted
    // before it is read), or without a root "request".
    static request_items read(const std::string& body);

    // The item's value; an absent item counts as empty.
    std::string text(const std::string& name);
    // The item's value when it names a file or a folder. Throws
    // std::invalid_argument when it holds a control character.
    std::string path(const std::string& name);
    // The item's value when it is a name joined to a folder (a job id).
    // Throws std::invalid_argument unless it is_plain_name.
    std::string plain_name(const std::string& name);
    // The item's value as a decimal int: blanks, an optional sign and
    // digits, nothing else. Throws std::invalid_argument when the item is
    // absent, empty or anything else.
    int integer(const std::string& name);

private:
    // Each item's value by its name.
    std::map<std::string, std::string, ci_less> items_;
};

}  // namespace kelo
