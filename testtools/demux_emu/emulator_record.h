// The words of the call record: flags, requests, results and times as the
// log writes them.
#pragma once

#include <cstddef>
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
// "pid=0 filter=02 mask=ff mode=00": the filter bytes up to the last one
// with a mask, in hex, at least one.
std::string section_params_text(unsigned pid, const std::uint8_t* filter, const std::uint8_t* mask,
                                const std::uint8_t* mode, std::size_t size);
// Milliseconds with the fraction that is not zero: "3000 ms", "0.5 ms".
std::string ms_text(std::int64_t ns);

}  // namespace demux_emu
