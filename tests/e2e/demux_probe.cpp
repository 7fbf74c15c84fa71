// demux_probe: makes the calls named on its command line on demux nodes and
// prints each result, one line per call, for the emulator's own tests.
//
//   open PATH | nonblock | size N | filter PID [tsdemux] [nostart] |
//   section PID FILTER/MASK[/MODE] [crc] [oneshot] [nostart] [timeout MS] |
//   start | stop | use I | read N | sread N | drain N MS | record FILE MS |
//   wait MS | poll MS | revents MS | sleep MS | clock | wall
//
// Calls act on the descriptor opened last (or chosen with `use`); `wait`,
// `poll` and `revents` wait on all of them. `filter` starts the filter at
// once unless `nostart` follows; `drain` reads until N bytes came, waiting
// at most MS for each piece, and prints how many came; `record` reads so
// until a wait passes empty and writes the bytes into FILE. `section` sets a
// section filter: FILTER, MASK and MODE are the first bytes of the filter
// arrays in hex ("02/ff", "020001/ffffff", "02/ff/ff"). `sread` prints the
// count and the first eight bytes read in hex; `revents` what poll reports
// for each descriptor. Failures print "-1 ERRNO".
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
        case ETIMEDOUT:
            return "ETIMEDOUT";
        case ENODEV:
            return "ENODEV";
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

// "0200" -> {0x02, 0x00}; false when not an even count of hex digits.
bool hex_bytes(const std::string& text, unsigned char* out, std::size_t room) {
    if (text.size() % 2 != 0 || text.size() / 2 > room) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        out[i / 2] = static_cast<unsigned char>(std::strtoul(pair.c_str(), &end, 16));
        if (*end != '\0') {
            return false;
        }
    }
    return true;
}

// "FILTER/MASK[/MODE]" into the filter's arrays.
bool filter_bytes(const std::string& text, dmx_filter& filter) {
    const std::size_t first = text.find('/');
    if (first == std::string::npos) {
        return false;
    }
    const std::size_t second = text.find('/', first + 1);
    const std::string mode = second == std::string::npos ? "" : text.substr(second + 1);
    return hex_bytes(text.substr(0, first), filter.filter, DMX_FILTER_SIZE) &&
           hex_bytes(text.substr(first + 1, second - first - 1), filter.mask, DMX_FILTER_SIZE) &&
           hex_bytes(mode, filter.mode, DMX_FILTER_SIZE);
}

std::string revents_text(short revents) {
    std::string text;
    const struct {
        short bit;
        const char* name;
    } known[] = {{POLLIN, "IN"},   {POLLRDNORM, "RDNORM"}, {POLLPRI, "PRI"},
                 {POLLERR, "ERR"}, {POLLHUP, "HUP"},       {POLLNVAL, "NVAL"}};
    for (const auto& flag : known) {
        if ((revents & flag.bit) != 0) {
            text += (text.empty() ? "" : "|") + std::string(flag.name);
        }
    }
    return text.empty() ? "0" : text;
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
        } else if (op == "section" && i + 2 < argc) {
            dmx_sct_filter_params params{};
            params.pid = static_cast<__u16>(number(0));
            if (!filter_bytes(argv[++i], params.filter)) {
                std::fprintf(stderr, "demux_probe: bad filter bytes %s\n", argv[i]);
                return 2;
            }
            params.flags = DMX_IMMEDIATE_START;
            for (; i + 1 < argc; ++i) {
                const std::string option = argv[i + 1];
                if (option == "crc") {
                    params.flags |= DMX_CHECK_CRC;
                } else if (option == "oneshot") {
                    params.flags |= DMX_ONESHOT;
                } else if (option == "nostart") {
                    params.flags &= ~static_cast<__u32>(DMX_IMMEDIATE_START);
                } else if (option == "timeout" && i + 2 < argc) {
                    params.timeout = static_cast<__u32>(std::strtoul(argv[i + 2], nullptr, 0));
                    ++i;
                } else {
                    break;
                }
            }
            print("section", ioctl(fd, DMX_SET_FILTER, &params));
        } else if (op == "start") {
            print("start", ioctl(fd, DMX_START));
        } else if (op == "stop") {
            print("stop", ioctl(fd, DMX_STOP));
        } else if (op == "use") {
            fd = fds.at(static_cast<std::size_t>(number(0)));
        } else if (op == "read") {
            const auto size = static_cast<std::size_t>(number(1));
            print("read", static_cast<long>(read(fd, buffer.data(), size)));
        } else if (op == "sread") {
            const auto size = static_cast<std::size_t>(number(1));
            const ssize_t got = read(fd, buffer.data(), size);
            if (got < 0) {
                print("sread", -1);
                continue;
            }
            std::printf("sread %ld", static_cast<long>(got));
            for (ssize_t k = 0; k < got && k < 8; ++k) {
                std::printf("%s%02x", k == 0 ? " " : "",
                            static_cast<unsigned char>(buffer[static_cast<std::size_t>(k)]));
            }
            std::printf("\n");
        } else if (op == "revents") {
            std::vector<pollfd> polls;
            for (const int each : fds) {
                polls.push_back(pollfd{each, POLLIN, 0});
            }
            const int count = poll(polls.data(), polls.size(), static_cast<int>(number(0)));
            if (count < 0) {
                print("revents", -1);
                continue;
            }
            std::printf("revents %d", count);
            for (const pollfd& each : polls) {
                std::printf(" %s", revents_text(each.revents).c_str());
            }
            std::printf("\n");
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
        } else if (op == "record" && i + 2 < argc) {
            const char* path = argv[++i];
            const long ms = number(0);
            FILE* out = std::fopen(path, "wb");
            long total = 0;
            pollfd ready{fd, POLLIN, 0};
            while (out != nullptr && poll(&ready, 1, static_cast<int>(ms)) > 0) {
                const ssize_t got = read(fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    break;
                }
                (void)std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out);
                total += static_cast<long>(got);
            }
            const bool written = out != nullptr && std::fclose(out) == 0;
            print("record", written ? total : -1);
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
