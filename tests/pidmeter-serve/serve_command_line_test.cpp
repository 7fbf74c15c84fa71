// pidmeter-serve's arguments: what is taken and what is a usage error.
#include "pidmeter-serve/serve_command_line.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

struct LineCase {
    const char* name;
    std::vector<const char*> args;
    bool valid;
    std::string address;
    bool ipv6;
    std::uint16_t port;
    std::uint32_t filters = DEFAULT_PID_FILTERS;
    std::uint32_t pid_error_seconds = DEFAULT_PID_ERROR_SECONDS;
    bool listen_refused = false;  // the error is -l's
};

// Test names show the case alone.
void PrintTo(const LineCase& param, std::ostream* out) {
    *out << param.name;
}

// A line that -l's value makes a usage error: nothing of it is taken.
LineCase refused_listen_line(const char* name, std::vector<const char*> args) {
    return LineCase{
        name, std::move(args), false, "", false, 0, DEFAULT_PID_FILTERS, DEFAULT_PID_ERROR_SECONDS,
        true};
}

// `-l ADDRESS 0 0`, refused for its address.
LineCase refused_listen(const char* name, const char* address) {
    return refused_listen_line(name, {"-l", address, "0", "0"});
}

class CommandLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLines, Parse) {
    std::vector<const char*> argv{"pidmeter-serve"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ServeCommandLine line;
    ASSERT_EQ(parse_serve_command_line(static_cast<int>(argv.size()), argv.data(), line),
              GetParam().valid);
    EXPECT_EQ(line.listen_refused, GetParam().listen_refused);
    if (GetParam().valid) {
        EXPECT_EQ(std::string(line.listen.text.data()), GetParam().address);
        EXPECT_EQ(line.listen.ipv6, GetParam().ipv6);
        EXPECT_EQ(line.listen.port, GetParam().port);
        EXPECT_EQ(line.pid_filters, GetParam().filters);
        EXPECT_EQ(line.pid_error_seconds, GetParam().pid_error_seconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLines,
    ::testing::Values(
        LineCase{"Default", {"0", "0"}, true, "", false, DEFAULT_PORT},
        LineCase{"PortAlone", {"-l", "9999", "0", "0"}, true, "", false, 9999},
        LineCase{"ColonPort", {"0", "-l", ":80", "0"}, true, "", false, 80},
        LineCase{"Ipv4", {"-l", "127.0.0.1:18188", "1", "2"}, true, "127.0.0.1", false, 18188},
        LineCase{"Ipv6", {"-l", "[::1]:65535", "0", "0"}, true, "::1", true, 65535},
        refused_listen("Ipv6WithoutBrackets", "::1:80"), refused_listen("PortZero", ":0"),
        refused_listen("PortTooLarge", ":65536"), refused_listen("PortNotDecimal", ":8o"),
        refused_listen("NoPort", "127.0.0.1:"),
        LineCase{"LMissingValue", {"0", "0", "-l"}, false, "", false, 0},
        LineCase{"Ipv4Loopback", {"-l", "127.0.0.1:80", "0", "0"}, true, "127.0.0.1", false, 80},
        LineCase{"Ipv6Any", {"-l", "[::]:80", "0", "0"}, true, "::", true, 80},
        LineCase{"Ipv6Mapped",
                 {"-l", "[::ffff:10.0.0.1]:80", "0", "0"},
                 true,
                 "::ffff:10.0.0.1",
                 true,
                 80},
        // RFC 5952: the longest run of zero groups, the first of equal ones.
        LineCase{
            "Ipv6LongestRun", {"-l", "[1:0:0:2::3]:80", "0", "0"}, true, "1:0:0:2::3", true, 80},
        LineCase{"Ipv6FirstOfEqualRuns",
                 {"-l", "[2001:db8::1:0:0:1]:80", "0", "0"},
                 true,
                 "2001:db8::1:0:0:1",
                 true,
                 80},
        LineCase{"Ipv6OneZeroGroupWritten",
                 {"-l", "[1:2:3:4:5:6:7:0]:80", "0", "0"},
                 true,
                 "1:2:3:4:5:6:7:0",
                 true,
                 80},
        refused_listen("Ipv6ShorterRunCompressed", "[1::2:0:0:0:3]:80"),
        refused_listen("Ipv6SecondOfEqualRuns", "[2001:db8:0:0:1::1]:80"),
        refused_listen("Ipv6OneZeroGroupCompressed", "[1:2:3:4:5:6:7::]:80"),
        refused_listen("Ipv6LeadingZeros", "[::01]:80"),
        refused_listen("Ipv6MappedInHex", "[::ffff:a00:1]:80"),
        refused_listen("Ipv6CompatibleDotted", "[::1.2.3.4]:80"),
        LineCase{"Ipv6AllGroups",
                 {"-l", "[2001:db8:1:2:3:4:5:6]:80", "0", "0"},
                 true,
                 "2001:db8:1:2:3:4:5:6",
                 true,
                 80},
        // -l once, with a numeric address written as inet_ntop() writes it.
        refused_listen_line("SecondListen", {"-l", "127.0.0.1:80", "-l", ":81", "0", "0"}),
        refused_listen("EmptyBrackets", "[]:80"), refused_listen("Broadcast", "255.255.255.255:80"),
        refused_listen("Ipv4Multicast", "239.1.2.3:80"),
        refused_listen("Ipv6Multicast", "[ff02::1]:80"),
        refused_listen("MappedMulticast", "[::ffff:224.0.0.1]:80"),
        refused_listen("Name", "localhost:80"), refused_listen("Ipv4LeadingZero", "127.0.0.01:80"),
        refused_listen("Ipv4ThreeParts", "127.0.1:80"),
        refused_listen("Ipv6UpperCase", "[::FFFF:10.0.0.1]:80"),
        refused_listen("Ipv6Uncompressed", "[0:0:0:0:0:0:0:1]:80"),
        refused_listen("Ipv4InBrackets", "[127.0.0.1]:80"),
        LineCase{"Filters", {"-n", "4", "0", "0"}, true, "", false, DEFAULT_PORT, 4},
        LineCase{
            "FiltersAndListen", {"0", "-n", "128", "-l", ":80", "0"}, true, "", false, 80, 128},
        LineCase{
            "LastFiltersHold", {"-n", "3", "-n", "5", "0", "0"}, true, "", false, DEFAULT_PORT, 5},
        LineCase{"FiltersZero", {"-n", "0", "0", "0"}, false, "", false, 0},
        LineCase{"FiltersTooMany", {"-n", "129", "0", "0"}, false, "", false, 0},
        LineCase{"FiltersNotDecimal", {"-n", "0x10", "0", "0"}, false, "", false, 0},
        LineCase{"NMissingValue", {"0", "0", "-n"}, false, "", false, 0},
        LineCase{"PidErrorPeriod",
                 {"-p", "30", "0", "0"},
                 true,
                 "",
                 false,
                 DEFAULT_PORT,
                 DEFAULT_PID_FILTERS,
                 30},
        LineCase{"PidErrorPeriodAndFilters",
                 {"-n", "2", "0", "-p", "3600", "0"},
                 true,
                 "",
                 false,
                 DEFAULT_PORT,
                 2,
                 3600},
        LineCase{"PidErrorPeriodZero", {"-p", "0", "0", "0"}, false, "", false, 0},
        LineCase{"PidErrorPeriodTooLong", {"-p", "3601", "0", "0"}, false, "", false, 0},
        LineCase{"PMissingValue", {"0", "0", "-p"}, false, "", false, 0},
        LineCase{"OtherOption", {"-t", "5", "0", "0"}, false, "", false, 0},
        LineCase{"OneNumber", {"0"}, false, "", false, 0},
        LineCase{"ThreeNumbers", {"0", "0", "256"}, false, "", false, 0},
        refused_listen("AddressTooLong", "[0000:0000:0000:0000:0000:0000:0000:0000:0000:0000]:1")),
    [](const ::testing::TestParamInfo<LineCase>& param_info) { return param_info.param.name; });

TEST(ServeCommandLine, NumbersConvertAsAtoi) {
    const char* argv[] = {"pidmeter-serve", "3x", "-2"};
    ServeCommandLine line;
    ASSERT_TRUE(parse_serve_command_line(3, argv, line));
    ASSERT_EQ(line.tuner_count, 1U);
    EXPECT_EQ(line.tuners[0].adapter, 3);
    EXPECT_EQ(line.tuners[0].demux, -2);
}

// The demuxes named: pairs in their order, each once, or the word alone.
struct TunerCase {
    const char* name;
    std::vector<const char*> args;
    bool valid;
    std::vector<std::pair<std::int32_t, std::int32_t>> tuners;
    bool every_adapter = false;
};

void PrintTo(const TunerCase& param, std::ostream* out) {
    *out << param.name;
}

class TunerLines : public ::testing::TestWithParam<TunerCase> {};

TEST_P(TunerLines, Parse) {
    std::vector<const char*> argv{"pidmeter-serve"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ServeCommandLine line;
    ASSERT_EQ(parse_serve_command_line(static_cast<int>(argv.size()), argv.data(), line),
              GetParam().valid);
    EXPECT_FALSE(line.listen_refused);
    if (!GetParam().valid) {
        return;
    }
    EXPECT_EQ(line.every_adapter, GetParam().every_adapter);
    std::vector<std::pair<std::int32_t, std::int32_t>> tuners;
    for (std::size_t k = 0; k < line.tuner_count; ++k) {
        tuners.emplace_back(line.tuners[k].adapter, line.tuners[k].demux);
    }
    EXPECT_EQ(tuners, GetParam().tuners);
}

// Sixteen pairs, adapter k demux 0 each, and one more.
std::vector<const char*> pairs(std::size_t count) {
    static const char* const numbers[] = {"0", "1",  "2",  "3",  "4",  "5",  "6",  "7", "8",
                                          "9", "10", "11", "12", "13", "14", "15", "16"};
    std::vector<const char*> args;
    for (std::size_t k = 0; k < count; ++k) {
        args.push_back(numbers[k]);
        args.push_back("0");
    }
    return args;
}

std::vector<std::pair<std::int32_t, std::int32_t>> pair_ids(std::size_t count) {
    std::vector<std::pair<std::int32_t, std::int32_t>> ids;
    for (std::size_t k = 0; k < count; ++k) {
        ids.emplace_back(static_cast<std::int32_t>(k), 0);
    }
    return ids;
}

INSTANTIATE_TEST_SUITE_P(
    Tuners, TunerLines,
    ::testing::Values(
        TunerCase{"OnePair", {"1", "2"}, true, {{1, 2}}},
        TunerCase{"TwoAdapters", {"0", "0", "1", "0"}, true, {{0, 0}, {1, 0}}},
        TunerCase{"TwoDemuxesOfOneAdapter", {"0", "0", "0", "1"}, true, {{0, 0}, {0, 1}}},
        TunerCase{"OptionsBetweenPairs",
                  {"0", "0", "-n", "4", "1", "-l", ":80", "0"},
                  true,
                  {{0, 0}, {1, 0}}},
        TunerCase{"MostPairs", pairs(MAX_TUNERS), true, pair_ids(MAX_TUNERS)},
        TunerCase{"TooManyPairs", pairs(MAX_TUNERS + 1), false, {}},
        TunerCase{"PairTwice", {"0", "0", "1", "0", "0", "0"}, false, {}},
        // atoi() makes "00" and "0x" the same pair as "0" "0".
        TunerCase{"PairTwiceAsAtoi", {"0", "0", "00", "0x"}, false, {}},
        TunerCase{"SecondPairHalf", {"0", "0", "1"}, false, {}},
        TunerCase{"EveryAdapter", {"all"}, true, {}, true},
        TunerCase{"EveryAdapterWithOptions", {"-l", ":80", "all", "-p", "9"}, true, {}, true},
        TunerCase{"EveryAdapterAndPair", {"all", "0", "0"}, false, {}},
        TunerCase{"EveryAdapterAsANumber", {"all", "0"}, false, {}},
        TunerCase{"PairAndEveryAdapter", {"0", "0", "all"}, false, {}},
        TunerCase{"EveryAdapterTwice", {"all", "all"}, false, {}},
        TunerCase{"NoWord", {}, false, {}},
        TunerCase{"OtherWordIsANumber", {"All", "0"}, true, {{0, 0}}}),
    [](const ::testing::TestParamInfo<TunerCase>& param_info) { return param_info.param.name; });

}  // namespace
