/* vm-gate: tells the host that the guest has reached a point of its run and
 * waits until the host has done what it does there (scrape pidmeter-serve).
 *
 *   vm-gate ADDRESS PORT WORD
 *
 * Connects to ADDRESS:PORT (the host's loopback address as qemu's user
 * network shows it to the guest: 10.0.2.2), trying again for up to
 * CONNECT_WAIT_MS while the host is not listening yet, sends "WORD\n" and
 * waits up to REPLY_WAIT_MS for the host's line. Exits 0 when the host
 * answered "go", 1 when it answered anything else or closed first, 2 when
 * no connection could be had.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum {
    CONNECT_WAIT_MS = 60000,
    RETRY_MS = 100,
    /* The host scrapes with patience of its own before it answers. */
    REPLY_WAIT_S = 300,
    REPLY_SIZE = 64,
};

static int connect_once(const struct sockaddr_in* address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (connect(fd, (const struct sockaddr*)address, sizeof *address) != 0) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

static int send_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, text, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return -1;
        }
        text += sent;
        size -= (size_t)sent;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        (void)fprintf(stderr, "usage: vm-gate ADDRESS PORT WORD\n");
        return 2;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)strtoul(argv[2], NULL, 10));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        (void)fprintf(stderr, "vm-gate: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    int fd = -1;
    for (int waited = 0; fd < 0 && waited < CONNECT_WAIT_MS; waited += RETRY_MS) {
        fd = connect_once(&address);
        if (fd < 0) {
            const struct timespec pause = {0, RETRY_MS * 1000000L};
            (void)nanosleep(&pause, NULL);
        }
    }
    if (fd < 0) {
        perror("vm-gate: connect");
        return 2;
    }
    const struct timeval limit = {REPLY_WAIT_S, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const size_t length = strlen(argv[3]);
    if (send_all(fd, argv[3], length) != 0 || send_all(fd, "\n", 1) != 0) {
        perror("vm-gate: send");
        (void)close(fd);
        return 1;
    }
    char reply[REPLY_SIZE];
    size_t used = 0;
    while (used < sizeof reply - 1) {
        const ssize_t got = recv(fd, reply + used, 1, 0);
        if (got <= 0 || reply[used] == '\n') {
            break;
        }
        ++used;
    }
    reply[used] = '\0';
    (void)close(fd);
    if (strcmp(reply, "go") != 0) {
        (void)fprintf(stderr, "vm-gate: the host answered \"%s\" to %s\n", reply, argv[3]);
        return 1;
    }
    return 0;
}
