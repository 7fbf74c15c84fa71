#include "pidmeter-serve/serve_command_line.h"

#include <cstring>

#include "sys/restart_io.h"
#include "text/demux_arguments.h"
#include "text/usage.h"

namespace {

constexpr std::uint32_t MAX_PORT = 65535;
constexpr std::uint32_t DECIMAL_BASE = 10;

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
    DemuxArguments arguments;
    ListenAddress listen;
    if (!parse_demux_arguments(argc, argv, "-l", arguments) ||
        (arguments.option_value != nullptr && !parse_listen(arguments.option_value, listen))) {
        return false;
    }
    out.adapter = arguments.adapter;
    out.demux = arguments.demux;
    out.listen = listen;
    return true;
}

void write_serve_usage(int fd, const char* program) {
    std::array<char, USAGE_LINE_SIZE> line{};
    char* const stop = put_usage_line(line.data(), line.data() + line.size(), program,
                                      "[-l [address]:port] <adapterid> <demuxid>");
    (void)write_full(fd, line.data(), static_cast<std::uint32_t>(stop - line.data()));
}
