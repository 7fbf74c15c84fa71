// If-None-Match (RFC 9110, 13.1.2): whether a client already holds the
// answer with a given entity tag.
#pragma once

#include <cstdint>

#include "http/request_parser.h"

// True when the field's lines (of `request`) name `etag` (quotes
// included, e.g. "\"1a2b\""), weak or strong, or are "*". Without the
// field, false.
bool none_match_fails(const std::uint8_t* request, const FieldLines& if_none_match,
                      const char* etag);
