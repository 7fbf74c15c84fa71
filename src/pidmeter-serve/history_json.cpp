#include "pidmeter-serve/history_json.h"

#include "pidmeter-serve/json_text.h"
#include "text/text_append.h"

void write_history_json(std::vector<char>& out, const RateHistory& history) {
    append_text(out, "{\"second\":");
    append_long_decimal(out, history.second);
    append_text(out, ",\"seconds\":");
    append_long_decimal(out, HISTORY_SECONDS);
    append_text(out, ",\"pids\":[");
    const std::uint64_t oldest = first_ring_second(history);
    bool first_pid = true;
    for (std::size_t pid = 0; pid < PID_COUNT; ++pid) {
        const std::uint16_t slot = history.slot_of[pid];
        if (slot == NO_HISTORY_SLOT) {
            continue;
        }
        if (!first_pid) {
            out.push_back(',');
        }
        first_pid = false;
        append_text(out, "{\"pid\":");
        append_long_decimal(out, pid);
        append_text(out, ",\"kbit_s\":[");
        const std::uint64_t kept = first_kept_second(history, slot);
        for (std::uint64_t second = oldest; second <= history.second; ++second) {
            if (second > oldest) {
                out.push_back(',');
            }
            if (second < kept) {
                append_text(out, "null");
            } else {
                append_kbit_s(out, BytesInSeconds{bytes_in_second(history, slot, second), 1});
            }
        }
        append_text(out, "]}");
    }
    append_text(out, "]}\n");
}
