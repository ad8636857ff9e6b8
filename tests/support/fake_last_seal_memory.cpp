/*
 * Keeps the last-seal text in its public field: a read returns it, and either save replaces it
 * with what the machine area would hold, unless the call is told to fail.
 */
#include "support/fake_last_seal_memory.h"

#include <algorithm>

#include "service/last_seal_record.h"

namespace kelo::test {

std::error_code fake_last_seal_memory::read_last_seal_info_raw(std::string& out)
{
    if (auto ec = called("read_last_seal_info_raw")) return ec;
    out = text;
    return {};
}

std::error_code fake_last_seal_memory::save_last_seal_info(const std::string& saved)
{
    if (auto ec = called("save_last_seal_info", saved)) return ec;
    keep(saved);
    return {};
}

std::error_code fake_last_seal_memory::save_last_seal_info_held(const std::string& saved)
{
    if (auto ec = called("save_last_seal_info_held", saved)) return ec;
    keep(saved);
    return {};
}

void fake_last_seal_memory::keep(const std::string& saved)
{
    // With no zero, find gives npos and the area size bounds the cut; substr also stops at the
    // string's end.
    text = saved.substr(0, std::min(saved.find('\0'), last_seal_area_size));
}

}  // namespace kelo::test
