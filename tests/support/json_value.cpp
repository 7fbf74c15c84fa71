#include "support/json_value.h"

#include <cstdlib>

namespace {

struct Reader {
    const std::string& text;
    std::size_t at = 0;
    std::string error;

    bool fail(const char* what) {
        if (error.empty()) {
            error = std::string(what) + " at byte " + std::to_string(at);
        }
        return false;
    }
    void white() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }
    bool literal(const char* word) {
        const std::string w(word);
        if (text.compare(at, w.size(), w) != 0) {
            return fail("unknown literal");
        }
        at += w.size();
        return true;
    }
};

void put_utf8(unsigned code, std::string& out) {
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

bool hex4(Reader& r, unsigned& code) {
    if (r.at + 4 > r.text.size()) {
        return r.fail("cut \\u escape");
    }
    const std::string digits = r.text.substr(r.at, 4);
    char* end = nullptr;
    code = static_cast<unsigned>(std::strtoul(digits.c_str(), &end, 16));
    if (end != digits.c_str() + 4) {
        return r.fail("bad \\u escape");
    }
    r.at += 4;
    return true;
}

bool string_value(Reader& r, std::string& out) {
    ++r.at;  // the opening quote
    while (r.at < r.text.size()) {
        const auto c = static_cast<unsigned char>(r.text[r.at]);
        if (c == '"') {
            ++r.at;
            return true;
        }
        if (c < 0x20) {
            return r.fail("control character in a string");
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            ++r.at;
            continue;
        }
        if (++r.at >= r.text.size()) {
            break;
        }
        const char e = r.text[r.at++];
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos) {
            out += meant[simple.find(e)];
        } else if (e == 'u') {
            unsigned code = 0;
            if (!hex4(r, code)) {
                return false;
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned low = 0;
                if (r.text.compare(r.at, 2, "\\u") != 0 || (r.at += 2, !hex4(r, low)) ||
                    low < 0xDC00 || low > 0xDFFF) {
                    return r.fail("lone surrogate");
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return r.fail("lone surrogate");
            }
            put_utf8(code, out);
        } else {
            return r.fail("unknown escape");
        }
    }
    return r.fail("unended string");
}

bool number_value(Reader& r, JsonValue& value) {
    const std::size_t start = r.at;
    const auto digits = [&] {
        const std::size_t from = r.at;
        while (r.at < r.text.size() && r.text[r.at] >= '0' && r.text[r.at] <= '9') {
            ++r.at;
        }
        return r.at - from;
    };
    if (r.at < r.text.size() && r.text[r.at] == '-') {
        ++r.at;
    }
    const std::size_t first = r.at;
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && r.text[first] == '0')) {
        return r.fail("bad number");
    }
    if (r.at < r.text.size() && r.text[r.at] == '.') {
        ++r.at;
        if (digits() == 0) {
            return r.fail("bad fraction");
        }
    }
    if (r.at < r.text.size() && (r.text[r.at] == 'e' || r.text[r.at] == 'E')) {
        ++r.at;
        if (r.at < r.text.size() && (r.text[r.at] == '+' || r.text[r.at] == '-')) {
            ++r.at;
        }
        if (digits() == 0) {
            return r.fail("bad exponent");
        }
    }
    value.type = JsonValue::Type::number;
    value.text = r.text.substr(start, r.at - start);
    value.number = std::strtod(value.text.c_str(), nullptr);
    return true;
}

bool any_value(Reader& r, JsonValue& value, int depth);

template <typename Element>
bool sequence(Reader& r, char end, Element element) {
    ++r.at;
    r.white();
    if (r.at < r.text.size() && r.text[r.at] == end) {
        ++r.at;
        return true;
    }
    for (;;) {
        r.white();
        if (!element()) {
            return false;
        }
        r.white();
        if (r.at >= r.text.size()) {
            return r.fail("unended array or object");
        }
        const char c = r.text[r.at++];
        if (c == end) {
            return true;
        }
        if (c != ',') {
            return r.fail("expected a comma");
        }
    }
}

bool any_value(Reader& r, JsonValue& value, int depth) {
    if (depth > 64) {
        return r.fail("too deep");
    }
    r.white();
    if (r.at >= r.text.size()) {
        return r.fail("no value");
    }
    switch (r.text[r.at]) {
        case 'n':
            value.type = JsonValue::Type::null;
            return r.literal("null");
        case 't':
            value.type = JsonValue::Type::boolean;
            value.boolean = true;
            return r.literal("true");
        case 'f':
            value.type = JsonValue::Type::boolean;
            return r.literal("false");
        case '"':
            value.type = JsonValue::Type::string;
            return string_value(r, value.text);
        case '[':
            value.type = JsonValue::Type::array;
            return sequence(r, ']', [&] {
                value.items.emplace_back();
                return any_value(r, value.items.back(), depth + 1);
            });
        case '{':
            value.type = JsonValue::Type::object;
            return sequence(r, '}', [&] {
                std::string name;
                if (r.at >= r.text.size() || r.text[r.at] != '"' || !string_value(r, name)) {
                    return r.fail("expected a name");
                }
                r.white();
                if (r.at >= r.text.size() || r.text[r.at++] != ':') {
                    return r.fail("expected a colon");
                }
                if (value.fields.count(name) != 0) {
                    return r.fail("repeated name");
                }
                return any_value(r, value.fields[name], depth + 1);
            });
        default:
            return number_value(r, value);
    }
}

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const {
    static const JsonValue none;
    const auto found = fields.find(name);
    return found != fields.end() ? found->second : none;
}

bool parse_json(const std::string& text, JsonValue& value, std::string& error) {
    Reader r{text, 0, {}};
    value = JsonValue{};
    if (!any_value(r, value, 0)) {
        error = r.error;
        return false;
    }
    r.white();
    if (r.at != text.size()) {
        error = "text after the value at byte " + std::to_string(r.at);
        return false;
    }
    return true;
}
