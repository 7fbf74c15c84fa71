// What each path answers: / a small page, /metrics the exposition.
#pragma once

#include <cstdint>
#include <vector>

#include "http/request_parser.h"
#include "pidmeter-serve/exposition.h"

// Builds into `out` the whole answer to a parsed head (`request`: the bytes
// the head was parsed from).
void build_answer(std::vector<char>& out, const ParsedRequest& parsed, const std::uint8_t* request,
                  const StreamAccount& account, const DemuxState& demux, std::int64_t now_ms);
