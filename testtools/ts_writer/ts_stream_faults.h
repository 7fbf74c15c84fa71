// Faults of a stream's timing and presence, put into the finished stream
// for checkers of its clock and repetitions: PCRs left out, jumping or off
// their line, PTSs left out, a PID absent for a while, sync bytes wrong.
// Each is placed at fixed places spread evenly, as the header faults are
// (ts_faults.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ts_mux.h"

namespace ts_writer {

enum class StreamFaultKind {
    PCR_GAP,            // --pcr-gaps: a PCR left out, 80 ms between two
    PCR_JUMP,           // --pcr-jumps: the PCRs move on by PCR_JUMP_MS
    PCR_DISCONTINUITY,  // --pcr-discontinuities: the same behind the indicator
    PCR_JITTER,         // --pcr-jitter: one PCR off its line by PCR_JITTER_NS
    PTS_GAP,            // --pts-gaps: PTS_GAP_FRAMES frames in a row without a PTS
    ABSENT,             // --absent: the PID's packets null packets for a while
    SYNC_ERRORS,        // --sync-errors: runs of null packets with a wrong sync byte
};

constexpr std::uint64_t PCR_JUMP_MS = 500;
constexpr std::uint64_t PCR_JITTER_NS = 1000;
// 19 frames of 40 ms between two PTSs: 760 ms, more than 700.
constexpr std::uint64_t PTS_GAP_FRAMES = 18;

struct StreamFault {
    StreamFaultKind kind;
    std::uint16_t pid;
    std::uint64_t count;    // the PID:N kinds, and --sync-errors RUN:N's N
    std::uint64_t from_ms;  // --absent PID:FROM_MS:MS
    std::uint64_t ms;
    std::uint64_t run;  // --sync-errors: packets in a row
};

// The kind of a stream fault option ("--pcr-gaps"); false for any other word.
bool stream_fault_option(const std::string& option, StreamFaultKind& kind);

// "PID:N", "PID:FROM_MS:MS" for --absent, "RUN:N" for --sync-errors;
// false with a reason.
bool parse_stream_fault(StreamFaultKind kind, const std::string& text, StreamFault& fault,
                        std::string& error);

// Puts the faults into `result.packets` of a stream at `mux_rate` and
// counts `result.per_pid` anew; false with a reason when a PID has too few
// packets that can take them.
bool apply_stream_faults(const std::vector<StreamFault>& faults, std::uint64_t mux_rate,
                         MuxResult& result, std::string& error);

}  // namespace ts_writer
