#include "pidmeter-serve/info_series.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "names/dvb_text.h"
#include "pidmeter-serve/exposition_text.h"
#include "stream/ts_packet.h"
#include "text/text_append.h"

namespace {

constexpr std::size_t LANGUAGE_SIZE = 3;

// The labels of pidmeter_pid_info that the map's detail holds in one text:
// "AC-3 eng", "DVB dan,fin", "deu" (teletext), "0x0B00" (a CA system).
struct DetailLabels {
    std::vector<char> codec;
    std::vector<char> language;  // the first of the list
    std::vector<char> ca_system_id;
};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A list of ISO 639 codes as the detail writes it: "eng", "deu,fra,...".
// No codec's last word is three letters and then nothing or a comma.
bool is_language_list(const char* text, std::size_t size) {
    if (size < LANGUAGE_SIZE || (size > LANGUAGE_SIZE && text[LANGUAGE_SIZE] != ',')) {
        return false;
    }
    return is_letter(text[0]) && is_letter(text[1]) && is_letter(text[2]);
}

DetailLabels split_detail(const MapLine& line) {
    DetailLabels labels;
    const std::vector<char>& detail = line.detail;
    if (line.kind == Kind::ecm || line.kind == Kind::emm) {
        labels.ca_system_id = detail;
        return labels;
    }
    const auto blank = std::find(detail.rbegin(), detail.rend(), ' ');
    const auto tail = blank.base();
    const auto tail_size = static_cast<std::size_t>(detail.end() - tail);
    // Only teletext names languages without a codec before them.
    const bool has_language = (blank != detail.rend() || line.kind == Kind::teletext) &&
                              is_language_list(detail.data() + (tail - detail.begin()), tail_size);
    if (!has_language) {
        labels.codec = detail;
        return labels;
    }
    labels.codec.assign(detail.begin(), blank == detail.rend() ? tail : tail - 1);
    labels.language.assign(tail, tail + LANGUAGE_SIZE);
    return labels;
}

// One series per PID: its first line's role, as the map lines give it.
void pid_info(std::vector<char>& out, const std::vector<MapLine>& lines) {
    family(out, "pidmeter_pid_info", "gauge",
           "What the stream's tables say a PID carries, one series per PID; the services "
           "that name it: pidmeter_service_pid_info.");
    const MapLine* last = nullptr;
    for (const MapLine& line : lines) {
        if (last != nullptr && last->pid == line.pid) {
            continue;
        }
        last = &line;
        const DetailLabels labels = split_detail(line);
        append_text(out, "pidmeter_pid_info{");
        label(out, "pid", decimal_text(line.pid), true);
        label(out, "kind", word_text(kind_word(line.kind)));
        label(out, "codec", labels.codec);
        label(out, "language", labels.language);
        label(out, "ca_system_id", labels.ca_system_id);
        append_text(out, "} 1\n");
    }
}

std::vector<char> dvb_text(const std::vector<std::uint8_t>& coded) {
    std::vector<char> text;
    append_dvb_text(coded.data(), coded.size(), text);
    return text;
}

// One series per service of the PAT; the SDT's labels empty until it
// names the service.
void service_info(std::vector<char>& out, const StreamMap& map) {
    family(out, "pidmeter_service_info", "gauge",
           "A service of the stream's PAT, with its name, provider and type from the SDT.");
    for (const ProgramSlot& slot : map.programs) {
        const SdtService* entry = sdt_service(map, slot.program_number);
        append_text(out, "pidmeter_service_info{");
        label(out, "service_id", decimal_text(slot.program_number), true);
        label(out, "service_name", entry != nullptr ? dvb_text(entry->name) : std::vector<char>{});
        label(out, "provider", entry != nullptr ? dvb_text(entry->provider) : std::vector<char>{});
        label(out, "pmt_pid", decimal_text(slot.pmt_pid));
        label(out, "service_type",
              entry != nullptr && entry->service_type != 0 ? decimal_text(entry->service_type)
                                                           : std::vector<char>{});
        append_text(out, "} 1\n");
    }
}

void service_pid_info(std::vector<char>& out, const std::vector<MapLine>& lines) {
    family(out, "pidmeter_service_pid_info", "gauge",
           "A PID that a service's PMT names (its PMT, streams, ECMs and PCR), one series per "
           "service and PID.");
    for (const MapLine& line : lines) {
        if (line.service_id == NO_SERVICE) {
            continue;
        }
        append_text(out, "pidmeter_service_pid_info{");
        label(out, "service_id", decimal_text(static_cast<std::uint64_t>(line.service_id)), true);
        label(out, "pid", decimal_text(line.pid));
        append_text(out, "} 1\n");
    }
}

}  // namespace

std::vector<bool> named_pids(const std::vector<MapLine>& lines) {
    std::vector<bool> named(PID_COUNT, false);
    for (const MapLine& line : lines) {
        named[line.pid] = true;
    }
    return named;
}

void write_info_series(std::vector<char>& out, const StreamMap& map,
                       const std::vector<MapLine>& lines) {
    pid_info(out, lines);
    service_info(out, map);
    service_pid_info(out, lines);
}

void write_build_info(std::vector<char>& out) {
    family(out, "pidmeter_build_info", "gauge", "The version of pidmeter-serve that answers.");
    append_text(out, "pidmeter_build_info{");
    label(out, "version", word_text(PIDMETER_VERSION), true);
    append_text(out, "} 1\n");
}
