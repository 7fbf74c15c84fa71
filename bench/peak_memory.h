// Table 5 of the benchmark: the peak memory of each way of linking
// pidmeter, beside the plain reader's, without any preload (a preload cannot
// enter a static executable): the readers measure a named pipe that stands
// at a demux path and is fed in real time by the FIFO feeder.
#pragma once

#include <string>
#include <vector>

struct MemoryReader {
    std::string name;     // "pidmeter" or "plain"
    std::string link;     // how the executable is linked
    std::string program;  // its path
};

// Needs root, to make the demux path under /dev/dvb; prints why not otherwise.
void peak_memory_table(const std::string& fifo_feeder, const std::vector<MemoryReader>& readers);
