// What the loop knows of the demux beside the stream, for the answers.
#pragma once

#include <cstdint>

#include "pidmeter-serve/frontend_state.h"
#include "pidmeter-serve/tuner_id.h"

struct DemuxState {
    bool up = false;
    std::uint64_t overflows = 0;  // reads that failed with EOVERFLOW
    const char* path = "";        // the demux node
    // The counters come from the whole-stream filter; false: from PES
    // filters per PID, bytes alone.
    bool whole_stream = true;
    // The front end of the demux's adapter; null: none is read.
    const FrontendState* frontend = nullptr;
    TunerId id{};  // the labels of its series and its part of the documents
};
