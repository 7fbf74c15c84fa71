#include "sys/ms_clock.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
    const char* name;
    TimeValue time;
    std::int32_t expected;
};

TEST(MsClock, StampRoundsMicrosecondsAndWraps) {
    const StampCase cases[] = {
        {"499 us add nothing", {0, 499}, 0},
        {"500 us add 1 ms", {0, 500}, 1},
        {"999.4 ms", {0, 999499}, 999},
        {"999.5 ms rounds to the next second", {0, 999500}, 1000},
        {"next second matches 999.5 ms", {1, 0}, 1000},
        {"largest stamp before the wrap", {2147483, 647000}, 2147483647},
        {"first wrapped stamp", {2147483, 648000}, -2147483647 - 1},
        {"2^32 ms is stamp 0", {4294967, 296000}, 0},
        {"present-day second",
         {1798000000, 0},
         static_cast<std::int32_t>(static_cast<std::uint32_t>(1798000000000ULL))},
    };
    for (const StampCase& c : cases) {
        EXPECT_EQ(to_milliseconds(c.time), c.expected) << c.name;
    }
}

struct DifferenceCase {
    const char* name;
    TimeValue later;
    TimeValue earlier;
    std::int32_t expected;
};

TEST(MsClock, DifferenceIsExactAcrossTheWrap) {
    const DifferenceCase cases[] = {
        {"999.6 ms after a whole second", {100, 999600}, {100, 0}, 1000},
        {"one second", {1798000001, 0}, {1798000000, 0}, 1000},
        {"across the 2^32 stamp wrap", {4294967, 296500}, {4294966, 296000}, 1001},
        {"backwards", {10, 0}, {11, 0}, -1000},
        {"largest positive", {2147483, 647000}, {0, 0}, 2147483647},
        {"one past it wraps negative", {2147483, 648000}, {0, 0}, -2147483647 - 1},
        {"2^32 ms apart reads 0", {4294967, 296000}, {0, 0}, 0},
    };
    for (const DifferenceCase& c : cases) {
        EXPECT_EQ(ms_between(c.later, c.earlier), c.expected) << c.name;
    }
}

TEST(MsClock, MonotonicReadingsNeverGoBack) {
    const TimeValue first = monotonic_now();
    const TimeValue second = monotonic_now();
    EXPECT_GE(first.microseconds, 0);
    EXPECT_LT(first.microseconds, 1000000);
    EXPECT_GE(ms_between(second, first), 0);
}

}  // namespace
