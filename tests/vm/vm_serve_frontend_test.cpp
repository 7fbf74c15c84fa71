// Checks pidmeter-serve's front-end series on vidtv's own front end
// through the real kernel, at each point of the serve run, against what
// vm-frontend (the tests' own reader, on the kernel's header alone) read
// just before the host scraped (guest/serve.sh; README.md here).
//
// vidtv_demod_update_stats draws new values at every status read, the
// server's and vm-frontend's alike: tuned to its channel, the CNR is the
// tuner's 34 dB less a uniform draw of 0 to 0.679 dB, and the strength
// 68 dB below that, less a draw of its own. Unlocked, the CNR is not
// available and the strength is -68 dBm less a random 32-bit number of
// 0.001 dB: a value marked valid that no signal has.
#include <gtest/gtest.h>
#include <linux/dvb/frontend.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vm_results.h"
#include "vm_serve_scrapes.h"

namespace {

constexpr unsigned FULL_LOCK =
    FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;
// The frequencies serve.sh tunes: vidtv's channel, and one it does not
// carry (vidtv_tuner.c's vidtv_valid_dvb_t_freqs).
constexpr const char* CHANNEL_HZ = "474000000";
constexpr const char* NO_SIGNAL_HZ = "506000000";
// Before the first tune of a boot the driver's cache holds no frequency;
// the later builds of the boot start where the one before tuned away.
constexpr const char* UNTUNED_HZ = "0";

// vidtv_tuner.c gives 34000 (0.001 dB) on its channel for a modulation
// its table lacks (QAM_AUTO); vidtv_demod.c draws below 1/50 of it and
// puts the strength 68000 lower.
constexpr long long TUNER_CNR_MDB = 34000;
constexpr long long DRAW_BELOW_MDB = TUNER_CNR_MDB / 50;
constexpr long long STRENGTH_BELOW_CNR_MDB = 68000;
// The server's bounds of a strength that can be a signal
// (frontend_source.h); vidtv's unlocked draw falls between this and
// -68 dBm about 3 times in 100000 readings, otherwise far below it.
constexpr long long LOWEST_PLAUSIBLE_MDBM = -200000;

struct Band {
    long long low;
    long long high;
};
constexpr Band CNR_BAND{TUNER_CNR_MDB - DRAW_BELOW_MDB + 1, TUNER_CNR_MDB};
constexpr Band STRENGTH_BAND{CNR_BAND.low - STRENGTH_BELOW_CNR_MDB,
                             CNR_BAND.high - STRENGTH_BELOW_CNR_MDB};

// One line of vm-frontend's: a statistic's scale and value.
struct Stat {
    std::string scale;  // none, decibel, relative, counter
    long long value = 0;
};

struct ProbeReading {
    unsigned status = 0;
    Stat cnr;
    Stat strength;
};

bool parse_stat(std::istringstream& lines, const char* name, Stat& stat) {
    std::string line;
    if (!std::getline(lines, line)) {
        return false;
    }
    std::istringstream words(line);
    std::string word;
    words >> word >> stat.scale;
    if (word != name) {
        return false;
    }
    return stat.scale == "none" || static_cast<bool>(words >> stat.value);
}

ProbeReading probe_at(const std::string& point) {
    const std::string text = result_file(point + ".frontend");
    std::istringstream lines(text);
    std::string word;
    std::string status;
    ProbeReading reading;
    lines >> word >> status;
    lines.ignore(1);
    const bool whole = word == "status" && parse_stat(lines, "cnr", reading.cnr) &&
                       parse_stat(lines, "strength", reading.strength);
    EXPECT_TRUE(whole) << point << ": vm-frontend printed " << text;
    reading.status = whole ? static_cast<unsigned>(std::stoul(status, nullptr, 16)) : 0;
    return reading;
}

// The server's dB (or dBm) with three decimals, in 0.001.
long long milli(const std::string& value) {
    return std::llround(std::stod(value) * 1000);
}

bool in_band(long long value, const Band& band) {
    return value >= band.low && value <= band.high;
}

std::string series(const std::string& text, const char* family) {
    return value_of(text, family, {{"adapter", RUN_ADAPTER}});
}

// What the front end is at a point, as serve.sh left it.
struct Expected {
    const char* point;
    bool locked;
    std::set<std::string> frequency_hz;
};

TEST(FrontendOnVidtv, ServerReadsWhatTheTestsReaderReads) {
    // At each point the server's status is vm-frontend's, both bits and
    // lock; tuned, both CNRs and strengths within vidtv's draw; unlocked,
    // neither has a CNR, vm-frontend's strength is vidtv's draw far below
    // any signal and the server leaves it out. The info series names what
    // serve.sh tuned; the front end was up at every point.
    const Expected expected[] = {{"idle", false, {UNTUNED_HZ, NO_SIGNAL_HZ}},
                                 {"streaming1", true, {CHANNEL_HZ}},
                                 {"stopped1", false, {NO_SIGNAL_HZ}},
                                 {"streaming2", true, {CHANNEL_HZ}},
                                 {"stopped2", false, {NO_SIGNAL_HZ}}};
    for (const Expected& at : expected) {
        SCOPED_TRACE(at.point);
        const std::string text = scraped(at.point);
        const ProbeReading probe = probe_at(at.point);
        EXPECT_EQ(series(text, "pidmeter_frontend_up"), "1");
        EXPECT_EQ(probe.status, at.locked ? FULL_LOCK : 0u);
        EXPECT_EQ(series(text, "pidmeter_frontend_status"), std::to_string(probe.status));
        EXPECT_EQ(series(text, "pidmeter_frontend_locked"), at.locked ? "1" : "0");
        const std::vector<Series> info =
            series_of(text, "pidmeter_frontend_info", {{"adapter", RUN_ADAPTER}});
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info.front().labels.at("delivery_system"), "DVBT");
        EXPECT_EQ(at.frequency_hz.count(info.front().labels.at("frequency_hz")), 1u)
            << info.front().labels.at("frequency_hz");
        const std::string cnr = series(text, "pidmeter_frontend_cnr_db");
        const std::string strength = series(text, "pidmeter_frontend_signal_strength_dbm");
        EXPECT_EQ(series(text, "pidmeter_frontend_cnr_ratio"), "");
        EXPECT_EQ(series(text, "pidmeter_frontend_signal_strength_ratio"), "");
        if (at.locked) {
            EXPECT_EQ(probe.cnr.scale, "decibel");
            EXPECT_TRUE(in_band(probe.cnr.value, CNR_BAND)) << "vm-frontend's " << probe.cnr.value;
            ASSERT_NE(cnr, "");
            EXPECT_TRUE(in_band(milli(cnr), CNR_BAND)) << "the server's " << cnr;
            EXPECT_EQ(probe.strength.scale, "decibel");
            EXPECT_TRUE(in_band(probe.strength.value, STRENGTH_BAND))
                << "vm-frontend's " << probe.strength.value;
            ASSERT_NE(strength, "");
            EXPECT_TRUE(in_band(milli(strength), STRENGTH_BAND)) << "the server's " << strength;
        } else {
            EXPECT_EQ(probe.cnr.scale, "none");
            EXPECT_EQ(cnr, "");
            if (probe.strength.scale == "decibel") {
                EXPECT_LE(probe.strength.value, -STRENGTH_BELOW_CNR_MDB);
            }
            if (!strength.empty()) {
                EXPECT_TRUE(
                    in_band(milli(strength), Band{LOWEST_PLAUSIBLE_MDBM, -STRENGTH_BELOW_CNR_MDB}))
                    << "the server's unlocked strength " << strength;
            }
        }
        // The old calls vidtv lacks (they fail with the kernel's ENOTSUPP).
        for (const char* family : {"pidmeter_frontend_snr_raw", "pidmeter_frontend_ber_raw",
                                   "pidmeter_frontend_uncorrected_blocks_raw"}) {
            EXPECT_EQ(series(text, family), "") << family;
        }
    }
}

TEST(FrontendOnVidtv, CountsNeverFallAndBlocksGrowWithTheStream) {
    // vidtv's bit counts hold the last chunk only and its error counts
    // grow: summed, no series goes down, and once there it stays through
    // the tune away. Blocks count only while the mux runs, and every
    // point after the first tune follows some of it. vidtv never counts a
    // post-FEC error or an error block.
    const char* counters[] = {
        "pidmeter_frontend_pre_fec_errors_total",  "pidmeter_frontend_pre_fec_measured_total",
        "pidmeter_frontend_post_fec_errors_total", "pidmeter_frontend_post_fec_measured_total",
        "pidmeter_frontend_error_blocks_total",    "pidmeter_frontend_blocks_total"};
    for (const char* family : counters) {
        SCOPED_TRACE(family);
        std::uint64_t earlier = 0;
        for (const std::string& point : points()) {
            const std::string value = series(scraped(point), family);
            if (point == "idle") {
                continue;  // before the first lock: nothing counted yet
            }
            ASSERT_NE(value, "") << point;
            EXPECT_GE(std::stoull(value), earlier) << point;
            earlier = std::stoull(value);
        }
    }
    for (const char* family :
         {"pidmeter_frontend_post_fec_errors_total", "pidmeter_frontend_error_blocks_total"}) {
        EXPECT_EQ(series(scraped("stopped2"), family), "0") << family;
    }
    std::uint64_t before = 0;
    for (const char* point : {"streaming1", "stopped1", "streaming2", "stopped2"}) {
        const std::string value = series(scraped(point), "pidmeter_frontend_blocks_total");
        const std::uint64_t now = value.empty() ? 0 : std::stoull(value);
        EXPECT_GT(now, before) << point;
        before = now;
    }
}

}  // namespace
