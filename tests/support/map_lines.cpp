#include "support/map_lines.h"

#include <sstream>

std::vector<std::vector<std::string>> map_fields(const std::string& map_lines) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(map_lines);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field == "-" ? "" : field);
        }
        fields.resize(5);
        lines.push_back(fields);
    }
    return lines;
}
