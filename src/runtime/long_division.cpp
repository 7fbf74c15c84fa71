#include "runtime/long_division.h"

namespace {

constexpr unsigned WORD_BITS = 32;

std::uint32_t high_word(std::uint64_t value) {
    return static_cast<std::uint32_t>(value >> WORD_BITS);
}

// Bits of `value` below and at its highest set bit (0 for 0).
unsigned significant_bits(std::uint64_t value) {
    const std::uint32_t high = high_word(value);
    const auto low = static_cast<std::uint32_t>(value);
    if (high != 0) {
        return 2 * WORD_BITS - static_cast<unsigned>(__builtin_clz(high));
    }
    return low != 0 ? WORD_BITS - static_cast<unsigned>(__builtin_clz(low)) : 0;
}

}  // namespace

LongDivision divide_long(std::uint64_t dividend, std::uint64_t divisor) {
    if (high_word(dividend) == 0 && high_word(divisor) == 0) {
        // The machine's own 32-bit division.
        const auto low_dividend = static_cast<std::uint32_t>(dividend);
        const auto low_divisor = static_cast<std::uint32_t>(divisor);
        return LongDivision{low_dividend / low_divisor, low_dividend % low_divisor};
    }
    // Long division, one bit at a time from the dividend's highest set bit.
    // A remainder past 2^63 shifts its top bit out; the value is then above
    // any divisor, and the subtraction modulo 2^64 still gives the new one.
    LongDivision result{0, 0};
    for (unsigned bit = significant_bits(dividend); bit-- > 0;) {
        const bool carried = (result.remainder >> (2 * WORD_BITS - 1)) != 0;
        result.remainder = (result.remainder << 1U) | ((dividend >> bit) & 1U);
        result.quotient <<= 1U;
        if (carried || result.remainder >= divisor) {
            result.remainder -= divisor;
            result.quotient |= 1U;
        }
    }
    return result;
}

// The helpers GCC calls for 64-bit division on 32-bit MIPS (o32), in place
// of libgcc's, which Debian builds for MIPS32 Release 2 with hard float.
#if defined(__mips__) && defined(_ABIO32) && _MIPS_SIM == _ABIO32
namespace {

std::uint64_t magnitude(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return value < 0 ? ~bits + 1U : bits;
}

// Two's complement of `bits` when `negative`, as a signed value.
std::int64_t with_sign(std::uint64_t bits, bool negative) {
    const std::uint64_t pattern = negative ? ~bits + 1U : bits;
    return static_cast<std::int64_t>(pattern);
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor) {
    return divide_long(dividend, divisor).quotient;
}

extern "C" std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor) {
    return divide_long(dividend, divisor).remainder;
}

// Truncated towards zero: the quotient is negative when the signs differ.
extern "C" std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
    return with_sign(divide_long(magnitude(dividend), magnitude(divisor)).quotient,
                     (dividend < 0) != (divisor < 0));
}

// The remainder takes the sign of the dividend.
extern "C" std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
    return with_sign(divide_long(magnitude(dividend), magnitude(divisor)).remainder, dividend < 0);
}

// The 64-bit shifts by a variable count, which GCC calls rather than
// inlines when it optimises for size (the self-contained build's -Os), from
// 32-bit shifts of the two words; shifts by a constant, as in the words'
// split here, are inlined. The count lies in 0 .. 63.
extern "C" std::uint64_t __lshrdi3(std::uint64_t value, int count) {
    const auto shift = static_cast<unsigned>(count) & (2 * WORD_BITS - 1);
    const auto low = static_cast<std::uint32_t>(value);
    const std::uint32_t high = high_word(value);
    if (shift == 0) {
        return value;
    }
    if (shift >= WORD_BITS) {
        return high >> (shift - WORD_BITS);
    }
    const std::uint32_t new_low = (low >> shift) | (high << (WORD_BITS - shift));
    return (std::uint64_t{high >> shift} << WORD_BITS) | new_low;
}

extern "C" std::uint64_t __ashldi3(std::uint64_t value, int count) {
    const auto shift = static_cast<unsigned>(count) & (2 * WORD_BITS - 1);
    const auto low = static_cast<std::uint32_t>(value);
    const std::uint32_t high = high_word(value);
    if (shift == 0) {
        return value;
    }
    if (shift >= WORD_BITS) {
        return std::uint64_t{low << (shift - WORD_BITS)} << WORD_BITS;
    }
    const std::uint32_t new_high = (high << shift) | (low >> (WORD_BITS - shift));
    return (std::uint64_t{new_high} << WORD_BITS) | (low << shift);
}

// Arithmetic: the sign fills from the left.
extern "C" std::int64_t __ashrdi3(std::int64_t value, int count) {
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint64_t shifted = __lshrdi3(bits, count);
    const auto shift = static_cast<unsigned>(count) & (2 * WORD_BITS - 1);
    if (value >= 0 || shift == 0) {
        return static_cast<std::int64_t>(shifted);
    }
    // Ones in the top `shift` bits.
    const std::uint64_t fill = ~__lshrdi3(~std::uint64_t{0}, count);
    return static_cast<std::int64_t>(shifted | fill);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
#endif
