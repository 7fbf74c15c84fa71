#include "pidmeter-serve/serve_command_line.h"

#include <cstring>

#include "text/parse_number.h"

namespace {

constexpr int POSITIONAL_COUNT = 2;
constexpr std::uint32_t MAX_PORT = 65535;
constexpr std::uint32_t DECIMAL_BASE = 10;

bool is_option(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9');
}

bool parse_port(const char* text, std::uint16_t& port) {
    std::uint32_t value = 0;
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        value = value * DECIMAL_BASE + static_cast<std::uint32_t>(*text - '0');
        if (value > MAX_PORT) {
            return false;
        }
    }
    port = static_cast<std::uint16_t>(value);
    return value > 0;
}

bool copy_address(const char* from, std::size_t size, ListenAddress& out) {
    if (size >= out.text.size()) {
        return false;
    }
    std::memcpy(out.text.data(), from, size);
    out.text[size] = '\0';
    return true;
}

bool parse_listen(const char* text, ListenAddress& out) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) {
        return parse_port(text, out.port);
    }
    if (!parse_port(colon + 1, out.port)) {
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(colon - text);
    if (size > 0 && text[0] == '[') {
        out.ipv6 = true;
        return size >= 2 && text[size - 1] == ']' && copy_address(text + 1, size - 2, out);
    }
    return std::memchr(text, ':', size) == nullptr && copy_address(text, size, out);
}

}  // namespace

bool parse_serve_command_line(int argc, const char* const* argv, ServeCommandLine& out) {
    std::int32_t numbers[POSITIONAL_COUNT] = {0, 0};
    int count = 0;
    ListenAddress listen;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (is_option(argument)) {
            if (std::strcmp(argument, "-l") != 0 || i + 1 >= argc ||
                !parse_listen(argv[++i], listen)) {
                return false;
            }
            continue;
        }
        if (count == POSITIONAL_COUNT) {
            return false;
        }
        numbers[count++] = parse_number(argument);
    }
    if (count < POSITIONAL_COUNT) {
        return false;
    }
    out.adapter = numbers[0];
    out.demux = numbers[1];
    out.listen = listen;
    return true;
}

void write_serve_usage(std::FILE* out, const char* program) {
    (void)std::fputs("usage: ", out);
    (void)std::fputs(program, out);
    (void)std::fputs(" [-l [address]:port] <adapterid> <demuxid>\n", out);
}
