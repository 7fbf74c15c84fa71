#include "meter/buffer_budget.h"

#include <algorithm>

std::uint64_t buffer_budget(std::uint64_t ram_bytes) {
    if (ram_bytes == UNKNOWN_RAM) {
        return UNKNOWN_RAM_BUDGET;
    }
    return std::min(ram_bytes / RAM_SHARE_DIVISOR, LARGEST_BUDGET);
}

std::uint64_t filter_buffer_size(std::uint64_t ram_bytes, std::uint64_t pid_count) {
    if (pid_count == 0) {
        return FULL_FILTER_BUFFER;
    }
    const std::uint64_t share = std::min(FULL_FILTER_BUFFER, buffer_budget(ram_bytes) / pid_count);
    return std::max(share / PAGE_SIZE_BYTES * PAGE_SIZE_BYTES, SMALLEST_FILTER_BUFFER);
}
