// Which PIDs the answers show: those seen within the last minute.
#pragma once

#include <cstdint>

#include "stream/pid_counters.h"

// A PID not seen for this long leaves the output (and the kept history).
constexpr std::int64_t PID_FORGET_MS = 60000;

// The PID's bytes: its packets from the whole stream, or the payload a
// filter of its own delivered.
inline std::uint64_t pid_bytes(const PidCounters& counters) {
    return counters.packets * TS_PACKET_SIZE + counters.tapped_bytes;
}

// Any bytes of the PID within the last minute, whichever way they came.
inline bool is_pid_shown(const PidCounters& counters, std::int64_t now_ms) {
    return (counters.packets > 0 || counters.tapped_bytes > 0) &&
           now_ms - counters.last_seen_ms < PID_FORGET_MS;
}

// Packets of the PID with their headers within the last minute: from the
// whole stream.
inline bool has_pid_headers(const PidCounters& counters, std::int64_t now_ms) {
    return counters.packets > 0 && now_ms - counters.last_seen_ms < PID_FORGET_MS;
}
