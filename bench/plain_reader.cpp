// The plain reader: the least work that draining the same demux filters
// takes. It opens and sets up one filter per PID exactly as pidmeter does,
// then waits and takes up to 256 KiB from every ready descriptor until a
// whole second passes without data. No clock, no counting, no report.
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t READ_SIZE = 262144;
constexpr unsigned long BUFFER_SIZE = 1048576;
constexpr int FIRST_PID_ARGUMENT = 3;

int open_filter(const char* path, int pid) {
    const int fd = open64(path, O_RDONLY);
    if (fd < 0 || fd >= FD_SETSIZE) {
        return -1;
    }
    (void)fcntl(fd, F_SETFL, O_NONBLOCK);
    (void)ioctl(fd, DMX_SET_BUFFER_SIZE, BUFFER_SIZE);
    dmx_pes_filter_params params{};
    params.pid = static_cast<__u16>(pid);
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    (void)ioctl(fd, DMX_SET_PES_FILTER, &params);
    return fd;
}

unsigned char buffer[READ_SIZE];

}  // namespace

int main(int argc, char** argv) {
    if (argc <= FIRST_PID_ARGUMENT) {
        (void)std::fprintf(stderr, "usage: %s <adapterid> <demuxid> <pid> [..<pidN>]\n", argv[0]);
        return 2;
    }
    char path[128];
    (void)std::snprintf(path, sizeof path, "/dev/dvb/adapter%d/demux%d", std::atoi(argv[1]),
                        std::atoi(argv[2]));
    std::vector<int> fds;
    int count = 0;
    for (int i = FIRST_PID_ARGUMENT; i < argc; ++i) {
        const int fd = open_filter(path, std::atoi(argv[i]));
        if (fd >= 0) {
            fds.push_back(fd);
            count = fd >= count ? fd + 1 : count;
        }
    }
    for (;;) {
        fd_set read_set;
        FD_ZERO(&read_set);
        for (const int fd : fds) {
            FD_SET(fd, &read_set);
        }
        timeval timeout{1, 0};
        if (select(count, &read_set, nullptr, nullptr, &timeout) <= 0) {
            return 0;
        }
        for (const int fd : fds) {
            if (FD_ISSET(fd, &read_set)) {
                (void)read(fd, buffer, sizeof buffer);
            }
        }
    }
}
