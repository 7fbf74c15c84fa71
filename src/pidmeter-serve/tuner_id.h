// A demux the server measures, by the numbers of its node
// (/dev/dvb/adapter<adapter>/demux<demux>): the labels of its series.
#pragma once

#include <cstdint>

struct TunerId {
    std::int32_t adapter = 0;
    std::int32_t demux = 0;
};
