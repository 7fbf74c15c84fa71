#include "key_values.h"

#include <fstream>

std::map<std::string, double> read_pairs(const std::string& path) {
    std::map<std::string, double> pairs;
    std::ifstream in(path);
    std::string key;
    double value = 0;
    while (in >> key >> value) {
        pairs[key] = value;
    }
    return pairs;
}
