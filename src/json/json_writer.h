// JSON text without printf: objects and arrays that place their own commas
// and brackets, and strings that are always well-formed UTF-8 whatever the
// air sent. Nothing is allocated but the output's own growth.
//
//     JsonObject root(out);
//     root.number("second", 5);
//     {
//         JsonArray pids = root.array("pids");
//         pids.number(256);
//     }  // "]" here, and "}" when root goes
//
// An object's members take a key and an array's take none, so neither can
// get the other's kind. An object or array is closed when it goes out of
// scope; while one is open, its parent takes nothing more (checked in
// debug builds).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

class JsonObject;
class JsonArray;

// What an object and an array share: where they write, whether a member
// came yet, and the open member that holds the parent back.
class JsonContainer {
  public:
    JsonContainer(const JsonContainer&) = delete;
    JsonContainer& operator=(const JsonContainer&) = delete;

  protected:
    struct Brackets {
        char open;
        char close;
    };
    // Writes the opening bracket, and the closing one when it goes.
    JsonContainer(std::vector<char>& out, JsonContainer* owner, Brackets brackets);
    ~JsonContainer();

    // The output, after a comma if a member came before. Inline: it comes
    // before every value of /history.json.
    std::vector<char>& next_member() {
        // A member written while a child is open would land inside the child.
        assert(!child_open);
        if (!empty) {
            output.push_back(',');
        }
        empty = false;
        return output;
    }
    // The output, after a comma if needed, the quoted `key` and a colon.
    std::vector<char>& next_member(const char* key);

  private:
    std::vector<char>& output;
    JsonContainer* parent;
    char closing;
    bool empty = true;
    bool child_open = false;
};

// Keys are names from the program's own text: ASCII without '"', '\' or
// control characters, written as they are.
class JsonObject : public JsonContainer {
  public:
    explicit JsonObject(std::vector<char>& out);

    void number(const char* key, std::uint64_t value);
    void signed_number(const char* key, std::int64_t value);
    // A number given in tenths, with one decimal: 38412 as 3841.2.
    void tenths(const char* key, std::uint64_t value);
    // The same for a signed number: -342 as -34.2.
    void signed_tenths(const char* key, std::int64_t value);
    void boolean(const char* key, bool value);
    void null(const char* key);
    // Text from anywhere: '"' and '\' escaped with a backslash, every
    // control character (below U+0020, and U+007F) as \u00XX, bytes that
    // are no well-formed UTF-8 each as U+FFFD (as decode_utf8 reads them).
    void string(const char* key, const char* text, std::size_t size);
    void string(const char* key, const std::vector<char>& text);
    void string(const char* key, const char* text);
    JsonObject object(const char* key);
    JsonArray array(const char* key);

  private:
    friend class JsonArray;
    JsonObject(std::vector<char>& out, JsonContainer* owner);
};

class JsonArray : public JsonContainer {
  public:
    explicit JsonArray(std::vector<char>& out);

    void number(std::uint64_t value);
    void tenths(std::uint64_t value);
    void boolean(bool value);
    void null();
    void string(const char* text, std::size_t size);
    void string(const std::vector<char>& text);
    void string(const char* text);
    JsonObject object();
    JsonArray array();

  private:
    friend class JsonObject;
    JsonArray(std::vector<char>& out, JsonContainer* owner);
};
