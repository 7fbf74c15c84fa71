// pidmeter-serve's arguments: what is taken and what is a usage error.
#include "pidmeter-serve/serve_command_line.h"

#include <gtest/gtest.h>

#include <ostream>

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
    EXPECT_EQ(line.adapter, 3);
    EXPECT_EQ(line.demux, -2);
}

}  // namespace
