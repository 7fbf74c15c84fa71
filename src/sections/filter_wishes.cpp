#include "sections/filter_wishes.h"

#include <algorithm>

namespace {

constexpr std::uint8_t WHOLE_ID = 0xFF;
constexpr std::uint8_t ANY_TABLE = 0x00;
constexpr std::uint8_t TDT_TABLE_ID = 0x70;
// 0x70 to 0x73: TDT, RST, ST, TOT.
constexpr std::uint8_t TIME_TABLES_MASK = 0xFC;

}  // namespace

bool same_filter(const FilterWish& a, const FilterWish& b) {
    return a.pid == b.pid && a.table_id == b.table_id && a.mask == b.mask;
}

bool has_wish(const std::vector<FilterWish>& wishes, const FilterWish& wish) {
    return std::any_of(wishes.begin(), wishes.end(),
                       [&](const FilterWish& w) { return same_filter(w, wish); });
}

std::vector<FilterWish> wanted_filters(const StreamMap& map) {
    std::vector<FilterWish> wanted;
    if (!map.pat) {
        wanted.push_back(FilterWish{PAT_PID, PAT_TABLE_ID, WHOLE_ID, false});
    }
    for (const ProgramSlot& slot : map.programs) {
        const FilterWish wish{slot.pmt_pid, PMT_TABLE_ID, WHOLE_ID, true};
        if (!slot.pmt && !has_wish(wanted, wish)) {
            wanted.push_back(wish);
        }
    }
    if (!map.sdt) {
        wanted.push_back(FilterWish{SDT_PID, SDT_ACTUAL_TABLE_ID, WHOLE_ID, true});
    }
    if (!map.cat) {
        wanted.push_back(FilterWish{CAT_PID, CAT_TABLE_ID, WHOLE_ID, true});
    }
    if (!map.eit_seen) {
        wanted.push_back(FilterWish{EIT_PID, ANY_TABLE, ANY_TABLE, true});
    }
    if (!map.tdt_seen) {
        wanted.push_back(FilterWish{TDT_PID, TDT_TABLE_ID, TIME_TABLES_MASK, true});
    }
    return wanted;
}
