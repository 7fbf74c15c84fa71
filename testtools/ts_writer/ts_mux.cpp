#include "ts_mux.h"

#include <algorithm>
#include <deque>

#include "../common/crc32_mpeg2.h"
#include "../common/ts_packet.h"

namespace ts_writer {

namespace {

using testtools::TS_PACKET_SIZE;
constexpr std::size_t PAYLOAD_MAX = 184;
constexpr std::size_t PCR_FIELD = 7;  // flags byte and the 6-byte PCR
constexpr std::uint32_t FRAMES_PER_SECOND = 25;
constexpr std::uint32_t TABLES_PER_SECOND = 10;
constexpr std::uint64_t PCR_HZ = 27000000;
constexpr std::size_t PTS_FIELD = 5;
constexpr std::size_t PES_HEADER = 9 + PTS_FIELD;
constexpr std::uint64_t PTS_HZ = 90000;
constexpr std::uint8_t PTS_ONLY = 0x80;  // PTS_DTS_flags 0b10
constexpr std::uint8_t PTS_PREFIX = 0x20;
constexpr std::uint8_t MARKER_BIT = 0x01;
constexpr std::uint8_t STUFFING = 0xFF;
// Tenths of the swing, second by second; they add up to 0.
constexpr int SWING_PATTERN[] = {8, -3, 5, -9, 2, -6, 10, -4, 1, -4};
constexpr int SWING_SECONDS = sizeof SWING_PATTERN / sizeof SWING_PATTERN[0];

std::uint64_t bytes_in_second(const StreamSpec& s, std::uint32_t second) {
    const auto per_mille =
        static_cast<std::int64_t>(1000) +
        SWING_PATTERN[second % SWING_SECONDS] * static_cast<std::int64_t>(s.swing_percent);
    return s.bytes_per_second * static_cast<std::uint64_t>(per_mille) / 1000;
}

void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A PSI section with its CRC, behind a pointer field of 0.
std::vector<std::uint8_t> section(std::uint8_t table_id, unsigned id_extension,
                                  const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> s;
    s.push_back(table_id);
    put16(s, 0xB000u | static_cast<unsigned>(body.size() + 5 + 4));
    put16(s, id_extension);
    s.push_back(0xC1);  // version 0, current
    s.push_back(0x00);
    s.push_back(0x00);
    s.insert(s.end(), body.begin(), body.end());
    const std::uint32_t crc = testtools::crc32_mpeg2(s);
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
    s.insert(s.begin(), 0x00);
    return s;
}

std::uint8_t stream_type(StreamKind kind) {
    switch (kind) {
        case StreamKind::VIDEO:
            return 0x02;
        case StreamKind::AUDIO:
            return 0x04;
        default:
            return 0x06;
    }
}

std::uint8_t stream_id(StreamKind kind) {
    switch (kind) {
        case StreamKind::VIDEO:
            return 0xE0;
        case StreamKind::AUDIO:
            return 0xC0;
        default:
            return 0xBD;
    }
}

// One packet waiting for its slot.
struct Pending {
    std::uint16_t pid;
    bool unit_start;
    bool pcr;
    std::vector<std::uint8_t> payload;  // empty with pcr: adaptation field only
    std::uint64_t due_slot;
};

class Muxer {
  public:
    Muxer(const MuxPlan& plan, MuxResult& result)
        : plan_(plan), result_(result), slots_(plan.mux_rate / testtools::TS_PACKET_BITS) {}

    bool run(std::string& error) {
        if (plan_.mux_rate == 0 || plan_.mux_rate % testtools::TS_PACKET_BITS != 0) {
            error = "the mux rate must be a whole number of packets (1504 bit) a second";
            return false;
        }
        for (std::uint32_t second = 0; second < plan_.seconds; ++second) {
            if (!queue_second(second, error)) {
                return false;
            }
            const std::uint64_t first = std::uint64_t{second} * slots_;
            for (std::uint64_t slot = first; slot < first + slots_; ++slot) {
                place(slot);
            }
            if (!queue_.empty()) {
                error = "the mux rate is too low for the streams";
                return false;
            }
        }
        return true;
    }

  private:
    bool pcr_in_stream() const {
        return std::any_of(plan_.streams.begin(), plan_.streams.end(),
                           [&](const StreamSpec& s) { return s.pid == plan_.pcr_pid; });
    }

    std::uint64_t slot_at(std::uint32_t second, std::uint32_t part, std::uint32_t parts) const {
        return std::uint64_t{second} * slots_ + std::uint64_t{part} * slots_ / parts;
    }

    void queue_table(std::uint16_t pid, std::vector<std::uint8_t> bytes, std::uint64_t due) {
        bytes.resize(PAYLOAD_MAX, STUFFING);
        queue_.push_back(Pending{pid, true, false, std::move(bytes), due});
    }

    // The sections of one PID one after another from a packet with a unit
    // start on: a packet that holds a section start has a pointer field to
    // it, the last one is filled up with 0xFF.
    void queue_sections(const PidSections& table, std::uint64_t due) {
        std::vector<std::uint8_t> all;
        std::vector<std::size_t> starts;
        for (const auto& section : table.sections) {
            starts.push_back(all.size());
            all.insert(all.end(), section.begin(), section.end());
        }
        std::size_t at = 0;
        auto next_start = starts.begin();
        while (at < all.size()) {
            while (next_start != starts.end() && *next_start < at) {
                ++next_start;
            }
            const bool unit_start =
                next_start != starts.end() && *next_start < at + PAYLOAD_MAX - 1;
            std::vector<std::uint8_t> payload;
            if (unit_start) {
                payload.push_back(static_cast<std::uint8_t>(*next_start - at));
            }
            const std::size_t take = std::min(PAYLOAD_MAX - payload.size(), all.size() - at);
            payload.insert(payload.end(), all.begin() + static_cast<long>(at),
                           all.begin() + static_cast<long>(at + take));
            payload.resize(PAYLOAD_MAX, STUFFING);
            queue_.push_back(Pending{table.pid, unit_start, false, std::move(payload), due});
            at += take;
        }
    }

    // The SDT of --rename-every's step `step`: the first service named
    // "Renamed <step>", the table's version the step's (mod 32).
    PidSections renamed_sdt(std::uint64_t step) {
        Catalogue catalogue = catalogue_of_set(plan_.tables.set, 0, plan_.tables.extra_services,
                                               plan_.tables.codec_service);
        const std::string name = "Renamed " + std::to_string(step);
        catalogue.services.front().name.assign(name.begin(), name.end());
        catalogue.services.front().name_utf8 = name;
        constexpr std::uint64_t VERSIONS = 32;
        for (PidSections& table :
             table_sections(catalogue, static_cast<unsigned>(step % VERSIONS), {})) {
            if (table.pid == SDT_PID) {
                return table;
            }
        }
        return PidSections{SDT_PID, {}};
    }

    const std::vector<PidSections>& tables_for(unsigned version, bool first) {
        std::vector<PidSections>& cached = tables_[version][first ? 1 : 0];
        if (cached.empty()) {
            std::vector<Damage> damages;
            for (const Damage& d : plan_.tables.damages) {
                if (first || !d.once) {
                    damages.push_back(d);
                }
            }
            cached = table_sections(
                catalogue_of_set(plan_.tables.set, version, plan_.tables.extra_services,
                                 plan_.tables.codec_service),
                version, damages);
        }
        return cached;
    }

    void queue_tables(std::uint32_t second) {
        const std::uint64_t interval = plan_.tables.interval_ms;
        const std::uint64_t begin = std::uint64_t{second} * 1000;
        for (std::uint64_t r = (begin + interval - 1) / interval; r * interval < begin + 1000;
             ++r) {
            const std::uint64_t ms = r * interval;
            const bool changed = plan_.tables.version_change_ms >= 0 &&
                                 ms >= static_cast<std::uint64_t>(plan_.tables.version_change_ms);
            const std::uint64_t due = ms * slots_ / 1000;
            for (const PidSections& table : tables_for(changed ? 1 : 0, r == 0)) {
                if (table.sections.empty()) {
                    continue;
                }
                if (table.pid == SDT_PID && plan_.tables.rename_every_ms > 0) {
                    queue_sections(renamed_sdt(ms / plan_.tables.rename_every_ms), due);
                } else {
                    queue_sections(table, due);
                }
            }
        }
    }

    bool queue_second(std::uint32_t second, std::string& error) {
        if (plan_.tables.enabled) {
            queue_tables(second);
        }
        for (std::uint32_t k = 0; !plan_.tables.enabled && k < TABLES_PER_SECOND; ++k) {
            const std::uint64_t due = slot_at(second, k, TABLES_PER_SECOND);
            std::vector<std::uint8_t> pat_body;
            put16(pat_body, 1);
            put16(pat_body, 0xE000u | plan_.pmt_pid);
            queue_table(PAT_PID, section(0x00, 1, pat_body), due);
            std::vector<std::uint8_t> pmt_body;
            put16(pmt_body, 0xE000u | plan_.pcr_pid);
            put16(pmt_body, 0xF000u);
            for (const StreamSpec& s : plan_.streams) {
                pmt_body.push_back(stream_type(s.kind));
                put16(pmt_body, 0xE000u | s.pid);
                put16(pmt_body, 0xF000u);
            }
            queue_table(plan_.pmt_pid, section(0x02, 1, pmt_body), due);
        }
        const bool separate_pcr = !pcr_in_stream();
        for (std::uint32_t frame = 0; frame < FRAMES_PER_SECOND; ++frame) {
            const std::uint64_t due = slot_at(second, frame, FRAMES_PER_SECOND);
            if (separate_pcr) {
                queue_.push_back(Pending{plan_.pcr_pid, false, true, {}, due});
            }
            for (const StreamSpec& s : plan_.streams) {
                if (s.bytes_per_second == 0) {
                    // Packets of an adaptation field alone, without payload.
                    queue_.push_back(Pending{s.pid, false, s.pid == plan_.pcr_pid, {}, due});
                    continue;
                }
                // Frame sizes that add up to the second's bytes exactly.
                const std::uint64_t bytes = bytes_in_second(s, second);
                const std::uint64_t size =
                    bytes * (frame + 1) / FRAMES_PER_SECOND - bytes * frame / FRAMES_PER_SECOND;
                if (size < PES_HEADER + PCR_FIELD) {
                    error = "PID " + std::to_string(s.pid) + ": frames too small for a PES header";
                    return false;
                }
                queue_frame(s, static_cast<std::size_t>(size), due,
                            std::uint64_t{second} * FRAMES_PER_SECOND + frame);
            }
        }
        std::stable_sort(queue_.begin(), queue_.end(), [](const Pending& a, const Pending& b) {
            return a.due_slot < b.due_slot;
        });
        return true;
    }

    // The frame's PES packet, its PTS the frame's time, so that each PID
    // has one every 40 ms.
    void queue_frame(const StreamSpec& s, std::size_t size, std::uint64_t due,
                     std::uint64_t frame_number) {
        std::vector<std::uint8_t> pes = {0x00, 0x00, 0x01, stream_id(s.kind)};
        const std::size_t length = size - 6;
        put16(pes, length <= 0xFFFF ? static_cast<unsigned>(length) : 0u);
        pes.insert(pes.end(), {0x80, PTS_ONLY, static_cast<std::uint8_t>(PTS_FIELD)});
        const std::uint64_t pts = frame_number * PTS_HZ / FRAMES_PER_SECOND;
        pes.push_back(static_cast<std::uint8_t>(PTS_PREFIX | ((pts >> 29) & 0x0E) | MARKER_BIT));
        put16(pes, static_cast<unsigned>(((pts >> 14) & 0xFFFE) | MARKER_BIT));
        put16(pes, static_cast<unsigned>(((pts << 1) & 0xFFFE) | MARKER_BIT));
        for (std::size_t i = pes.size(); i < size; ++i) {
            pes.push_back(static_cast<std::uint8_t>(i));
        }
        const bool pcr = s.pid == plan_.pcr_pid;
        std::size_t at = 0;
        while (at < pes.size()) {
            const std::size_t room = at == 0 && pcr ? PAYLOAD_MAX - 1 - PCR_FIELD : PAYLOAD_MAX;
            const std::size_t take = std::min(room, pes.size() - at);
            queue_.push_back(
                Pending{s.pid, at == 0, at == 0 && pcr,
                        std::vector<std::uint8_t>(pes.begin() + static_cast<long>(at),
                                                  pes.begin() + static_cast<long>(at + take)),
                        due});
            at += take;
        }
    }

    // A PCR due by `slot` that no packet of its PID waits before: it goes
    // out ahead of the others, so that its PID's PCRs stay the frames'
    // 40 ms apart whatever tables take the slots.
    std::deque<Pending>::iterator pcr_due(std::uint64_t slot) {
        for (auto p = queue_.begin(); p != queue_.end() && p->due_slot <= slot; ++p) {
            if (p->pid != plan_.pcr_pid) {
                continue;
            }
            return p->pcr ? p : queue_.end();
        }
        return queue_.end();
    }

    // A PCR due by `slot`, else the earliest packet due, else a null packet.
    void place(std::uint64_t slot) {
        const auto pcr = pcr_due(slot);
        if (pcr != queue_.end()) {
            write_packet(*pcr, slot);
            queue_.erase(pcr);
            return;
        }
        if (!queue_.empty() && queue_.front().due_slot <= slot) {
            write_packet(queue_.front(), slot);
            queue_.pop_front();
            return;
        }
        write_packet(
            Pending{NULL_PID, false, false, std::vector<std::uint8_t>(PAYLOAD_MAX, STUFFING), slot},
            slot);
    }

    void write_packet(const Pending& p, std::uint64_t slot) {
        std::uint8_t packet[TS_PACKET_SIZE];
        std::fill(std::begin(packet), std::end(packet), STUFFING);
        const bool payload = !p.payload.empty();
        const bool adaptation = p.pcr || p.payload.size() < PAYLOAD_MAX;
        std::uint8_t& counter = continuity_[p.pid];
        packet[0] = 0x47;
        packet[1] = static_cast<std::uint8_t>((p.unit_start ? 0x40 : 0x00) | (p.pid >> 8));
        packet[2] = static_cast<std::uint8_t>(p.pid & 0xFF);
        packet[3] = static_cast<std::uint8_t>((adaptation ? 0x20 : 0x00) | (payload ? 0x10 : 0x00) |
                                              (counter & 0x0F));
        if (payload) {
            counter = static_cast<std::uint8_t>(counter + 1);  // counts packets with payload
        }
        std::size_t at = 4;
        if (adaptation) {
            const std::size_t length = PAYLOAD_MAX - 1 - p.payload.size();
            packet[at++] = static_cast<std::uint8_t>(length);
            if (length > 0) {
                packet[at] = p.pcr ? 0x10 : 0x00;
                if (p.pcr) {
                    // The time at which the PCR's last base bit arrives.
                    const std::uint64_t byte = slot * TS_PACKET_SIZE + 10;
                    const std::uint64_t pcr = byte * 8 * PCR_HZ / plan_.mux_rate;
                    const std::uint64_t base = pcr / 300;
                    const std::uint64_t extension = pcr % 300;
                    packet[at + 1] = static_cast<std::uint8_t>(base >> 25);
                    packet[at + 2] = static_cast<std::uint8_t>(base >> 17);
                    packet[at + 3] = static_cast<std::uint8_t>(base >> 9);
                    packet[at + 4] = static_cast<std::uint8_t>(base >> 1);
                    packet[at + 5] =
                        static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E | (extension >> 8));
                    packet[at + 6] = static_cast<std::uint8_t>(extension & 0xFF);
                }
                at += length;
            }
        }
        std::copy(p.payload.begin(), p.payload.end(), packet + at);
        result_.packets.insert(result_.packets.end(), std::begin(packet), std::end(packet));
        PidCount& count = result_.per_pid[p.pid];
        count.packets += 1;
        count.payload_bytes += p.payload.size();
    }

    const MuxPlan& plan_;
    MuxResult& result_;
    std::uint64_t slots_;
    std::deque<Pending> queue_;
    std::map<std::uint16_t, std::uint8_t> continuity_;
    std::vector<PidSections> tables_[2][2];  // by version, then first repetition or not
};

}  // namespace

bool build_mux(const MuxPlan& plan, MuxResult& result, std::string& error) {
    result = MuxResult{};
    Muxer muxer(plan, result);
    return muxer.run(error);
}

}  // namespace ts_writer
