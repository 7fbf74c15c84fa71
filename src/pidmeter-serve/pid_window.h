// Which PIDs the answers show: those seen within the last minute.
#pragma once

#include <cstdint>

#include "stream/pid_counters.h"

// A PID not seen for this long leaves the output (and the kept history).
constexpr std::int64_t PID_FORGET_MS = 60000;

inline bool is_pid_shown(const PidCounters& counters, std::int64_t now_ms) {
    return counters.packets > 0 && now_ms - counters.last_seen_ms < PID_FORGET_MS;
}
