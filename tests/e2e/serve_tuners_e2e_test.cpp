// Several demuxes in one pidmeter-serve: each with its own labels and its
// own exact counts, the front end of an adapter once, one tuner's loss
// touching no other, and the word for every adapter finding a tuner that
// comes later and showing one that goes away.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "serve_json.h"
#include "serve_run.h"

namespace {

using Series = std::map<std::string, std::string>;
using Tuner = std::pair<int, int>;  // adapter, demux

std::string node_of(const Tuner& tuner) {
    return "/dev/dvb/adapter" + std::to_string(tuner.first) + "/demux" +
           std::to_string(tuner.second);
}

// Virtual time: every demux is opened in the first pass, before time
// moves, so that each gets the whole stream.
std::string nodes_config(const std::vector<Tuner>& tuners, const std::string& file,
                         const std::string& extra = "") {
    std::string config = "ts " + file + " muxrate 1504000\n" + extra;
    std::map<int, bool> adapters;
    for (const Tuner& tuner : tuners) {
        config += "node " + node_of(tuner) + "\n";
        if (!adapters[tuner.first]) {
            adapters[tuner.first] = true;
            config += "node /dev/dvb/adapter" + std::to_string(tuner.first) + "/frontend0\n";
        }
    }
    return config;
}

std::vector<std::string> args_of(const std::vector<Tuner>& tuners) {
    std::vector<std::string> args;
    for (const Tuner& tuner : tuners) {
        args.push_back(std::to_string(tuner.first));
        args.push_back(std::to_string(tuner.second));
    }
    return args;
}

// Scrapes until each of `through` has counted `total` bytes.
std::string scrape_until_each_through(std::uint16_t port, const std::vector<Tuner>& through,
                                      std::uint64_t total) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = body_of(http_get(port, "/metrics"));
        bool all = true;
        for (const Tuner& tuner : through) {
            all = all && sum_of(tuner_samples(text, "pidmeter_bytes_total", tuner.first,
                                              tuner.second)) == total;
        }
        if (all) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the stream did not come through on every tuner:\n" << text;
    return text;
}

Series planned_bytes(const WriterStream& stream) {
    Series bytes;
    for (const auto& pid : stream.packets) {
        bytes["{pid=\"" + std::to_string(pid.first) + "\"}"] =
            std::to_string(pid.second * PACKET_SIZE);
    }
    return with_named_pids(bytes, stream.map);
}

// Every sample of every family but the build's and the front ends' has a
// tuner's labels first: one of `tuners`.
void expect_only_these_tuners(const std::string& text, const std::vector<Tuner>& tuners) {
    std::size_t labelled = 0;
    std::size_t all = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#' || line.rfind("pidmeter_build_info", 0) == 0 ||
            line.rfind("pidmeter_frontend_", 0) == 0) {
            continue;
        }
        ++all;
        for (const Tuner& tuner : tuners) {
            const std::string labels = "{" + tuner_labels(tuner.first, tuner.second);
            const std::size_t brace = line.find('{');
            if (brace != std::string::npos &&
                (line.compare(brace, labels.size() + 1, labels + ",") == 0 ||
                 line.compare(brace, labels.size() + 1, labels + "}") == 0)) {
                ++labelled;
                break;
            }
        }
    }
    EXPECT_GT(all, 0U);
    EXPECT_EQ(labelled, all) << text;
}

// Four demuxes, two on each of two adapters: each counts the whole stream
// exactly under its own labels, the documents hold each in turn, and each
// adapter's front end is read once.
TEST(ServeTuners, FourDemuxesOfTwoAdapters) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    const std::vector<Tuner> tuners = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    ServeProcess serve(nodes_config(tuners, stream.file), args_of(tuners));
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_until_each_through(serve.port(), tuners, total);
    for (const Tuner& tuner : tuners) {
        const std::string where = node_of(tuner);
        EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total", tuner.first, tuner.second),
                  planned_bytes(stream))
            << where;
        EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", tuner.first, tuner.second),
                  (Series{{"", "1"}}))
            << where;
        EXPECT_EQ(tuner_samples(text, "pidmeter_stream_bytes_total", tuner.first, tuner.second),
                  (Series{{"", std::to_string(total)}}))
            << where;
        EXPECT_EQ(joined_info(text, tuner.first, tuner.second), info_series(stream.map)) << where;
    }
    expect_only_these_tuners(text, tuners);
    EXPECT_EQ(samples(text, "pidmeter_frontend_up"),
              (Series{{"{adapter=\"0\"}", "1"}, {"{adapter=\"1\"}", "1"}}));
    EXPECT_EQ(count_of(text, "# HELP pidmeter_bytes_total "), 1U);
    EXPECT_EQ(samples(text, "pidmeter_build_info").size(), 1U);
    EXPECT_EQ(promtool_findings(dir, text), "");
    for (const char* path : {"/live.json", "/history.json"}) {
        const JsonValue document = json_of(http_get(serve.port(), path));
        ASSERT_EQ(document["tuners"].items.size(), tuners.size()) << path;
        for (std::size_t k = 0; k < tuners.size(); ++k) {
            const JsonValue& tuner = document["tuners"].items[k]["tuner"];
            EXPECT_EQ(whole(tuner["adapter"]), static_cast<std::uint64_t>(tuners[k].first));
            EXPECT_EQ(whole(tuner["demux"]), static_cast<std::uint64_t>(tuners[k].second));
        }
    }
    const JsonValue live = json_of(http_get(serve.port(), "/live.json"));
    for (std::size_t k = 0; k < tuners.size(); ++k) {
        const JsonValue& part = live["tuners"].items[k];
        EXPECT_EQ(part["demux"]["path"].text, node_of(tuners[k]));
        EXPECT_EQ(whole(part["stream"]["bytes"]), total);
        EXPECT_EQ(part["frontend"]["path"].text,
                  "/dev/dvb/adapter" + std::to_string(tuners[k].first) + "/frontend0");
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), "");
    // Each front end is opened once for the run, whatever its demuxes.
    EXPECT_EQ(count_of(serve.log(), "open /dev/dvb/adapter0/frontend0 "), 1U) << serve.log();
    EXPECT_EQ(count_of(serve.log(), "open /dev/dvb/adapter1/frontend0 "), 1U) << serve.log();
}

// Two adapters, the second's demux refused at every open: it is down,
// counts nothing and is told once; the first counts the stream exactly.
TEST(ServeTuners, OneTunersFaultTouchesNoOther) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    const std::vector<Tuner> tuners = {{0, 0}, {1, 0}};
    ServeProcess serve(
        nodes_config(tuners, stream.file, "fault open /dev/dvb/adapter1/demux0 EACCES\n"),
        args_of(tuners));
    const std::uint64_t total = stream_bytes(stream);
    const std::string text = scrape_until_each_through(serve.port(), {{0, 0}}, total);
    EXPECT_EQ(tuner_samples(text, "pidmeter_bytes_total", 0, 0), planned_bytes(stream));
    EXPECT_EQ(tuner_samples(text, "pidmeter_continuity_errors_total", 0, 0).size(),
              planned_bytes(stream).size());
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", 0, 0), (Series{{"", "1"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", 1, 0), (Series{{"", "0"}}));
    EXPECT_EQ(tuner_samples(text, "pidmeter_stream_bytes_total", 1, 0), (Series{{"", "0"}}));
    EXPECT_TRUE(tuner_samples(text, "pidmeter_bytes_total", 1, 0).empty()) << text;
    expect_only_these_tuners(text, tuners);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), std::string("pidmeter-serve: cannot open /dev/dvb/adapter1/demux0: ") +
                               std::strerror(EACCES) + ", trying again every second\n");
}

// Every adapter the box has: adapter0 and adapter1 at the start, adapter2
// plugged in at 3 s and found by the scan at 5 s; adapter1 unplugged at
// 7 s stays, down. Demuxes other than demux0 are not looked for.
TEST(ServeTuners, EveryAdapterFindsALaterTunerAndShowsOneGone) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {"--seconds", "1"});
    // Real time: a demux unplugged reads ENODEV, as Linux's does with its
    // wake-up waiting.
    const std::string config = "mode real\n" +
                               nodes_config({{0, 0}, {0, 1}, {1, 0}, {2, 0}}, stream.file) +
                               "unplug /dev/dvb/adapter2/demux0 0 replug 3000\n"
                               "unplug /dev/dvb/adapter1/demux0 7000\n";
    // The stream again and again, so that the tuner found later gets it.
    ServeProcess serve(config + "ts " + stream.file + " muxrate 1504000 start 1000 loop 30\n",
                       {"all"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        text = body_of(http_get(serve.port(), "/metrics"));
        if (tuner_samples(text, "pidmeter_demux_up", 1, 0) == Series{{"", "0"}} &&
            sum_of(tuner_samples(text, "pidmeter_bytes_total", 2, 0)) > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", 0, 0), (Series{{"", "1"}})) << text;
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", 1, 0), (Series{{"", "0"}})) << text;
    EXPECT_EQ(tuner_samples(text, "pidmeter_demux_up", 2, 0), (Series{{"", "1"}})) << text;
    EXPECT_GT(sum_of(tuner_samples(text, "pidmeter_bytes_total", 2, 0)), 0U) << text;
    expect_only_these_tuners(text, {{0, 0}, {1, 0}, {2, 0}});
    const JsonValue live = json_of(http_get(serve.port(), "/live.json"));
    ASSERT_EQ(live["tuners"].items.size(), 3U);
    EXPECT_EQ(whole(live["tuners"].items[2]["tuner"]["adapter"]), 2U);
    EXPECT_FALSE(live["tuners"].items[1]["demux"]["up"].boolean);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
    EXPECT_EQ(serve.err(), std::string("pidmeter-serve: lost /dev/dvb/adapter1/demux0: ") +
                               std::strerror(ENODEV) + ", trying again every second\n")
        << serve.log();
    // adapter2 was looked at, not opened, while it was away: its one open
    // came after it was back. adapter0's demux1 was never looked for.
    EXPECT_EQ(count_of(serve.log(), "open /dev/dvb/adapter2/demux0 "), 1U) << serve.log();
    EXPECT_LT(serve.log().find("replug /dev/dvb/adapter2/demux0"),
              serve.log().find("open /dev/dvb/adapter2/demux0 "));
    EXPECT_EQ(count_of(serve.log(), "open /dev/dvb/adapter0/demux1 "), 0U) << serve.log();
}

}  // namespace
