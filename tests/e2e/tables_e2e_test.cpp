// The stream writer's tables as a section filter of the emulator reads
// them: whole sections with right CRCs, numbered, repeated at the interval,
// a new version at its time, and the damage asked for.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

const std::string PATH = "/dev/dvb/adapter0/demux0";

struct TablesCase {
    const char* name;
    std::vector<std::string> writer;  // options after --tables
    std::vector<std::string> calls;   // the probe's, after the open
    std::string out;                  // the probe's, after the open
};

std::ostream& operator<<(std::ostream& os, const TablesCase& c) {
    return os << c.name;
}

class WriterTables : public ::testing::TestWithParam<TablesCase> {};

TEST_P(WriterTables, ReadThroughSectionFilters) {
    const TablesCase& c = GetParam();
    ScratchDir scratch;
    const std::string stream = scratch.path() + "/tables.ts";
    // 1000 packets a second.
    std::vector<std::string> args = {"-o",        stream, "--mux-rate", "1504000",
                                     "--seconds", "1",    "--tables"};
    args.insert(args.end(), c.writer.begin(), c.writer.end());
    (void)run_tool(TS_WRITER_EXECUTABLE, args);
    std::vector<std::string> calls = {"open", PATH};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    EmuRun run("node " + PATH + "\nts " + stream + " muxrate 1504000\n", calls);
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, "open 0\n" + c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, WriterTables,
    ::testing::Values(
        TablesCase{"pat_and_sdt_in_two_sections_each",
                   {},
                   {"nonblock", "section", "0",     "00/ff", "crc",   "open",  PATH,
                    "nonblock", "section", "17",    "42/ff", "crc",   "sleep", "50",
                    "use",      "0",       "sread", "4096",  "sread", "4096",  "sread",
                    "4096",     "use",     "1",     "sread", "4096",  "sread", "4096"},
                   "nonblock 0\nsection 0\nopen 0\nnonblock 0\nsection 0\nsleep 0\n"
                   "sread 28 00b0190001c10001\nsread 20 00b0110001c10101\nsread -1 EAGAIN\n"
                   "sread 156 42f0990001c10001\nsread 120 42f0750001c10101\n"},
        TablesCase{"cat_nit_and_a_pmt",
                   {},
                   {"nonblock", "section", "1",     "01/ff", "crc", "open",  PATH,
                    "nonblock", "section", "16",    "40/ff", "crc", "open",  PATH,
                    "nonblock", "section", "4112",  "02/ff", "crc", "sleep", "50",
                    "use",      "0",       "sread", "4096",  "use", "1",     "sread",
                    "4096",     "use",     "2",     "sread", "4096"},
                   "nonblock 0\nsection 0\nopen 0\nnonblock 0\nsection 0\nopen 0\nnonblock 0\n"
                   "section 0\nsleep 0\nsread 18 01b00fffffc10000\nsread 32 40f01d3001c10000\n"
                   "sread 58 02b0370002c10000\n"},
        TablesCase{"last_of_many_pat_sections",
                   {"--extra-services", "40"},
                   {"section", "0", "000001c10b/ffffffffff", "crc", "sread", "4096"},
                   "section 0\nsread 20 00b0110001c10b0b\n"},
        TablesCase{"repeated_at_the_interval",
                   {"--table-interval", "250"},
                   {"section", "4096", "02/ff", "crc", "sread", "4096", "sread", "4096", "sread",
                    "4096", "clock"},
                   "section 0\nsread 73 02b0460001c10000\nsread 73 02b0460001c10000\n"
                   "sread 73 02b0460001c10000\nclock 510\n"},
        TablesCase{"new_version_from_its_time",
                   {"--version-change", "300"},
                   {"section", "17", "420000c1/ff00003e/0000003e", "crc", "sread", "4096", "clock"},
                   "section 0\nsread 159 42f09c0001c30001\nclock 310\n"},
        TablesCase{"bad_crc_never_passes",
                   {"--damage", "crc:sdt"},
                   // Section 0 alone, which the damage hits.
                   {"section", "17", "4200010000/ffffff00ff", "crc", "timeout", "1000", "sread",
                    "4096", "clock"},
                   "section 0\nsread -1 ETIMEDOUT\nclock 1000\n"},
        TablesCase{"bad_crc_once_then_sound",
                   {"--damage", "crc:sdt:once"},
                   {"section", "17", "4200010000/ffffff00ff", "crc", "sread", "4096", "clock"},
                   "section 0\nsread 156 42f0990001c10001\nclock 110\n"},
        TablesCase{"missing_section_never_comes",
                   {"--damage", "missing:sdt"},
                   {"nonblock", "section", "17", "42/ff", "crc", "sleep", "250", "sread", "4096",
                    "sread", "4096", "sread", "4096", "sread", "4096"},
                   "nonblock 0\nsection 0\nsleep 0\nsread 156 42f0990001c10001\n"
                   "sread 156 42f0990001c10001\nsread 156 42f0990001c10001\nsread -1 EAGAIN\n"},
        TablesCase{"wrong_lengths_as_a_reader_sees_them",
                   {"--damage", "long:pmt1", "--damage", "short:pmt3"},
                   {"nonblock", "section", "4096",  "02/ff", "open",  PATH,  "nonblock",
                    "section",  "4128",    "02/ff", "sleep", "50",    "use", "0",
                    "sread",    "4096",    "use",   "1",     "sread", "4096"},
                   "nonblock 0\nsection 0\nopen 0\nnonblock 0\nsection 0\nsleep 0\n"
                   "sread 89 02b0560001c10000\nsread 47 02b02c0003c10000\n"},
        TablesCase{"huge_pmt_as_long_as_the_demux_passes",
                   {"--damage", "huge:pmt5"},
                   {"section", "4160", "02/ff", "crc", "sread", "8192"},
                   "section 0\nsread 4096 02bffd0005c10000\n"}),
    [](const ::testing::TestParamInfo<TablesCase>& param) {
        return std::string(param.param.name);
    });

// The lines to expect of a map follow the damage: a lost PMT takes its
// service's streams with it, a lost SDT every name (its line stays while
// its first section still comes).
TEST(WriterMap, LostTablesLeaveTheirLinesOut) {
    ScratchDir scratch;
    const std::string map = scratch.path() + "/map";
    const std::string report =
        run_tool(TS_WRITER_EXECUTABLE,
                 {"-o", scratch.path() + "/t.ts", "--mux-rate", "1504000", "--seconds", "1",
                  "--tables", "--damage", "crc:pmt4", "--damage", "missing:sdt", "--map-out", map});
    EXPECT_NE(report.find("lost pmt4\nlost sdt\n"), std::string::npos) << report;
    std::ifstream file(map);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[0], "0\tpat\t-\t-\t-");
    EXPECT_EQ(lines[2], "16\tnit\t-\t-\t-");
    EXPECT_EQ(lines[3], "17\tsdt\t-\t-\t-");
    EXPECT_EQ(lines[4], "256\tvideo\tH.262\t1\t-");
    EXPECT_EQ(lines[17], "1280\tdata\ttype 0x05\t5\t-");
    EXPECT_EQ(lines[26], "4144\tpmt\t-\t4\t-");
}

}  // namespace
