#include "pidmeter-map/map_lines.h"

#include <algorithm>
#include <utility>

#include "names/dvb_text.h"
#include "names/stream_naming.h"
#include "text/text_append.h"

namespace {

MapLine si_line(std::uint16_t pid, Kind kind) {
    return MapLine{pid, kind, {}, NO_SERVICE, {}};
}

std::vector<char> service_name(const StreamMap& map, std::uint16_t service_id) {
    std::vector<char> name;
    if (!map.sdt) {
        return name;
    }
    const auto found =
        std::find_if(map.sdt->services.begin(), map.sdt->services.end(),
                     [&](const SdtService& service) { return service.service_id == service_id; });
    if (found != map.sdt->services.end()) {
        append_dvb_text(found->name.data(), found->name.size(), name);
    }
    return name;
}

std::vector<char> ca_detail(std::uint16_t ca_system_id) {
    std::vector<char> detail;
    append_hex(detail, ca_system_id);
    return detail;
}

void add_service_lines(const ProgramSlot& slot, const std::vector<char>& name,
                       std::vector<MapLine>& lines) {
    const std::int32_t service = slot.program_number;
    lines.push_back(MapLine{slot.pmt_pid, Kind::pmt, {}, service, name});
    if (!slot.pmt) {
        return;
    }
    for (const PmtStream& stream : slot.pmt->streams) {
        StreamName named =
            name_stream(stream.stream_type, stream.descriptors.data(), stream.descriptors.size());
        lines.push_back(MapLine{stream.pid, named.kind, std::move(named.detail), service, name});
    }
    // Loops, not std::back_inserter: <iterator> brings the iostreams along,
    // which the self-contained build has no library for.
    for (const CaRecord& ecm : slot.pmt->ecms) {
        // cppcheck-suppress useStlAlgorithm
        lines.push_back(MapLine{ecm.pid, Kind::ecm, ca_detail(ecm.ca_system_id), service, name});
    }
    if (slot.pmt->pcr_pid != NO_PCR_PID) {
        lines.push_back(MapLine{slot.pmt->pcr_pid, Kind::pcr, {}, service, name});
    }
}

bool same_place(const MapLine& a, const MapLine& b) {
    return a.pid == b.pid && a.service_id == b.service_id;
}

void write_field(std::FILE* out, const std::vector<char>& field) {
    if (field.empty()) {
        (void)std::fputc('-', out);
    } else {
        (void)std::fwrite(field.data(), 1, field.size(), out);
    }
}

void write_number(std::FILE* out, std::uint32_t value) {
    std::vector<char> digits;
    append_decimal(digits, value);
    write_field(out, digits);
}

}  // namespace

std::vector<MapLine> map_lines(const StreamMap& map) {
    std::vector<MapLine> lines;
    if (map.pat_seen) {
        lines.push_back(si_line(PAT_PID, Kind::pat));
    }
    if (map.pat && map.pat->network_pid) {
        lines.push_back(si_line(*map.pat->network_pid, Kind::nit));
    }
    if (map.cat_seen) {
        lines.push_back(si_line(CAT_PID, Kind::cat));
    }
    if (map.sdt_seen) {
        lines.push_back(si_line(SDT_PID, Kind::sdt));
    }
    if (map.eit_seen) {
        lines.push_back(si_line(EIT_PID, Kind::eit));
    }
    if (map.tdt_seen) {
        lines.push_back(si_line(TDT_PID, Kind::tdt));
    }
    for (const ProgramSlot& slot : map.programs) {
        add_service_lines(slot, service_name(map, slot.program_number), lines);
    }
    if (map.cat) {
        for (const CaRecord& emm : map.cat->emms) {
            // cppcheck-suppress useStlAlgorithm
            lines.push_back(
                MapLine{emm.pid, Kind::emm, ca_detail(emm.ca_system_id), NO_SERVICE, {}});
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const MapLine& a, const MapLine& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.service_id < b.service_id;
    });
    lines.erase(std::unique(lines.begin(), lines.end(), same_place), lines.end());
    return lines;
}

bool write_map_lines(std::FILE* out, const std::vector<MapLine>& lines) {
    for (const MapLine& line : lines) {
        write_number(out, line.pid);
        (void)std::fputc('\t', out);
        (void)std::fputs(kind_word(line.kind), out);
        (void)std::fputc('\t', out);
        write_field(out, line.detail);
        (void)std::fputc('\t', out);
        if (line.service_id == NO_SERVICE) {
            (void)std::fputc('-', out);
        } else {
            write_number(out, static_cast<std::uint32_t>(line.service_id));
        }
        (void)std::fputc('\t', out);
        write_field(out, line.name);
        (void)std::fputc('\n', out);
    }
    return std::fflush(out) == 0 && std::ferror(out) == 0;
}
