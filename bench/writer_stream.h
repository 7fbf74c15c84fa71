// A stream of the stream writer (testtools/ts_writer) read into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs `writer -o <a file of its own> <arguments>` and returns the file's
// bytes, the file removed; ends the benchmark `bench` when the writer fails.
std::vector<std::uint8_t> writer_stream(const std::string& bench, const std::string& writer,
                                        const std::string& arguments);
