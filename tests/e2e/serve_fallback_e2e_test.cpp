// pidmeter-serve on a demux that refuses the whole stream (the emulator's
// `whole-stream off`): one line says so, a PES filter per PID the tables
// name within the bound counts the payload, and the exposition says which
// way it measures.
//
// In real time a filter gets only what comes after it started, and these
// filters start once the tables are read: the stream the counts are held
// to comes after a first one of the tables alone (its PCR packets carry no
// payload), with a second between, so that the filters are there for
// every byte of it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"
#include "serve_json.h"
#include "serve_run.h"

namespace {

const std::string NODE = "/dev/dvb/adapter0/demux0";

// The tables alone for 3 s from the start, then `counted` from 4 s on, at
// the stream's own pace.
std::string tables_then(const WriterStream& tables, const WriterStream& counted) {
    return "mode real\nwhole-stream off\nnode " + NODE + "\nts " + tables.file +
           " muxrate 1504000\nts " + counted.file + " muxrate 1504000 start 4000\n";
}

std::string refusal_line(unsigned bound) {
    return "pidmeter-serve: the demux " + NODE + " gives no whole stream (" +
           std::strerror(EINVAL) + "), measuring the PIDs the tables name, at most " +
           std::to_string(bound) + "\n";
}

// The PES filters the driver started, the refused whole-stream one aside.
struct FilterCount {
    std::size_t started = 0;
    std::size_t most_at_once = 0;
    // Section filters started once `most_at_once` was reached.
    std::size_t sections_after_most = 0;
};

FilterCount pid_filters(const std::string& log) {
    FilterCount count;
    std::set<std::string> open;  // their descriptors
    for (const std::string& line : split_lines(log)) {
        std::istringstream words(line);
        std::string call;
        std::string fd;
        std::string request;
        words >> call >> fd >> request;
        const bool ok = line.size() > 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
        if (call == "ioctl" && request == "DMX_SET_PES_FILTER" && ok &&
            line.find("pid=8192 ") == std::string::npos) {
            ++count.started;
            open.insert(fd);
            if (open.size() > count.most_at_once) {
                count.most_at_once = open.size();
                count.sections_after_most = 0;
            }
        } else if (call == "ioctl" && request == "DMX_SET_FILTER" && ok) {
            ++count.sections_after_most;
        } else if (call == "close") {
            open.erase(fd);
        }
    }
    return count;
}

std::size_t pid_filters_started(const std::string& log) {
    return pid_filters(log).started;
}

// Three filters for more PIDs than that: the services' first three PIDs,
// 256, 257 and 258, each with the payload of the counted stream, and
// nothing that needs the packets' headers.
TEST(ServeFallback, PidFiltersWithinTheBoundCountThePayload) {
    ScratchDir dir;
    const WriterStream tables = write_stream(dir, {}, "tables", {});
    const WriterStream counted = write_stream(dir, {}, "counted");
    ServeProcess serve(tables_then(tables, counted), {"-n", "3", "0", "0"});
    std::map<std::string, std::string> bytes;
    std::uint64_t total = 0;
    for (const unsigned pid : {256U, 257U, 258U}) {
        bytes["{pid=\"" + std::to_string(pid) + "\"}"] = std::to_string(counted.payload.at(pid));
        total += counted.payload.at(pid);
    }
    const std::string text = scrape_when_settled(serve, total);
    EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total"), bytes) << serve.log();
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_whole_stream"),
              (std::map<std::string, std::string>{{"", "0"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up"),
              (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_overflows_total"),
              (std::map<std::string, std::string>{{"", "0"}}));
    for (const char* name :
         {"pidmeter_continuity_errors_total", "pidmeter_transport_error_packets_total",
          "pidmeter_scrambled_packets_total", "pidmeter_tr101290_errors_total"}) {
        EXPECT_TRUE(tuner_samples(text, name).empty()) << name;
    }
    // The tables came through the section filters.
    const std::map<std::string, std::string> info = joined_info(text);
    for (const auto& line : info_series(tables.map)) {
        if (line.first.find("service_id=\"1\"") != std::string::npos) {
            EXPECT_EQ(info.count(line.first), 1U) << line.first;
        }
    }
    const std::string log = serve.log();
    EXPECT_EQ(pid_filters_started(log), 3U) << log;
    for (const char* pid : {"256", "257", "258"}) {
        EXPECT_NE(log.find(std::string("DMX_SET_PES_FILTER pid=") + pid + " input=0 output=1"),
                  std::string::npos)
            << pid;
    }
    EXPECT_NE(log.find("DMX_SET_FILTER pid=0 "), std::string::npos) << log;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), refusal_line(3));
}

// The live data of this way: the tapped PIDs with the rates of their
// payload, the stream's bytes theirs, and null where a count needs the
// packets' headers; the kept seconds add up to each PID's payload.
TEST(ServeFallback, LiveDataFromThePayload) {
    ScratchDir dir;
    const WriterStream tables = write_stream(dir, {}, "tables", {});
    const WriterStream counted = write_stream(dir, {}, "counted");
    ServeProcess serve(tables_then(tables, counted), {"-n", "3", "0", "0"});
    std::map<unsigned, std::uint64_t> bytes;
    std::uint64_t total = 0;
    for (const unsigned pid : {256U, 257U, 258U}) {
        bytes[pid] = counted.payload.at(pid);
        total += bytes[pid];
    }
    // While it comes: not quiet, and the last second's rates those of the
    // payload.
    JsonValue coming;
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        coming = only_tuner_of(http_get(serve.port(), "/live.json"));
        if (whole(coming["stream"]["bytes"]) >= total) {
            break;
        }
        if (coming["stream"]["kbit_s"].text != "0.0") {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_LT(whole(coming["stream"]["bytes"]), total) << "no second of the stream under way";
    EXPECT_FALSE(coming["stream"]["quiet"].boolean);
    double kbit = 0;
    for (const JsonValue& pid : coming["pids"].items) {
        kbit += pid["kbit_s"].number;
    }
    EXPECT_NEAR(kbit, coming["stream"]["kbit_s"].number, 0.05 * 3 + 1e-9);
    EXPECT_GT(kbit, 0.0);
    const LiveAndHistory documents =
        documents_of_one_second(serve.port(), live_when_through_and_quiet(serve.port(), total));
    const JsonValue& live = documents.live;
    EXPECT_EQ(live["demux"]["whole_stream"].type, JsonValue::Type::boolean);
    EXPECT_FALSE(live["demux"]["whole_stream"].boolean);
    EXPECT_EQ(whole(live["stream"]["bytes"]), total);
    EXPECT_EQ(whole(live["stream"]["transport_stream_id"]), 1U);
    std::vector<unsigned> shown;
    for (const JsonValue& pid : live["pids"].items) {
        const auto number = static_cast<unsigned>(whole(pid["pid"]));
        shown.push_back(number);
        SCOPED_TRACE("PID " + std::to_string(number));
        // No payload is a multiple of 188 bytes here: rates of packets
        // would differ.
        EXPECT_NE(bytes.at(number) % PACKET_SIZE, 0U);
        EXPECT_GT(pid["max_kbit_s"].number, 0.0);
        for (const char* field :
             {"packets", "continuity_errors", "transport_errors", "scrambled_packets"}) {
            EXPECT_EQ(pid[field].type, JsonValue::Type::null) << field;
        }
    }
    EXPECT_EQ(shown, (std::vector<unsigned>{256, 257, 258}));
    expect_history_adds_up(documents, bytes);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// Without -n, sixteen filters: the catalogue names more PIDs than that.
TEST(ServeFallback, SixteenFiltersByDefault) {
    ScratchDir dir;
    const WriterStream tables = write_stream(dir, {}, "tables", {});
    ServeProcess serve("mode real\nwhole-stream off\nnode " + NODE + "\nts " + tables.file +
                           " muxrate 1504000 loop 10\n",
                       {"0", "0"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (pid_filters_started(serve.log()) < 16 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A while longer, for a seventeenth that must not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string log = serve.log();
    EXPECT_EQ(pid_filters_started(log), 16U) << log;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), refusal_line(16));
}

// A zap: the next reading of the tables, at most 10 s on, finds the other
// stream's PAT, and the filters follow its PIDs.
TEST(ServeFallback, NextReadingFollowsAZap) {
    ScratchDir dir;
    const WriterStream first = write_stream(dir, {}, "first");
    const WriterStream second =
        write_stream(dir, {"--tables-set", "2", "--seconds", "12"}, "second",
                     {"2560:100000:video", "2561:24000:audio", "2562:18400:teletext"});
    ServeProcess serve("mode real\nwhole-stream off\nnode " + NODE + "\nts " + first.file +
                           " muxrate 1504000\nts " + second.file + " muxrate 1504000 start 3500\n",
                       {"-n", "3", "0", "0"});
    std::string text;
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        text = body_of(http_get(serve.port(), "/metrics"));
        if (tuner_samples(text, "pidmeter_bytes_total").count("{pid=\"2562\"}") == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::map<std::string, std::string> bytes = tuner_samples(text, "pidmeter_bytes_total");
    for (const char* pid : {"256", "257", "258", "2560", "2561", "2562"}) {
        EXPECT_EQ(bytes.count(std::string("{pid=\"") + pid + "\"}"), 1U) << pid << "\n" << text;
    }
    EXPECT_EQ(tuner_samples(text, "pidmeter_stream_info"),
              (std::map<std::string, std::string>{
                  {"{transport_stream_id=\"2\",original_network_id=\"8193\"}", "1"}}));
    EXPECT_EQ(joined_info(text).count(
                  "{pid=\"2560\",kind=\"video\",service_id=\"101\",service_name=\"Kanal Zwei\"}"),
              1U)
        << text;
    EXPECT_EQ(tuner_samples(text, "pidmeter_pid_info")
                  .count("{pid=\"2560\",kind=\"video\",codec=\"H.262\",language=\"\","
                         "ca_system_id=\"\"}"),
              1U)
        << text;
    // Three for the first stream, closed before the second's three.
    const FilterCount count = pid_filters(serve.log());
    EXPECT_EQ(count.started, 6U) << serve.log();
    EXPECT_EQ(count.most_at_once, 3U) << serve.log();
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), refusal_line(3));
}

// A demux with six filters and the default bound of sixteen: the PES
// filters take what the driver has, and when the next reading of the
// tables finds none left, one of them gives way to it.
TEST(ServeFallback, OneFilterGivesWayToTheTablesWhenTheDriverIsFull) {
    ScratchDir dir;
    const WriterStream tables = write_stream(dir, {}, "tables", {});
    ServeProcess serve("mode real\nwhole-stream off\nmax-filters 6\nnode " + NODE + "\nts " +
                           tables.file + " muxrate 1504000 loop 8\n",
                       {"0", "0"});
    FilterCount count;
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        count = pid_filters(serve.log());
        if (count.most_at_once == 6 && count.sections_after_most > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count.most_at_once, 6U) << serve.log();
    EXPECT_GT(count.sections_after_most, 0U) << serve.log();
    EXPECT_EQ(
        tuner_samples(body_of(http_get(serve.port(), "/metrics")), "pidmeter_stream_info").size(),
        1U);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), refusal_line(16));
}

// promtool finds nothing to lint in the exposition of this way either.
TEST(ServeFallback, PromtoolChecksTheExposition) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh installs it)";
    }
    ScratchDir dir;
    const WriterStream tables = write_stream(dir, {}, "tables", {});
    const WriterStream counted = write_stream(dir, {}, "counted");
    ServeProcess serve(tables_then(tables, counted), {"-n", "3", "0", "0"});
    const std::string text = scrape_when_settled(
        serve, counted.payload.at(256) + counted.payload.at(257) + counted.payload.at(258));
    const std::string file = dir.path() + "/metrics.txt";
    std::ofstream(file) << text;
    const std::string command =
        "promtool check metrics < " + file + " > " + dir.path() + "/promtool.out 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(dir.path() + "/promtool.out");
    EXPECT_EQ(read_text(dir.path() + "/promtool.out"), "");
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// A driver that gives the whole stream: the gauge says so, nothing is said.
TEST(ServeFallback, WholeStreamWhereTheDriverGivesIt) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"-n", "3", "0", "0"});
    const std::string text = scrape_when_through(serve.port(), stream_bytes(stream));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_whole_stream"),
              (std::map<std::string, std::string>{{"", "1"}}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
    EXPECT_EQ(pid_filters_started(serve.log()), 0U);
}

}  // namespace
