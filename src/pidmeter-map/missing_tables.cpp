#include "pidmeter-map/missing_tables.h"

#include "text/text_append.h"

namespace {

// A PAT of hundreds of services still gives a line one can read.
constexpr std::size_t MAX_LISTED = 8;

}  // namespace

std::vector<char> missing_tables(const StreamMap& map) {
    std::vector<char> text;
    if (!map.pat) {
        append_text(text, "no PAT");
        return text;
    }
    std::size_t missing = 0;
    for (const ProgramSlot& slot : map.programs) {
        if (slot.pmt) {
            continue;
        }
        ++missing;
        if (missing > MAX_LISTED) {
            continue;
        }
        append_text(text, missing == 1 ? "no PMT of service " : ", service ");
        append_decimal(text, slot.program_number);
        append_text(text, " (PID ");
        append_decimal(text, slot.pmt_pid);
        append_text(text, ")");
    }
    if (missing > MAX_LISTED) {
        append_text(text, " and ");
        append_decimal(text, static_cast<std::uint32_t>(missing - MAX_LISTED));
        append_text(text, " more");
    }
    return text;
}
