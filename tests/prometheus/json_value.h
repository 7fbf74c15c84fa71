// JSON as Prometheus's HTTP API answers it, read into a tree: enough for
// the tests to look at a query's result.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum class Kind { invalid, null, boolean, number, string, array, object };
    Kind kind = Kind::invalid;
    std::string text;  // a string's value (UTF-8), a number or literal as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member called `key`; an invalid value when there is none.
    const JsonValue& operator[](const std::string& key) const;
};

// The value that the whole text holds; an invalid one when it is not JSON.
JsonValue parse_json(const std::string& text);
