// Fifty days of data in virtual time: the average stays sound across the
// 24.8-day wrap of a 32-bit millisecond difference and at exactly 2^32 ms
// since the start, where that difference is 0 again.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "emu_run.h"

namespace {

// 100000 bytes a second, handed over every 999 ms: a report every second
// pass, 1998 ms apart, each "792 792 792 792" (800 bit/ms scaled by 0.99).
constexpr std::uint64_t SLOW_STEP_MS = 999;
constexpr std::uint64_t REPORT_MS = 2 * SLOW_STEP_MS;
constexpr std::uint64_t WRAP_MS = std::uint64_t{1} << 32;
// Reports 1998 ms apart up to here, then 1000 ms apart: the last of those
// lands exactly on 2^32 ms (2^32 = 1998 * 2149352 + 1000 * 562).
constexpr std::uint64_t SLOW_REPORTS_BEFORE = 2149352;
constexpr std::uint64_t SWITCH_MS = REPORT_MS * SLOW_REPORTS_BEFORE;
constexpr std::uint64_t SECOND_REPORTS = (WRAP_MS - SWITCH_MS) / 1000;
// And on at 1998 ms to a little over 50 days.
constexpr std::uint64_t SLOW_REPORTS_AFTER = 12529;
constexpr std::uint64_t END_MS = WRAP_MS + REPORT_MS * SLOW_REPORTS_AFTER;

static_assert(SWITCH_MS + 1000 * SECOND_REPORTS == WRAP_MS, "a report at exactly 2^32 ms");
static_assert(END_MS > 50ull * 86400 * 1000, "fifty days");

TEST(Soak, FiftyDaysOfSoundAverages) {
    const std::string rate = " 100000 every ";
    const std::string config =
        "node /dev/dvb/adapter0/demux0\n"
        "rate 256 0 " +
        std::to_string(SWITCH_MS) + rate + "999\n" + "rate 256 " + std::to_string(SWITCH_MS) + " " +
        std::to_string(WRAP_MS) + rate + "1000\n" + "rate 256 " + std::to_string(WRAP_MS) + " " +
        std::to_string(END_MS) + rate + "999\n";
    const EmuResult result = run_pidmeter({config, {"0", "0", "256"}});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(end_of_run(result), "end " + std::to_string(END_MS + 1000) + " ms");
    const std::string line = "792 792 792 792\n";
    const std::uint64_t reports = SLOW_REPORTS_BEFORE + SECOND_REPORTS + SLOW_REPORTS_AFTER;
    ASSERT_EQ(result.out.size(), reports * line.size());
    // Every line the same, the one at 2^32 ms and those past the wrap too.
    std::uint64_t differing = 0;
    for (std::size_t at = 0; at < result.out.size(); at += line.size()) {
        if (result.out.compare(at, line.size(), line) != 0) {
            if (differing++ == 0) {
                ADD_FAILURE() << "report " << at / line.size() << " is "
                              << result.out.substr(at, line.size());
            }
        }
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace
