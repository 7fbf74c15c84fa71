// Several tuners in one exposition: each tuner's series written as one
// tuner's are, then labelled with the tuner and put together family by
// family, as the text format requires a family's lines to stand together.
#pragma once

#include <vector>

#include "pidmeter-serve/tuner_id.h"

// Appends `part`, an exposition, with `adapter="A",demux="D"` as the first
// labels of each of its samples; the HELP and TYPE lines as they are.
void add_tuner_labels(std::vector<char>& out, const std::vector<char>& part, TunerId id);

// Appends the families of `parts`, expositions of the same families in
// the same order (one writer made them): each family's HELP and TYPE once,
// then the samples of every part in order.
void merge_families(std::vector<char>& out, const std::vector<std::vector<char>>& parts);
