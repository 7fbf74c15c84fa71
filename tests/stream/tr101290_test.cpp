// TR 101 290's indicators on a small multiplex with one fault each, at
// known places: every count exact, every other indicator 0, whether the
// stream comes in one read or in reads paced as it would arrive.
#include "stream/tr101290.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "stream/stream_account.h"
#include "support/section_bytes.h"
#include "ts_packets.h"

namespace {

// 5000 packets a second (7.52 Mbit/s): one packet is 200 µs, 5400 ticks.
constexpr std::uint64_t PACKETS_PER_SECOND = 5000;
constexpr std::uint64_t TICKS_PER_PACKET = 5400;
constexpr int SLOTS_PER_TICK = 50;  // a tick of the multiplex: 10 ms
constexpr int TICKS_PER_SECOND = 100;
constexpr std::uint64_t ONE_SECOND = 27000000;
constexpr std::uint64_t JITTER = 54;  // 2 µs

constexpr std::uint16_t PMT_PID = 4096;
constexpr std::uint16_t VIDEO = 256;  // the PCR's too
constexpr std::uint16_t AUDIO = 257;
constexpr std::uint16_t ABSENT = 258;
constexpr std::uint16_t CAT_PID = 1;

struct Span {
    int from = 0;  // ticks, the last one excluded
    int to = 0;
    bool holds(int tick) const {
        return tick >= from && tick < to;
    }
};

// What the stream carries wrong; every list holds ticks.
struct Faults {
    int seconds = 4;
    int pcr_every = 3;  // ticks between PCRs: 30 ms
    bool cat = true;
    bool names_absent_pid = false;
    std::vector<int> bad_sync, pat_wrong_table, pat_scrambled, pmt_scrambled, pmt_bad_crc,
        cat_wrong_table, cc_skip, transport_error, pcr_skip, pcr_jump, pcr_flagged_jump, pcr_jitter;
    Span no_pat, no_pmt, no_audio, audio_scrambled, no_video_pts;
    std::vector<int> bad_sync_places = {10};  // null packets' places in a `bad_sync` tick
};

bool has(const std::vector<int>& ticks, int tick) {
    return std::find(ticks.begin(), ticks.end(), tick) != ticks.end();
}

struct Muxer {
    const Faults& faults;
    Bytes out;
    std::map<std::uint16_t, std::uint8_t> counters;
    std::uint64_t pcr_offset = 0;

    std::uint8_t next_counter(std::uint16_t pid) {
        std::uint8_t& counter = counters[pid];
        const std::uint8_t now = counter;
        counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
        return now;
    }

    void table(std::uint16_t pid, const Bytes& section, bool scrambled) {
        Bytes packet = section_packets(pid, next_counter(pid), section);
        if (scrambled) {
            packet[3] = static_cast<std::uint8_t>(packet[3] | 0x80);
        }
        out.insert(out.end(), packet.begin(), packet.end());
    }

    void stream_packet(std::uint16_t pid, std::uint64_t slot, int tick, bool pcr, bool pts,
                       bool scrambled) {
        Bytes packet(188, 0xFF);
        packet[0] = 0x47;
        packet[1] = static_cast<std::uint8_t>(
            (has(faults.transport_error, tick) && pid == AUDIO ? 0x80 : 0) | (pts ? 0x40 : 0) |
            (pid >> 8));
        packet[2] = static_cast<std::uint8_t>(pid & 0xFF);
        if (pid == AUDIO && has(faults.cc_skip, tick)) {
            next_counter(pid);
        }
        const bool flagged = pcr && has(faults.pcr_flagged_jump, tick);
        packet[3] = static_cast<std::uint8_t>((scrambled ? 0x80 : 0) | (pcr ? 0x30 : 0x10) |
                                              next_counter(pid));
        std::size_t at = 4;
        if (pcr) {
            if (has(faults.pcr_jump, tick) || flagged) {
                pcr_offset += ONE_SECOND;
            }
            std::uint64_t value = slot * TICKS_PER_PACKET + pcr_offset;
            if (has(faults.pcr_jitter, tick)) {
                value += JITTER;
            }
            const std::uint64_t base = value / 300;
            const std::uint64_t extension = value % 300;
            packet[4] = 7;
            packet[5] = static_cast<std::uint8_t>(0x10 | (flagged ? 0x80 : 0));
            packet[6] = static_cast<std::uint8_t>(base >> 25);
            packet[7] = static_cast<std::uint8_t>(base >> 17);
            packet[8] = static_cast<std::uint8_t>(base >> 9);
            packet[9] = static_cast<std::uint8_t>(base >> 1);
            packet[10] = static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
            packet[11] = static_cast<std::uint8_t>(extension & 0xFF);
            at = 12;
        }
        if (pts) {
            const Bytes pes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80,
                            0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
            std::copy(pes.begin(), pes.end(), packet.begin() + static_cast<long>(at));
        }
        out.insert(out.end(), packet.begin(), packet.end());
    }

    void null_packet(bool bad_sync) {
        Bytes packet = ts_packet({NULL_PID, 0});
        if (bad_sync) {
            packet[0] = 0x00;
        }
        out.insert(out.end(), packet.begin(), packet.end());
    }

    Bytes run() {
        std::vector<EsEntry> streams{{0x02, VIDEO, {}}, {0x04, AUDIO, {}}};
        if (faults.names_absent_pid) {
            streams.push_back({0x06, ABSENT, {}});
        }
        const Bytes pmt_section = pmt(1, VIDEO, streams);
        Bytes bad_pmt = pmt_section;
        bad_pmt.back() = static_cast<std::uint8_t>(bad_pmt.back() ^ 1);
        const Bytes pat_section = pat(1, {{1, PMT_PID}});
        const Bytes other_table = long_section({0x42, 1}, {});
        const int ticks = faults.seconds * TICKS_PER_SECOND;
        for (int tick = 0; tick < ticks; ++tick) {
            const bool tables_due = tick % 10 == 0;
            for (int place = 0; place < SLOTS_PER_TICK; ++place) {
                const std::uint64_t slot = static_cast<std::uint64_t>(tick) * SLOTS_PER_TICK +
                                           static_cast<unsigned>(place);
                if (place == 0 && tables_due && !faults.no_pat.holds(tick)) {
                    table(0, has(faults.pat_wrong_table, tick) ? other_table : pat_section,
                          has(faults.pat_scrambled, tick));
                } else if (place == 1 && tables_due && !faults.no_pmt.holds(tick)) {
                    table(PMT_PID, has(faults.pmt_bad_crc, tick) ? bad_pmt : pmt_section,
                          has(faults.pmt_scrambled, tick));
                } else if (place == 2 && tables_due && faults.cat) {
                    table(CAT_PID,
                          has(faults.cat_wrong_table, tick) ? long_section({0x40, 1}, {}) : cat({}),
                          false);
                } else if (place == 3) {
                    const bool pcr = tick % faults.pcr_every == 0 && !has(faults.pcr_skip, tick);
                    stream_packet(VIDEO, slot, tick, pcr,
                                  tick % 4 == 0 && !faults.no_video_pts.holds(tick), false);
                } else if (place == 4 && !faults.no_audio.holds(tick)) {
                    const bool scrambled = faults.audio_scrambled.holds(tick);
                    stream_packet(AUDIO, slot, tick, false, tick % 4 == 0 && !scrambled, scrambled);
                } else {
                    null_packet(has(faults.bad_sync_places, place) && has(faults.bad_sync, tick));
                }
            }
        }
        return out;
    }
};

struct Count {
    Indicator indicator;
    std::uint16_t pid;  // NULL_PID for the stream's own
    std::uint64_t events;
};

struct FaultCase {
    const char* name;
    Faults faults;
    std::vector<Count> counts;  // every indicator not named counts 0
};

constexpr std::uint16_t STREAM = NULL_PID;

Faults with(void (*change)(Faults&)) {
    Faults faults;
    change(faults);
    return faults;
}

const std::vector<FaultCase>& fault_cases() {
    static const std::vector<FaultCase> cases = {
        {"clean", Faults{}, {}},
        // One wrong sync byte at a time: the sync holds.
        {"sync byte",
         with([](Faults& f) {
             f.bad_sync = {50, 150, 250};
         }),
         {{Indicator::sync_byte_error, STREAM, 3}}},
        // Two in a row lose it, a run no more than two: the next are not
        // where a sync byte is due until it is found again.
        {"two sync bytes in a row",
         with([](Faults& f) {
             f.bad_sync = {50, 150, 250};
             f.bad_sync_places = {10, 11};
         }),
         {{Indicator::ts_sync_loss, STREAM, 3}, {Indicator::sync_byte_error, STREAM, 6}}},
        {"a run of sync bytes",
         with([](Faults& f) {
             f.bad_sync = {50, 150, 250};
             f.bad_sync_places = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
         }),
         {{Indicator::ts_sync_loss, STREAM, 3}, {Indicator::sync_byte_error, STREAM, 6}}},
        // Four right sync bytes after a loss do not give the sync back, so
        // the next two wrong ones count nothing; five do.
        {"sync not back after four",
         with([](Faults& f) {
             f.bad_sync = {50};
             f.bad_sync_places = {10, 11, 16, 17};
         }),
         {{Indicator::ts_sync_loss, STREAM, 1}, {Indicator::sync_byte_error, STREAM, 2}}},
        {"sync back after five",
         with([](Faults& f) {
             f.bad_sync = {50};
             f.bad_sync_places = {10, 11, 17, 18};
         }),
         {{Indicator::ts_sync_loss, STREAM, 2}, {Indicator::sync_byte_error, STREAM, 4}}},
        // The last PAT at 0.9 s, the next at 2.3 s: absent at 1.4 and 1.9 s.
        {"PAT absent",
         with([](Faults& f) {
             f.no_pat = {100, 225};
         }),
         {{Indicator::pat_error_2, STREAM, 2}}},
        {"PAT table id",
         with([](Faults& f) {
             f.pat_wrong_table = {50, 150, 250};
         }),
         {{Indicator::pat_error_2, STREAM, 3}}},
        {"PAT scrambled",
         with([](Faults& f) {
             f.pat_scrambled = {50, 150};
         }),
         {{Indicator::pat_error_2, STREAM, 2}}},
        {"continuity",
         with([](Faults& f) {
             f.cc_skip = {50, 150, 250};
         }),
         {{Indicator::continuity_count_error, AUDIO, 3}}},
        {"PMT absent",
         with([](Faults& f) {
             f.no_pmt = {100, 225};
         }),
         {{Indicator::pmt_error_2, STREAM, 2}}},
        {"PMT scrambled",
         with([](Faults& f) {
             f.pmt_scrambled = {50, 150};
         }),
         {{Indicator::pmt_error_2, STREAM, 2}}},
        // Last seen at 0.99 s, back at 3.7 s: a second of absence twice;
        // its PTS, 700 ms, once.
        {"PID absent",
         with([](Faults& f) {
             f.no_audio = {100, 370};
         }),
         {{Indicator::pid_error, AUDIO, 2}, {Indicator::pts_error, AUDIO, 1}}},
        // Named from 0 s on, never there: at 1, 2 and 3 s.
        {"PID never there",
         with([](Faults& f) { f.names_absent_pid = true; }),
         {{Indicator::pid_error, ABSENT, 3}}},
        {"transport errors",
         with([](Faults& f) {
             f.transport_error = {50, 150, 250};
         }),
         {{Indicator::transport_error, AUDIO, 3}}},
        {"CRC",
         with([](Faults& f) {
             f.pmt_bad_crc = {50, 150};
         }),
         {{Indicator::crc_error, PMT_PID, 2}}},
        {"PCR missing",
         with([](Faults& f) {
             f.pcr_skip = {60, 150};
         }),
         {{Indicator::pcr_repetition_error, VIDEO, 2}}},
        // 80 PCRs 50 ms apart; the first interval comes before the rate.
        {"PCR spacing",
         with([](Faults& f) { f.pcr_every = 5; }),
         {{Indicator::pcr_repetition_error, VIDEO, 78}}},
        {"PCR jumps",
         with([](Faults& f) {
             f.pcr_jump = {60, 150};
         }),
         {{Indicator::pcr_discontinuity_indicator_error, VIDEO, 2}}},
        {"PCR jump flagged", with([](Faults& f) { f.pcr_flagged_jump = {60}; }), {}},
        {"PCR jitter",
         with([](Faults& f) {
             f.pcr_jitter = {120, 210, 300};
         }),
         {{Indicator::pcr_accuracy_error, VIDEO, 3}}},
        // The last PTS at 0.96 s, the next at 2 s.
        {"PTS gap",
         with([](Faults& f) {
             f.no_video_pts = {100, 200};
         }),
         {{Indicator::pts_error, VIDEO, 1}}},
        // Scrambled from 1 s to 3.2 s without a CAT: at 1.5, 2, 2.5 and 3 s;
        // its PTS unreadable for 2.24 s.
        {"CAT absent",
         with([](Faults& f) {
             f.cat = false;
             f.audio_scrambled = {100, 320};
         }),
         {{Indicator::cat_error, STREAM, 4}, {Indicator::pts_error, AUDIO, 1}}},
        {"CAT table id",
         with([](Faults& f) {
             f.cat_wrong_table = {50, 150};
         }),
         {{Indicator::cat_error, STREAM, 2}}},
    };
    return cases;
}

constexpr std::int64_t TEST_PID_ERROR_PERIOD = 1000 * TICKS_PER_MS;

void expect_counts(const StreamAccount& account, const FaultCase& fault) {
    const Tr101290& tr = account.tr101290;
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        const auto indicator = static_cast<Indicator>(i);
        SCOPED_TRACE(tr101290_name(indicator));
        std::uint64_t stream_total = 0;
        std::map<std::uint16_t, std::uint64_t> per_pid;
        for (const Count& count : fault.counts) {
            if (count.indicator == indicator) {
                stream_total += count.events;
                if (count.pid != STREAM) {
                    per_pid[count.pid] += count.events;
                }
            }
        }
        EXPECT_EQ(tr.stream_errors[i], stream_total);
        if (!counted_per_pid(indicator)) {
            continue;
        }
        for (std::uint16_t pid : {std::uint16_t{0}, CAT_PID, VIDEO, AUDIO, ABSENT, PMT_PID}) {
            SCOPED_TRACE(pid);
            std::uint64_t counted = pid_indicator(tr, indicator, pid);
            if (indicator == Indicator::continuity_count_error) {
                counted = account.pids[pid].continuity_errors;
            } else if (indicator == Indicator::transport_error) {
                counted = account.pids[pid].transport_errors;
            }
            EXPECT_EQ(counted, per_pid[pid]);
        }
    }
}

void start(StreamAccount& account) {
    start_account(account);
    account.tr101290.pid_error_period = TEST_PID_ERROR_PERIOD;
}

TEST(Tr101290, EachFaultCountsExactlyInOneRead) {
    for (const FaultCase& fault : fault_cases()) {
        SCOPED_TRACE(fault.name);
        const Bytes stream = Muxer{fault.faults, {}, {}, 0}.run();
        StreamAccount account;
        start(account);
        account_read(account, 0, stream.data(), stream.size());
        expect_counts(account, fault);
    }
}

// Reads of 7 packets, stamped as they would arrive at the stream's rate
// and in batches of 20 ms: the counts do not change.
TEST(Tr101290, PacedReadsCountAsOneRead) {
    constexpr std::size_t READ = 7 * 188;
    constexpr std::uint64_t BATCH_MS = 20;
    for (const FaultCase& fault : fault_cases()) {
        SCOPED_TRACE(fault.name);
        const Bytes stream = Muxer{fault.faults, {}, {}, 0}.run();
        StreamAccount account;
        start(account);
        for (std::size_t at = 0; at < stream.size(); at += READ) {
            const std::uint64_t arrival_ms = at / 188 * 1000 / PACKETS_PER_SECOND;
            const auto now = static_cast<std::int64_t>(arrival_ms / BATCH_MS * BATCH_MS);
            account_read(account, now, stream.data() + at, std::min(READ, stream.size() - at));
        }
        expect_counts(account, fault);
    }
}

TEST(Tr101290, DefaultPidErrorPeriodIsFiveSeconds) {
    Faults faults;
    faults.seconds = 12;
    faults.names_absent_pid = true;
    const Bytes stream = Muxer{faults, {}, {}, 0}.run();
    StreamAccount account;
    start_account(account);
    account_read(account, 0, stream.data(), stream.size());
    // Named at 0 s, never there: at 5 and 10 s.
    EXPECT_EQ(pid_indicator(account.tr101290, Indicator::pid_error, ABSENT), 2U);
}

TEST(Tr101290, NamesAreTheDocumentsOwn) {
    EXPECT_STREQ(tr101290_name(Indicator::ts_sync_loss), "TS_sync_loss");
    EXPECT_STREQ(tr101290_name(Indicator::pat_error_2), "PAT_error_2");
    EXPECT_STREQ(tr101290_name(Indicator::pcr_discontinuity_indicator_error),
                 "PCR_discontinuity_indicator_error");
    EXPECT_STREQ(tr101290_name(Indicator::cat_error), "CAT_error");
}

}  // namespace
