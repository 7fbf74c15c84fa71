#include "pidmeter-serve/label_text.h"

#include <cstdint>

#include "names/utf8.h"

namespace {

bool escape_label_character(std::uint32_t code_point, std::vector<char>& out) {
    const char* escaped = nullptr;
    if (code_point == '\\') {
        escaped = "\\\\";
    } else if (code_point == '"') {
        escaped = "\\\"";
    } else if (code_point == '\n') {
        escaped = "\\n";
    } else {
        return false;
    }
    out.insert(out.end(), escaped, escaped + 2);
    return true;
}

}  // namespace

void append_label_value(std::vector<char>& out, const char* text, std::size_t size) {
    append_valid_utf8(out, text, size, escape_label_character);
}
