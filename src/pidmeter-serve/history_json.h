// GET /history.json: the kept history, which the live page reads once
// when it opens and then goes on from /live.json.
#pragma once

#include <vector>

#include "pidmeter-serve/rate_history.h"

// Appends the newest second's index, the ring's length and, for every PID
// the history holds (by PID), its rate in kbit/s for each second of the
// ring that has ended (up to HISTORY_SECONDS, oldest first, the last one
// the newest second); null for a second before the PID came.
void write_history_json(std::vector<char>& out, const RateHistory& history);
