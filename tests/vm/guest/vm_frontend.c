/* vm-frontend: reads a DVB frontend the way a monitor does, read-only, and
 * prints what the driver says, for the checks to hold pidmeter-serve's
 * front-end series against. Written against the kernel's header alone, so
 * that it shares nothing with the server but the driver.
 *
 *   vm-frontend [-a ADAPTER]
 *
 * Lines: "status 0x<FE_READ_STATUS in hex>", then "cnr SCALE VALUE" and
 * "strength SCALE VALUE" from FE_GET_PROPERTY (DTV_STAT_CNR and
 * DTV_STAT_SIGNAL_STRENGTH, their first layer): SCALE one of none, decibel
 * (VALUE in 0.001 dB or dBm, signed), relative, counter. Exit status 0, 2
 * when the frontend cannot be opened or a call fails (its name and the
 * error on standard error).
 */
#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void print_stat(const char* name, const struct dtv_fe_stats* stats) {
    if (stats->len == 0 || stats->stat[0].scale == FE_SCALE_NOT_AVAILABLE) {
        (void)printf("%s none\n", name);
        return;
    }
    switch (stats->stat[0].scale) {
        case FE_SCALE_DECIBEL:
            (void)printf("%s decibel %lld\n", name, (long long)stats->stat[0].svalue);
            break;
        case FE_SCALE_RELATIVE:
            (void)printf("%s relative %llu\n", name, (unsigned long long)stats->stat[0].uvalue);
            break;
        default:
            (void)printf("%s counter %llu\n", name, (unsigned long long)stats->stat[0].uvalue);
            break;
    }
}

int main(int argc, char** argv) {
    int adapter = 0;
    int opt;
    while ((opt = getopt(argc, argv, "a:")) != -1) {
        if (opt != 'a') {
            optind = argc + 1;
            break;
        }
        adapter = atoi(optarg);
    }
    if (optind != argc) {
        (void)fprintf(stderr, "usage: vm-frontend [-a ADAPTER]\n");
        return 2;
    }
    char path[64];
    (void)snprintf(path, sizeof path, "/dev/dvb/adapter%d/frontend0", adapter);
    /* Read-only never tunes: the tuning process keeps the frontend. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        perror(path);
        return 2;
    }
    fe_status_t status = 0;
    if (ioctl(fd, FE_READ_STATUS, &status) != 0) {
        perror("FE_READ_STATUS");
        return 2;
    }
    struct dtv_property props[] = {
        {.cmd = DTV_STAT_CNR},
        {.cmd = DTV_STAT_SIGNAL_STRENGTH},
    };
    struct dtv_properties list = {.num = sizeof props / sizeof props[0], .props = props};
    if (ioctl(fd, FE_GET_PROPERTY, &list) != 0) {
        perror("FE_GET_PROPERTY");
        return 2;
    }
    (void)close(fd);
    (void)printf("status 0x%02x\n", (unsigned int)status);
    print_stat("cnr", &props[0].u.st);
    print_stat("strength", &props[1].u.st);
    return 0;
}
