#pragma once
// The name generator of a table-driven INSTANTIATE_TEST_SUITE_P: each case is
// named after its row's `name`.
#include <string>

#include <gtest/gtest.h>

namespace kelo::test {

struct case_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

}  // namespace kelo::test
