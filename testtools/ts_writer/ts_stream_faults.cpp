#include "ts_stream_faults.h"

#include <algorithm>
#include <cstdlib>

#include "../common/ts_packet.h"
#include "ts_faults.h"

namespace ts_writer {

namespace {

using testtools::DISCONTINUITY_BIT;
using testtools::has_payload;
using testtools::PCR_FLAG;
using testtools::pid_of;
using testtools::TS_PACKET_BITS;
using testtools::TS_PACKET_SIZE;
constexpr std::uint64_t MAX_FAULTS = 1000000;
constexpr std::uint64_t MAX_MS = 100000000;
constexpr std::uint64_t PCR_HZ = 27000000;
constexpr std::uint64_t PCR_EXTENSION_HZ = 300;
constexpr std::uint64_t PCR_MODULUS = (std::uint64_t{1} << 33) * PCR_EXTENSION_HZ;
constexpr std::uint64_t NS_PER_SECOND = 1000000000;
constexpr std::uint64_t MS_PER_SECOND = 1000;
// The first two PCRs give a checker the rate; faults come after them.
constexpr std::size_t PCRS_UNTOUCHED = 2;
constexpr std::size_t PCR_AT = 6;  // after the adaptation field's length and flags
constexpr std::size_t PCR_BYTES = 6;
constexpr std::uint8_t STUFFING = 0xFF;
constexpr std::size_t PES_FLAGS_AT = 7;  // in the PES header
constexpr std::size_t PES_PTS_AT = 9;
constexpr std::size_t PTS_BYTES = 5;
constexpr std::uint8_t PTS_FLAG = 0x80;
constexpr std::uint8_t SYNC_BYTE = 0x47;
constexpr std::uint8_t SYNC_DAMAGE = 0x01;  // a bit error in the sync byte
constexpr std::uint64_t MAX_RUN = 1000;
// Right sync bytes before and after a run: a checker is in sync at its start.
constexpr std::size_t SYNC_MARGIN = 5;

bool has_pcr(const std::uint8_t* p) {
    return (p[3] & 0x20) != 0 && p[4] >= 1 + PCR_BYTES && (p[5] & PCR_FLAG) != 0;
}

// The packet's PES header with its PTS, or nullptr.
std::uint8_t* pes_with_pts(std::uint8_t* p) {
    if ((p[1] & 0x40) == 0 || !has_payload(p)) {
        return nullptr;
    }
    const std::size_t at = (p[3] & 0x20) != 0 ? 5u + p[4] : 4u;
    if (at + PES_PTS_AT + PTS_BYTES > TS_PACKET_SIZE) {
        return nullptr;
    }
    std::uint8_t* pes = p + at;
    const bool start = pes[0] == 0 && pes[1] == 0 && pes[2] == 1;
    return start && (pes[PES_FLAGS_AT] & PTS_FLAG) != 0 ? pes : nullptr;
}

std::uint64_t read_pcr(const std::uint8_t* p) {
    const std::uint8_t* f = p + PCR_AT;
    const std::uint64_t base = (std::uint64_t{f[0]} << 25) | (std::uint64_t{f[1]} << 17) |
                               (std::uint64_t{f[2]} << 9) | (std::uint64_t{f[3]} << 1) |
                               (f[4] >> 7);
    return base * PCR_EXTENSION_HZ + (((std::uint64_t{f[4]} & 1) << 8) | f[5]);
}

void write_pcr(std::uint8_t* p, std::uint64_t pcr) {
    const std::uint64_t base = pcr / PCR_EXTENSION_HZ;
    const std::uint64_t extension = pcr % PCR_EXTENSION_HZ;
    std::uint8_t* f = p + PCR_AT;
    f[0] = static_cast<std::uint8_t>(base >> 25);
    f[1] = static_cast<std::uint8_t>(base >> 17);
    f[2] = static_cast<std::uint8_t>(base >> 9);
    f[3] = static_cast<std::uint8_t>(base >> 1);
    f[4] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
    f[5] = static_cast<std::uint8_t>(extension & 0xFF);
}

const char* option_of(StreamFaultKind kind) {
    switch (kind) {
        case StreamFaultKind::PCR_GAP:
            return "--pcr-gaps";
        case StreamFaultKind::PCR_JUMP:
            return "--pcr-jumps";
        case StreamFaultKind::PCR_DISCONTINUITY:
            return "--pcr-discontinuities";
        case StreamFaultKind::PCR_JITTER:
            return "--pcr-jitter";
        case StreamFaultKind::PTS_GAP:
            return "--pts-gaps";
        case StreamFaultKind::ABSENT:
            return "--absent";
        default:
            return "--sync-errors";
    }
}

constexpr StreamFaultKind ALL_KINDS[] = {
    StreamFaultKind::PCR_GAP,     StreamFaultKind::PCR_JUMP, StreamFaultKind::PCR_DISCONTINUITY,
    StreamFaultKind::PCR_JITTER,  StreamFaultKind::PTS_GAP,  StreamFaultKind::ABSENT,
    StreamFaultKind::SYNC_ERRORS,
};

bool number(const std::string& digits, std::uint64_t limit, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoull(digits.c_str(), nullptr, 10);
    return value <= limit;
}

class StreamFaultPlacer {
  public:
    StreamFaultPlacer(std::vector<std::uint8_t>& packets, std::uint64_t mux_rate)
        : packets_(packets), count_(packets.size() / TS_PACKET_SIZE), mux_rate_(mux_rate) {}

    bool apply(const StreamFault& fault, std::string& error) {
        if (fault.kind == StreamFaultKind::ABSENT) {
            absent(fault);
            return true;
        }
        if (fault.kind == StreamFaultKind::SYNC_ERRORS) {
            return sync_errors(fault, error);
        }
        const std::vector<std::size_t> places = candidates_of(fault);
        const std::size_t m = places.size();
        // Each fault in the middle of its share; a PTS gap takes
        // PTS_GAP_FRAMES of it, the others one place with one between two.
        const std::uint64_t room = fault.kind == StreamFaultKind::PTS_GAP ? PTS_GAP_FRAMES + 1 : 2;
        if (m < fault.count * room) {
            error = std::string(option_of(fault.kind)) + ": PID " + std::to_string(fault.pid) +
                    " has too few packets that can take " + std::to_string(fault.count);
            return false;
        }
        for (std::uint64_t k = 0; k < fault.count; ++k) {
            if (fault.kind == StreamFaultKind::PTS_GAP) {
                const std::uint64_t share = m / fault.count;
                const std::uint64_t first = k * share + (share - PTS_GAP_FRAMES) / 2;
                for (std::uint64_t f = first; f < first + PTS_GAP_FRAMES; ++f) {
                    drop_pts(places[static_cast<std::size_t>(f)]);
                }
                continue;
            }
            const auto index =
                static_cast<std::size_t>((2 * k + 1) * std::uint64_t{m} / (2 * fault.count));
            take(fault.kind, places, index);
        }
        return true;
    }

  private:
    std::uint8_t* at(std::size_t i) {
        return packets_.data() + i * TS_PACKET_SIZE;
    }

    std::vector<std::size_t> candidates_of(const StreamFault& fault) {
        std::vector<std::size_t> out;
        std::size_t skipped = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            std::uint8_t* p = at(i);
            if (pid_of(p) != fault.pid) {
                continue;
            }
            if (fault.kind == StreamFaultKind::PTS_GAP) {
                // Not the first PTS: the gap lies between two.
                if (pes_with_pts(p) != nullptr && skipped++ > 0) {
                    out.push_back(i);
                }
            } else if (has_pcr(p) && skipped++ >= PCRS_UNTOUCHED) {
                out.push_back(i);
            }
        }
        // A gap needs a PCR or PTS after it.
        if (!out.empty() &&
            (fault.kind == StreamFaultKind::PCR_GAP || fault.kind == StreamFaultKind::PTS_GAP)) {
            out.pop_back();
        }
        return out;
    }

    void take(StreamFaultKind kind, const std::vector<std::size_t>& places, std::size_t index) {
        std::uint8_t* p = at(places[index]);
        switch (kind) {
            case StreamFaultKind::PCR_GAP:
                // The flag cleared, the six bytes stuffing.
                p[5] = static_cast<std::uint8_t>(p[5] & ~PCR_FLAG);
                std::fill(p + PCR_AT, p + PCR_AT + PCR_BYTES, STUFFING);
                break;
            case StreamFaultKind::PCR_DISCONTINUITY:
                p[5] |= DISCONTINUITY_BIT;
                jump(places, index);
                break;
            case StreamFaultKind::PCR_JUMP:
                jump(places, index);
                break;
            case StreamFaultKind::PCR_JITTER:
                write_pcr(p, (read_pcr(p) + PCR_JITTER_NS * PCR_HZ / NS_PER_SECOND) % PCR_MODULUS);
                break;
            default:
                break;
        }
    }

    // This PCR and every later one of the PID move on by PCR_JUMP_MS.
    void jump(const std::vector<std::size_t>& places, std::size_t index) {
        const std::uint64_t step = PCR_JUMP_MS * PCR_HZ / MS_PER_SECOND;
        for (std::size_t k = index; k < places.size(); ++k) {
            std::uint8_t* p = at(places[k]);
            if (has_pcr(p)) {
                write_pcr(p, (read_pcr(p) + step) % PCR_MODULUS);
            }
        }
    }

    // PTS_DTS_flags 0b00 and the five bytes stuffing, within the header's
    // length: the PES packet as long as it was, without a PTS.
    void drop_pts(std::size_t i) {
        std::uint8_t* pes = pes_with_pts(at(i));
        pes[PES_FLAGS_AT] = static_cast<std::uint8_t>(pes[PES_FLAGS_AT] & ~PTS_FLAG);
        std::fill(pes + PES_PTS_AT, pes + PES_PTS_AT + PTS_BYTES, STUFFING);
    }

    // The PID's packets from FROM_MS on for MS ms become null packets; its
    // later packets' counters follow on from the last one before, so that
    // the absence is all there is.
    void absent(const StreamFault& fault) {
        const std::uint64_t from = fault.from_ms * mux_rate_;
        const std::uint64_t to = (fault.from_ms + fault.ms) * mux_rate_;
        unsigned removed = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            std::uint8_t* p = at(i);
            if (pid_of(p) != fault.pid) {
                continue;
            }
            const std::uint64_t time = std::uint64_t{i} * TS_PACKET_BITS * MS_PER_SECOND;
            if (time >= from && time < to) {
                removed += has_payload(p) ? 1U : 0U;
                std::fill(p + 1, p + TS_PACKET_SIZE, STUFFING);
                p[1] = static_cast<std::uint8_t>(NULL_PID >> 8);
                p[2] = static_cast<std::uint8_t>(NULL_PID & 0xFF);
                p[3] = 0x10;  // payload only, counter 0
                continue;
            }
            p[3] = static_cast<std::uint8_t>((p[3] & 0xF0U) |
                                             ((p[3] + 16U - (removed & 0x0FU)) & 0x0FU));
        }
    }

    // N runs of RUN null packets in a row whose sync byte is wrong, each
    // the first such run from the middle of its share of the stream on,
    // with SYNC_MARGIN right packets before and after it.
    bool sync_errors(const StreamFault& fault, std::string& error) {
        const auto run = static_cast<std::size_t>(fault.run);  // at most MAX_RUN
        const std::size_t span = run + 2 * SYNC_MARGIN;
        for (std::uint64_t k = 0; k < fault.count; ++k) {
            const auto end = static_cast<std::size_t>((k + 1) * count_ / fault.count);
            auto first = static_cast<std::size_t>((2 * k + 1) * count_ / (2 * fault.count));
            while (first + span <= end && !null_run(first + SYNC_MARGIN, run)) {
                ++first;
            }
            if (first + span > end) {
                error = std::string(option_of(fault.kind)) + ": too few runs of " +
                        std::to_string(fault.run) + " null packets";
                return false;
            }
            for (std::size_t i = first + SYNC_MARGIN; i < first + SYNC_MARGIN + run; ++i) {
                at(i)[0] = SYNC_BYTE ^ SYNC_DAMAGE;
            }
        }
        return true;
    }

    bool null_run(std::size_t first, std::uint64_t run) {
        for (std::size_t i = first; i < first + run; ++i) {
            if (pid_of(at(i)) != NULL_PID || at(i)[0] != SYNC_BYTE) {
                return false;
            }
        }
        return true;
    }

    std::vector<std::uint8_t>& packets_;
    std::size_t count_;
    std::uint64_t mux_rate_;
};

}  // namespace

bool stream_fault_option(const std::string& option, StreamFaultKind& kind) {
    for (const StreamFaultKind k : ALL_KINDS) {
        if (option == option_of(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

bool parse_stream_fault(StreamFaultKind kind, const std::string& text, StreamFault& fault,
                        std::string& error) {
    const std::size_t colon = text.find(':');
    const std::size_t second = colon == std::string::npos ? colon : text.find(':', colon + 1);
    std::uint64_t pid = 0;
    fault = StreamFault{kind, 0, 0, 0, 0, 0};
    const bool pid_right = number(text.substr(0, colon), NULL_PID - 1, pid);
    fault.pid = static_cast<std::uint16_t>(pid);
    if (kind == StreamFaultKind::SYNC_ERRORS) {
        if (colon == std::string::npos || second != std::string::npos ||
            !number(text.substr(0, colon), MAX_RUN, fault.run) || fault.run == 0 ||
            !number(text.substr(colon + 1), MAX_FAULTS, fault.count) || fault.count == 0) {
            error = std::string(option_of(kind)) + " " + text +
                    ": expected RUN:COUNT, each from 1, RUN up to 1000";
            return false;
        }
        return true;
    }
    if (kind == StreamFaultKind::ABSENT) {
        if (!pid_right || second == std::string::npos ||
            !number(text.substr(colon + 1, second - colon - 1), MAX_MS, fault.from_ms) ||
            !number(text.substr(second + 1), MAX_MS, fault.ms) || fault.ms == 0) {
            error = std::string(option_of(kind)) + " " + text +
                    ": expected PID:FROM_MS:MS, PID below 8191, MS from 1";
            return false;
        }
        return true;
    }
    if (!pid_right || colon == std::string::npos || second != std::string::npos ||
        !number(text.substr(colon + 1), MAX_FAULTS, fault.count) || fault.count == 0) {
        error = std::string(option_of(kind)) + " " + text +
                ": expected PID:COUNT, PID below 8191, a count from 1";
        return false;
    }
    return true;
}

bool apply_stream_faults(const std::vector<StreamFault>& faults, std::uint64_t mux_rate,
                         MuxResult& result, std::string& error) {
    StreamFaultPlacer placer(result.packets, mux_rate);
    // The kinds in a fixed order, so that the places do not depend on the
    // order of the options; a PID's absence after the clock's faults, so
    // that it takes what they put there, and the sync bytes last, on the
    // null packets there are then.
    for (const StreamFaultKind kind : ALL_KINDS) {
        for (const StreamFault& fault : faults) {
            if (fault.kind == kind && !placer.apply(fault, error)) {
                return false;
            }
        }
    }
    count_pids(result);
    return true;
}

}  // namespace ts_writer
