// GET /live.json: the values now, for the live page and for scripts; made
// at request time from the counters, the tables and the kept history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/json_writer.h"
#include "pidmeter-serve/exposition.h"
#include "pidmeter-serve/tuner_view.h"

constexpr const char* JSON_CONTENT_TYPE = "application/json";

// Appends the document at `now_ms` (the clock of the accounts' reads and
// of the histories): for each of the tuners of `views` in "tuners", its
// numbers in "tuner", its front end, the demux, the stream, the services
// by id and every PID
// seen within PID_FORGET_MS by PID, with the rates of the history's last
// whole second and the lowest, highest and average over its kept window
// (null for a PID beyond the history's bound). Bytes and rates are those
// of pid_bytes, whichever way the PID was measured; the counts of the
// packets' headers are null for a PID none came with (has_pid_headers).
void write_live_json(std::vector<char>& out, TunerViews views, std::int64_t now_ms);

// A tuner's numbers: "tuner": {"adapter": A, "demux": D}.
void tuner_id_part(JsonObject& part, TunerId id);
