// pidmeter-map end to end, under the demux emulator's section filters, on
// the stream writer's tables (five services in five character sets, a CAT,
// a NIT), whole, damaged, and on a demux with few filters.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";
constexpr unsigned MUX_RATE = 1504000;

// The map of the writer's tables, as pidmeter-map prints it.
const std::vector<std::string> WHOLE_MAP = {
    "0\tpat\t-\t-\t-",
    "1\tcat\t-\t-\t-",
    "16\tnit\t-\t-\t-",
    "17\tsdt\t-\t-\t-",
    "256\tvideo\tH.262\t1\tT\xC3\xA9l\xC3\xA9 1",
    "257\taudio\tMPEG-2 deu\t1\tT\xC3\xA9l\xC3\xA9 1",
    "258\tteletext\tdeu\t1\tT\xC3\xA9l\xC3\xA9 1",
    "258\tteletext\tdeu\t3\tTV \xC5\x81\xC3\xB3\x64\xC5\xBA",
    "259\tsubtitles\tDVB deu\t1\tT\xC3\xA9l\xC3\xA9 1",
    "260\taudio\tAC-3 eng\t1\tT\xC3\xA9l\xC3\xA9 1",
    "511\tpcr\t-\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "512\tvideo\tH.264\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "513\taudio\tAAC deu\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "514\taudio\tE-AC-3 eng\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "768\tvideo\tH.265\t3\tTV \xC5\x81\xC3\xB3\x64\xC5\xBA",
    "769\taudio\tAAC pol\t3\tTV \xC5\x81\xC3\xB3\x64\xC5\xBA",
    "770\taudio\tAC-3 eng\t3\tTV \xC5\x81\xC3\xB3\x64\xC5\xBA",
    "1024\taudio\tMPEG-1 ell\t4\t\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
    "1025\taudio\tSMPTE 302M\t4\t\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
    "1280\tdata\ttype 0x05\t5\t\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 24",
    "1281\tdata\ttype 0x06\t5\t\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 24",
    "1282\tvideo\tH.262\t5\t\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 24",
    "1536\tecm\t0x0B00\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "1537\tecm\t0x0B00\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "1792\temm\t0x0B00\t-\t-",
    "4096\tpmt\t-\t1\tT\xC3\xA9l\xC3\xA9 1",
    "4112\tpmt\t-\t2\tFu\xC3\x9F\x62\x61ll \xE2\x82\xAC",
    "4128\tpmt\t-\t3\tTV \xC5\x81\xC3\xB3\x64\xC5\xBA",
    "4144\tpmt\t-\t4\t\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
    "4160\tpmt\t-\t5\t\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 24",
};

std::string kind_of(const std::string& line) {
    const std::size_t start = line.find('\t') + 1;
    return line.substr(start, line.find('\t', start) - start);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string message(const std::string& text) {
    return "pidmeter-map: " + text + "\n";
}

// The service names as the lines carry them.
const std::string TELE = "T\xC3\xA9l\xC3\xA9 1";
const std::string FUSSBALL = "Fu\xC3\x9F\x62\x61ll \xE2\x82\xAC";
const std::string LODZ = "TV \xC5\x81\xC3\xB3\x64\xC5\xBA";

// What the run must print: the writer's map of its tables as they are at
// the start, or after the version change, or nothing.
enum class Expect { WRITER_MAP, CHANGED_MAP, NOTHING };

struct MapCase {
    const char* name;
    std::vector<std::string> writer_args;  // after --tables
    std::string settings;                  // the emulator's, beside the node and the stream
    std::vector<std::string> args;
    Expect expect;
    // Lines written out here that the output must hold, and must not: what
    // the case is about, so that the writer's map and pidmeter-map cannot
    // go astray together.
    std::vector<std::string> has;
    std::vector<std::string> lacks;
    std::string err;
    int status;
    std::string end;  // the emulator's time when the program ended; "" not checked
};

std::ostream& operator<<(std::ostream& os, const MapCase& c) {
    return os << c.name;
}

struct MapRun {
    EmuResult result;
    std::string writer_map;   // --map-out
    std::string changed_map;  // --map-out-changed
};

MapRun run_map(const MapCase& c) {
    ScratchDir scratch;
    const std::string stream = scratch.path() + "/tables.ts";
    const std::string map = scratch.path() + "/map";
    const std::string changed = scratch.path() + "/changed";
    std::vector<std::string> writer = {
        "-o",       stream,      "--mux-rate", std::to_string(MUX_RATE), "--seconds", "6",
        "--tables", "--map-out", map,          "--map-out-changed",      changed};
    writer.insert(writer.end(), c.writer_args.begin(), c.writer_args.end());
    (void)run_tool(TS_WRITER_EXECUTABLE, writer);
    EmuRun run(NODE + "ts " + stream + " muxrate " + std::to_string(MUX_RATE) + "\n" + c.settings,
               c.args);
    run.program = PIDMETER_MAP_EXECUTABLE;
    return MapRun{run_pidmeter(run), file_text(map), file_text(changed)};
}

class MapRuns : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapRuns, LinesStatusAndMessage) {
    const MapCase& c = GetParam();
    const MapRun run = run_map(c);
    const EmuResult& result = run.result;
    switch (c.expect) {
        case Expect::WRITER_MAP:
            EXPECT_EQ(result.out, run.writer_map);
            break;
        case Expect::CHANGED_MAP:
            EXPECT_EQ(result.out, run.changed_map);
            break;
        case Expect::NOTHING:
            EXPECT_EQ(result.out, "");
            break;
    }
    const std::vector<std::string> lines = split_lines(result.out);
    for (const std::string& line : c.has) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line " << line;
    }
    for (const std::string& line : c.lacks) {
        EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << "a line " << line;
    }
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
    if (!c.end.empty()) {
        EXPECT_EQ(end_of_run(result), "end " + c.end);
    }
    // Every filter opened is closed again: demuxes have few.
    const auto opened =
        std::count_if(result.log.begin(), result.log.end(), [](const std::string& l) {
            return l.rfind("open /dev/dvb/", 0) == 0 && l.find(" = -1") == std::string::npos;
        });
    const auto closed =
        std::count_if(result.log.begin(), result.log.end(),
                      [](const std::string& l) { return l.rfind("close ", 0) == 0; });
    EXPECT_EQ(opened, closed);
}

const std::vector<std::string> ZERO = {"0", "0"};
const std::string NO_DRIVER_CRC = "driver-crc off\n";

INSTANTIATE_TEST_SUITE_P(
    Map, MapRuns,
    ::testing::Values(
        // The tables come every 100 ms: the map is whole within the first
        // round, and 250 ms later (no EIT, no TDT) the run ends.
        MapCase{"whole_stream", {}, "", ZERO, Expect::WRITER_MAP, {}, {}, "", 0, ""},
        // A driver that lets a wrong CRC through: the map drops the PMT
        // itself, every time it comes.
        MapCase{"bad_crc_every_time",
                {"--damage", "crc:pmt2"},
                NO_DRIVER_CRC,
                ZERO,
                Expect::WRITER_MAP,
                {"4112\tpmt\t-\t2\t" + FUSSBALL},
                {"512\tvideo\tH.264\t2\t" + FUSSBALL, "1536\tecm\t0x0B00\t2\t" + FUSSBALL},
                message("after 5 s, no PMT of service 2 (PID 4112)"),
                1,
                "5000 ms"},
        MapCase{"bad_crc_once",
                {"--damage", "crc:pmt2:once"},
                NO_DRIVER_CRC,
                ZERO,
                Expect::WRITER_MAP,
                {"512\tvideo\tH.264\t2\t" + FUSSBALL},
                {},
                "",
                0,
                ""},
        // The driver checks as asked: the same map.
        MapCase{"bad_crc_dropped_by_the_driver",
                {"--damage", "crc:pmt2"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"4112\tpmt\t-\t2\t" + FUSSBALL},
                {"512\tvideo\tH.264\t2\t" + FUSSBALL},
                message("after 5 s, no PMT of service 2 (PID 4112)"),
                1,
                "5000 ms"},
        // A PAT longer than it is never comes whole: no services, the time
        // limit of -t ends the run.
        MapCase{"pat_longer_than_it_claims",
                {"--damage", "long:pat"},
                NO_DRIVER_CRC,
                {"-t", "2", "0", "0"},
                Expect::WRITER_MAP,
                {"1\tcat\t-\t-\t-", "17\tsdt\t-\t-\t-", "1792\temm\t0x0B00\t-\t-"},
                {"0\tpat\t-\t-\t-"},
                message("after 2 s, no PAT"),
                1,
                "2000 ms"},
        // A PAT whose first section fails its CRC: its second comes, so PID
        // 0 is listed, but no service.
        MapCase{"pat_in_part",
                {"--damage", "crc:pat"},
                NO_DRIVER_CRC,
                {"-t", "1", "0", "0"},
                Expect::WRITER_MAP,
                {"0\tpat\t-\t-\t-"},
                {"16\tnit\t-\t-\t-", "4096\tpmt\t-\t1\t" + TELE},
                message("after 1 s, no PAT"),
                1,
                "1000 ms"},
        // A PAT whose first section has another table_id: the same.
        MapCase{"pat_other_table_id",
                {"--damage", "table-id:pat"},
                NO_DRIVER_CRC,
                {"-t", "1", "0", "0"},
                Expect::WRITER_MAP,
                {"0\tpat\t-\t-\t-"},
                {"16\tnit\t-\t-\t-", "4096\tpmt\t-\t1\t" + TELE},
                message("after 1 s, no PAT"),
                1,
                "1000 ms"},
        // An SDT shorter than it claims: no names; the PAT and the PMTs are
        // whole, so the status is 0, at the time limit.
        MapCase{"sdt_shorter_than_it_claims",
                {"--damage", "short:sdt"},
                NO_DRIVER_CRC,
                {"-t", "1", "0", "0"},
                Expect::WRITER_MAP,
                {"256\tvideo\tH.262\t1\t-"},
                {"17\tsdt\t-\t-\t-"},
                "",
                0,
                "1000 ms"},
        // A descriptor that runs past its loop (CRC right) is cut off: the
        // audio keeps its codec and loses its language.
        MapCase{"descriptor_past_its_loop",
                {"--damage", "descriptor:pmt1"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"257\taudio\tMPEG-2\t1\t" + TELE},
                {"257\taudio\tMPEG-2 deu\t1\t" + TELE},
                "",
                0,
                ""},
        // The same in the SDT: the first service has no name, the others keep
        // theirs.
        MapCase{"service_descriptor_past_its_loop",
                {"--damage", "descriptor:sdt"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"4096\tpmt\t-\t1\t-", "4112\tpmt\t-\t2\t" + FUSSBALL},
                {},
                "",
                0,
                ""},
        // A PMT of 4096 bytes, beyond the 1024 a PMT may have.
        MapCase{"huge_pmt",
                {"--damage", "huge:pmt3"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"4128\tpmt\t-\t3\t" + LODZ},
                {"768\tvideo\tH.265\t3\t" + LODZ},
                message("after 5 s, no PMT of service 3 (PID 4128)"),
                1,
                "5000 ms"},
        // The PAT's and the SDT's first sections fail their CRC at first,
        // and the second ones after them have a new version: both tables
        // start anew and the map is the new one throughout.
        MapCase{"version_change_starts_the_tables_anew",
                {"--version-change", "50", "--damage", "crc:pat:once", "--damage", "crc:sdt:once"},
                NO_DRIVER_CRC,
                ZERO,
                Expect::CHANGED_MAP,
                {"257\taudio\tMPEG-2 fra\t1\tT\xC3\xA9l\xC3\xA9 1 HD"},
                {},
                "",
                0,
                ""},
        // Three filters for the PAT, five PMTs, the SDT, the CAT and PIDs 18
        // and 20: they take turns.
        MapCase{
            "three_filters", {}, "max-filters 3\n", ZERO, Expect::WRITER_MAP, {}, {}, "", 0, ""},
        // A PMT that never completes keeps its filter only for its turn.
        MapCase{"three_filters_and_a_pmt_that_never_completes",
                {"--damage", "missing:pmt1"},
                "max-filters 3\n",
                ZERO,
                Expect::WRITER_MAP,
                {"4096\tpmt\t-\t1\t" + TELE},
                {"256\tvideo\tH.262\t1\t" + TELE},
                message("after 5 s, no PMT of service 1 (PID 4096)"),
                1,
                "5000 ms"},
        MapCase{"no_demux",
                {},
                "fault open /dev/dvb/adapter0/demux0 EACCES\n",
                ZERO,
                Expect::NOTHING,
                {},
                {},
                message("cannot open /dev/dvb/adapter0/demux0: Permission denied"),
                1,
                "0 ms"},
        // A failed wait: standard output holds only map lines (none came
        // yet), and the one message goes to standard error.
        MapCase{"wait_fails",
                {},
                "fault select 1 EBADF\n",
                ZERO,
                Expect::NOTHING,
                {},
                {},
                message("cannot wait for the demux: Bad file descriptor"),
                1,
                "0 ms"},
        MapCase{"missing_adapter",
                {},
                "",
                {"7", "0"},
                Expect::NOTHING,
                {},
                {},
                message("cannot open /dev/dvb/adapter7/demux0: No such file or directory"),
                1,
                "0 ms"},
        // A service of the codecs that today's broadcasts carry.
        MapCase{"codecs_of_today",
                {"--codec-service"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"1296\tvideo\tAVS\t600\tCodecs", "1297\taudio\tHE-AAC deu\t600\tCodecs",
                 "1298\taudio\tHE-AAC v2\t600\tCodecs", "1299\taudio\tAAC\t600\tCodecs",
                 "1300\taudio\tAC-4 eng\t600\tCodecs", "1301\taudio\tDTS-HD\t600\tCodecs",
                 "1302\taudio\tDTS-UHD\t600\tCodecs", "1303\tvideo\tH.265\t600\tCodecs",
                 "1304\taudio\tOpus fra\t600\tCodecs", "1305\taudio\tMPEG-H deu\t600\tCodecs",
                 "1306\tsubtitles\tDVB dan,fin,nor,swe\t600\tCodecs",
                 "1307\tsubtitles\tTTML eng\t600\tCodecs", "4176\tpmt\t-\t600\tCodecs",
                 "257\taudio\tMPEG-2 deu\t1\t" + TELE},
                {},
                "",
                0,
                ""},
        // Its first stream with descriptors, those cut: the stream type
        // alone names it.
        MapCase{"codecs_of_today_descriptors_cut",
                {"--codec-service", "--damage", "descriptor:pmt600"},
                "",
                ZERO,
                Expect::WRITER_MAP,
                {"1297\taudio\tAAC\t600\tCodecs", "1298\taudio\tHE-AAC v2\t600\tCodecs"},
                {},
                "",
                0,
                ""}));

// The map of the default tables line for line, written out here: what the
// writer expects and what pidmeter-map prints.
TEST(MapWhole, WrittenOutLineForLine) {
    const MapRun run = run_map({"whole", {}, "", ZERO, Expect::WRITER_MAP, {}, {}, "", 0, ""});
    EXPECT_EQ(run.writer_map, joined(WHOLE_MAP));
    EXPECT_EQ(run.result.out, joined(WHOLE_MAP));
    EXPECT_EQ(run.result.exit_status, 0);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

std::ostream& operator<<(std::ostream& os, const UsageCase& c) {
    return os << c.name;
}

class MapUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(MapUsage, OnStandardErrorWith255) {
    EmuRun run(NODE, GetParam().args);
    run.program = PIDMETER_MAP_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("usage: ") + PIDMETER_MAP_EXECUTABLE +
                              " [-t <seconds>] <adapterid> <demuxid>\n");
    EXPECT_EQ(result.exit_status, 255);
    // Nothing opened.
    EXPECT_EQ(result.log.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Map, MapUsage,
                         ::testing::Values(UsageCase{"no_arguments", {}},
                                           UsageCase{"adapter_alone", {"0"}},
                                           UsageCase{"time_limit_without_value", {"0", "0", "-t"}},
                                           UsageCase{"three_numbers", {"0", "0", "256"}}));

// Forty services more than filters: every PMT is read, in turns.
TEST(MapManyServices, AllPmtsThroughEightFilters) {
    const MapRun run = run_map({"many",
                                {"--extra-services", "40"},
                                "max-filters 8\n",
                                ZERO,
                                Expect::WRITER_MAP,
                                {},
                                {},
                                "",
                                0,
                                ""});
    const EmuResult& result = run.result;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> lines = split_lines(result.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return kind_of(line) == "pmt"; }),
              45);
    EXPECT_EQ(result.out, run.writer_map);
}

}  // namespace
