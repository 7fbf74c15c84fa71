// The fields that choose an answer's form: the lines the parser keeps of
// them, Accept-Encoding's codings and weights, If-None-Match's tags.
#include <gtest/gtest.h>

#include <string>

#include "http/content_coding.h"
#include "http/entity_tag.h"
#include "http/request_parser.h"

namespace {

// The head of a GET with `fields` (whole lines) after its Host.
struct Head {
    explicit Head(const std::string& fields)
        : text("GET /live.js HTTP/1.1\r\nHost: box\r\n" + fields + "\r\n"),
          parsed(parse_request(bytes(), text.size())) {}

    const std::uint8_t* bytes() const {
        return reinterpret_cast<const std::uint8_t*>(text.data());
    }

    std::string text;
    ParsedRequest parsed;
};

TEST(FieldLines, EachLineKeptWithoutItsWhiteSpaceUpToTheBound) {
    const Head two("accept-encoding:  br \r\nAccept-Encoding:\tgzip\t\r\nIf-None-Match: \"a\"\r\n");
    ASSERT_EQ(two.parsed.state, RequestState::complete);
    ASSERT_EQ(two.parsed.accept_encoding.count, 2U);
    const TextSpan second = two.parsed.accept_encoding.values[1];
    EXPECT_EQ(two.text.substr(second.offset, second.size), "gzip");
    EXPECT_EQ(two.parsed.if_none_match.count, 1U);
    std::string lines;
    for (std::size_t i = 0; i <= MAX_FIELD_LINES; ++i) {
        lines += "If-None-Match: \"" + std::to_string(i) + "\"\r\n";
    }
    const Head many(lines);
    EXPECT_EQ(many.parsed.state, RequestState::bad);
    EXPECT_EQ(many.parsed.status, STATUS_HEADERS_TOO_LARGE);
}

TEST(AcceptEncoding, GzipAllowedOrNot) {
    const struct {
        const char* fields;
        bool gzip;
    } cases[] = {
        {"", true},  // no Accept-Encoding: every coding is allowed
        {"Accept-Encoding: gzip, deflate, br, zstd\r\n", true},
        {"Accept-Encoding: GZip\r\n", true},
        {"Accept-Encoding: x-gzip\r\n", true},
        {"Accept-Encoding: br\r\nAccept-Encoding: gzip;q=0.5\r\n", true},
        {"Accept-Encoding: gzip ; Q=0.001\r\n", true},
        {"Accept-Encoding: gzip;q=1.000\r\n", true},
        {"Accept-Encoding: *\r\n", true},
        {"Accept-Encoding: br;q=1, *;q=0.1\r\n", true},
        {"Accept-Encoding: ,, gzip ,\r\n", true},
        {"Accept-Encoding:\r\n", false},  // identity alone
        {"Accept-Encoding: identity\r\n", false},
        {"Accept-Encoding: gzip;q=0\r\n", false},
        {"Accept-Encoding: gzip;q=0.000, *\r\n", false},  // refused by name, * does not undo it
        {"Accept-Encoding: *;q=0\r\n", false},
        {"Accept-Encoding: gzip;q=1.5\r\n", false},  // malformed weights count as absent
        {"Accept-Encoding: gzip;q=0.1234\r\n", false},
        {"Accept-Encoding: gzip;level=9\r\n", false},
        {"Accept-Encoding: gzip;q=\r\n", false},
        {"Accept-Encoding: gzipx, xgzip\r\n", false},
        {"Accept-Encoding: gzip;q=0.5;q=1\r\n", false},
    };
    for (const auto& c : cases) {
        const Head head(c.fields);
        ASSERT_EQ(head.parsed.state, RequestState::complete) << c.fields;
        EXPECT_EQ(accepts_gzip(head.bytes(), head.parsed.accept_encoding), c.gzip) << c.fields;
    }
}

TEST(IfNoneMatch, NamesTheTagOrNot) {
    const char* const etag = "\"0123abcd\"";
    const struct {
        const char* fields;
        bool held;
    } cases[] = {
        {"", false},
        {"If-None-Match: \"0123abcd\"\r\n", true},
        {"If-None-Match: W/\"0123abcd\"\r\n", true},  // weak comparison
        {"If-None-Match: *\r\n", true},
        {"If-None-Match: \"old\", \"0123abcd\"\r\n", true},
        {"If-None-Match: \"old\"\r\nIf-None-Match: \"0123abcd\"\r\n", true},
        {"If-None-Match: \"old\"\r\n", false},
        {"If-None-Match: 0123abcd\r\n", false},  // not quoted
        {"If-None-Match: \"0123ABCD\"\r\n", false},
        {"If-None-Match: \"0123abcd\r\n", false},
        {"If-None-Match: w/\"0123abcd\"\r\n", false},
    };
    for (const auto& c : cases) {
        const Head head(c.fields);
        ASSERT_EQ(head.parsed.state, RequestState::complete) << c.fields;
        EXPECT_EQ(none_match_fails(head.bytes(), head.parsed.if_none_match, etag), c.held)
            << c.fields;
    }
}

}  // namespace
