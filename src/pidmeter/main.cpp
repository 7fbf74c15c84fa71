// pidmeter: data rate of single PIDs on a Linux DVB demux.
#include <unistd.h>

#include "pidmeter/command_line.h"
#include "pidmeter/pid_meter.h"

namespace {

constexpr int USAGE_STATUS = -1;  // seen by the parent as 255

}  // namespace

int main(int argc, char** argv) {
    CommandLine command_line{};
    if (!parse_command_line(argc, argv, command_line)) {
        write_usage(STDERR_FILENO, argc > 0 && argv[0] != nullptr ? argv[0] : "pidmeter");
        return USAGE_STATUS;
    }
    (void)measure_pids(command_line.adapter, command_line.demux, command_line.pids);
    return 0;
}
