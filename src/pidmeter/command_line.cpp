#include "pidmeter/command_line.h"

#include "text/parse_number.h"
#include "text/usage.h"

namespace {

constexpr int FIRST_PID_ARGUMENT = 3;

}  // namespace

bool parse_command_line(int argc, const char* const* argv, CommandLine& out) {
    if (argc <= FIRST_PID_ARGUMENT) {
        return false;
    }
    out.pids.clear();
    for (int i = FIRST_PID_ARGUMENT; i < argc; ++i) {
        out.pids.push_back(parse_number(argv[i]));
    }
    out.adapter = parse_number(argv[1]);
    out.demux = parse_number(argv[2]);
    return true;
}

void write_usage(std::FILE* out, const char* program) {
    write_usage_line(out, program, "<adapterid> <demuxid> <pid> [..<pidN>]");
}
