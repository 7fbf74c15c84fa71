// Checks pidmeter-serve's TR 101 290 indicators on vidtv's own stream
// through the real kernel, at each point of the serve run (guest/serve.sh;
// README.md here).
//
// vidtv's stream is clean but for its PCRs. vidtv_mux_tick stamps each
// PCR from the jiffies clock and puts 256 null packets into every turn of
// its loop whatever time the turn took, so the bytes between two PCRs are
// not in proportion to their time: PCR_accuracy_error (more than 500 ns
// from the PCRs' constant-rate line) counts on both PIDs that carry PCRs.
// The PCR PID's pass comes at the first turn after 40 ms of jiffies (turns
// sleep 10 to 20 ms), so two of its PCRs may lie more than 40 ms apart:
// PCR_repetition_error may count there, from none in a stretch to some
// 20 a second, as the turns fall.
// Every other indicator is 0 at every point.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vm_results.h"
#include "vm_serve_scrapes.h"

namespace {

constexpr const char* FAMILY = "pidmeter_tr101290_errors_total";

// Priorities 1 and 2 by the names the server gives them, the document's.
const std::vector<std::string>& stream_indicators() {
    static const std::vector<std::string> names = {"TS_sync_loss", "Sync_byte_error", "PAT_error_2",
                                                   "PMT_error_2", "CAT_error"};
    return names;
}
const std::vector<std::string>& pid_indicators() {
    static const std::vector<std::string> names = {
        "Continuity_count_error", "PID_error",
        "Transport_error",        "CRC_error",
        "PCR_repetition_error",   "PCR_discontinuity_indicator_error",
        "PCR_accuracy_error",     "PTS_error"};
    return names;
}

// The two that vidtv's PCRs break.
constexpr const char* PCR_REPETITION = "PCR_repetition_error";
constexpr const char* PCR_ACCURACY = "PCR_accuracy_error";

// vidtv's PCRs: on the PCR PID (vidtv_mux_push_pcr, vidtv_bridge.c's
// pcr_pid) and in the first packet of each audio PES packet (vidtv_pes.c).
constexpr const char* PCR_PID = "512";
constexpr const char* AUDIO_PID = "273";

std::set<std::string> pids_of(const std::string& text, const std::string& indicator) {
    std::set<std::string> pids;
    for (const Series& series : series_of(text, FAMILY, {{"indicator", indicator}})) {
        pids.insert(series.labels.count("pid") != 0 ? series.labels.at("pid") : "");
    }
    return pids;
}

std::uint64_t count(const std::string& text, const std::string& indicator, const char* pid) {
    const std::string value = value_of(text, FAMILY, {{"indicator", indicator}, {"pid", pid}});
    EXPECT_FALSE(value.empty()) << indicator << " on PID " << pid;
    return value.empty() ? 0 : std::stoull(value);
}

// PCRs are each in a packet of their own: a PID's packets in a stretch
// bound the events of a PCR indicator there.
std::uint64_t packets(const std::string& text, const char* pid) {
    const std::string value = value_of(text, "pidmeter_bytes_total", {{"pid", pid}});
    return value.empty() ? 0 : std::stoull(value) / TS_PACKET_BYTES;
}

bool broken_by_vidtv(const Series& series) {
    const std::string& indicator = series.labels.at("indicator");
    return indicator == PCR_REPETITION || indicator == PCR_ACCURACY;
}

TEST(Tr101290OnVidtv, EveryIndicatorThereAndZeroButThePcrsTwo) {
    // Every series of the stream's indicators from the first scrape on,
    // the per-PID ones once packets came; the PCR indicators on the two
    // PIDs that carry PCRs, PTS_error on the audio PID; every count 0 but
    // those vidtv's PCRs break.
    for (const std::string& point : points()) {
        SCOPED_TRACE(point);
        const std::string text = scraped(point);
        for (const std::string& indicator : stream_indicators()) {
            EXPECT_EQ(pids_of(text, indicator), std::set<std::string>{""}) << indicator;
        }
        if (point != "idle") {
            for (const std::string& indicator : pid_indicators()) {
                EXPECT_FALSE(pids_of(text, indicator).empty()) << indicator;
            }
            for (const char* indicator :
                 {PCR_REPETITION, "PCR_discontinuity_indicator_error", PCR_ACCURACY}) {
                EXPECT_EQ(pids_of(text, indicator), (std::set<std::string>{AUDIO_PID, PCR_PID}))
                    << indicator;
            }
            EXPECT_EQ(pids_of(text, "PTS_error"), std::set<std::string>{AUDIO_PID});
        }
        for (const Series& series : series_of(text, FAMILY)) {
            if (!broken_by_vidtv(series)) {
                const auto pid = series.labels.find("pid");
                EXPECT_EQ(series.value, "0") << series.labels.at("indicator") << " on PID "
                                             << (pid != series.labels.end() ? pid->second : "none");
            }
        }
    }
}

TEST(Tr101290OnVidtv, PcrErrorsRiseWithTheStreamAndNeverFall) {
    // Counters: never lower at a later point. Over each stretch (from the
    // point before it to the stopped point after it) at most one event per
    // PCR, so no more than the PID's packets; PCR_accuracy_error rises on
    // both PCR PIDs in each stretch (none of vidtv's turns keeps its bytes
    // in proportion to its time), PCR_repetition_error may stay still.
    const std::pair<const char*, const char*> stretches[] = {{"idle", "stopped1"},
                                                             {"stopped1", "stopped2"}};
    for (const char* indicator : {PCR_REPETITION, PCR_ACCURACY}) {
        for (const char* pid : {AUDIO_PID, PCR_PID}) {
            SCOPED_TRACE(std::string(indicator) + " on PID " + pid);
            std::uint64_t earlier = 0;
            for (const std::string& point : points()) {
                if (point == "idle") {
                    continue;  // no PID seen yet
                }
                const std::uint64_t now = count(scraped(point), indicator, pid);
                EXPECT_GE(now, earlier) << point;
                earlier = now;
            }
            for (const auto& stretch : stretches) {
                const std::string before = scraped(stretch.first);
                const std::string after = scraped(stretch.second);
                const std::uint64_t from =
                    std::string(stretch.first) == "idle" ? 0 : count(before, indicator, pid);
                const std::uint64_t events = count(after, indicator, pid) - from;
                EXPECT_LE(events, packets(after, pid) - packets(before, pid)) << stretch.second;
                if (std::string(indicator) == PCR_ACCURACY) {
                    EXPECT_GT(events, 0u) << stretch.second;
                }
            }
        }
    }
}

}  // namespace
