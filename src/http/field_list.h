// The comma-separated lists of HTTP field values (RFC 9110, 5.6.1): the
// elements of all the lines of a field in turn, empty ones skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/request_parser.h"

// Where a walk over a field's lines stands.
struct FieldListWalk {
    std::size_t line = 0;
    std::size_t at = 0;  // within the line's value
};

// The next element of the list, without the white space around it, as a
// span of `request` (the bytes the head was parsed from). False when there
// is none left.
bool next_list_element(const std::uint8_t* request, const FieldLines& lines, FieldListWalk& walk,
                       TextSpan& element);

// OWS of RFC 9110: a space or a tab.
bool is_optional_white(std::uint8_t c);

// The bytes of `span` are `text`, letters compared without case when
// `any_case`.
bool span_is(const std::uint8_t* request, const TextSpan& span, const char* text,
             bool any_case = false);
