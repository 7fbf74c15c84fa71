#include "text/parse_number.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    std::int32_t expected;
};

TEST(ParseNumber, ConvertsAsAtoiDoes) {
    const NumberCase cases[] = {
        {"256", 256},
        {"abc", 0},
        {"0x100", 0},
        {"17junk", 17},
        {" 42", 42},
        {"\t\n 7", 7},
        {"-1", -1},
        {"+5", 5},
        {"", 0},
        {"-", 0},
        {"--1", 0},
        {"- 1", 0},
        {"8191", 8191},
        {"65552", 65552},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(parse_number(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseNumber, HoldsValuesBeyondTheRangeAtItsEnds) {
    EXPECT_EQ(parse_number("2147483648"), 2147483647);
    EXPECT_EQ(parse_number("99999999999999999999999"), 2147483647);
    EXPECT_EQ(parse_number("-2147483649"), -2147483647 - 1);
    EXPECT_EQ(parse_number("-99999999999999999999999"), -2147483647 - 1);
}

}  // namespace
