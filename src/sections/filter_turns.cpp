#include "sections/filter_turns.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t last_turn_end(const std::vector<TurnRecord>& turns, const FilterWish& wish) {
    std::int32_t ended = std::numeric_limits<std::int32_t>::min();
    for (const TurnRecord& turn : turns) {
        if (same_filter(turn.wish, wish)) {
            ended = std::max(ended, turn.ended_ms);
        }
    }
    return ended;
}

}  // namespace

bool is_open(const std::vector<OpenFilter>& open, const FilterWish& wish) {
    return std::any_of(open.begin(), open.end(),
                       [&](const OpenFilter& f) { return same_filter(f.wish, wish); });
}

FilterPlan plan_filters(const std::vector<OpenFilter>& open, const std::vector<FilterWish>& wanted,
                        std::int32_t now_ms, const std::vector<TurnRecord>& turns,
                        std::size_t capacity) {
    FilterPlan plan;
    std::vector<std::size_t> turn_over;
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (!has_wish(wanted, open[i].wish)) {
            plan.to_close.push_back(i);
        } else if (open[i].wish.takes_turns && now_ms - open[i].opened_ms >= TURN_MS) {
            turn_over.push_back(i);
        }
    }
    std::vector<FilterWish> waiting;
    std::vector<FilterWish> waiting_turns;
    for (const FilterWish& wish : wanted) {
        if (!is_open(open, wish)) {
            (wish.takes_turns ? waiting_turns : waiting).push_back(wish);
        }
    }
    std::stable_sort(waiting_turns.begin(), waiting_turns.end(),
                     [&](const FilterWish& a, const FilterWish& b) {
                         return last_turn_end(turns, a) < last_turn_end(turns, b);
                     });
    waiting.insert(waiting.end(), waiting_turns.begin(), waiting_turns.end());

    const std::size_t still_open = open.size() - plan.to_close.size();
    std::size_t room = capacity > still_open ? capacity - still_open : 0;
    // The oldest turns give way to as many waiting wishes as lack room.
    std::stable_sort(turn_over.begin(), turn_over.end(), [&](std::size_t a, std::size_t b) {
        return open[a].opened_ms < open[b].opened_ms;
    });
    for (const std::size_t index : turn_over) {
        if (room >= waiting.size()) {
            break;
        }
        plan.to_close.push_back(index);
        ++room;
    }
    std::sort(plan.to_close.begin(), plan.to_close.end());
    const std::size_t opened = std::min(room, waiting.size());
    plan.to_open.assign(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(opened));
    return plan;
}

std::int32_t next_turn_end(const std::vector<OpenFilter>& open, std::int32_t fallback) {
    bool any = false;
    std::int32_t earliest = 0;
    for (const OpenFilter& filter : open) {
        if (!filter.wish.takes_turns) {
            continue;
        }
        const std::int32_t end = filter.opened_ms + TURN_MS;
        if (!any || end < earliest) {
            earliest = end;
            any = true;
        }
    }
    return any ? earliest : fallback;
}
