// What each path answers: the live page's files, /live.json and
// /history.json, /metrics the exposition; anything else 404.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/request_parser.h"
#include "pidmeter-serve/exposition.h"
#include "pidmeter-serve/tuner_view.h"

// What the answers are made from.
struct ServeState {
    TunerViews tuners;
    std::int64_t now_ms;
};

// Builds into `out` the whole answer to a parsed head (`request`: the bytes
// the head was parsed from).
void build_answer(std::vector<char>& out, const ParsedRequest& parsed, const std::uint8_t* request,
                  const ServeState& state);
