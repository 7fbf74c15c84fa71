#include "pidmeter-map/map_command_line.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "sys/restart_io.h"
#include "text/parse_number.h"
#include "text/usage.h"

namespace {

constexpr int POSITIONAL_COUNT = 2;

// "-x" where x is no digit: an option, not a negative number.
bool is_option(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0' && (argument[1] < '0' || argument[1] > '9');
}

}  // namespace

bool parse_map_command_line(int argc, const char* const* argv, MapCommandLine& out) {
    std::int32_t numbers[POSITIONAL_COUNT] = {0, 0};
    int count = 0;
    std::int32_t time_limit = DEFAULT_TIME_LIMIT_S;
    for (int i = 1; i < argc; ++i) {
        const char* const argument = argv[i];
        if (is_option(argument)) {
            if (std::strcmp(argument, "-t") != 0 || i + 1 >= argc) {
                return false;
            }
            time_limit = parse_number(argv[++i]);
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
    out.time_limit_s = time_limit < MIN_TIME_LIMIT_S   ? MIN_TIME_LIMIT_S
                       : time_limit > MAX_TIME_LIMIT_S ? MAX_TIME_LIMIT_S
                                                       : time_limit;
    return true;
}

void write_map_usage(int fd, const char* program) {
    std::array<char, USAGE_LINE_SIZE> line{};
    char* const stop = put_usage_line(line.data(), line.data() + line.size(), program,
                                      "[-t <seconds>] <adapterid> <demuxid>");
    (void)write_full(fd, line.data(), static_cast<std::uint32_t>(stop - line.data()));
}
