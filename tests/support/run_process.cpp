#include "support/run_process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/run_prefix.h"

namespace {

void drain(int fds[2], std::string* texts[2]) {
    pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(polls, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(polls[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (void)close(polls[i].fd);
                polls[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& shown_name) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return {-1, "", "pipe failed"};
    }
    const pid_t child = fork();
    if (child == 0) {
        (void)dup2(out_pipe[1], STDOUT_FILENO);
        (void)dup2(err_pipe[1], STDERR_FILENO);
        (void)close(out_pipe[0]);
        (void)close(out_pipe[1]);
        (void)close(err_pipe[0]);
        (void)close(err_pipe[1]);
        std::vector<char*> args;
        if (run_prefix[0] != nullptr) {
            // qemu-user: its own options, -0 for the name the program sees,
            // then the program's path.
            for (const char* const* item = run_prefix; *item != nullptr; ++item) {
                args.push_back(const_cast<char*>(*item));
            }
            args.push_back(const_cast<char*>("-0"));
            args.push_back(const_cast<char*>(shown_name.c_str()));
            args.push_back(const_cast<char*>(argv[0].c_str()));
        } else {
            args.push_back(const_cast<char*>(shown_name.c_str()));
        }
        for (std::size_t i = 1; i < argv.size(); ++i) {
            args.push_back(const_cast<char*>(argv[i].c_str()));
        }
        args.push_back(nullptr);
        if (run_prefix[0] != nullptr) {
            execvp(run_prefix[0], args.data());
        } else {
            execv(argv[0].c_str(), args.data());
        }
        _exit(127);
    }
    (void)close(out_pipe[1]);
    (void)close(err_pipe[1]);
    ProcessResult result{-1, "", ""};
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* texts[2] = {&result.out, &result.err};
    drain(fds, texts);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}
