// The machine's RAM, as the kernel counts it.
#pragma once

#include <cstdint>

// The RAM of a machine that does not tell it (no kernel counts 0 bytes).
constexpr std::uint64_t UNKNOWN_RAM = 0;

// Total usable RAM in bytes, or UNKNOWN_RAM.
std::uint64_t machine_ram_bytes();
