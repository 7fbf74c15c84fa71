#include "pidmeter-serve/exposition.h"

#include <array>
#include <numeric>

#include "names/map_lines.h"
#include "pidmeter-serve/exposition_text.h"
#include "pidmeter-serve/frontend_exposition.h"
#include "pidmeter-serve/info_series.h"
#include "pidmeter-serve/tr101290_exposition.h"
#include "pidmeter-serve/tuner_families.h"
#include "sys/units.h"
#include "text/decimal.h"
#include "text/text_append.h"

namespace {

constexpr std::uint64_t MS_PER_S = MS_PER_SECOND;
constexpr int MS_DIGITS = 3;

// Milliseconds as seconds with three decimals.
void append_seconds(std::vector<char>& out, std::int64_t ms) {
    const auto value = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
    append_long_decimal(out, value / MS_PER_S);
    out.push_back('.');
    std::array<char, MS_DIGITS> fraction{};
    std::uint64_t rest = value % MS_PER_S;
    for (int i = MS_DIGITS - 1; i >= 0; --i) {
        fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % DECIMAL_BASE);
        rest /= DECIMAL_BASE;
    }
    out.insert(out.end(), fraction.begin(), fraction.end());
}

// What the PID families are written from.
struct PidView {
    const StreamAccount& account;
    const std::vector<bool>& named;  // by PID: the tables name it
    ExpositionClock clock;
    bool whole_stream;  // the demux's
};

bool has_any_packet(const PidCounters& counters) {
    return counters.packets > 0 || counters.tapped_bytes > 0;
}

// A PID's series stay while the tables name it, and leave
// UNNAMED_PID_FORGET_MS after the last packet of one they do not name. A
// named PID that carried nothing shows 0 while the whole stream is read;
// PES filters per PID measure only some.
bool is_pid_exposed(const PidView& view, std::size_t pid) {
    const PidCounters& counters = view.account.pids[pid];
    if (!has_any_packet(counters)) {
        return view.named[pid] && view.whole_stream;
    }
    return view.named[pid] || view.clock.now_ms - counters.last_seen_ms < UNNAMED_PID_FORGET_MS;
}

// The counts that the packets' headers give: for a PID that came with
// them, or that the tables name while the whole stream is read.
bool has_exposed_headers(const PidView& view, std::size_t pid) {
    const PidCounters& counters = view.account.pids[pid];
    return is_pid_exposed(view, pid) &&
           (counters.packets > 0 || (view.whole_stream && counters.tapped_bytes == 0));
}

using PidValue = std::uint64_t (*)(const PidCounters&);
using PidShown = bool (*)(const PidView&, std::size_t);

void pid_family(std::vector<char>& out, const PidView& view, const char* name, const char* help,
                PidValue value, PidShown shown) {
    family(out, name, "counter", help);
    for (std::size_t pid = 0; pid < view.account.pids.size(); ++pid) {
        if (!shown(view, pid)) {
            continue;
        }
        append_text(out, name);
        append_text(out, "{pid=\"");
        append_long_decimal(out, pid);
        append_text(out, "\"} ");
        append_long_decimal(out, value(view.account.pids[pid]));
        out.push_back('\n');
    }
}

// A gauge in seconds for each PID that has had a packet; `ms` gives the
// value in milliseconds.
template <typename Milliseconds>
void pid_seconds(std::vector<char>& out, const PidView& view, const char* name, const char* help,
                 Milliseconds ms) {
    family(out, name, "gauge", help);
    for (std::size_t pid = 0; pid < view.account.pids.size(); ++pid) {
        const PidCounters& counters = view.account.pids[pid];
        if (!has_any_packet(counters) || !is_pid_exposed(view, pid)) {
            continue;
        }
        append_text(out, name);
        append_text(out, "{pid=\"");
        append_long_decimal(out, pid);
        append_text(out, "\"} ");
        append_seconds(out, ms(counters));
        out.push_back('\n');
    }
}

void pid_counters(std::vector<char>& out, const PidView& view) {
    pid_family(
        out, view, "pidmeter_bytes_total",
        "Bytes of the PID's transport stream packets, 188 a packet; their payload alone while "
        "pidmeter_demux_whole_stream is 0.",
        pid_bytes, is_pid_exposed);
    pid_family(
        out, view, "pidmeter_packets_total", "Transport stream packets of the PID.",
        [](const PidCounters& c) { return c.packets; }, has_exposed_headers);
    pid_family(
        out, view, "pidmeter_continuity_errors_total",
        "Packets whose continuity counter did not follow the one before on the PID.",
        [](const PidCounters& c) { return c.continuity_errors; }, has_exposed_headers);
    pid_family(
        out, view, "pidmeter_transport_error_packets_total",
        "Packets of the PID with the transport error indicator set.",
        [](const PidCounters& c) { return c.transport_errors; }, has_exposed_headers);
    pid_family(
        out, view, "pidmeter_scrambled_packets_total",
        "Packets of the PID with transport_scrambling_control not 0.",
        [](const PidCounters& c) { return c.scrambled; }, has_exposed_headers);
    const ExpositionClock clock = view.clock;
    pid_seconds(
        out, view, "pidmeter_last_packet_timestamp_seconds", "Unix time of the PID's last packet.",
        [clock](const PidCounters& c) { return clock.unix_ms - (clock.now_ms - c.last_seen_ms); });
    pid_seconds(out, view, "pidmeter_last_packet_age_seconds",
                "Time since the PID's last packet, as time() - "
                "pidmeter_last_packet_timestamp_seconds gives it.",
                [clock](const PidCounters& c) { return clock.now_ms - c.last_seen_ms; });
}

void stream_info(std::vector<char>& out, const StreamAccount& account) {
    family(out, "pidmeter_stream_info", "gauge",
           "The transport stream read, from its PAT and the SDT of the actual stream.");
    const StreamMap& map = account.tables.map;
    if (!map.pat) {
        return;
    }
    append_text(out, "pidmeter_stream_info{");
    label(out, "transport_stream_id", decimal_text(map.pat->transport_stream_id), true);
    label(out, "original_network_id",
          map.sdt ? decimal_text(map.sdt->original_network_id) : std::vector<char>{});
    append_text(out, "} 1\n");
}

void single(std::vector<char>& out, const char* name, const char* type, const char* help,
            std::uint64_t value) {
    family(out, name, type, help);
    append_text(out, name);
    out.push_back(' ');
    append_long_decimal(out, value);
    out.push_back('\n');
}

void stream_counters(std::vector<char>& out, const StreamAccount& account,
                     const DemuxState& demux) {
    single(out, "pidmeter_demux_up", "gauge",
           "1 while the demux's filters are open, 0 while it is tried again.", demux.up ? 1 : 0);
    single(out, "pidmeter_demux_whole_stream", "gauge",
           "1 while every packet comes from the demux's whole-stream filter, 0 while the "
           "driver refuses it and a PES filter per PID the tables name counts bytes alone.",
           demux.whole_stream ? 1 : 0);
    single(out, "pidmeter_demux_overflows_total", "counter",
           "Reads that found the demux's buffer overflowed: data lost on the box.",
           demux.overflows);
    single(out, "pidmeter_sync_losses_total", "counter",
           "Times the stream did not go on with a packet's sync byte where one was due.",
           account.sync_losses);
}

void stream_totals(std::vector<char>& out, const StreamAccount& account, std::int64_t now_ms) {
    single(out, "pidmeter_stream_quiet", "gauge",
           "1 while no byte of the stream came for a second (or none yet), else 0.",
           account_quiet(account, now_ms) ? 1 : 0);
    const std::uint64_t bytes =
        std::accumulate(account.pids.begin(), account.pids.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const PidCounters& c) { return sum + pid_bytes(c); });
    single(out, "pidmeter_stream_bytes_total", "counter",
           "Bytes of every PID, as pidmeter_bytes_total counts them, PIDs gone included.", bytes);
}

void write_tuner_head(std::vector<char>& out, const StreamAccount& account, const DemuxState& demux,
                      std::int64_t now_ms) {
    stream_counters(out, account, demux);
    stream_totals(out, account, now_ms);
}

void write_tuner_body(std::vector<char>& out, const StreamAccount& account, const DemuxState& demux,
                      ExpositionClock clock) {
    const std::vector<MapLine> lines = map_lines(account.tables.map);
    const std::vector<bool> named = named_pids(lines);
    stream_info(out, account);
    const PidView view{account, named, clock, demux.whole_stream};
    pid_counters(out, view);
    write_info_series(out, account.tables.map, lines);
    std::vector<bool> headers_exposed(account.pids.size());
    for (std::size_t pid = 0; pid < headers_exposed.size(); ++pid) {
        headers_exposed[pid] = has_exposed_headers(view, pid);
    }
    write_tr101290_exposition(out, account, demux.whole_stream, headers_exposed);
}

// Whether tuner `k` has a front end that no tuner before it has.
bool first_of_adapter(const TunerView* tuners, std::size_t k) {
    const FrontendState* const frontend = tuners[k].demux->frontend;
    for (std::size_t j = 0; j < k; ++j) {
        if (tuners[j].demux->frontend == frontend) {
            return false;
        }
    }
    return frontend != nullptr;
}

}  // namespace

void write_exposition(std::vector<char>& out, TunerViews views, ExpositionClock clock) {
    const TunerView* const tuners = views.first;
    const std::size_t count = views.count;
    // Each tuner's families, labelled, in two runs around the build's; one
    // tuner's straight into `out`, with nothing to merge.
    const bool alone = count == 1;
    std::vector<std::vector<char>> parts(alone ? 0 : count);
    std::vector<char> part;
    for (std::size_t k = 0; k < count; ++k) {
        part.clear();
        write_tuner_head(part, *tuners[k].account, *tuners[k].demux, clock.now_ms);
        add_tuner_labels(alone ? out : parts[k], part, tuners[k].demux->id);
    }
    merge_families(out, parts);
    write_build_info(out);
    for (std::size_t k = 0; k < count; ++k) {
        part.clear();
        write_tuner_body(part, *tuners[k].account, *tuners[k].demux, clock);
        if (!alone) {
            parts[k].clear();
        }
        add_tuner_labels(alone ? out : parts[k], part, tuners[k].demux->id);
    }
    std::vector<char>().swap(part);
    merge_families(out, parts);
    // An adapter's front end once, however many of its demuxes: with its
    // first demux.
    std::size_t frontends = 0;
    for (std::size_t k = 0; k < count; ++k) {
        frontends += first_of_adapter(tuners, k) ? 1U : 0U;
    }
    parts.assign(frontends > 1 ? frontends : 0, std::vector<char>());
    for (std::size_t k = 0, part_at = 0; k < count; ++k) {
        if (first_of_adapter(tuners, k)) {
            write_frontend_exposition(frontends > 1 ? parts[part_at++] : out,
                                      *tuners[k].demux->frontend);
        }
    }
    merge_families(out, parts);
}
