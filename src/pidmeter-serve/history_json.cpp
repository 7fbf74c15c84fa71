#include "pidmeter-serve/history_json.h"

#include "json/json_writer.h"
#include "pidmeter-serve/kbit_s.h"
#include "pidmeter-serve/live_json.h"

namespace {

void history_part(JsonObject& tuner, const RateHistory& history) {
    tuner.number("second", history.second);
    JsonArray pids = tuner.array("pids");
    const std::uint64_t oldest = first_ring_second(history);
    for (std::size_t pid = 0; pid < PID_COUNT; ++pid) {
        const std::uint16_t slot = history.slot_of[pid];
        if (slot == NO_HISTORY_SLOT) {
            continue;
        }
        JsonObject part = pids.object();
        part.number("pid", pid);
        JsonArray rates = part.array("kbit_s");
        const std::uint64_t kept = first_kept_second(history, slot);
        for (std::uint64_t second = oldest; second <= history.second; ++second) {
            if (second < kept) {
                rates.null();
            } else {
                rates.tenths(
                    kbit_s_tenths(BytesInSeconds{bytes_in_second(history, slot, second), 1}));
            }
        }
    }
}

}  // namespace

void write_history_json(std::vector<char>& out, TunerViews tuners) {
    {
        JsonObject root(out);
        root.number("seconds", HISTORY_SECONDS);
        JsonArray parts = root.array("tuners");
        for (std::size_t k = 0; k < tuners.count; ++k) {
            JsonObject part = parts.object();
            tuner_id_part(part, tuners.first[k].demux->id);
            history_part(part, *tuners.first[k].history);
        }
    }
    out.push_back('\n');
}
