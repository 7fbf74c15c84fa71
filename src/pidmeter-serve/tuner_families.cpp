#include "pidmeter-serve/tuner_families.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "text/text_append.h"

namespace {

constexpr char COMMENT = '#';
// "-2147483648" and its terminator.
constexpr std::size_t SIGNED_DIGITS = 12;

void append_signed(std::vector<char>& out, std::int32_t value) {
    std::array<char, SIGNED_DIGITS> digits{};
    char* const end = put_signed_decimal(digits.data(), digits.data() + digits.size() - 1, value);
    out.insert(out.end(), digits.begin(), digits.begin() + (end - digits.data()));
}

void append_labels(std::vector<char>& out, TunerId id) {
    append_text(out, "adapter=\"");
    append_signed(out, id.adapter);
    append_text(out, "\",demux=\"");
    append_signed(out, id.demux);
    out.push_back('"');
}

// The end of the line that starts at `at`, past its newline.
std::size_t line_end(const std::vector<char>& text, std::size_t at) {
    const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
    return newline == nullptr
               ? text.size()
               : static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1;
}

bool starts_family(const std::vector<char>& text, std::size_t at) {
    constexpr char HELP[] = "# HELP ";
    return text.size() - at >= sizeof HELP - 1 &&
           std::memcmp(text.data() + at, HELP, sizeof HELP - 1) == 0;
}

// A family of a part: its HELP and TYPE lines, then its samples.
struct FamilyRange {
    std::size_t start;
    std::size_t samples;
    std::size_t end;
};

std::vector<FamilyRange> families_of(const std::vector<char>& text) {
    std::vector<FamilyRange> families;
    for (std::size_t at = 0; at < text.size(); at = line_end(text, at)) {
        if (starts_family(text, at)) {
            const std::size_t type_end = line_end(text, line_end(text, at));
            families.push_back(FamilyRange{at, type_end, type_end});
        } else if (!families.empty()) {
            families.back().end = line_end(text, at);
        }
    }
    return families;
}

}  // namespace

void add_tuner_labels(std::vector<char>& out, const std::vector<char>& part, TunerId id) {
    for (std::size_t at = 0; at < part.size();) {
        const std::size_t end = line_end(part, at);
        const char* const line = part.data() + at;
        if (line[0] == COMMENT) {
            out.insert(out.end(), line, part.data() + end);
            at = end;
            continue;
        }
        // A metric name holds neither a brace nor a space.
        std::size_t name = 0;
        while (at + name < end && line[name] != '{' && line[name] != ' ') {
            ++name;
        }
        out.insert(out.end(), line, line + name);
        out.push_back('{');
        append_labels(out, id);
        if (at + name < end && line[name] == '{') {
            out.push_back(',');
            ++name;
        } else {
            out.push_back('}');
        }
        out.insert(out.end(), line + name, part.data() + end);
        at = end;
    }
}

void merge_families(std::vector<char>& out, const std::vector<std::vector<char>>& parts) {
    if (parts.empty()) {
        return;
    }
    std::vector<std::vector<FamilyRange>> families(parts.size());
    std::transform(parts.begin(), parts.end(), families.begin(), families_of);
    for (std::size_t f = 0; f < families[0].size(); ++f) {
        const FamilyRange& head = families[0][f];
        out.insert(out.end(), parts[0].data() + head.start, parts[0].data() + head.samples);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (f < families[k].size()) {
                const FamilyRange& range = families[k][f];
                out.insert(out.end(), parts[k].data() + range.samples, parts[k].data() + range.end);
            }
        }
    }
}
