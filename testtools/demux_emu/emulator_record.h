// The words of the call record: flags, requests, results and times as the
// log writes them.
#pragma once

#include <cstdint>
#include <string>

namespace demux_emu {

// "0x1f".
std::string hex(unsigned long value);
// Status flags as names, the rest in hex; "0" for none.
std::string status_flags_text(unsigned long flags);
// The access mode and the other flags of an open: "O_RDONLY|O_NONBLOCK".
std::string open_flags_text(int flags);
// "= 3", or "= -1 EINVAL" for a failure.
std::string result_text(long result, int error);
std::string fcntl_command_text(int command);
// Milliseconds with the fraction that is not zero: "3000 ms", "0.5 ms".
std::string ms_text(std::int64_t ns);

}  // namespace demux_emu
