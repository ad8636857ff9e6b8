#pragma once
// Expectations that a call gives no error, with the error's message when it
// does.
#include <system_error>

#include <gtest/gtest.h>

#define EXPECT_NO_ERROR(expr)               \
    do {                                    \
        const std::error_code ec_ = (expr); \
        EXPECT_FALSE(ec_) << ec_.message(); \
    } while (0)
#define ASSERT_NO_ERROR(expr)               \
    do {                                    \
        const std::error_code ec_ = (expr); \
        ASSERT_FALSE(ec_) << ec_.message(); \
    } while (0)
