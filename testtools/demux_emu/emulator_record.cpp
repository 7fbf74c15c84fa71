#include "native_abi.h"

#include "emulator_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "emulator.h"
#include "real_calls.h"

namespace demux_emu {

namespace {

// Keeps errno across the bookkeeping of a call.
class ErrnoKeeper {
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() {
        errno = saved_;
    }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

}  // namespace

std::string hex(unsigned long value) {
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// Status flags as names, the rest in hex; "0" for none.
std::string status_flags_text(unsigned long flags) {
    std::string text;
    const auto add = [&text](const char* name) {
        text += text.empty() ? "" : "|";
        text += name;
    };
    const struct {
        unsigned long bit;
        const char* name;
    } known[] = {{O_NONBLOCK, "O_NONBLOCK"}, {O_CLOEXEC, "O_CLOEXEC"}, {O_APPEND, "O_APPEND"},
                 {O_CREAT, "O_CREAT"},       {O_TRUNC, "O_TRUNC"},     {O_EXCL, "O_EXCL"}};
    for (const auto& flag : known) {
        if ((flags & flag.bit) != 0) {
            add(flag.name);
            flags &= ~flag.bit;
        }
    }
    if (flags != 0) {
        add(hex(flags).c_str());
    }
    return text.empty() ? "0" : text;
}

std::string open_flags_text(int flags) {
    const auto bits = static_cast<unsigned long>(static_cast<unsigned>(flags));
    const unsigned long mode = bits & O_ACCMODE;
    std::string text = mode == O_RDONLY ? "O_RDONLY" : mode == O_WRONLY ? "O_WRONLY" : "O_RDWR";
    const unsigned long rest = bits & ~static_cast<unsigned long>(O_ACCMODE);
    if (rest != 0) {
        text += "|" + status_flags_text(rest);
    }
    return text;
}

std::string result_text(long result, int error) {
    if (result >= 0) {
        return "= " + std::to_string(result);
    }
    return "= " + std::to_string(result) + " " + errno_name(error);
}

std::string fcntl_command_text(int command) {
    switch (command) {
        case F_GETFL:
            return "F_GETFL";
        case F_SETFL:
            return "F_SETFL";
        case F_GETFD:
            return "F_GETFD";
        case F_SETFD:
            return "F_SETFD";
        default:
            return std::to_string(command);
    }
}

std::string section_params_text(unsigned pid, const std::uint8_t* filter, const std::uint8_t* mask,
                                const std::uint8_t* mode, std::size_t size) {
    std::size_t shown = 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (mask[i] != 0) {
            shown = i + 1;
        }
    }
    const auto bytes = [shown](const std::uint8_t* values) {
        std::string text;
        for (std::size_t i = 0; i < shown; ++i) {
            char digits[3];
            (void)std::snprintf(digits, sizeof digits, "%02x", values[i]);
            text += digits;
        }
        return text;
    };
    return "pid=" + std::to_string(pid) + " filter=" + bytes(filter) + " mask=" + bytes(mask) +
           " mode=" + bytes(mode);
}

std::string ms_text(std::int64_t ns) {
    std::string text = std::to_string(ns / NS_PER_MS);
    const std::int64_t part = ns % NS_PER_MS;
    if (part != 0) {
        char digits[16];
        (void)std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(part));
        text += digits;
        while (text.back() == '0') {
            text.pop_back();
        }
    }
    return text + " ms";
}

void Emulator::record(const std::string& line) {
    if (log_path_.empty()) {
        return;
    }
    ErrnoKeeper keep;
    // Opened for each line, so that the program's own descriptor numbers
    // stay as they are without the emulator.
    const int fd = real().open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    (void)real().close(fd);
}

}  // namespace demux_emu
