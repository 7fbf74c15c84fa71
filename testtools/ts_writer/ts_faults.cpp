#include "ts_faults.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "../common/ts_packet.h"

namespace ts_writer {

namespace {

using testtools::DISCONTINUITY_BIT;
using testtools::has_payload;
using testtools::PCR_FLAG;
using testtools::pid_of;
using testtools::TS_PACKET_SIZE;
constexpr std::uint64_t MAX_FAULTS = 1000000000;
// The counter comes this many values late: one continuity error.
constexpr unsigned COUNTER_SKIP = 1;
// Behind a discontinuity indicator the counter jumps by this much; neither
// the value due nor a repetition of the last, so only the indicator
// explains it.
constexpr unsigned DISCONTINUITY_JUMP = 4;
// A damaged counter: as far as can be from the one due.
constexpr unsigned COUNTER_DAMAGE = 8;
constexpr std::uint8_t EVEN_KEY = 0x2;  // transport_scrambling_control
constexpr std::uint8_t ODD_KEY = 0x3;
constexpr std::uint8_t TRANSPORT_ERROR_BIT = 0x80;

bool has_adaptation(const std::uint8_t* p) {
    return (p[3] & 0x20) != 0;
}

// An adaptation field with its flags byte, where the indicators are.
bool has_flags(const std::uint8_t* p) {
    return has_adaptation(p) && p[4] > 0;
}

std::size_t payload_size(const std::uint8_t* p) {
    if (!has_payload(p)) {
        return 0;
    }
    return has_adaptation(p) ? (p[4] >= 183 ? 0 : 183 - p[4]) : 184;
}

// What an original packet carries; one of these at most.
enum class Mark : std::uint8_t {
    NONE,
    CC_ERROR,
    DUPLICATED,
    DISCONTINUITY,
    TRANSPORT_ERROR,
    DAMAGED_COUNTER,
    LOST_TO_ERROR,
};

Mark mark_of(FaultKind kind) {
    switch (kind) {
        case FaultKind::CC_ERROR:
            return Mark::CC_ERROR;
        case FaultKind::DUPLICATE:
            return Mark::DUPLICATED;
        case FaultKind::DISCONTINUITY:
            return Mark::DISCONTINUITY;
        case FaultKind::DAMAGED_COUNTER:
            return Mark::DAMAGED_COUNTER;
        case FaultKind::LOST_TO_ERROR:
            return Mark::LOST_TO_ERROR;
        default:
            return Mark::TRANSPORT_ERROR;
    }
}

const char* option_of(FaultKind kind) {
    switch (kind) {
        case FaultKind::CC_ERROR:
            return "--cc-errors";
        case FaultKind::DUPLICATE:
            return "--duplicates";
        case FaultKind::DISCONTINUITY:
            return "--discontinuities";
        case FaultKind::TRANSPORT_ERROR:
            return "--transport-errors";
        case FaultKind::DAMAGED_COUNTER:
            return "--damaged-counters";
        case FaultKind::LOST_TO_ERROR:
            return "--lost-to-errors";
        default:
            return "--scrambled";
    }
}

class FaultPlacer {
  public:
    explicit FaultPlacer(std::vector<std::uint8_t>& packets)
        : packets_(packets),
          count_(packets.size() / TS_PACKET_SIZE),
          marks_(count_, Mark::NONE),
          keys_(count_, 0),
          null_taken_(count_ + 1, false),
          next_null_(count_ + 1, count_) {
        for (std::size_t i = count_; i-- > 0;) {
            next_null_[i] = pid_of(at(i)) == NULL_PID ? i : next_null_[i + 1];
        }
        for (std::size_t i = 0; i < count_; ++i) {
            of_pid_[pid_of(at(i))].push_back(i);
        }
    }

    bool place(const PidFault& fault, std::string& error) {
        const auto found = of_pid_.find(fault.pid);
        if (found == of_pid_.end()) {
            error = std::string(option_of(fault.kind)) + ": PID " + std::to_string(fault.pid) +
                    " has no packets";
            return false;
        }
        const std::vector<std::size_t> candidates = candidates_of(fault.kind, found->second);
        const std::size_t m = candidates.size();
        const std::uint64_t n = fault.count == EVERY_PACKET ? m : fault.count;
        for (std::uint64_t k = 0; k < n; ++k) {
            // The k-th of n in the middle of its share, or the next free one;
            // 64 bits for the product, below m again after the division.
            auto index = static_cast<std::size_t>((2 * k + 1) * std::uint64_t{m} / (2 * n));
            while (index < m && !free(fault.kind, candidates[index])) {
                ++index;
            }
            if (index >= m) {
                error = std::string(option_of(fault.kind)) + ": PID " + std::to_string(fault.pid) +
                        " has too few packets that can take " + std::to_string(n);
                return false;
            }
            take(fault.kind, candidates[index]);
        }
        return true;
    }

    // Writes the faults into the packets, then the duplicates.
    void apply(std::map<std::uint16_t, FaultCounts>& counts) {
        std::map<std::uint16_t, unsigned> late;
        std::map<std::uint16_t, std::vector<std::size_t>> scrambled;
        for (std::size_t i = 0; i < count_; ++i) {
            if (keys_[i] != 0) {
                scrambled[pid_of(at(i))].push_back(i);
            }
        }
        for (const auto& [pid, places] : scrambled) {
            // A key change halfway: the even key first, then the odd one.
            for (std::size_t k = 0; k < places.size(); ++k) {
                keys_[places[k]] = 2 * k < places.size() ? EVEN_KEY : ODD_KEY;
            }
        }
        for (std::size_t i = 0; i < count_; ++i) {
            std::uint8_t* p = at(i);
            const std::uint16_t pid = pid_of(p);
            FaultCounts& c = counts[pid];
            unsigned& offset = late[pid];
            switch (marks_[i]) {
                case Mark::CC_ERROR:
                    offset += COUNTER_SKIP;
                    c.cc_errors += 1;
                    break;
                case Mark::DISCONTINUITY:
                    offset += DISCONTINUITY_JUMP;
                    p[5] |= DISCONTINUITY_BIT;
                    c.discontinuities += 1;
                    break;
                case Mark::TRANSPORT_ERROR:
                    p[1] |= TRANSPORT_ERROR_BIT;
                    break;
                case Mark::DAMAGED_COUNTER:
                    p[1] |= TRANSPORT_ERROR_BIT;
                    p[3] =
                        static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + COUNTER_DAMAGE) & 0x0F));
                    break;
                case Mark::LOST_TO_ERROR:
                    // Its PID's next packet comes a counter late: one error there.
                    p[1] |= TRANSPORT_ERROR_BIT;
                    p[2] ^= 1;
                    c.cc_errors += 1;
                    break;
                case Mark::DUPLICATED:
                    c.duplicates += 1;
                    break;
                case Mark::NONE:
                    break;
            }
            p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | ((p[3] + offset) & 0x0F));
            if (keys_[i] != 0) {
                p[3] = static_cast<std::uint8_t>((p[3] & 0x3F) | (keys_[i] << 6));
            }
        }
        for (std::size_t i = 0; i < count_; ++i) {
            if (marks_[i] == Mark::DUPLICATED) {
                std::copy(at(i), at(i) + TS_PACKET_SIZE, at(next_null_[i + 1]));
            }
        }
        for (std::size_t i = 0; i < count_; ++i) {
            const std::uint8_t* p = at(i);
            FaultCounts& c = counts[pid_of(p)];
            c.transport_errors += (p[1] & TRANSPORT_ERROR_BIT) != 0 ? 1 : 0;
            c.scrambled += (p[3] & 0xC0) != 0 ? 1 : 0;
        }
    }

  private:
    std::uint8_t* at(std::size_t i) {
        return packets_.data() + i * TS_PACKET_SIZE;
    }

    // The packets of the PID that can take the fault, in stream order.
    std::vector<std::size_t> candidates_of(FaultKind kind, const std::vector<std::size_t>& all) {
        std::vector<std::size_t> out;
        bool first = true;
        for (std::size_t k = 0; k < all.size(); ++k) {
            const std::size_t i = all[k];
            const std::uint8_t* p = at(i);
            const bool payload = has_payload(p);
            const bool pcr = has_flags(p) && (p[5] & PCR_FLAG) != 0;
            const bool later = payload && !first;
            first = first && !payload;
            const std::size_t next_of_pid = k + 1 < all.size() ? all[k + 1] : count_;
            bool takes = false;
            switch (kind) {
                case FaultKind::CC_ERROR:
                    takes = later;  // the first has no counter before it to follow
                    break;
                case FaultKind::DISCONTINUITY:
                    // Not with a PCR, where it would announce a new time base.
                    takes = later && has_flags(p) && !pcr;
                    break;
                case FaultKind::DUPLICATE:
                    // A null packet before the PID's next one takes the copy;
                    // a PCR would be wrong in the copy's place.
                    takes = payload && !pcr && next_null_[i + 1] < next_of_pid;
                    break;
                case FaultKind::TRANSPORT_ERROR:
                case FaultKind::DAMAGED_COUNTER:
                    takes = true;
                    break;
                case FaultKind::LOST_TO_ERROR:
                    // A counter before it and a packet with payload after it.
                    takes = later && next_payload_of(all, k) < count_;
                    break;
                case FaultKind::SCRAMBLED:
                    takes = payload;
                    break;
            }
            if (takes) {
                out.push_back(i);
            }
        }
        return out;
    }

    // The PID's next packet with payload after the k-th of `all`; count_ for none.
    std::size_t next_payload_of(const std::vector<std::size_t>& all, std::size_t k) {
        for (std::size_t j = k + 1; j < all.size(); ++j) {
            if (has_payload(at(all[j]))) {
                return all[j];
            }
        }
        return count_;
    }

    bool free(FaultKind kind, std::size_t i) {
        if (kind == FaultKind::LOST_TO_ERROR) {
            // The loss shows alone: the packet after it is as it was, the one
            // before it not lost too.
            const std::vector<std::size_t>& all = of_pid_[pid_of(at(i))];
            const std::size_t k =
                static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), i) - all.begin());
            const std::size_t next = next_payload_of(all, k);
            bool after_loss = false;
            for (std::size_t j = k; j-- > 0;) {
                if (has_payload(at(all[j]))) {
                    after_loss = marks_[all[j]] == Mark::LOST_TO_ERROR;
                    break;
                }
            }
            return marks_[i] == Mark::NONE && next < count_ && marks_[next] == Mark::NONE &&
                   !after_loss;
        }
        switch (kind) {
            case FaultKind::SCRAMBLED:
                return keys_[i] == 0;
            case FaultKind::DUPLICATE:
                return marks_[i] == Mark::NONE && !null_taken_[next_null_[i + 1]];
            default:
                return marks_[i] == Mark::NONE;
        }
    }

    void take(FaultKind kind, std::size_t i) {
        if (kind == FaultKind::SCRAMBLED) {
            keys_[i] = EVEN_KEY;  // the key is chosen in apply()
            return;
        }
        marks_[i] = mark_of(kind);
        if (kind == FaultKind::DUPLICATE) {
            null_taken_[next_null_[i + 1]] = true;
        }
    }

    std::vector<std::uint8_t>& packets_;
    std::size_t count_;
    std::vector<Mark> marks_;
    std::vector<std::uint8_t> keys_;
    std::vector<bool> null_taken_;
    std::vector<std::size_t> next_null_;  // the first null packet from i on
    std::map<std::uint16_t, std::vector<std::size_t>> of_pid_;
};

}  // namespace

bool fault_option(const std::string& option, FaultKind& kind) {
    for (const FaultKind k : {FaultKind::CC_ERROR, FaultKind::DUPLICATE, FaultKind::DISCONTINUITY,
                              FaultKind::TRANSPORT_ERROR, FaultKind::DAMAGED_COUNTER,
                              FaultKind::LOST_TO_ERROR, FaultKind::SCRAMBLED}) {
        if (option == option_of(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

bool parse_fault(FaultKind kind, const std::string& text, PidFault& fault, std::string& error) {
    const std::size_t colon = text.find(':');
    const std::string pid = text.substr(0, colon);
    const std::string count = colon == std::string::npos ? "" : text.substr(colon + 1);
    const auto number = [](const std::string& digits, std::uint64_t limit, std::uint64_t& value) {
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::strtoull(digits.c_str(), nullptr, 10);
        return value <= limit;
    };
    std::uint64_t pid_value = 0;
    fault.kind = kind;
    if (!number(pid, NULL_PID - 1, pid_value)) {
        error = std::string(option_of(kind)) + " " + text + ": expected PID:COUNT, PID below 8191";
        return false;
    }
    fault.pid = static_cast<std::uint16_t>(pid_value);
    if (kind == FaultKind::LOST_TO_ERROR && (fault.pid ^ 1U) == NULL_PID) {
        error = std::string(option_of(kind)) + " " + text + ": its neighbour is the null PID";
        return false;
    }
    if (kind == FaultKind::SCRAMBLED && count == "all") {
        fault.count = EVERY_PACKET;
        return true;
    }
    if (!number(count, MAX_FAULTS, fault.count) || fault.count == 0) {
        error = std::string(option_of(kind)) + " " + text + ": expected a count from 1";
        return false;
    }
    return true;
}

bool apply_faults(const std::vector<PidFault>& faults, MuxResult& result,
                  std::map<std::uint16_t, FaultCounts>& counts, std::string& error) {
    FaultPlacer placer(result.packets);
    // The kinds in a fixed order, so that the places do not depend on the
    // order of the options.
    for (const FaultKind kind :
         {FaultKind::CC_ERROR, FaultKind::DUPLICATE, FaultKind::DISCONTINUITY,
          FaultKind::TRANSPORT_ERROR, FaultKind::DAMAGED_COUNTER, FaultKind::LOST_TO_ERROR,
          FaultKind::SCRAMBLED}) {
        for (const PidFault& fault : faults) {
            if (fault.kind == kind && !placer.place(fault, error)) {
                return false;
            }
        }
    }
    counts.clear();
    placer.apply(counts);
    count_pids(result);
    // A PID whose last null packet a duplicate took.
    for (auto it = counts.begin(); it != counts.end();) {
        it = result.per_pid.count(it->first) == 0 ? counts.erase(it) : std::next(it);
    }
    return true;
}

void count_pids(MuxResult& result) {
    result.per_pid.clear();
    for (std::size_t i = 0; i + TS_PACKET_SIZE <= result.packets.size(); i += TS_PACKET_SIZE) {
        const std::uint8_t* p = result.packets.data() + i;
        PidCount& count = result.per_pid[pid_of(p)];
        count.packets += 1;
        count.payload_bytes += payload_size(p);
    }
}

}  // namespace ts_writer
