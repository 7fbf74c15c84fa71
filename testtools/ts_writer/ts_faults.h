// Faults put into the finished stream for checkers of the packet headers:
// continuity errors, allowed duplicates, discontinuity indicators,
// transport errors and scrambled packets, each at fixed places spread
// evenly over the PID's packets, and what a correct checker counts of them.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ts_mux.h"

namespace ts_writer {

enum class FaultKind {
    CC_ERROR,         // --cc-errors: the counter skips one value
    DUPLICATE,        // --duplicates: a packet sent twice, which is allowed
    DISCONTINUITY,    // --discontinuities: the counter jumps behind the indicator
    TRANSPORT_ERROR,  // --transport-errors: transport_error_indicator set
    // --damaged-counters: the indicator set and the counter 8 off in that
    // packet alone
    DAMAGED_COUNTER,
    // --lost-to-errors: the indicator set and the PID's lowest bit flipped,
    // so that the PID loses the packet to its neighbour
    LOST_TO_ERROR,
    SCRAMBLED,  // --scrambled: transport_scrambling_control 0b10 or 0b11
};

// Every packet with payload of the PID (--scrambled PID:all).
constexpr std::uint64_t EVERY_PACKET = std::numeric_limits<std::uint64_t>::max();

struct PidFault {
    FaultKind kind;
    std::uint16_t pid;
    std::uint64_t count;  // or EVERY_PACKET
};

// The kind of a fault option ("--cc-errors"); false for any other word.
bool fault_option(const std::string& option, FaultKind& kind);

// "PID:N" (and "PID:all" for --scrambled); false with a reason.
bool parse_fault(FaultKind kind, const std::string& text, PidFault& fault, std::string& error);

// What the packets of one PID carry once the faults are in.
struct FaultCounts {
    std::uint64_t cc_errors = 0;  // what a correct continuity check counts
    std::uint64_t duplicates = 0;
    std::uint64_t discontinuities = 0;
    std::uint64_t transport_errors = 0;
    std::uint64_t scrambled = 0;
};

// Puts the faults into `result.packets`, counts `result.per_pid` anew (a
// duplicate takes a null packet's place) and gives the counts of every PID
// of the stream; false with a reason when a PID has too few packets.
bool apply_faults(const std::vector<PidFault>& faults, MuxResult& result,
                  std::map<std::uint16_t, FaultCounts>& counts, std::string& error);

// Counts `result.per_pid` anew from the packets.
void count_pids(MuxResult& result);

}  // namespace ts_writer
