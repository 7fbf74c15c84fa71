#include "text/text_append.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string written(const char* begin, const char* stop) {
    return std::string(begin, static_cast<std::size_t>(stop - begin));
}

TEST(PutText, DecimalsWholeAndSigned) {
    std::array<char, 64> buffer{};
    char* const end = buffer.data() + buffer.size();
    char* at = put_decimal(buffer.data(), end, UINT64_MAX);
    at = put_text(at, end, " ");
    at = put_signed_decimal(at, end, INT32_MIN);
    at = put_text(at, end, " ");
    at = put_decimal(at, end, 0);
    EXPECT_EQ(written(buffer.data(), at), "18446744073709551615 -2147483648 0");
}

// What does not fit is cut, and nothing is written at or past the end.
TEST(PutText, CutsAtTheEnd) {
    std::array<char, 8> buffer{};
    buffer.fill('#');
    const char* const end = buffer.data() + 5;
    char* at = put_text(buffer.data(), end, "abc");
    at = put_decimal(at, end, 12345);
    EXPECT_EQ(written(buffer.data(), at), "abc12");
    at = put_signed_decimal(at, end, -7);
    at = put_text(at, end, "x");
    EXPECT_EQ(at, end);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abc12###");
}

TEST(AppendText, BuildsInAVector) {
    std::vector<char> out;
    append_text(out, "pid ");
    append_decimal(out, 4294967295U);
    append_text(out, " ");
    append_hex(out, 0x1FFF);
    append_text(out, " ");
    append_hex_byte(out, 0x0B);
    EXPECT_EQ(std::string(out.begin(), out.end()), "pid 4294967295 0x1FFF 0x0B");
}

}  // namespace
