#include "child_process.h"

#include <sys/ptrace.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

pid_t start_child(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, bool traced) {
    (void)std::fflush(stdout);  // or the child would write the parent's buffer again
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    for (const std::string& setting : environment) {
        (void)putenv(const_cast<char*>(setting.c_str()));
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        _exit(127);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    if (traced) {
        (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    }
    (void)execvp(argv[0], argv.data());
    _exit(127);
}
