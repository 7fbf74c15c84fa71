/* vm-tune: tunes a DVB frontend to a DVB-T frequency and reports the lock.
 *
 *   vm-tune [-a ADAPTER] [-n] FREQUENCY_HZ
 *
 * Prints "<monotonic ms before the tune> <status in hex>" and exits 0 when
 * the outcome is the one asked for: a lock within LOCK_WAIT_MS, or with -n
 * no lock after NO_LOCK_WAIT_MS (a frequency the demodulator cannot lock
 * to, which stops its stream). Exit status 1 for the other outcome, 2 when
 * the frontend cannot be opened or tuned.
 */
#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum {
    LOCK_WAIT_MS = 3000,
    NO_LOCK_WAIT_MS = 300,
    POLL_MS = 10,
    BANDWIDTH_HZ = 8000000,
};

static long long monotonic_ms(void) {
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    (void)nanosleep(&pause, NULL);
}

static int tune_dvb_t(int fd, unsigned int frequency_hz) {
    struct dtv_property props[] = {
        {.cmd = DTV_CLEAR},
        {.cmd = DTV_DELIVERY_SYSTEM, .u.data = SYS_DVBT},
        {.cmd = DTV_FREQUENCY, .u.data = frequency_hz},
        {.cmd = DTV_BANDWIDTH_HZ, .u.data = BANDWIDTH_HZ},
        {.cmd = DTV_MODULATION, .u.data = QAM_AUTO},
        {.cmd = DTV_INVERSION, .u.data = INVERSION_AUTO},
        {.cmd = DTV_CODE_RATE_HP, .u.data = FEC_AUTO},
        {.cmd = DTV_CODE_RATE_LP, .u.data = FEC_AUTO},
        {.cmd = DTV_TRANSMISSION_MODE, .u.data = TRANSMISSION_MODE_AUTO},
        {.cmd = DTV_GUARD_INTERVAL, .u.data = GUARD_INTERVAL_AUTO},
        {.cmd = DTV_HIERARCHY, .u.data = HIERARCHY_AUTO},
        {.cmd = DTV_TUNE},
    };
    struct dtv_properties list = {.num = sizeof props / sizeof props[0], .props = props};
    return ioctl(fd, FE_SET_PROPERTY, &list);
}

/* Polls the status until it shows a lock or wait_ms have passed. */
static unsigned int wait_status(int fd, long wait_ms, int stop_on_lock) {
    fe_status_t status = 0;
    for (long waited = 0;; waited += POLL_MS) {
        if (ioctl(fd, FE_READ_STATUS, &status) != 0) {
            status = 0;
        }
        if ((stop_on_lock && (status & FE_HAS_LOCK)) || waited >= wait_ms) {
            return (unsigned int)status;
        }
        sleep_ms(POLL_MS);
    }
}

int main(int argc, char** argv) {
    int adapter = 0;
    int expect_lock = 1;
    int opt;
    while ((opt = getopt(argc, argv, "a:n")) != -1) {
        if (opt == 'a') {
            adapter = atoi(optarg);
        } else if (opt == 'n') {
            expect_lock = 0;
        } else {
            optind = argc + 1;
            break;
        }
    }
    if (optind != argc - 1) {
        (void)fprintf(stderr, "usage: vm-tune [-a ADAPTER] [-n] FREQUENCY_HZ\n");
        return 2;
    }
    const unsigned int frequency_hz = (unsigned int)strtoul(argv[optind], NULL, 10);

    char path[64];
    (void)snprintf(path, sizeof path, "/dev/dvb/adapter%d/frontend0", adapter);
    const int fd = open(path, O_RDWR);
    if (fd < 0) {
        perror(path);
        return 2;
    }
    const long long tuned_at = monotonic_ms();
    if (tune_dvb_t(fd, frequency_hz) != 0) {
        perror("FE_SET_PROPERTY");
        return 2;
    }
    const unsigned int status =
        expect_lock ? wait_status(fd, LOCK_WAIT_MS, 1) : wait_status(fd, NO_LOCK_WAIT_MS, 0);
    (void)close(fd);
    (void)printf("%lld 0x%02x\n", tuned_at, status);
    const int locked = (status & FE_HAS_LOCK) != 0;
    return locked == expect_lock ? 0 : 1;
}
