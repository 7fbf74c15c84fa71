// ts_writer: writes a transport stream whose PIDs carry chosen payload
// rates, and reports what a demux filter on each PID receives.
//
//   ts_writer -o FILE --mux-rate BITS_PER_SECOND --seconds N [--pcr-pid PID]
//             [--tables [--tables-set 1|2] [--table-interval MS]
//              [--version-change MS] [--rename-every MS] [--extra-services N] [--codec-service]
//              [--damage KIND:TABLE[:once]]...
//              [--map-out FILE] [--map-out-changed FILE]]
//             [--cc-errors PID:N] [--duplicates PID:N] [--discontinuities PID:N]
//             [--transport-errors PID:N] [--damaged-counters PID:N] [--lost-to-errors PID:N]
//             [--scrambled PID:N|PID:all]...
//             [--pcr-gaps PID:N] [--pcr-jumps PID:N] [--pcr-discontinuities PID:N]
//             [--pcr-jitter PID:N] [--pts-gaps PID:N] [--absent PID:FROM_MS:MS]
//             [--sync-errors RUN:N]...
//             PID:BYTES_PER_SECOND[:video|audio|teletext|other[:SWING]]...
//
// SWING (a percentage) lets each second's bytes of the PID differ from the
// rate, in a fixed ten-second pattern that averages out to it.
// The report on standard output has one line per PID that the stream
// holds: "pid P payload BYTES packets N" (PAT, PMT and null packets too),
// with --tables a line "lost TABLE" for each table a reader never gets
// whole, and with faults a line "faults P cc_errors N duplicates N
// discontinuities N transport_errors N scrambled N" per PID. README.md has
// the tables, the faults and the options.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ts_faults.h"
#include "ts_mux.h"
#include "ts_stream_faults.h"

namespace {

using ts_writer::MuxPlan;
using ts_writer::StreamKind;
using ts_writer::StreamSpec;

int usage() {
    (void)std::fprintf(
        stderr,
        "usage: ts_writer -o FILE --mux-rate BITS_PER_SECOND --seconds N [--pcr-pid PID]\n"
        "                 [--tables [--tables-set 1|2] [--table-interval MS]\n"
        "                  [--version-change MS] [--rename-every MS] [--extra-services N] "
        "[--codec-service]\n"
        "                  [--damage KIND:TABLE[:once]]...\n"
        "                  [--map-out FILE] [--map-out-changed FILE]]\n"
        "                 [--cc-errors PID:N] [--duplicates PID:N] [--discontinuities PID:N]\n"
        "                 [--transport-errors PID:N] [--damaged-counters PID:N]\n"
        "                 [--lost-to-errors PID:N] [--scrambled PID:N|PID:all]...\n"
        "                 [--pcr-gaps PID:N] [--pcr-jumps PID:N] [--pcr-discontinuities PID:N]\n"
        "                 [--pcr-jitter PID:N] [--pts-gaps PID:N] [--absent PID:FROM_MS:MS]\n"
        "                 [--sync-errors RUN:N]...\n"
        "                 PID:BYTES_PER_SECOND[:video|audio|teletext|other[:SWING]]...\n");
    return 2;
}

bool parse_number(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool parse_stream(const std::string& text, StreamSpec& stream) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::size_t second = text.find(':', colon + 1);
    const std::size_t third = second == std::string::npos ? second : text.find(':', second + 1);
    std::uint64_t pid = 0;
    const std::string kind =
        second == std::string::npos ? "other" : text.substr(second + 1, third - second - 1);
    std::uint64_t swing = 0;
    if (third != std::string::npos &&
        (!parse_number(text.substr(third + 1), swing) || swing > 90)) {
        return false;
    }
    stream.swing_percent = static_cast<unsigned>(swing);
    if (!parse_number(text.substr(0, colon), pid) || pid >= ts_writer::NULL_PID ||
        !parse_number(text.substr(colon + 1, second - colon - 1), stream.bytes_per_second)) {
        return false;
    }
    stream.pid = static_cast<std::uint16_t>(pid);
    if (kind == "video") {
        stream.kind = StreamKind::VIDEO;
    } else if (kind == "audio") {
        stream.kind = StreamKind::AUDIO;
    } else if (kind == "teletext") {
        stream.kind = StreamKind::TELETEXT;
    } else if (kind == "other") {
        stream.kind = StreamKind::OTHER;
    } else {
        return false;
    }
    return true;
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    out.close();
    if (!out) {
        (void)std::fprintf(stderr, "ts_writer: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    MuxPlan plan;
    std::string out_path;
    bool pcr_given = false;
    bool set_given = false;
    std::vector<std::string> damage_texts;
    std::string map_path;
    std::string changed_map_path;
    std::vector<ts_writer::PidFault> faults;
    std::vector<ts_writer::StreamFault> stream_faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        std::uint64_t value = 0;
        ts_writer::FaultKind fault_kind{};
        ts_writer::StreamFaultKind stream_fault_kind{};
        if (arg == "-o" && has_value) {
            out_path = argv[++i];
        } else if (arg == "--mux-rate" && has_value && parse_number(argv[i + 1], value)) {
            plan.mux_rate = value;
            ++i;
        } else if (arg == "--seconds" && has_value && parse_number(argv[i + 1], value) &&
                   value > 0 && value < 100000) {
            plan.seconds = static_cast<std::uint32_t>(value);
            ++i;
        } else if (arg == "--pcr-pid" && has_value && parse_number(argv[i + 1], value) &&
                   value < ts_writer::NULL_PID) {
            plan.pcr_pid = static_cast<std::uint16_t>(value);
            pcr_given = true;
            ++i;
        } else if (arg == "--tables") {
            plan.tables.enabled = true;
        } else if (arg == "--table-interval" && has_value && parse_number(argv[i + 1], value) &&
                   value > 0 && value <= 60000) {
            plan.tables.interval_ms = static_cast<std::uint32_t>(value);
            ++i;
        } else if (arg == "--version-change" && has_value && parse_number(argv[i + 1], value) &&
                   value < 100000000) {
            plan.tables.version_change_ms = static_cast<std::int64_t>(value);
            ++i;
        } else if (arg == "--rename-every" && has_value && parse_number(argv[i + 1], value) &&
                   value > 0 && value <= 60000) {
            plan.tables.rename_every_ms = static_cast<std::uint32_t>(value);
            ++i;
        } else if (arg == "--tables-set" && has_value && parse_number(argv[i + 1], value) &&
                   value >= 1 && value <= ts_writer::MAX_TABLES_SET) {
            plan.tables.set = static_cast<unsigned>(value);
            set_given = true;
            ++i;
        } else if (arg == "--extra-services" && has_value && parse_number(argv[i + 1], value) &&
                   value <= ts_writer::MAX_EXTRA_SERVICES) {
            plan.tables.extra_services = static_cast<unsigned>(value);
            ++i;
        } else if (arg == "--codec-service") {
            plan.tables.codec_service = true;
        } else if (arg == "--damage" && has_value) {
            damage_texts.emplace_back(argv[++i]);
        } else if (arg == "--map-out" && has_value) {
            map_path = argv[++i];
        } else if (arg == "--map-out-changed" && has_value) {
            changed_map_path = argv[++i];
        } else if (ts_writer::fault_option(arg, fault_kind) && has_value) {
            ts_writer::PidFault fault{};
            std::string why;
            if (!ts_writer::parse_fault(fault_kind, argv[++i], fault, why)) {
                (void)std::fprintf(stderr, "ts_writer: %s\n", why.c_str());
                return 2;
            }
            faults.push_back(fault);
        } else if (ts_writer::stream_fault_option(arg, stream_fault_kind) && has_value) {
            ts_writer::StreamFault fault{};
            std::string why;
            if (!ts_writer::parse_stream_fault(stream_fault_kind, argv[++i], fault, why)) {
                (void)std::fprintf(stderr, "ts_writer: %s\n", why.c_str());
                return 2;
            }
            stream_faults.push_back(fault);
        } else {
            StreamSpec stream{};
            if (!parse_stream(arg, stream)) {
                return usage();
            }
            plan.streams.push_back(stream);
        }
    }
    if (out_path.empty() || plan.seconds == 0 || (plan.streams.empty() && !plan.tables.enabled) ||
        (set_given && !plan.tables.enabled) ||
        (plan.tables.set != 1 && (plan.tables.extra_services > 0 || plan.tables.codec_service))) {
        return usage();
    }
    const ts_writer::Catalogue catalogue = ts_writer::catalogue_of_set(
        plan.tables.set, 0, plan.tables.extra_services, plan.tables.codec_service);
    if (!pcr_given) {
        // The first service's PCR (256 in the first catalogue).
        plan.pcr_pid =
            plan.streams.empty() ? catalogue.services.front().pcr_pid : plan.streams.front().pid;
    }
    for (const std::string& text : damage_texts) {
        ts_writer::Damage damage{};
        std::string why;
        if (!plan.tables.enabled || !ts_writer::parse_damage(text, catalogue, damage, why)) {
            (void)std::fprintf(stderr, "ts_writer: --damage %s: %s\n", text.c_str(),
                               plan.tables.enabled ? why.c_str() : "needs --tables");
            return 2;
        }
        plan.tables.damages.push_back(damage);
    }
    ts_writer::MuxResult result;
    std::string error;
    if (!ts_writer::build_mux(plan, result, error)) {
        (void)std::fprintf(stderr, "ts_writer: %s\n", error.c_str());
        return 1;
    }
    if (!stream_faults.empty() &&
        !ts_writer::apply_stream_faults(stream_faults, plan.mux_rate, result, error)) {
        (void)std::fprintf(stderr, "ts_writer: %s\n", error.c_str());
        return 1;
    }
    std::map<std::uint16_t, ts_writer::FaultCounts> fault_counts;
    if (!faults.empty() && !ts_writer::apply_faults(faults, result, fault_counts, error)) {
        (void)std::fprintf(stderr, "ts_writer: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.packets.data()),
              static_cast<std::streamsize>(result.packets.size()));
    out.close();
    if (!out) {
        (void)std::fprintf(stderr, "ts_writer: cannot write %s\n", out_path.c_str());
        return 1;
    }
    const std::vector<std::string> lost = ts_writer::lost_tables(plan.tables.damages);
    if (!map_path.empty() &&
        !write_lines(map_path, ts_writer::expected_map(catalogue, plan.tables.damages))) {
        return 1;
    }
    if (!changed_map_path.empty() &&
        !write_lines(changed_map_path,
                     ts_writer::expected_map(
                         ts_writer::catalogue_of_set(plan.tables.set, 1, plan.tables.extra_services,
                                                     plan.tables.codec_service),
                         plan.tables.damages))) {
        return 1;
    }
    std::printf("mux_rate %llu\nseconds %u\n", static_cast<unsigned long long>(plan.mux_rate),
                plan.seconds);
    if (set_given) {
        std::printf("transport_stream_id %u\n",
                    static_cast<unsigned>(catalogue.transport_stream_id));
    }
    for (const auto& [pid, count] : result.per_pid) {
        std::printf("pid %u payload %llu packets %llu\n", static_cast<unsigned>(pid),
                    static_cast<unsigned long long>(count.payload_bytes),
                    static_cast<unsigned long long>(count.packets));
    }
    for (const auto& [pid, c] : fault_counts) {
        std::printf(
            "faults %u cc_errors %llu duplicates %llu discontinuities %llu transport_errors %llu "
            "scrambled %llu\n",
            static_cast<unsigned>(pid), static_cast<unsigned long long>(c.cc_errors),
            static_cast<unsigned long long>(c.duplicates),
            static_cast<unsigned long long>(c.discontinuities),
            static_cast<unsigned long long>(c.transport_errors),
            static_cast<unsigned long long>(c.scrambled));
    }
    for (const std::string& table : lost) {
        std::printf("lost %s\n", table.c_str());
    }
    return 0;
}
