#include "pidmeter-serve/live_json.h"

#include <algorithm>
#include <numeric>

#include "json/json_writer.h"
#include "names/dvb_text.h"
#include "names/kind.h"
#include "names/map_lines.h"
#include "pidmeter-serve/frontend_json.h"
#include "pidmeter-serve/kbit_s.h"
#include "pidmeter-serve/pid_window.h"
#include "sort/sort_keys.h"

namespace {

constexpr unsigned SERVICE_ID_SHIFT = 32;
constexpr std::uint64_t INDEX_MASK = 0xFFFFFFFF;

// The rate of `bytes` in one second.
void kbit_s_field(JsonObject& object, const char* key, std::uint64_t bytes) {
    object.tenths(key, kbit_s_tenths(BytesInSeconds{bytes, 1}));
}

// A count of the packets' headers; null where none came with them (the
// PID was measured by a PES filter alone), as /metrics leaves it out.
void header_count_field(JsonObject& object, const char* key, std::uint64_t value, bool headers) {
    if (headers) {
        object.number(key, value);
    } else {
        object.null(key);
    }
}

void demux_part(JsonObject& root, const DemuxState& demux) {
    JsonObject part = root.object("demux");
    part.boolean("up", demux.up);
    part.string("path", demux.path);
    part.number("overflows", demux.overflows);
    part.boolean("whole_stream", demux.whole_stream);
}

// Every indicator of the stream by its name; null without the whole stream.
void indicators_part(JsonObject& part, const Tr101290& tr, bool whole_stream) {
    if (!whole_stream) {
        part.null("tr101290");
        return;
    }
    JsonObject counts = part.object("tr101290");
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        counts.number(tr101290_name(static_cast<Indicator>(i)), tr.stream_errors[i]);
    }
}

// The PID's own indicators beside its continuity and transport errors,
// those that counted alone.
void pid_indicators_part(JsonObject& part, const Tr101290& tr, std::uint16_t pid, bool headers) {
    if (!headers) {
        part.null("tr101290");
        return;
    }
    JsonObject counts = part.object("tr101290");
    const auto found = std::find_if(tr.pid_errors.begin(), tr.pid_errors.end(),
                                    [pid](const PidIndicators& p) { return p.pid == pid; });
    if (found == tr.pid_errors.end()) {
        return;
    }
    for (std::size_t i = 0; i < INDICATOR_COUNT; ++i) {
        if (found->errors[i] != 0) {
            counts.number(tr101290_name(static_cast<Indicator>(i)), found->errors[i]);
        }
    }
}

void stream_part(JsonObject& root, const StreamAccount& account, const RateHistory& history,
                 bool whole_stream, std::int64_t now_ms) {
    JsonObject part = root.object("stream");
    part.boolean("quiet", account_quiet(account, now_ms));
    const StreamMap& map = account.tables.map;
    if (map.pat) {
        part.number("transport_stream_id", map.pat->transport_stream_id);
    } else {
        part.null("transport_stream_id");
    }
    if (map.sdt) {
        part.number("network_id", map.sdt->original_network_id);
    } else {
        part.null("network_id");
    }
    kbit_s_field(part, "kbit_s", history.last_second_total_bytes);
    const std::uint64_t bytes =
        std::accumulate(account.pids.begin(), account.pids.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const PidCounters& c) { return sum + pid_bytes(c); });
    part.number("bytes", bytes);
    indicators_part(part, account.tr101290, whole_stream);
}

void dvb_text_field(JsonObject& object, const char* key, const std::vector<std::uint8_t>* text) {
    std::vector<char> decoded;
    if (text != nullptr) {
        append_dvb_text(text->data(), text->size(), decoded);
    }
    object.string(key, decoded);
}

void service_part(JsonArray& services, const StreamMap& map, const ProgramSlot& slot,
                  const std::vector<MapLine>& lines, const RateHistory& history) {
    const SdtService* named = sdt_service(map, slot.program_number);
    JsonObject part = services.object();
    part.number("id", slot.program_number);
    dvb_text_field(part, "name", named != nullptr ? &named->name : nullptr);
    dvb_text_field(part, "provider", named != nullptr ? &named->provider : nullptr);
    part.number("pmt_pid", slot.pmt_pid);
    std::uint64_t bytes = 0;
    {
        JsonArray pids = part.array("pids");
        for (const MapLine& line : lines) {
            if (line.service_id == slot.program_number) {
                pids.number(line.pid);
                bytes += history.last_second_bytes[line.pid];
            }
        }
    }
    kbit_s_field(part, "kbit_s", bytes);
}

void services_part(JsonObject& root, const StreamMap& map, const std::vector<MapLine>& lines,
                   const RateHistory& history) {
    // By service id; the index keeps the order of equal ids.
    std::vector<std::uint64_t> keys;
    keys.reserve(map.programs.size());
    for (std::size_t i = 0; i < map.programs.size(); ++i) {
        keys.push_back((std::uint64_t{map.programs[i].program_number} << SERVICE_ID_SHIFT) | i);
    }
    sort_keys(keys);
    JsonArray services = root.array("services");
    for (const std::uint64_t key : keys) {
        service_part(services, map, map.programs[static_cast<std::size_t>(key & INDEX_MASK)], lines,
                     history);
    }
}

void summary_fields(JsonObject& part, const RateHistory& history, std::uint16_t pid) {
    const std::uint16_t slot = history.slot_of[pid];
    const RateSummary summary =
        slot != NO_HISTORY_SLOT ? summarize_slot(history, slot) : RateSummary{};
    if (summary.seconds == 0) {
        part.null("min_kbit_s");
        part.null("max_kbit_s");
        part.null("avg_kbit_s");
        return;
    }
    kbit_s_field(part, "min_kbit_s", summary.lowest);
    kbit_s_field(part, "max_kbit_s", summary.highest);
    part.tenths("avg_kbit_s", kbit_s_tenths(BytesInSeconds{summary.total, summary.seconds}));
}

// `line`: the first of the PID's map lines (they are in PID order), `end`
// past its last; both equal when no table names the PID.
void pid_part(JsonArray& pids, std::uint16_t pid, const StreamAccount& account, const MapLine* line,
              const MapLine* end, const RateHistory& history, std::int64_t now_ms) {
    const PidCounters& counters = account.pids[pid];
    JsonObject part = pids.object();
    part.number("pid", pid);
    if (line != end) {
        part.string("kind", kind_word(line->kind));
        part.string("detail", line->detail);
    } else {
        part.string("kind", "");
        part.string("detail", "");
    }
    {
        JsonArray services = part.array("services");
        for (const MapLine* at = line; at != end; ++at) {
            if (at->service_id != NO_SERVICE) {
                services.number(static_cast<std::uint64_t>(at->service_id));
            }
        }
    }
    kbit_s_field(part, "kbit_s", history.last_second_bytes[pid]);
    summary_fields(part, history, pid);
    const bool headers = has_pid_headers(counters, now_ms);
    header_count_field(part, "packets", counters.packets, headers);
    header_count_field(part, "continuity_errors", counters.continuity_errors, headers);
    header_count_field(part, "transport_errors", counters.transport_errors, headers);
    header_count_field(part, "scrambled_packets", counters.scrambled, headers);
    pid_indicators_part(part, account.tr101290, pid, headers);
}

void pids_part(JsonObject& root, const StreamAccount& account, const std::vector<MapLine>& lines,
               const RateHistory& history, std::int64_t now_ms) {
    JsonArray pids = root.array("pids");
    const MapLine* line = lines.data();
    const MapLine* const lines_end = lines.data() + lines.size();
    for (std::size_t pid = 0; pid < account.pids.size(); ++pid) {
        while (line != lines_end && line->pid < pid) {
            ++line;
        }
        const MapLine* end = line;
        while (end != lines_end && end->pid == pid) {
            ++end;
        }
        if (is_pid_shown(account.pids[pid], now_ms)) {
            pid_part(pids, static_cast<std::uint16_t>(pid), account, line, end, history, now_ms);
        }
    }
}

}  // namespace

void tuner_id_part(JsonObject& part, TunerId id) {
    JsonObject numbers = part.object("tuner");
    numbers.signed_number("adapter", id.adapter);
    numbers.signed_number("demux", id.demux);
}

void write_live_json(std::vector<char>& out, TunerViews views, std::int64_t now_ms) {
    const TunerView* const tuners = views.first;
    {
        JsonObject root(out);
        root.number("now_ms", static_cast<std::uint64_t>(now_ms < 0 ? 0 : now_ms));
        JsonArray parts = root.array("tuners");
        for (std::size_t k = 0; k < views.count; ++k) {
            const StreamAccount& account = *tuners[k].account;
            const DemuxState& demux = *tuners[k].demux;
            const RateHistory& history = *tuners[k].history;
            const std::vector<MapLine> lines = map_lines(account.tables.map);
            JsonObject part = parts.object();
            tuner_id_part(part, demux.id);
            part.number("second", history.second);
            if (demux.frontend != nullptr) {
                frontend_json_part(part, *demux.frontend);
            }
            demux_part(part, demux);
            stream_part(part, account, history, demux.whole_stream, now_ms);
            services_part(part, account.tables.map, lines, history);
            pids_part(part, account, lines, history, now_ms);
        }
    }
    out.push_back('\n');
}
