// pidmeter-serve's JSON documents for the end-to-end tests: read strictly,
// waited for until the stream is through, and the kept history held to the
// bytes each PID got.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/json_value.h"

// The answer's body as JSON; a test failure when it is none.
JsonValue json_of(const std::string& answer);

// The part of tuner `adapter` `demux` in a document of /live.json or
// /history.json ("tuners", each with its "tuner"); a null value, and a
// test failure, when it has none.
JsonValue tuner_part(const JsonValue& document, int adapter, int demux);

// The answer's body as JSON, a document of one tuner, adapter 0 demux 0:
// that tuner's part (a test failure when the document holds other tuners).
JsonValue only_tuner_of(const std::string& answer);

// A JSON number, as a whole count.
std::uint64_t whole(const JsonValue& value);

// /live.json once the stream's bytes add up to `total` (the stream is
// through) and a second without reads has ended: the stream is quiet.
JsonValue live_when_through_and_quiet(std::uint16_t port, std::uint64_t total);

// /live.json and /history.json of the same second, from `live` on: the
// parts of the one tuner, the history's length checked on the way.
struct LiveAndHistory {
    JsonValue live;
    JsonValue history;
};
LiveAndHistory documents_of_one_second(std::uint16_t port, JsonValue live);

// The history holds exactly the PIDs of `bytes` (by PID), and each one's
// kept seconds add up to its bytes: each second's rate, back in bytes, is
// within its rounding (0.05 kbit/s, 6.25 bytes) of the truth; the lowest,
// highest and average of /live.json are those of the history.
void expect_history_adds_up(const LiveAndHistory& documents,
                            const std::map<unsigned, std::uint64_t>& bytes);
