// A strict reader of JSON text (RFC 8259) for the tests of the answers that
// carry it: the whole text must be one value, with nothing after it.
#pragma once

#include <map>
#include <string>
#include <vector>

struct JsonValue {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text;                         // a string's characters in UTF-8; a number as written
    std::vector<JsonValue> items;             // an array's
    std::map<std::string, JsonValue> fields;  // an object's (a repeated name is an error)

    // The field `name` of an object; a null value when there is none.
    const JsonValue& operator[](const std::string& name) const;
};

// False, with `error` telling where, when `text` is no JSON text.
bool parse_json(const std::string& text, JsonValue& value, std::string& error);
