// The stream writer's faults as the whole-stream filter (PID 0x2000)
// delivers them: a small checker of its own finds in the packets exactly
// the continuity errors, transport errors and scrambled packets the
// writer's plan gives, and the traps (an allowed duplicate, a
// discontinuity indicator) that a careless checker would count. And two
// streams played one after the other, as a receiver that zaps gets them.
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

const std::string PATH = "/dev/dvb/adapter0/demux0";
const std::string MUX_RATE = "1504000";  // 1000 packets a second
const std::string WHOLE_BUFFER = "16777216";
// Video, audio, teletext, and a PID of adaptation fields alone, whose
// counter never steps.
const std::vector<std::string> STREAMS = {"256:20000:video", "257:8000:audio", "258:3000:teletext",
                                          "300:0:other"};

// Per PID: packets, continuity errors, transport errors, scrambled packets,
// and the counter jumps a checker without the two exceptions would count.
using Counts = std::array<unsigned long long, 5>;

std::map<unsigned, Counts> check_packets(const std::string& bytes) {
    std::map<unsigned, Counts> found;
    std::map<unsigned, int> last;       // the counter of the PID's last packet with payload
    std::map<unsigned, bool> repeated;  // that packet was a duplicate
    for (std::size_t i = 0; i + 188 <= bytes.size(); i += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + i);
        const unsigned pid = ((p[1] & 0x1Fu) << 8) | p[2];
        Counts& c = found[pid];
        c[0] += 1;
        c[2] += p[1] >> 7;
        c[3] += (p[3] >> 6) != 0 ? 1 : 0;
        if (pid == 0x1FFF || (p[3] & 0x10) == 0) {
            continue;  // the null PID's counter means nothing; no payload, no step
        }
        const int counter = p[3] & 0x0F;
        const bool reset = (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x80) != 0;
        const auto seen = last.find(pid);
        if (seen != last.end()) {
            const bool next = counter == ((seen->second + 1) & 0x0F);
            const bool again = counter == seen->second && !repeated[pid];
            c[1] += !reset && !next && !again ? 1 : 0;
            c[4] += next ? 0 : 1;
            repeated[pid] = again && !reset;
        }
        last[pid] = counter;
    }
    return found;
}

// The same counts from the writer's plan.
std::map<unsigned, Counts> planned(const std::string& report) {
    std::map<unsigned, Counts> counts;
    for (const std::string& line : split_lines(report)) {
        std::istringstream words(line);
        std::string kind, name;
        unsigned pid = 0;
        words >> kind >> pid;
        std::map<std::string, unsigned long long> fields;
        for (unsigned long long value = 0; words >> name >> value;) {
            fields[name] = value;
        }
        if (kind == "pid") {
            counts[pid][0] = fields["packets"];
        } else if (kind == "faults") {
            counts[pid][1] = fields["cc_errors"];
            counts[pid][2] = fields["transport_errors"];
            counts[pid][3] = fields["scrambled"];
            counts[pid][4] = fields["cc_errors"] + fields["duplicates"] + fields["discontinuities"];
        }
    }
    return counts;
}

std::string file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct FaultsCase {
    const char* name;
    std::vector<std::string> faults;  // the writer's options beside its streams
    std::vector<std::string> lines;   // lines the plan must hold
};

std::ostream& operator<<(std::ostream& os, const FaultsCase& c) {
    return os << c.name;
}

class WriterFaults : public ::testing::TestWithParam<FaultsCase> {};

TEST_P(WriterFaults, WholeStreamCarriesThePlan) {
    const FaultsCase& c = GetParam();
    ScratchDir scratch;
    const std::string stream = scratch.path() + "/faults.ts";
    const std::string recorded = scratch.path() + "/recorded.ts";
    std::vector<std::string> args = {"-o", stream, "--mux-rate", MUX_RATE, "--seconds", "2"};
    args.insert(args.end(), STREAMS.begin(), STREAMS.end());
    args.insert(args.end(), c.faults.begin(), c.faults.end());
    const std::string report = run_tool(TS_WRITER_EXECUTABLE, args);
    for (const std::string& line : c.lines) {
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << " in\n" << report;
    }
    EmuRun run("node " + PATH + "\nts " + stream + " muxrate " + MUX_RATE + "\n",
               {"open", PATH, "size", WHOLE_BUFFER, "filter", "8192", "record", recorded, "100"});
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    const std::string bytes = file_bytes(stream);
    EXPECT_EQ(result.out,
              "open 0\nsize 0\nfilter 0\nrecord " + std::to_string(bytes.size()) + "\n");
    EXPECT_EQ(file_bytes(recorded), bytes);  // every packet, faults and all
    EXPECT_EQ(check_packets(bytes), planned(report));
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, WriterFaults,
    ::testing::Values(
        FaultsCase{"none", {}, {}},
        FaultsCase{"continuity_errors",
                   {"--cc-errors", "256:3", "--cc-errors", "0:2"},
                   {"faults 0 cc_errors 2 duplicates 0 discontinuities 0 transport_errors 0 "
                    "scrambled 0",
                    "faults 256 cc_errors 3 duplicates 0 discontinuities 0 transport_errors 0 "
                    "scrambled 0"}},
        FaultsCase{"allowed_duplicates_and_discontinuities",
                   {"--duplicates", "257:2", "--discontinuities", "256:2"},
                   {"faults 256 cc_errors 0 duplicates 0 discontinuities 2 transport_errors 0 "
                    "scrambled 0",
                    "faults 257 cc_errors 0 duplicates 2 discontinuities 0 transport_errors 0 "
                    "scrambled 0"}},
        FaultsCase{"transport_errors",
                   {"--transport-errors", "258:4"},
                   {"faults 258 cc_errors 0 duplicates 0 discontinuities 0 transport_errors 4 "
                    "scrambled 0"}},
        FaultsCase{"scrambled_some_and_all",
                   {"--scrambled", "256:all", "--scrambled", "257:5"},
                   {"faults 256 cc_errors 0 duplicates 0 discontinuities 0 transport_errors 0 "
                    "scrambled 250",
                    "faults 257 cc_errors 0 duplicates 0 discontinuities 0 transport_errors 0 "
                    "scrambled 5"}},
        FaultsCase{"every_kind_on_one_pid",
                   {"--cc-errors", "256:4", "--duplicates", "256:3", "--discontinuities", "256:2",
                    "--transport-errors", "256:5", "--scrambled", "256:7"},
                   {"faults 256 cc_errors 4 duplicates 3 discontinuities 2 transport_errors 5 "
                    "scrambled 7"}},
        FaultsCase{"on_the_tables",
                   {"--tables", "--cc-errors", "17:2", "--transport-errors", "0:1", "--scrambled",
                    "4112:3"},
                   {"faults 17 cc_errors 2 duplicates 0 discontinuities 0 transport_errors 0 "
                    "scrambled 0"}}),
    [](const ::testing::TestParamInfo<FaultsCase>& param) {
        return std::string(param.param.name);
    });

// Stream A for a second, half a second of nothing, then stream B with
// other tables (transport stream 2): the whole-stream filter gets A's
// packets, then B's, all of them, in order.
TEST(WholeStream, OneStreamAfterAnother) {
    ScratchDir scratch;
    const std::string a = scratch.path() + "/a.ts";
    const std::string b = scratch.path() + "/b.ts";
    const std::string recorded = scratch.path() + "/recorded.ts";
    (void)run_tool(TS_WRITER_EXECUTABLE, {"-o", a, "--mux-rate", MUX_RATE, "--seconds", "1",
                                          "--tables", "256:20000:video"});
    const std::string plan_b =
        run_tool(TS_WRITER_EXECUTABLE, {"-o", b, "--mux-rate", MUX_RATE, "--seconds", "1",
                                        "--tables", "--tables-set", "2", "2560:20000:video"});
    EXPECT_NE(plan_b.find("\ntransport_stream_id 2\n"), std::string::npos) << plan_b;
    EmuRun run("node " + PATH + "\nts " + a + " muxrate " + MUX_RATE + "\nts " + b + " muxrate " +
                   MUX_RATE + " start 1500\n",
               {"open", PATH, "size", WHOLE_BUFFER, "filter", "8192", "record", recorded, "1000",
                "clock"});
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    const std::string both = file_bytes(a) + file_bytes(b);
    // B's last packet comes at 2500 ms; the wait after it ends a second later.
    EXPECT_EQ(result.out,
              "open 0\nsize 0\nfilter 0\nrecord " + std::to_string(both.size()) + "\nclock 3500\n");
    EXPECT_EQ(file_bytes(recorded), both);
}

}  // namespace
