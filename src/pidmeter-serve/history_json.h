// GET /history.json: the kept history, which the live page reads once
// when it opens and then goes on from /live.json.
#pragma once

#include <cstddef>
#include <vector>

#include "pidmeter-serve/tuner_view.h"

// Appends the ring's length and, for each of the tuners in
// "tuners", its numbers, its newest second's index and, for every PID its
// history holds (by PID), its rate in kbit/s for each second of the ring
// that has ended (up to HISTORY_SECONDS, oldest first, the last one the
// newest second); null for a second before the PID came.
void write_history_json(std::vector<char>& out, TunerViews tuners);
