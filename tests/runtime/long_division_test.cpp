// The 64-bit division of the self-contained executables' runtime. The
// expected values are folded by the compiler; on 32-bit MIPS the run-time
// divisions below go through the runtime's __udivdi3, __umoddi3, __divdi3
// and __moddi3, which this test binary links in place of libgcc's.
#include "runtime/long_division.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

struct UnsignedCase {
    const char* name;
    std::uint64_t dividend;
    std::uint64_t divisor;
    std::uint64_t quotient;
    std::uint64_t remainder;
};

constexpr UnsignedCase unsigned_case(const char* name, std::uint64_t dividend,
                                     std::uint64_t divisor) {
    return UnsignedCase{name, dividend, divisor, dividend / divisor, dividend % divisor};
}

constexpr UnsignedCase UNSIGNED_CASES[] = {
    unsigned_case("zero", 0, 1),
    unsigned_case("32 bits each: the machine's division", 4000000000U, 7),
    unsigned_case("a 33-bit dividend", 1ULL << 32, 3),
    unsigned_case("bytes times 8 over a report interval", 750000ULL * 86400 * 50 * 8, 1003),
    unsigned_case("largest by 1", U64_MAX, 1),
    unsigned_case("largest by itself", U64_MAX, U64_MAX),
    unsigned_case("divisor above the dividend", 5, 1ULL << 40),
    unsigned_case("33-bit divisor, 32-bit dividend", 0xFFFFFFFFULL, 1ULL << 32),
    // The remainder passes 2^63 and shifts its top bit out.
    unsigned_case("divisor with the top bit set", U64_MAX, (1ULL << 63) + 1),
    unsigned_case("top bit dividend, one below", 1ULL << 63, (1ULL << 63) - 1),
    unsigned_case("large and odd", 0x123456789ABCDEF1ULL, 0x9876543ULL),
};

TEST(LongDivision, QuotientAndRemainder) {
    for (const UnsignedCase& c : UNSIGNED_CASES) {
        const LongDivision result = divide_long(c.dividend, c.divisor);
        EXPECT_EQ(result.quotient, c.quotient) << c.name;
        EXPECT_EQ(result.remainder, c.remainder) << c.name;
    }
}

// Kept from folding, so that the divisions below run.
template <typename T>
T at_run_time(T value) {
    volatile T kept = value;
    return kept;
}

TEST(LongDivision, TheCompilersDivisionAgrees) {
    for (const UnsignedCase& c : UNSIGNED_CASES) {
        EXPECT_EQ(at_run_time(c.dividend) / at_run_time(c.divisor), c.quotient) << c.name;
        EXPECT_EQ(at_run_time(c.dividend) % at_run_time(c.divisor), c.remainder) << c.name;
    }
}

struct SignedCase {
    const char* name;
    std::int64_t dividend;
    std::int64_t divisor;
    std::int64_t quotient;
    std::int64_t remainder;
};

constexpr SignedCase signed_case(const char* name, std::int64_t dividend, std::int64_t divisor) {
    return SignedCase{name, dividend, divisor, dividend / divisor, dividend % divisor};
}

TEST(LongDivision, SignedTruncatesTowardsZero) {
    constexpr SignedCase cases[] = {
        signed_case("both negative", -7000000000LL, -2),
        signed_case("negative dividend", -7000000001LL, 2),
        signed_case("negative divisor", 7000000001LL, -2),
        signed_case("smallest by 1", I64_MIN, 1),
        signed_case("smallest by largest", I64_MIN, I64_MAX),
        signed_case("-1 by smallest", -1, I64_MIN),
        signed_case("microseconds to seconds", -1234567890123LL, 1000000),
    };
    for (const SignedCase& c : cases) {
        EXPECT_EQ(at_run_time(c.dividend) / at_run_time(c.divisor), c.quotient) << c.name;
        EXPECT_EQ(at_run_time(c.dividend) % at_run_time(c.divisor), c.remainder) << c.name;
    }
}

// The shift helpers stand in for libgcc's on 32-bit MIPS only, where a
// build optimised for size calls them.
#if defined(__mips__) && defined(_ABIO32) && _MIPS_SIM == _ABIO32
}  // namespace
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" std::uint64_t __lshrdi3(std::uint64_t value, int count);
extern "C" std::uint64_t __ashldi3(std::uint64_t value, int count);
extern "C" std::int64_t __ashrdi3(std::int64_t value, int count);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
namespace {

TEST(LongShift, EveryCountOfBothWords) {
    const std::uint64_t patterns[] = {0x8123456789ABCDEFULL, 1, ~std::uint64_t{0}, 0x80000000ULL};
    for (const std::uint64_t value : patterns) {
        for (int count = 0; count < 64; ++count) {
            const auto shift = static_cast<unsigned>(count);
            EXPECT_EQ(__lshrdi3(value, count), value >> shift) << value << " " << count;
            EXPECT_EQ(__ashldi3(value, count), value << shift) << value << " " << count;
            const auto signed_value = static_cast<std::int64_t>(value);
            EXPECT_EQ(__ashrdi3(signed_value, count), signed_value >> shift)
                << value << " " << count;
        }
    }
}
#endif

}  // namespace
