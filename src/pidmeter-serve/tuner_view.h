// One tuner as the answers read it.
#pragma once

#include <cstddef>

#include "pidmeter-serve/demux_state.h"
#include "pidmeter-serve/rate_history.h"
#include "stream/stream_account.h"

struct TunerView {
    const StreamAccount* account = nullptr;
    const DemuxState* demux = nullptr;  // its id and its front end's state
    const RateHistory* history = nullptr;
};

// Every tuner the answers read, in their order.
struct TunerViews {
    const TunerView* first = nullptr;
    std::size_t count = 0;
};
