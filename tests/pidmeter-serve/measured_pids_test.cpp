// Which PIDs get a filter of their own: the services' first, each once,
// within the bound.
#include "pidmeter-serve/measured_pids.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

MapLine line(std::uint16_t pid, std::int32_t service) {
    return MapLine{pid, Kind::pat, {}, service, {}};
}

// As map_lines() gives them: by PID, then service; 258 shared by two
// services, 4096 a PMT, 0, 17 and 1792 of no service.
const std::vector<MapLine> LINES = {line(0, NO_SERVICE),    line(17, NO_SERVICE), line(256, 1),
                                    line(257, 1),           line(258, 1),         line(258, 3),
                                    line(1792, NO_SERVICE), line(4096, 1)};

TEST(MeasuredPids, ServicesFirstThenTheOthersEachOnce) {
    EXPECT_EQ(measured_pids(LINES, 16),
              (std::vector<std::uint16_t>{256, 257, 258, 4096, 0, 17, 1792}));
}

TEST(MeasuredPids, BoundKeepsTheFirst) {
    EXPECT_EQ(measured_pids(LINES, 3), (std::vector<std::uint16_t>{256, 257, 258}));
    EXPECT_EQ(measured_pids(LINES, 5), (std::vector<std::uint16_t>{256, 257, 258, 4096, 0}));
    EXPECT_EQ(measured_pids({}, 16), std::vector<std::uint16_t>{});
}

}  // namespace
