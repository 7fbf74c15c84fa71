#include "meter/buffer_budget.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t MIB = 1048576;

struct BudgetCase {
    const char* name;
    std::uint64_t ram_bytes;  // UNKNOWN_RAM: the machine did not tell
    std::uint64_t pid_count;
    std::uint64_t filter_buffer;
};

std::ostream& operator<<(std::ostream& os, const BudgetCase& c) {
    return os << c.name;
}

class FilterBufferSize : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FilterBufferSize, SharesTheBudget) {
    const BudgetCase& c = GetParam();
    EXPECT_EQ(filter_buffer_size(c.ram_bytes, c.pid_count), c.filter_buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Budget, FilterBufferSize,
    ::testing::Values(
        // 256 MiB: a budget of 32 MiB, 1 MiB each up to 32 PIDs.
        BudgetCase{"ram_256_mib_32_pids", 256 * MIB, 32, MIB},
        BudgetCase{"ram_256_mib_33_pids", 256 * MIB, 33, 1015808},  // 248 pages
        BudgetCase{"ram_256_mib_64_pids", 256 * MIB, 64, 512 * 1024},
        // 300 shares of 111848 bytes: 27 whole pages.
        BudgetCase{"ram_256_mib_300_pids", 256 * MIB, 300, 110592},
        // 512 MiB and more: the budget stops at 64 MiB.
        BudgetCase{"ram_512_mib_64_pids", 512 * MIB, 64, MIB},
        BudgetCase{"ram_512_mib_65_pids", 512 * MIB, 65, 1032192},
        BudgetCase{"ram_6_gib_256_pids", 6 * 1024 * MIB, 256, 256 * 1024},
        BudgetCase{"ram_largest_1_pid", std::numeric_limits<std::uint64_t>::max(), 1, MIB},
        // Small machines: 1/8 of the RAM, in whole pages, never below 16 KiB.
        BudgetCase{"ram_1_mib_1_pid", MIB, 1, 128 * 1024},
        BudgetCase{"ram_not_in_pages_1_pid", 1000000, 1, 122880},
        BudgetCase{"ram_128_mib_1100_pids", 128 * MIB, 1100, 16384},
        BudgetCase{"ram_largest_million_pids", std::numeric_limits<std::uint64_t>::max(), 1000000,
                   16384},
        // RAM unknown: 1 MiB up to 32 PIDs, 32 MiB shared past that.
        BudgetCase{"unknown_1_pid", UNKNOWN_RAM, 1, MIB},
        BudgetCase{"unknown_32_pids", UNKNOWN_RAM, 32, MIB},
        BudgetCase{"unknown_33_pids", UNKNOWN_RAM, 33, 1015808},
        BudgetCase{"unknown_1100_pids", UNKNOWN_RAM, 1100, 28672},
        // No PID: nothing to share, no division by zero.
        BudgetCase{"no_pid", 256 * MIB, 0, MIB}),
    [](const ::testing::TestParamInfo<BudgetCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
