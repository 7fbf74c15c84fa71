/*
 * Compares each listed tag with the answer's current one, ending the walk at the first match or at
 * "*".
 */
#include "http/entity_tag.h"

#include "http/field_list.h"

namespace {

constexpr std::size_t WEAK_PREFIX_SIZE = 2;  // "W/"

}  // namespace

bool none_match_fails(const std::uint8_t* request, const FieldLines& if_none_match,
                      const char* etag) {
    FieldListWalk walk;
    TextSpan element;
    while (next_list_element(request, if_none_match, walk, element)) {
        if (span_is(request, element, "*")) {
            return true;
        }
        // Dropping the prefix makes the comparison weak: W/"1a2b" matches "1a2b". The size check
        // keeps both reads inside the element.
        if (element.size > WEAK_PREFIX_SIZE && request[element.offset] == 'W' &&
            request[element.offset + 1] == '/') {
            element.offset += WEAK_PREFIX_SIZE;
            element.size -= WEAK_PREFIX_SIZE;
        }
        if (span_is(request, element, etag)) {
            return true;
        }
    }
    return false;
}
