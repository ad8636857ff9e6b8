#pragma once
// Runs the curl command line with a time limit of its own and returns what
// it printed on standard output.
#include <string>
#include <vector>

namespace kelo::test {

struct curl_result {
    int status = -1;  // curl's exit status, -1 when it could not run
    std::string out;
};

curl_result run_curl(const std::vector<std::string>& args);

}  // namespace kelo::test
