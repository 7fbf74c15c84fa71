#include "support/collected_output.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

CollectedOutput::CollectedOutput(Kind kind) {
    if (kind == Kind::terminal) {
        open_terminal();
    } else {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = std::string("pipe2: ") + std::strerror(errno);
        }
        reader_fd_ = fds[0];
        writer_ = fds[1];
    }
    if (ok()) {
        reader_ = std::thread(&CollectedOutput::read_all, this);
    }
}

void CollectedOutput::open_terminal() {
    reader_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (reader_fd_ < 0 || grantpt(reader_fd_) != 0 || unlockpt(reader_fd_) != 0) {
        error_ = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    const char* name = ptsname(reader_fd_);
    writer_ = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios settings{};
    if (writer_ < 0 || tcgetattr(writer_, &settings) != 0) {
        error_ = std::string("the terminal side: ") + std::strerror(errno);
        return;
    }
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(writer_, TCSANOW, &settings) != 0) {
        error_ = std::string("tcsetattr: ") + std::strerror(errno);
    }
}

CollectedOutput::~CollectedOutput() {
    (void)finish();
    if (reader_fd_ >= 0) {
        (void)close(reader_fd_);
    }
}

void CollectedOutput::read_all() {
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(reader_fd_, chunk, sizeof chunk);
        if (got > 0) {
            text_.append(chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the end of a pipe; EIO from a terminal nobody has open
        }
    }
}

std::string CollectedOutput::finish() {
    if (writer_ >= 0) {
        (void)close(writer_);
        writer_ = -1;
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    return text_;
}
