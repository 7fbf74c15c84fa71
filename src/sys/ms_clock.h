// Millisecond stamps and differences from clock readings.
#pragma once

#include <cstdint>

// One clock reading: whole seconds and microseconds (0 to 999999).
struct TimeValue {
    std::int64_t seconds;
    std::int32_t microseconds;
};

// The reading of the monotonic clock. A box sets its wall clock from the
// broadcast or the network while it runs; the monotonic clock never steps.
TimeValue monotonic_now();

// Stamp of a reading in milliseconds, microseconds rounded half up, reduced
// modulo 2^32. Only differences of stamps mean anything.
std::int32_t to_milliseconds(const TimeValue& time);

// Stamp of `later` minus stamp of `earlier`, modulo 2^32: the true
// difference whenever it lies within +-(2^31 - 1) ms (about 24.8 days).
std::int32_t ms_between(const TimeValue& later, const TimeValue& earlier);
