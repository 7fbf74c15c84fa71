// demux_probe: makes the calls named on its command line on demux nodes and
// prints each result, one line per call, for the emulator's own tests.
//
//   open PATH | nonblock | size N | filter PID [tsdemux] [nostart] | start |
//   stop | use I | read N | drain N MS | wait MS | poll MS | sleep MS |
//   clock | wall
//
// Calls act on the descriptor opened last (or chosen with `use`); `wait`
// and `poll` wait on all of them. `filter` starts the filter at once unless
// `nostart` follows; `drain` reads until N bytes came, waiting at most MS
// for each piece, and prints how many came. Failures print "-1 ERRNO".
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer(1 << 20);

const char* errno_name(int error) {
    switch (error) {
        case EINVAL:
            return "EINVAL";
        case EBUSY:
            return "EBUSY";
        case EAGAIN:
            return "EAGAIN";
        case EOVERFLOW:
            return "EOVERFLOW";
        case EMFILE:
            return "EMFILE";
        case ENOENT:
            return "ENOENT";
        case EBADF:
            return "EBADF";
        default:
            return "other";
    }
}

void print(const std::string& what, long result) {
    if (result < 0) {
        std::printf("%s -1 %s\n", what.c_str(), errno_name(errno));
    } else {
        std::printf("%s %ld\n", what.c_str(), result);
    }
}

long long ms_of(clockid_t id) {
    timespec now{};
    (void)clock_gettime(id, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long long wall_ms() {
    timeval now{};
    (void)gettimeofday(&now, nullptr);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> fds;
    int fd = -1;
    const long long clock_start = ms_of(CLOCK_MONOTONIC);
    const long long wall_start = wall_ms();
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        const auto number = [&](long fallback) {
            return i + 1 < argc ? std::strtol(argv[++i], nullptr, 0) : fallback;
        };
        if (op == "open" && i + 1 < argc) {
            fd = open(argv[++i], O_RDONLY);
            fds.push_back(fd);
            print("open", fd < 0 ? -1 : 0);
        } else if (op == "nonblock") {
            print("nonblock", fcntl(fd, F_SETFL, O_NONBLOCK));
        } else if (op == "size") {
            print("size", ioctl(fd, DMX_SET_BUFFER_SIZE, static_cast<unsigned long>(number(0))));
        } else if (op == "filter") {
            dmx_pes_filter_params params{};
            params.pid = static_cast<__u16>(number(0));
            params.input = DMX_IN_FRONTEND;
            params.output = DMX_OUT_TAP;
            params.pes_type = DMX_PES_OTHER;
            params.flags = DMX_IMMEDIATE_START;
            if (i + 1 < argc && std::strcmp(argv[i + 1], "tsdemux") == 0) {
                params.output = DMX_OUT_TSDEMUX_TAP;
                ++i;
            }
            if (i + 1 < argc && std::strcmp(argv[i + 1], "nostart") == 0) {
                params.flags = 0;
                ++i;
            }
            print("filter", ioctl(fd, DMX_SET_PES_FILTER, &params));
        } else if (op == "start") {
            print("start", ioctl(fd, DMX_START));
        } else if (op == "stop") {
            print("stop", ioctl(fd, DMX_STOP));
        } else if (op == "use") {
            fd = fds.at(static_cast<std::size_t>(number(0)));
        } else if (op == "read") {
            const auto size = static_cast<std::size_t>(number(1));
            print("read", static_cast<long>(read(fd, buffer.data(), size)));
        } else if (op == "drain") {
            const long want = number(0);
            const long ms = number(0);
            long total = 0;
            while (total < want) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, static_cast<int>(ms)) <= 0) {
                    break;
                }
                const ssize_t got = read(fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    break;
                }
                total += static_cast<long>(got);
            }
            print("drain", total);
        } else if (op == "wait" || op == "sleep") {
            fd_set set;
            FD_ZERO(&set);
            int count = 0;
            for (const int each : fds) {
                if (op == "wait" && each >= 0 && each < FD_SETSIZE) {
                    FD_SET(each, &set);
                    count = each + 1;
                }
            }
            const long ms = number(0);
            timeval timeout{ms / 1000, static_cast<suseconds_t>(ms % 1000 * 1000)};
            print(op, select(count, &set, nullptr, nullptr, &timeout));
        } else if (op == "poll") {
            std::vector<pollfd> polls;
            for (const int each : fds) {
                polls.push_back(pollfd{each, POLLIN, 0});
            }
            print("poll", poll(polls.data(), polls.size(), static_cast<int>(number(0))));
        } else if (op == "clock") {
            print("clock", static_cast<long>(ms_of(CLOCK_MONOTONIC) - clock_start));
        } else if (op == "wall") {
            std::printf("wall %lld\n", wall_ms() - wall_start);
        } else {
            std::fprintf(stderr, "demux_probe: unknown call %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
