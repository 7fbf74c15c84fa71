// Few filters, many PMT PIDs: every wish gets its turn.
#include "sections/filter_turns.h"

#include <gtest/gtest.h>

namespace {

FilterWish pmt_wish(std::uint16_t pid) {
    return FilterWish{pid, 0x02, 0xFF, true};
}

const FilterWish PAT_WISH{0, 0x00, 0xFF, false};

std::vector<std::uint16_t> pids(const std::vector<FilterWish>& wishes) {
    std::vector<std::uint16_t> out;
    for (const FilterWish& wish : wishes) {
        out.push_back(wish.pid);
    }
    return out;
}

TEST(FilterTurns, OpensWhatFitsInTheOrderWanted) {
    const FilterPlan plan =
        plan_filters({}, {PAT_WISH, pmt_wish(0x100), pmt_wish(0x200), pmt_wish(0x300)}, 0, {}, 3);
    EXPECT_TRUE(plan.to_close.empty());
    EXPECT_EQ(pids(plan.to_open), (std::vector<std::uint16_t>{0, 0x100, 0x200}));
}

TEST(FilterTurns, ClosesWhatIsNoLongerWanted) {
    const std::vector<OpenFilter> open{{3, PAT_WISH, 0}, {4, pmt_wish(0x100), 0}};
    const FilterPlan plan = plan_filters(open, {pmt_wish(0x100), pmt_wish(0x200)}, 10, {}, 2);
    EXPECT_EQ(plan.to_close, (std::vector<std::size_t>{0}));
    EXPECT_EQ(pids(plan.to_open), (std::vector<std::uint16_t>{0x200}));
}

TEST(FilterTurns, TurnOverGivesWayOldestFirstButNotBefore) {
    const std::vector<OpenFilter> open{
        {3, PAT_WISH, 0}, {4, pmt_wish(0x100), 500}, {5, pmt_wish(0x200), 0}};
    const std::vector<FilterWish> wanted{PAT_WISH, pmt_wish(0x100), pmt_wish(0x200),
                                         pmt_wish(0x300)};
    EXPECT_TRUE(plan_filters(open, wanted, TURN_MS - 1, {}, 3).to_open.empty());
    const FilterPlan plan = plan_filters(open, wanted, TURN_MS + 600, {}, 3);
    // Both turns are over, but one waits: the older one gives way.
    EXPECT_EQ(plan.to_close, (std::vector<std::size_t>{2}));
    EXPECT_EQ(pids(plan.to_open), (std::vector<std::uint16_t>{0x300}));
}

TEST(FilterTurns, NeverHadATurnComesFirstThenTheLongestWaiting) {
    const std::vector<FilterWish> wanted{pmt_wish(0x100), pmt_wish(0x200), pmt_wish(0x300)};
    const std::vector<TurnRecord> turns{{pmt_wish(0x100), 2000}, {pmt_wish(0x200), 1000}};
    EXPECT_EQ(pids(plan_filters({}, wanted, 2000, turns, 2).to_open),
              (std::vector<std::uint16_t>{0x300, 0x200}));
}

TEST(FilterTurns, PatDoesNotGiveWay) {
    const std::vector<OpenFilter> open{{3, PAT_WISH, 0}};
    const FilterPlan plan = plan_filters(open, {PAT_WISH, pmt_wish(0x100)}, 5000, {}, 1);
    EXPECT_TRUE(plan.to_close.empty());
    EXPECT_TRUE(plan.to_open.empty());
}

TEST(FilterTurns, NextTurnEnd) {
    const std::vector<OpenFilter> open{
        {3, PAT_WISH, 0}, {4, pmt_wish(0x100), 300}, {5, pmt_wish(0x200), 200}};
    EXPECT_EQ(next_turn_end(open, 99), 200 + TURN_MS);
    EXPECT_EQ(next_turn_end({{3, PAT_WISH, 0}}, 99), 99);
}

}  // namespace
