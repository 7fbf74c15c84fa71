// The device node of one demux, as both programs open it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t DEVICE_PATH_SIZE = 128;

using DevicePath = std::array<char, DEVICE_PATH_SIZE>;

// "/dev/dvb/adapter<adapter>/demux<demux>", the numbers as signed decimals,
// cut to fit the buffer.
DevicePath build_demux_path(std::int32_t adapter, std::int32_t demux);
