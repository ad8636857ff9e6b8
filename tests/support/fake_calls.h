#pragma once
// The part every fake of the process's interfaces shares: what it was
// asked, in order, and the calls it is told to fail.
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace kelo::test {

class fake_calls {
public:
    // The `nth` call of `operation` from now on (1: the next one) fails with
    // `ec`; with `nth` 0 every call of it fails.
    void fail(const std::string& operation, int nth = 1,
              std::error_code ec = std::make_error_code(std::errc::io_error));
    // Every call, as "operation" or "operation(arguments)", in order.
    const std::vector<std::string>& asked() const { return asked_; }
    void forget() { asked_.clear(); }

protected:
    ~fake_calls() = default;
    // The call recorded; the error it is told to fail with, if any.
    std::error_code called(const std::string& operation, const std::string& arguments = {});

private:
    struct failing {
        int nth;
        std::error_code ec;
        int seen;
    };
    std::map<std::string, failing> failing_;
    std::vector<std::string> asked_;
};

}  // namespace kelo::test
