// The "key value" lines that the probe and the pipe feeder write at exit.
#pragma once

#include <map>
#include <string>

std::map<std::string, double> read_pairs(const std::string& path);
