/* vm-stamp: runs a command and prefixes each line of its standard output
 * with the monotonic time in milliseconds at which the line arrived.
 *
 *   vm-stamp [-p PIDFILE] [-w PID,PID...] COMMAND [ARG...]
 *
 * Writes "start <ms>" before the command starts, "<ms> <line>" for every
 * line and "end <ms> <status>" once the command has ended (its exit status,
 * or 128 plus the signal that ended it). PIDFILE receives the command's
 * process id, so that a test can signal the command itself.
 *
 * -w (each PID once) starts a witness before the command: one filter of the whole stream
 * (PID 8192) on /dev/dvb/adapter0/demux0, read as the data comes. For each
 * PID of the list it counts what a filter of that PID receives from the
 * kernel: the payload of its packets (184 bytes less the adaptation field,
 * by dvb-core's own rule), every 188-byte packet for 8192. It writes
 *   seen <ms> <bytes>...  the counts since the witness started, in the
 *                         list's order: after "start", and whenever they
 *                         changed, before the lines of a read and before
 *                         "end"; the witness's filter is drained first, so
 *                         the counts hold everything the kernel delivered
 *                         before the lines were read
 *   last <ms>...          before "end": per PID, when the witness last
 *                         read bytes of it (-1: never)
 *   batch <bytes>...      before "end": per PID, the most one drain of the
 *                         filter brought; the driver hands the demux a
 *                         batch at a time, so this is at least the largest
 *                         batch
 *   witness failed <errno>  a read of its filter failed (data lost)
 *
 * vm-stamp runs at a real-time priority (the command at the normal one), so
 * that a line is read, and the witness drained, as soon as it is written:
 * the command's clock reading before the line and the witness's count
 * after it are then apart by its first write alone, not by the turns of
 * whatever else the guest runs.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum {
    TS_PACKET_SIZE = 188,
    TS_PAYLOAD_SIZE = 184,
    WHOLE_STREAM_PID = 8192,
    MAX_WITNESS_PIDS = 512,
    /* More than a second of the fastest guest's stream: the witness is
     * read whenever it has data, so it never fills. */
    WITNESS_BUFFER_SIZE = 2 * 1024 * 1024,
    WITNESS_READ_SIZE = 1024 * TS_PACKET_SIZE,
};

static long long monotonic_ms(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int write_pid_file(const char* path, pid_t pid) {
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        return -1;
    }
    (void)fprintf(file, "%ld\n", (long)pid);
    return fclose(file);
}

struct witness {
    int fd;
    size_t count;
    unsigned pids[MAX_WITNESS_PIDS];
    unsigned long long bytes[MAX_WITNESS_PIDS];
    long long last_ms[MAX_WITNESS_PIDS];
    unsigned long long printed[MAX_WITNESS_PIDS];
    unsigned long long drained_from[MAX_WITNESS_PIDS];
    unsigned long long largest_drain[MAX_WITNESS_PIDS];
    int index_of[WHOLE_STREAM_PID + 1]; /* place in the list + 1, 0: not listed */
    int printed_once;
    unsigned char partial[TS_PACKET_SIZE];
    size_t partial_used;
};

static struct witness witness = {.fd = -1};
static unsigned char witness_chunk[WITNESS_READ_SIZE];

static int parse_pid_list(const char* list) {
    const char* at = list;
    while (*at != '\0') {
        char* end = NULL;
        const unsigned long pid = strtoul(at, &end, 10);
        if (end == at || pid > WHOLE_STREAM_PID || witness.count == MAX_WITNESS_PIDS ||
            witness.index_of[pid] != 0 || (*end != ',' && *end != '\0')) {
            return -1;
        }
        witness.pids[witness.count] = (unsigned)pid;
        witness.index_of[pid] = (int)witness.count + 1;
        witness.last_ms[witness.count] = -1;
        ++witness.count;
        at = *end == ',' ? end + 1 : end;
    }
    return witness.count > 0 ? 0 : -1;
}

static int open_witness(void) {
    const int fd = open("/dev/dvb/adapter0/demux0", O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct dmx_pes_filter_params params;
    memset(&params, 0, sizeof params);
    params.pid = WHOLE_STREAM_PID;
    params.input = DMX_IN_FRONTEND;
    params.output = DMX_OUT_TAP;
    params.pes_type = DMX_PES_OTHER;
    params.flags = DMX_IMMEDIATE_START;
    if (ioctl(fd, DMX_SET_BUFFER_SIZE, (unsigned long)WITNESS_BUFFER_SIZE) != 0 ||
        ioctl(fd, DMX_SET_PES_FILTER, &params) != 0) {
        (void)close(fd);
        return -1;
    }
    witness.fd = fd;
    return 0;
}

/* What a PES filter of the packet's PID receives of it (dvb-core's
 * payload()); packets with the error indicator reach no filter. */
static unsigned payload_size(const unsigned char* packet) {
    if ((packet[3] & 0x10) == 0) {
        return 0;
    }
    if ((packet[3] & 0x20) != 0) {
        return packet[4] > 183 ? 0 : 183u - packet[4];
    }
    return TS_PAYLOAD_SIZE;
}

static void count_packet(const unsigned char* packet, long long now) {
    if ((packet[1] & 0x80) != 0) {
        return;
    }
    const unsigned pid = ((unsigned)(packet[1] & 0x1f) << 8) | packet[2];
    const int whole = witness.index_of[WHOLE_STREAM_PID];
    if (whole != 0) {
        witness.bytes[whole - 1] += TS_PACKET_SIZE;
        witness.last_ms[whole - 1] = now;
    }
    const int own = witness.index_of[pid];
    const unsigned payload = payload_size(packet);
    if (own != 0 && payload > 0) {
        witness.bytes[own - 1] += payload;
        witness.last_ms[own - 1] = now;
    }
}

static void count_bytes(const unsigned char* data, size_t size, long long now) {
    while (size > 0) {
        const size_t take = size < TS_PACKET_SIZE - witness.partial_used
                                ? size
                                : TS_PACKET_SIZE - witness.partial_used;
        memcpy(witness.partial + witness.partial_used, data, take);
        witness.partial_used += take;
        data += take;
        size -= take;
        if (witness.partial_used == TS_PACKET_SIZE) {
            count_packet(witness.partial, now);
            witness.partial_used = 0;
        }
    }
}

/* Reads the witness's filter until it is empty. */
static void drain_witness(void) {
    if (witness.fd < 0) {
        return;
    }
    memcpy(witness.drained_from, witness.bytes, witness.count * sizeof witness.bytes[0]);
    for (;;) {
        const ssize_t got = read(witness.fd, witness_chunk, sizeof witness_chunk);
        if (got > 0) {
            count_bytes(witness_chunk, (size_t)got, monotonic_ms());
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno != EAGAIN) {
            (void)printf("witness failed %d\n", errno);
            if (errno != EOVERFLOW) {
                (void)close(witness.fd);
                witness.fd = -1;
                return;
            }
            continue;
        }
        break;
    }
    for (size_t i = 0; i < witness.count; ++i) {
        const unsigned long long drained = witness.bytes[i] - witness.drained_from[i];
        if (drained > witness.largest_drain[i]) {
            witness.largest_drain[i] = drained;
        }
    }
}

static void print_seen(long long now, int always) {
    if (witness.count == 0) {
        return;
    }
    if (!always && witness.printed_once &&
        memcmp(witness.printed, witness.bytes, witness.count * sizeof witness.bytes[0]) == 0) {
        return;
    }
    (void)printf("seen %lld", now);
    for (size_t i = 0; i < witness.count; ++i) {
        (void)printf(" %llu", witness.bytes[i]);
    }
    (void)printf("\n");
    memcpy(witness.printed, witness.bytes, witness.count * sizeof witness.bytes[0]);
    witness.printed_once = 1;
}

static void print_last_and_batch(void) {
    if (witness.count == 0) {
        return;
    }
    (void)printf("last");
    for (size_t i = 0; i < witness.count; ++i) {
        (void)printf(" %lld", witness.last_ms[i]);
    }
    (void)printf("\nbatch");
    for (size_t i = 0; i < witness.count; ++i) {
        (void)printf(" %llu", witness.largest_drain[i]);
    }
    (void)printf("\n");
}

/* Copies the pipe to standard output line by line, each line stamped with
 * the time of the read that completed it; reads the witness meanwhile. */
static void stamp_lines(int fd) {
    char line[4096];
    size_t used = 0;
    char chunk[4096];
    for (;;) {
        struct pollfd waits[2] = {{fd, POLLIN, 0}, {witness.fd, POLLIN, 0}};
        const nfds_t wait_count = witness.fd >= 0 ? 2 : 1;
        if (poll(waits, wait_count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (wait_count == 2 && waits[1].revents != 0) {
            drain_witness();
        }
        if (waits[0].revents == 0) {
            continue;
        }
        drain_witness();
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        const long long now = monotonic_ms();
        print_seen(now, 0);
        for (ssize_t i = 0; i < count; ++i) {
            if (used < sizeof line) {
                line[used++] = chunk[i];
            }
            if (chunk[i] == '\n') {
                (void)printf("%lld %.*s", now, (int)used, line);
                used = 0;
            }
        }
        (void)fflush(stdout);
    }
    if (used > 0) {
        (void)printf("%lld %.*s\n", monotonic_ms(), (int)used, line);
    }
}

int main(int argc, char** argv) {
    const char* pid_file = NULL;
    const char* witness_pids = NULL;
    int first = 1;
    while (first + 1 < argc && (strcmp(argv[first], "-p") == 0 || strcmp(argv[first], "-w") == 0)) {
        if (argv[first][1] == 'p') {
            pid_file = argv[first + 1];
        } else {
            witness_pids = argv[first + 1];
        }
        first += 2;
    }
    if (first >= argc || (witness_pids != NULL && parse_pid_list(witness_pids) != 0)) {
        (void)fprintf(stderr, "usage: vm-stamp [-p PIDFILE] [-w PID,PID...] COMMAND [ARG...]\n");
        return 2;
    }
    if (witness_pids != NULL && open_witness() != 0) {
        perror("vm-stamp: witness filter");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return 2;
    }
    const struct sched_param urgent = {.sched_priority = 1};
    if (sched_setscheduler(0, SCHED_FIFO, &urgent) != 0) {
        perror("vm-stamp: real-time priority");
        return 2;
    }
    drain_witness();
    const long long started = monotonic_ms();
    (void)printf("start %lld\n", started);
    print_seen(started, 1);
    (void)fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        const struct sched_param normal = {.sched_priority = 0};
        (void)sched_setscheduler(0, SCHED_OTHER, &normal);
        if (witness.fd >= 0) {
            (void)close(witness.fd);
        }
        (void)close(fds[0]);
        (void)dup2(fds[1], STDOUT_FILENO);
        (void)close(fds[1]);
        (void)execvp(argv[first], argv + first);
        perror(argv[first]);
        _exit(127);
    }
    (void)close(fds[1]);
    if (pid_file != NULL && write_pid_file(pid_file, child) != 0) {
        perror(pid_file);
    }
    stamp_lines(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    drain_witness();
    const long long ended = monotonic_ms();
    print_seen(ended, 1);
    print_last_and_batch();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)printf("end %lld %d\n", ended, code);
    return 0;
}
