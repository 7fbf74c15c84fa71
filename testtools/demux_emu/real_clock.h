// The machine's monotonic clock, read from the C library past the emulated
// one.
#pragma once

#include <time.h>

#include <cstdint>

#include "config.h"
#include "real_calls.h"

namespace demux_emu {

inline std::int64_t real_monotonic_ns() {
    timespec now{};
    (void)real().clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

}  // namespace demux_emu
