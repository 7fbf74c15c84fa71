#include "meter/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct RateCase {
    const char* name;
    std::uint64_t bytes;
    std::uint64_t elapsed_ms;
    std::uint64_t expected;
};

TEST(ScaledRate, TruncatesTwiceAndWrapsUnsigned) {
    const RateCase cases[] = {
        {"125 bytes/ms over exactly 1000 ms", 125000, 1000, 990},
        {"500 bytes in 1000 ms: 4, scaled to 3", 500, 1000, 3},
        {"quotient 1 scales to 0", 125, 1000, 0},
        {"quotient 2 scales to 1", 250, 1000, 1},
        {"quotient truncates before scaling", 1249, 1000, 8},
        {"no data", 0, 1000, 0},
        {"zero interval gives 0", 500, 0, 0},
        // (2^61 + 1) * 8 wraps to 8 bits.
        {"multiplication by 8 wraps", (1ULL << 61) + 1, 1, 7},
        // 2^63 * 99 wraps to 2^63, then / 100.
        {"multiplication by 99 wraps", 1ULL << 60, 1, (1ULL << 63) / 100},
    };
    for (const RateCase& c : cases) {
        EXPECT_EQ(scaled_rate(c.bytes, c.elapsed_ms), c.expected) << c.name;
    }
}

PidTable one_slot() {
    PidTable table;
    add_slot(table, 3);
    return table;
}

void deliver(PidTable& table, std::uint64_t bytes) {
    table.total_bytes[0] += bytes;
    table.interval_bytes[0] += bytes;
}

struct Rates {
    std::uint64_t min, max, avg, cur;
    bool operator==(const Rates& other) const {
        return min == other.min && max == other.max && avg == other.avg && cur == other.cur;
    }
};

Rates rates_of(const PidTable& table) {
    return {table.min_rate[0], table.max_rate[0], table.avg_rate[0], table.cur_rate[0]};
}

TEST(ReportSlot, MinimumAndMaximumFollowTheCurrentRate) {
    PidTable table = one_slot();
    deliver(table, 500);
    report_slot(table, 0, 1000, 1000);
    EXPECT_TRUE((rates_of(table) == Rates{3, 3, 3, 3}));
    EXPECT_EQ(table.interval_bytes[0], 0u);

    deliver(table, 250);
    report_slot(table, 0, 2000, 1000);
    EXPECT_TRUE((rates_of(table) == Rates{1, 3, 2, 1}));
    EXPECT_EQ(table.total_bytes[0], 750u);
}

TEST(ReportSlot, MinimumStaysAtItsStartAboveIt) {
    PidTable table = one_slot();
    // 10 MB/s: 80000 bits/ms, scaled 79200.
    deliver(table, 10000000);
    report_slot(table, 0, 1000, 1000);
    EXPECT_TRUE((rates_of(table) == Rates{MIN_RATE_START, 79200, 79200, 79200}));
}

TEST(ReportSlot, SilentSlotPrintsFourZeros) {
    PidTable table = one_slot();
    report_slot(table, 0, 1000, 1000);
    EXPECT_TRUE((rates_of(table) == Rates{0, 0, 0, 0}));
}

TEST(ReportSlot, AverageOverSeveralIntervalsUsesTheWholeTime) {
    PidTable table = one_slot();
    deliver(table, 125000);
    report_slot(table, 0, 1000, 1000);
    deliver(table, 0);
    // A report interval close to two seconds divides by the measured time.
    report_slot(table, 0, 2900, 1900);
    EXPECT_TRUE((rates_of(table) == Rates{0, 990, 340, 0}));
}

TEST(WriteReportLine, FourUnsignedDecimals) {
    PidTable table = one_slot();
    table.min_rate[0] = 1;
    table.max_rate[0] = 18446744073709551615ULL;
    table.avg_rate[0] = 0;
    table.cur_rate[0] = 990;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(write_report_line(fileno(file), table, 0));
    std::rewind(file);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_EQ(std::string(line), "1 18446744073709551615 0 990\n");
    (void)std::fclose(file);
}

TEST(WriteReportLine, FailsWhenTheReaderHasGone) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    (void)close(fds[0]);
    const PidTable table = one_slot();
    EXPECT_FALSE(write_report_line(fds[1], table, 0));
    (void)close(fds[1]);
    std::signal(SIGPIPE, SIG_DFL);
}

TEST(WriteReportLine, FailsOnAFullDisk) {
    const int out = open("/dev/full", O_WRONLY);
    if (out < 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const PidTable table = one_slot();
    EXPECT_FALSE(write_report_line(out, table, 0));
    (void)close(out);
}

}  // namespace
