/*
 * Splits a field's values into elements without copying: each call resumes where the walk stands,
 * scans to the next comma, trims the piece and returns it as offsets into the request. The caller
 * starts with a fresh walk and passes the same one back until the result is false.
 */
#include "http/field_list.h"

#include <cstring>

namespace {

std::uint8_t lower(std::uint8_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + ('a' - 'A')) : c;
}

}  // namespace

bool is_optional_white(std::uint8_t c) {
    return c == ' ' || c == '\t';
}

bool next_list_element(const std::uint8_t* request, const FieldLines& lines, FieldListWalk& walk,
                       TextSpan& element) {
    while (walk.line < lines.count) {
        const TextSpan& value = lines.values[walk.line];
        // Standing exactly at the size is not yet the end: after "gzip," (size 5) `at` is 5, which
        // yields one empty piece, and the next round finds 6 and changes line.
        if (walk.at > value.size) {
            ++walk.line;
            walk.at = 0;
            continue;
        }
        const std::uint8_t* text = request + value.offset;
        std::size_t start = walk.at;
        std::size_t end = start;
        while (end < value.size && text[end] != ',') {
            ++end;
        }
        // Past the comma, or past the end: the line is done.
        walk.at = end + 1;
        while (start < end && is_optional_white(text[start])) {
            ++start;
        }
        while (end > start && is_optional_white(text[end - 1])) {
            --end;
        }
        if (end > start) {
            element = TextSpan{value.offset + start, end - start};
            return true;
        }
    }
    return false;
}

bool span_is(const std::uint8_t* request, const TextSpan& span, const char* text, bool any_case) {
    // Equal lengths are settled first, so the loop stays within both the span and the text.
    if (span.size != std::strlen(text)) {
        return false;
    }
    for (std::size_t i = 0; i < span.size; ++i) {
        const std::uint8_t have = request[span.offset + i];
        const auto want = static_cast<std::uint8_t>(text[i]);
        if (any_case ? lower(have) != lower(want) : have != want) {
            return false;
        }
    }
    return true;
}
