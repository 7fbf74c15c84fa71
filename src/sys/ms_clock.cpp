#include "sys/ms_clock.h"

#include <time.h>

#include "sys/units.h"

namespace {

// Reads a 32-bit pattern as two's complement without relying on the
// implementation-defined narrowing conversion.
std::int32_t as_signed(std::uint32_t bits) {
    if (bits <= static_cast<std::uint32_t>(INT32_MAX)) {
        return static_cast<std::int32_t>(bits);
    }
    return -static_cast<std::int32_t>(~bits) - 1;
}

std::uint32_t stamp_bits(const TimeValue& time) {
    const auto second_bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(time.seconds));
    const std::int32_t rounded_ms = (time.microseconds + US_PER_MS / 2) / US_PER_MS;
    return second_bits * static_cast<std::uint32_t>(MS_PER_SECOND) +
           static_cast<std::uint32_t>(rounded_ms);
}

}  // namespace

TimeValue monotonic_now() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return TimeValue{static_cast<std::int64_t>(now.tv_sec),
                     static_cast<std::int32_t>(now.tv_nsec / NS_PER_US)};
}

std::int32_t to_milliseconds(const TimeValue& time) {
    return as_signed(stamp_bits(time));
}

std::int32_t ms_between(const TimeValue& later, const TimeValue& earlier) {
    return as_signed(stamp_bits(later) - stamp_bits(earlier));
}
