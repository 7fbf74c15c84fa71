#include "json_value.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Reader {
    const std::string& text;
    std::size_t at = 0;
    bool failed = false;

    void skip_space() {
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) {
            ++at;
        }
    }
    bool take(char expected) {
        skip_space();
        if (at < text.size() && text[at] == expected) {
            ++at;
            return true;
        }
        return false;
    }
};

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::uint32_t hex4(Reader& reader) {
    if (reader.at + 4 > reader.text.size()) {
        reader.failed = true;
        return 0;
    }
    const std::string digits = reader.text.substr(reader.at, 4);
    reader.at += 4;
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    reader.failed = reader.failed || *end != '\0';
    return static_cast<std::uint32_t>(value);
}

// After the opening quote.
std::string string_body(Reader& reader) {
    std::string out;
    while (reader.at < reader.text.size() && reader.text[reader.at] != '"') {
        const char c = reader.text[reader.at++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (reader.at >= reader.text.size()) {
            break;
        }
        const char escaped = reader.text[reader.at++];
        const char* const from = "\"\\/bfnrt";
        const char* const to = "\"\\/\b\f\n\r\t";
        if (const char* found = std::strchr(from, escaped); found != nullptr && escaped != '\0') {
            out += to[found - from];
        } else if (escaped == 'u') {
            std::uint32_t code = hex4(reader);
            if (code >= 0xD800 && code < 0xDC00 && reader.text.compare(reader.at, 2, "\\u") == 0) {
                reader.at += 2;
                code = 0x10000 + ((code - 0xD800) << 10) + (hex4(reader) - 0xDC00);
            }
            append_utf8(out, code);
        } else {
            reader.failed = true;
        }
    }
    reader.failed = reader.failed || !reader.take('"');
    return out;
}

JsonValue value(Reader& reader, int depth) {
    JsonValue result;
    reader.skip_space();
    if (reader.at >= reader.text.size() || depth > 64) {
        reader.failed = true;
        return result;
    }
    const char first = reader.text[reader.at];
    if (first == '"') {
        ++reader.at;
        result.kind = JsonValue::Kind::string;
        result.text = string_body(reader);
    } else if (first == '[') {
        ++reader.at;
        result.kind = JsonValue::Kind::array;
        if (!reader.take(']')) {
            do {
                result.items.push_back(value(reader, depth + 1));
            } while (!reader.failed && reader.take(','));
            reader.failed = reader.failed || !reader.take(']');
        }
    } else if (first == '{') {
        ++reader.at;
        result.kind = JsonValue::Kind::object;
        if (!reader.take('}')) {
            do {
                reader.failed = reader.failed || !reader.take('"');
                std::string key = string_body(reader);
                reader.failed = reader.failed || !reader.take(':');
                result.members.emplace_back(std::move(key), value(reader, depth + 1));
            } while (!reader.failed && reader.take(','));
            reader.failed = reader.failed || !reader.take('}');
        }
    } else {
        const std::size_t start = reader.at;
        while (reader.at < reader.text.size() &&
               std::strchr(",]} \t\r\n", reader.text[reader.at]) == nullptr) {
            ++reader.at;
        }
        result.text = reader.text.substr(start, reader.at - start);
        if (result.text == "null") {
            result.kind = JsonValue::Kind::null;
        } else if (result.text == "true" || result.text == "false") {
            result.kind = JsonValue::Kind::boolean;
        } else if (!result.text.empty() &&
                   result.text.find_first_not_of("+-.0123456789eE") == std::string::npos) {
            result.kind = JsonValue::Kind::number;
        } else {
            reader.failed = true;
        }
    }
    return result;
}

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue none;
    for (const auto& member : members) {
        if (member.first == key) {
            return member.second;
        }
    }
    return none;
}

JsonValue parse_json(const std::string& text) {
    Reader reader{text};
    JsonValue result = value(reader, 0);
    reader.skip_space();
    if (reader.failed || reader.at != text.size()) {
        return JsonValue{};
    }
    return result;
}
