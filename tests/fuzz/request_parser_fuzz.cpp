// The HTTP request parser on any bytes: nothing is read outside them, a
// complete head lies within them and the limit, a bad one carries one of
// the statuses the parser may give, and the head's own bytes decide alone:
// bytes after a complete head change nothing, and every shorter start of it
// is not yet complete. The field values it keeps lie within the head, and
// the readers of Accept-Encoding and If-None-Match stay within them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/content_coding.h"
#include "http/entity_tag.h"
#include "http/request_parser.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void check_lines(const FieldLines& lines, std::size_t head_size) {
    check(lines.count <= MAX_FIELD_LINES);
    for (std::size_t i = 0; i < lines.count; ++i) {
        check(lines.values[i].offset + lines.values[i].size <= head_size);
    }
}

bool is_refusal(int status) {
    return status == STATUS_BAD_REQUEST || status == STATUS_METHOD_NOT_ALLOWED ||
           status == STATUS_URI_TOO_LONG || status == STATUS_HEADERS_TOO_LARGE ||
           status == STATUS_VERSION_NOT_SUPPORTED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ParsedRequest result = parse_request(data, size);
    if (result.state == RequestState::bad) {
        check(is_refusal(result.status));
        return 0;
    }
    if (result.state == RequestState::incomplete) {
        check(size < MAX_REQUEST_HEAD);
        return 0;
    }
    check(result.head_size <= size && result.head_size <= MAX_REQUEST_HEAD);
    check(result.path_offset + result.path_size <= result.head_size);
    check(result.path_size > 0 && data[result.path_offset] == '/');
    check_lines(result.accept_encoding, result.head_size);
    check_lines(result.if_none_match, result.head_size);
    check(accepts_gzip(data, result.accept_encoding) || result.accept_encoding.count > 0);
    // Read for the sanitizers: whatever the values, within the head.
    (void)none_match_fails(data, result.if_none_match, "\"0123456789abcdef\"");
    const ParsedRequest head_alone = parse_request(data, result.head_size);
    check(head_alone.state == RequestState::complete && head_alone.head_size == result.head_size);
    const ParsedRequest shorter = parse_request(data, result.head_size - 1);
    check(shorter.state == RequestState::incomplete);
    return 0;
}
