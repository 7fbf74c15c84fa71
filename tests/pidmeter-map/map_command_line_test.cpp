// pidmeter-map's command line.
#include "pidmeter-map/map_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ArgsCase {
    const char* name;
    std::vector<const char*> args;  // after the program name
    bool ok;
    std::int32_t adapter;
    std::int32_t demux;
    std::int32_t time_limit_s;
};

std::ostream& operator<<(std::ostream& os, const ArgsCase& c) {
    return os << c.name;
}

class MapArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(MapArgs, Parse) {
    const ArgsCase& c = GetParam();
    std::vector<const char*> argv{"pidmeter-map"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    MapCommandLine out{};
    ASSERT_EQ(parse_map_command_line(static_cast<int>(argv.size()), argv.data(), out), c.ok);
    if (c.ok) {
        EXPECT_EQ(out.adapter, c.adapter);
        EXPECT_EQ(out.demux, c.demux);
        EXPECT_EQ(out.time_limit_s, c.time_limit_s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, MapArgs,
    ::testing::Values(
        ArgsCase{"none", {}, false, 0, 0, 0}, ArgsCase{"adapter_alone", {"0"}, false, 0, 0, 0},
        ArgsCase{"adapter_and_demux", {"1", "2"}, true, 1, 2, 5},
        ArgsCase{"atoi_numbers", {"3junk", "x"}, true, 3, 0, 5},
        ArgsCase{"negative_numbers", {"-1", "-2"}, true, -1, -2, 5},
        ArgsCase{"time_limit", {"-t", "2", "0", "0"}, true, 0, 0, 2},
        ArgsCase{"time_limit_after", {"0", "0", "-t", "9"}, true, 0, 0, 9},
        ArgsCase{"time_limit_held_at_one", {"-t", "0", "0", "0"}, true, 0, 0, 1},
        ArgsCase{"time_limit_held_at_an_hour", {"-t", "99999", "0", "0"}, true, 0, 0, 3600},
        ArgsCase{"time_limit_without_value", {"0", "0", "-t"}, false, 0, 0, 0},
        ArgsCase{"unknown_option", {"-x", "0", "0"}, false, 0, 0, 0},
        ArgsCase{"three_numbers", {"0", "0", "256"}, false, 0, 0, 0}));

TEST(MapUsage, NamesTheProgram) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_map_usage(fileno(file), "./pidmeter-map");
    std::rewind(file);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    (void)std::fclose(file);
    EXPECT_STREQ(line, "usage: ./pidmeter-map [-t <seconds>] <adapterid> <demuxid>\n");
}

}  // namespace
