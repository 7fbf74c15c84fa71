// 64-bit division from 32-bit operations, for the compiler's helper calls
// on 32-bit MIPS (__udivdi3 and its kin), where the compiler's own helper
// library is built for a newer instruction set than the programs'.
#pragma once

#include <cstdint>

struct LongDivision {
    std::uint64_t quotient;
    std::uint64_t remainder;
};

// `dividend` divided by `divisor`, truncated; the divisor is not 0 (as in
// every C++ division).
LongDivision divide_long(std::uint64_t dividend, std::uint64_t divisor);
