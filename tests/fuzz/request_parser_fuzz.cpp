// The HTTP request parser on any bytes: nothing is read outside them, a
// complete head lies within them and the limit, a bad one carries one of
// the statuses the parser may give, and the head's own bytes decide alone:
// bytes after a complete head change nothing, and every shorter start of it
// is not yet complete.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/request_parser.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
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
    const ParsedRequest head_alone = parse_request(data, result.head_size);
    check(head_alone.state == RequestState::complete && head_alone.head_size == result.head_size);
    const ParsedRequest shorter = parse_request(data, result.head_size - 1);
    check(shorter.state == RequestState::incomplete);
    return 0;
}
