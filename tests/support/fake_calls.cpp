/*
 * Records every call in order and picks, per operation, which call fails.
 */
#include "support/fake_calls.h"

namespace kelo::test {

void fake_calls::fail(const std::string& operation, int nth, std::error_code ec)
{
    failing_[operation] = {nth, ec, 0};
}

std::error_code fake_calls::called(const std::string& operation, const std::string& arguments)
{
    asked_.push_back(arguments.empty() ? operation : operation + "(" + arguments + ")");
    const auto it = failing_.find(operation);
    if (it == failing_.end()) return {};
    failing& f = it->second;
    ++f.seen;
    // With fail("x", 2), the first call of x succeeds, the second fails and later ones succeed;
    // nth 0 fails them all.
    return f.nth == 0 || f.seen == f.nth ? f.ec : std::error_code();
}

}  // namespace kelo::test
