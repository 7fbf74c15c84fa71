#include "pidmeter-map/write_map_lines.h"

#include <cstdint>

#include "sys/restart_io.h"
#include "text/text_append.h"

namespace {

void append_field(std::vector<char>& out, const std::vector<char>& field) {
    if (field.empty()) {
        out.push_back('-');
    } else {
        out.insert(out.end(), field.begin(), field.end());
    }
}

}  // namespace

bool write_map_lines(int fd, const std::vector<MapLine>& lines) {
    std::vector<char> text;
    for (const MapLine& line : lines) {
        append_decimal(text, line.pid);
        text.push_back('\t');
        append_text(text, kind_word(line.kind));
        text.push_back('\t');
        append_field(text, line.detail);
        text.push_back('\t');
        if (line.service_id == NO_SERVICE) {
            text.push_back('-');
        } else {
            append_decimal(text, static_cast<std::uint32_t>(line.service_id));
        }
        text.push_back('\t');
        append_field(text, line.name);
        text.push_back('\n');
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    return write_full(fd, text.data(), size) == static_cast<std::int32_t>(size);
}
