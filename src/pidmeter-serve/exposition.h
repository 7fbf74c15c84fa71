// GET /metrics: the Prometheus text format (version 0.0.4), made at scrape
// time from the counters the loop keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pidmeter-serve/demux_state.h"
#include "pidmeter-serve/pid_window.h"
#include "pidmeter-serve/tuner_view.h"
#include "stream/stream_account.h"

constexpr const char* EXPOSITION_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// A PID that no table names leaves /metrics this long after its last
// packet: longer than the rules' windows, so that a rate over them sees it
// fall to 0 rather than vanish; short enough that what a box that receives
// rubbish (random PIDs from a bad signal) showed goes soon after. The PIDs
// the tables name stay while they name them.
constexpr std::int64_t UNNAMED_PID_FORGET_MS = 600000;

// The time of a scrape: the clock of the account's reads and the wall
// clock, for the Unix times of the PIDs' last packets.
struct ExpositionClock {
    std::int64_t now_ms;
    std::int64_t unix_ms;
};

// Appends every metric at `clock`: the series of each tuner of `views`
// with its `adapter` and `demux` labels first, the front ends' once per
// adapter with its `adapter` label, pidmeter_build_info once; each
// family's lines together, its tuners in their order.
void write_exposition(std::vector<char>& out, TunerViews views, ExpositionClock clock);
