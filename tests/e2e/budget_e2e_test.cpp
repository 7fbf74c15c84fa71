// The kernel buffers the filters ask for, under the emulator's RAM setting:
// each filter's share of one budget for the run, asked for before its
// filter, all of them together within the budget.
#include <sys/resource.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";
// Filters enough for every PID of the table: only the select() set limits.
const std::string ROOMY_DEMUX = NODE + "max-filters 2000\n";
constexpr std::uint64_t MIB = 1048576;

const std::size_t PID_COUNTS[] = {1, 4, 32, 33, 64, 256, 300, 1100};

struct RamCase {
    const char* name;
    std::string setting;
    std::uint64_t budget;
    std::vector<std::uint64_t> sizes;  // the request of every filter, per PID count
};

const RamCase RAM_CASES[] = {
    {"ram_128_mib",
     "ram 134217728",
     16 * MIB,
     {MIB, MIB, 524288, 507904, 262144, 65536, 53248, 16384}},
    {"ram_256_mib",
     "ram 268435456",
     32 * MIB,
     {MIB, MIB, MIB, 1015808, 524288, 131072, 110592, 28672}},
    {"ram_1_gib", "ram 1073741824", 64 * MIB, {MIB, MIB, MIB, MIB, MIB, 262144, 221184, 57344}},
    // Past 32 bits: a 32-bit system counts it in pages.
    {"ram_4_gib", "ram 4294967296", 64 * MIB, {MIB, MIB, MIB, MIB, MIB, 262144, 221184, 57344}},
    {"ram_unreadable",
     "ram unreadable",
     32 * MIB,
     {MIB, MIB, MIB, 1015808, 524288, 131072, 110592, 28672}},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RamCase& ram, std::ostream* out) {
    *out << ram.name;
}

// One PID's set-up calls in the record, from its open to the next PID's.
struct SlotCalls {
    std::string open;
    std::string buffer_fd;  // descriptor of the buffer request, "" when none
    std::uint64_t buffer_size = 0;
    bool buffer_granted = false;
    bool filter_after_buffer = false;
};

std::vector<SlotCalls> slot_calls(const std::vector<std::string>& log) {
    std::vector<SlotCalls> slots;
    for (const std::string& line : log) {
        std::istringstream words(line);
        std::string call, fd, request;
        words >> call >> fd >> request;
        if (call == "open") {
            SlotCalls slot;
            slot.open = line;
            slots.push_back(slot);
        } else if (slots.empty() || call != "ioctl") {
            continue;
        } else if (request == "DMX_SET_BUFFER_SIZE") {
            SlotCalls& slot = slots.back();
            EXPECT_EQ(slot.buffer_fd, "") << "a second buffer request: " << line;
            std::string equals, result;
            words >> slot.buffer_size >> equals >> result;
            slot.buffer_fd = fd;
            slot.buffer_granted = result == "0";
        } else if (request == "DMX_SET_PES_FILTER") {
            SlotCalls& slot = slots.back();
            slot.filter_after_buffer = !slot.buffer_fd.empty() && fd == slot.buffer_fd;
        }
    }
    return slots;
}

using BudgetParam = std::tuple<RamCase, std::size_t>;

class FilterBuffers : public ::testing::TestWithParam<BudgetParam> {};

TEST_P(FilterBuffers, ShareOneBudget) {
    const RamCase& ram = std::get<0>(GetParam());
    const std::size_t column = std::get<1>(GetParam());
    const std::size_t pids = PID_COUNTS[column];
    const std::uint64_t size = ram.sizes[column];

    std::vector<std::string> args = {"0", "0"};
    for (std::size_t i = 0; i < pids; ++i) {
        args.push_back(std::to_string(1000 + i));
    }
    EmuRun run(ROOMY_DEMUX + ram.setting + "\n", args);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    run.open_files = pids + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < run.open_files) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << run.open_files;
    }
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    ASSERT_FALSE(result.log.empty());

    // The RAM is read once, before the first open.
    EXPECT_EQ(result.log[0].rfind("sysinfo ", 0), 0u) << result.log[0];
    std::size_t reads = 0;
    for (const std::string& line : result.log) {
        reads += line.rfind("sysinfo ", 0) == 0 ? 1u : 0u;
    }
    EXPECT_EQ(reads, 1u);

    const std::vector<SlotCalls> slots = slot_calls(result.log);
    ASSERT_EQ(slots.size(), pids);
    std::uint64_t granted_total = 0;
    std::size_t granted = 0;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const SlotCalls& calls = slots[slot];
        const int fd = std::stoi(calls.open.substr(calls.open.rfind(" = ") + 3));
        if (fd < 0 || fd >= FD_SETSIZE) {
            // A failed open, or one closed again: nothing is asked of it.
            EXPECT_EQ(calls.buffer_fd, "") << "slot " << slot << ", " << calls.open;
            continue;
        }
        EXPECT_EQ(calls.buffer_size, size) << "slot " << slot << ", " << calls.open;
        EXPECT_TRUE(calls.filter_after_buffer) << "slot " << slot << ", " << calls.open;
        if (calls.buffer_granted) {
            granted_total += calls.buffer_size;
            ++granted;
        }
    }
    // Only the filters past the select() set (from descriptor 1024 on) go
    // without: their descriptors are closed before any request. At most 1021 filters
    // open, so even 16 KiB each stays within 16 MiB.
    if (pids < 1000) {
        EXPECT_EQ(granted, pids);
    } else {
        EXPECT_GT(granted, 0u);
        EXPECT_LT(granted, pids);
    }
    EXPECT_LE(granted_total, ram.budget);
}

INSTANTIATE_TEST_SUITE_P(Budget, FilterBuffers,
                         ::testing::Combine(::testing::ValuesIn(RAM_CASES),
                                            ::testing::Range<std::size_t>(0,
                                                                          std::size(PID_COUNTS))),
                         [](const ::testing::TestParamInfo<BudgetParam>& param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::to_string(PID_COUNTS[std::get<1>(param.param)]) + "_pids";
                         });

// What the driver does with a share: 300000 bytes at once overflow the
// 256 KiB of each of 64 filters on 128 MiB, and the one failed read shows
// it as with any buffer; 4 filters of 1 MiB each hold them.
TEST(SharedBuffer, OverflowStaysVisible) {
    const std::string stream = "at 1000 256 500\nat 1500 256 300000\nat 2000 256 250\n";
    struct Case {
        std::size_t pids;
        std::string first;  // the first PID's line in each report, the failure between
        std::string failure;
        std::string second;
    };
    const Case cases[] = {
        {64, "3 3 3 3\n", "read failed " + std::to_string(EOVERFLOW) + "\n", "1 3 2 1\n"},
        {4, "3 3 3 3\n", "", "3 2377 1190 2377\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"0", "0", "256"};
        args.insert(args.end(), c.pids - 1, "257");
        const EmuResult result = run_pidmeter({NODE + "ram 134217728\n" + stream, args});
        std::string silent;
        for (std::size_t i = 1; i < c.pids; ++i) {
            silent += "0 0 0 0\n";
        }
        EXPECT_EQ(result.out, c.first + silent + c.failure + c.second + silent)
            << c.pids << " PIDs";
        EXPECT_EQ(result.exit_status, 0);
    }
}

}  // namespace
