#include "json/json_writer.h"

#include <cstring>

#include "names/utf8.h"
#include "text/text_append.h"

namespace {

constexpr std::uint32_t FIRST_PRINTABLE = 0x20;
constexpr std::uint32_t DELETE = 0x7F;
constexpr unsigned NIBBLE_BITS = 4;
constexpr std::uint32_t NIBBLE_MASK = 0xF;
constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr std::uint64_t TENTHS = 10;

bool escape_json_character(std::uint32_t code_point, std::vector<char>& out) {
    if (code_point == '"' || code_point == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(code_point));
        return true;
    }
    if (code_point >= FIRST_PRINTABLE && code_point != DELETE) {
        return false;
    }
    append_text(out, "\\u00");
    out.push_back(HEX_DIGITS[(code_point >> NIBBLE_BITS) & NIBBLE_MASK]);
    out.push_back(HEX_DIGITS[code_point & NIBBLE_MASK]);
    return true;
}

void put_string(std::vector<char>& out, const char* text, std::size_t size) {
    out.push_back('"');
    append_valid_utf8(out, text, size, escape_json_character);
    out.push_back('"');
}

void put_tenths(std::vector<char>& out, std::uint64_t value) {
    append_long_decimal(out, value / TENTHS);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + value % TENTHS));
}

}  // namespace

JsonContainer::JsonContainer(std::vector<char>& out, JsonContainer* owner, Brackets brackets)
    : output(out), parent(owner), closing(brackets.close) {
    if (parent != nullptr) {
        parent->child_open = true;
    }
    output.push_back(brackets.open);
}

JsonContainer::~JsonContainer() {
    output.push_back(closing);
    if (parent != nullptr) {
        parent->child_open = false;
    }
}

std::vector<char>& JsonContainer::next_member(const char* key) {
    std::vector<char>& out = next_member();
    out.push_back('"');
    append_text(out, key);
    append_text(out, "\":");
    return out;
}

JsonObject::JsonObject(std::vector<char>& out) : JsonObject(out, nullptr) {}

JsonObject::JsonObject(std::vector<char>& out, JsonContainer* owner)
    : JsonContainer(out, owner, Brackets{'{', '}'}) {}

void JsonObject::number(const char* key, std::uint64_t value) {
    append_long_decimal(next_member(key), value);
}

void JsonObject::signed_number(const char* key, std::int64_t value) {
    std::vector<char>& out = next_member(key);
    if (value < 0) {
        out.push_back('-');
    }
    append_long_decimal(
        out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

void JsonObject::tenths(const char* key, std::uint64_t value) {
    put_tenths(next_member(key), value);
}

void JsonObject::signed_tenths(const char* key, std::int64_t value) {
    std::vector<char>& out = next_member(key);
    if (value < 0) {
        out.push_back('-');
    }
    put_tenths(
        out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

void JsonObject::boolean(const char* key, bool value) {
    append_text(next_member(key), value ? "true" : "false");
}

void JsonObject::null(const char* key) {
    append_text(next_member(key), "null");
}

void JsonObject::string(const char* key, const char* text, std::size_t size) {
    put_string(next_member(key), text, size);
}

void JsonObject::string(const char* key, const std::vector<char>& text) {
    put_string(next_member(key), text.data(), text.size());
}

void JsonObject::string(const char* key, const char* text) {
    put_string(next_member(key), text, std::strlen(text));
}

JsonObject JsonObject::object(const char* key) {
    return JsonObject(next_member(key), this);
}

JsonArray JsonObject::array(const char* key) {
    return JsonArray(next_member(key), this);
}

JsonArray::JsonArray(std::vector<char>& out) : JsonArray(out, nullptr) {}

JsonArray::JsonArray(std::vector<char>& out, JsonContainer* owner)
    : JsonContainer(out, owner, Brackets{'[', ']'}) {}

void JsonArray::number(std::uint64_t value) {
    append_long_decimal(next_member(), value);
}

void JsonArray::tenths(std::uint64_t value) {
    put_tenths(next_member(), value);
}

void JsonArray::boolean(bool value) {
    append_text(next_member(), value ? "true" : "false");
}

void JsonArray::null() {
    append_text(next_member(), "null");
}

void JsonArray::string(const char* text, std::size_t size) {
    put_string(next_member(), text, size);
}

void JsonArray::string(const std::vector<char>& text) {
    put_string(next_member(), text.data(), text.size());
}

void JsonArray::string(const char* text) {
    put_string(next_member(), text, std::strlen(text));
}

JsonObject JsonArray::object() {
    return JsonObject(next_member(), this);
}

JsonArray JsonArray::array() {
    return JsonArray(next_member(), this);
}
