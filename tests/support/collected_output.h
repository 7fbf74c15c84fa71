// Standard output for a child, read as it comes so that the child never
// waits on it: a pipe, or a pseudo-terminal (isatty() says yes; the bytes
// come back as written, no carriage return added).
#pragma once

#include <string>
#include <thread>

class CollectedOutput {
  public:
    enum class Kind { pipe, terminal };

    explicit CollectedOutput(Kind kind);
    ~CollectedOutput();
    CollectedOutput(const CollectedOutput&) = delete;
    CollectedOutput& operator=(const CollectedOutput&) = delete;

    // False when it could not be set up; error() says why.
    bool ok() const {
        return error_.empty();
    }
    const std::string& error() const {
        return error_;
    }
    // The side for the child to write to (close-on-exec: dup2 it).
    int child_fd() const {
        return writer_;
    }
    // Everything written, once every process that had the child's side open
    // closed it. Closes this process's copy of that side first.
    std::string finish();

  private:
    void open_terminal();
    void read_all();

    int reader_fd_ = -1;
    int writer_ = -1;
    std::string error_;
    std::string text_;
    std::thread reader_;
};
