// The lines that pidmeter-map prints and the stream writer plans: PID,
// kind, detail, service id, service name, tab-separated, "-" for none.
#pragma once

#include <string>
#include <vector>

// The fields of each line, five of them, "-" as "".
std::vector<std::vector<std::string>> map_fields(const std::string& map_lines);
