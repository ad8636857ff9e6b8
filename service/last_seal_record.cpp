// The last-seal record's text form (its copies are kept by the task's life,
// task_life.cpp, and the machine's by seal_machine_last_seal.cpp).
#include "service/last_seal_record.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace kelo {

std::string last_seal_text(const last_seal_info& r)
{
    // The fields go out in struct order; task_id goes in as it stands. A default-built record
    // gives "0,,0,0,0,0,0,0,0,0,0,0", which is not cleared_last_seal_text, whose second field is
    // "0".
    return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}", r.state, r.task_id, r.first_pos, r.first_num,
                       r.first_num_ex, r.first_void_count, r.first_flag, r.second_pos, r.second_num,
                       r.second_num_ex, r.second_void_count, r.second_flag);
}

std::vector<std::string> last_seal_fields(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each pass takes the text up to the next comma. The last field runs to the end, so there is
    // always one field more than there are commas: "" gives one empty field, and "a," gives "a"
    // and "".
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

std::optional<last_seal_info> last_seal_from_text(const std::string& text)
{
    const std::vector<std::string> f = last_seal_fields(text);
    // Checked before f[0] to f[11] are indexed.
    if (f.size() != last_seal_field_count) return std::nullopt;
    bool whole = true;
    // Every field is read before the one check at the end. A failed field leaves 0 in its place
    // and clears `whole`. An empty field, "12x" (where `at` stops short of the end), " 5" or "+5"
    // all make the record fail.
    const auto number = [&whole](const std::string& field) {
        int value = 0;
        const char* end = field.data() + field.size();
        const auto [at, ec] = std::from_chars(field.data(), end, value);
        if (field.empty() || ec != std::errc() || at != end) whole = false;
        return value;
    };
    last_seal_info r;
    r.state = number(f[0]);
    // The task id alone is taken as text, unchecked, and may be empty.
    r.task_id = f[1];
    r.first_pos = number(f[2]);
    r.first_num = number(f[3]);
    r.first_num_ex = number(f[4]);
    r.first_void_count = number(f[5]);
    r.first_flag = number(f[6]);
    r.second_pos = number(f[7]);
    r.second_num = number(f[8]);
    r.second_num_ex = number(f[9]);
    r.second_void_count = number(f[10]);
    r.second_flag = number(f[11]);
    if (!whole) return std::nullopt;
    return r;
}

}  // namespace kelo
