// The demuxes one pidmeter-serve measures: each with its source, its
// account of the stream and its kept history, and the front end of its
// adapter, read once for all the adapter's demuxes. Named on the command
// line, or found: demux0 of every adapter the box has, looked for now and
// again, so that a tuner plugged in later is measured too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pidmeter-serve/demux_source.h"
#include "pidmeter-serve/frontend_source.h"
#include "pidmeter-serve/rate_history.h"
#include "pidmeter-serve/serve_command_line.h"
#include "pidmeter-serve/tuner_view.h"
#include "stream/stream_account.h"
#include "sys/demux_path.h"

// The adapters looked for under EVERY_ADAPTER_WORD: adapter0 to adapter15,
// every number Linux gives with its default CONFIG_DVB_MAX_ADAPTERS (16).
constexpr std::int32_t ADAPTERS_LOOKED_FOR = 16;
// How often they are looked for (the loop wakes for it on a quiet box): a
// tuner plugged in is measured within this time.
constexpr std::int64_t ADAPTER_SCAN_MS = 5000;

struct Tuner {
    DevicePath path{};
    DemuxSource demux;
    StreamAccount account;
    RateHistory history;                 // some 700 KB: allocated once, with the tuner
    FrontendSource* frontend = nullptr;  // the adapter's, in Tuners
};

// What every tuner is started with.
struct TunerSettings {
    std::size_t pid_filter_bound;
    std::int64_t pid_error_period;  // in CLOCK_HZ ticks
};

struct Tuners {
    TunerSettings settings{};
    std::array<std::unique_ptr<Tuner>, MAX_TUNERS> tuners;
    std::array<std::unique_ptr<FrontendSource>, MAX_TUNERS> frontends;
    // What the answers read, by tuner in the order they came.
    std::array<TunerView, MAX_TUNERS> views{};
    std::size_t count = 0;
    std::size_t frontend_count = 0;
    bool every_adapter = false;
    std::int64_t next_scan_ms = 0;
};

// The tuners the command line names, started at `now_ms`; with
// every_adapter none until the first scan_adapters.
void start_tuners(Tuners& tuners, const ServeCommandLine& command_line,
                  const TunerSettings& settings, std::int64_t now_ms);

// Under every_adapter, when its time has come: adds demux0 of each adapter
// whose node is there and that is not measured yet, MAX_TUNERS at most. A
// tuner whose node went away stays, its demux down, until it comes back.
void scan_adapters(Tuners& tuners, std::int64_t now_ms);
