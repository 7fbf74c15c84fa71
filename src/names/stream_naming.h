// What an elementary stream of a PMT carries: its kind, and a detail with
// the codec and the language, from the stream type and the descriptors that
// refine it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "names/kind.h"

struct StreamName {
    Kind kind;
    std::vector<char> detail;  // e.g. "H.264", "AC-3 eng"; empty when nothing is known
};

// `descriptors`: the stream's descriptor loop from the PMT.
StreamName name_stream(std::uint8_t stream_type, const std::uint8_t* descriptors, std::size_t size);
