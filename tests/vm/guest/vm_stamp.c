/* vm-stamp: runs a command and prefixes each line of its standard output
 * with the monotonic time in milliseconds at which the line arrived.
 *
 *   vm-stamp [-p PIDFILE] COMMAND [ARG...]
 *
 * Writes "start <ms>" before the command starts, "<ms> <line>" for every
 * line and "end <ms> <status>" once the command has ended (its exit status,
 * or 128 plus the signal that ended it). PIDFILE receives the command's
 * process id, so that a test can signal the command itself.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

/* Copies the pipe to standard output line by line, each line stamped with
 * the time of the read that completed it. */
static void stamp_lines(int fd) {
    char line[4096];
    size_t used = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t count = read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        const long long now = monotonic_ms();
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
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "-p") == 0) {
        pid_file = argv[2];
        first = 3;
    }
    if (first >= argc) {
        (void)fprintf(stderr, "usage: vm-stamp [-p PIDFILE] COMMAND [ARG...]\n");
        return 2;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        perror("pipe");
        return 2;
    }
    (void)printf("start %lld\n", monotonic_ms());
    (void)fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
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
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)printf("end %lld %d\n", monotonic_ms(), code);
    return 0;
}
