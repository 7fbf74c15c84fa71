#include "support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

StdoutCapture::StdoutCapture() {
    (void)std::fflush(stdout);
    char name[] = "/tmp/pidmeter-stdout-XXXXXX";
    file_fd_ = mkstemp(name);
    (void)unlink(name);
    saved_fd_ = dup(STDOUT_FILENO);
    (void)dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    (void)std::fflush(stdout);
    (void)dup2(saved_fd_, STDOUT_FILENO);
    (void)close(saved_fd_);
    (void)close(file_fd_);
}

std::string StdoutCapture::text() {
    (void)std::fflush(stdout);
    std::string result;
    char chunk[512];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(file_fd_, chunk, sizeof chunk, offset);
        if (got <= 0) {
            break;
        }
        result.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    return result;
}
