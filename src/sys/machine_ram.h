// The machine's RAM, as the kernel counts it.
#pragma once

#include <cstdint>
#include <optional>

// Total usable RAM in bytes; none when the kernel does not tell.
std::optional<std::uint64_t> machine_ram_bytes();
