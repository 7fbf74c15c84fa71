// Accept-Encoding (RFC 9110, 12.5.3): whether a client takes an answer
// compressed with gzip.
#pragma once

#include <cstdint>

#include "http/request_parser.h"

// True when the field's lines (of `request`, the bytes the head was parsed
// from) allow gzip: "gzip" or "x-gzip" with a weight above 0, or else "*"
// with a weight above 0; and when the request has no Accept-Encoding at
// all, which allows every coding. An element that is malformed counts as
// absent.
bool accepts_gzip(const std::uint8_t* request, const FieldLines& accept_encoding);
