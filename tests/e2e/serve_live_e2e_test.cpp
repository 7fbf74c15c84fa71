// pidmeter-serve's live page end to end under the emulator: /live.json
// exact against the writer's plan once the stream is through, /history.json
// consistent with the counters, and the page's files as the program holds
// them: compressed, revalidated with their ETags, refused without gzip.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"
#include "serve_json.h"
#include "serve_run.h"
#include "support/json_value.h"
#include "support/map_lines.h"

namespace {

using Type = JsonValue::Type;

TEST(ServeLive, LiveJsonExactAgainstThePlan) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const JsonValue live = live_when_through_and_quiet(serve.port(), stream_bytes(stream));
    EXPECT_TRUE(live["demux"]["up"].boolean);
    EXPECT_EQ(live["demux"]["path"].text, "/dev/dvb/adapter0/demux0");
    EXPECT_EQ(whole(live["demux"]["overflows"]), 0U);
    EXPECT_EQ(live["demux"]["whole_stream"].type, Type::boolean);
    EXPECT_TRUE(live["demux"]["whole_stream"].boolean);
    EXPECT_EQ(whole(live["stream"]["transport_stream_id"]), 1U);
    EXPECT_EQ(whole(live["stream"]["network_id"]), 8193U);
    EXPECT_EQ(whole(live["stream"]["bytes"]), stream_bytes(stream));
    EXPECT_GE(whole(live["second"]), 1U);
    const auto lines = map_fields(stream.map);
    // Every PID of the plan, by PID, with its packets, no errors, and what
    // the tables say of it.
    std::vector<std::uint64_t> pids;
    for (const JsonValue& pid : live["pids"].items) {
        const std::uint64_t number = whole(pid["pid"]);
        pids.push_back(number);
        SCOPED_TRACE("PID " + std::to_string(number));
        EXPECT_EQ(whole(pid["packets"]), stream.packets.at(static_cast<unsigned>(number)));
        EXPECT_EQ(whole(pid["continuity_errors"]), 0U);
        EXPECT_EQ(whole(pid["transport_errors"]), 0U);
        EXPECT_EQ(whole(pid["scrambled_packets"]), 0U);
        EXPECT_EQ(pid["kbit_s"].text, "0.0");
        std::string kind;
        std::string detail;
        std::set<std::uint64_t> services;
        for (const auto& line : lines) {
            if (line[0] != std::to_string(number)) {
                continue;
            }
            if (kind.empty()) {
                kind = line[1];
                detail = line[2];
            }
            if (!line[3].empty()) {
                services.insert(std::stoull(line[3]));
            }
        }
        EXPECT_EQ(pid["kind"].text, kind);
        EXPECT_EQ(pid["detail"].text, detail);
        std::set<std::uint64_t> listed;
        for (const JsonValue& service : pid["services"].items) {
            listed.insert(whole(service));
        }
        EXPECT_EQ(listed, services);
        EXPECT_EQ(pid["min_kbit_s"].text, "0.0");
        EXPECT_EQ(pid["max_kbit_s"].type, Type::number);
    }
    std::vector<std::uint64_t> planned;
    for (const auto& pid : stream.packets) {
        planned.push_back(pid.first);
    }
    EXPECT_EQ(pids, planned);
    // Every service of the plan, by id, with its name, its PMT and its PIDs.
    std::map<std::uint64_t, std::pair<std::string, std::set<std::uint64_t>>> services;
    std::map<std::uint64_t, std::uint64_t> pmts;
    for (const auto& line : lines) {
        if (line[3].empty()) {
            continue;
        }
        auto& service = services[std::stoull(line[3])];
        service.first = line[4];
        service.second.insert(std::stoull(line[0]));
        if (line[1] == "pmt") {
            pmts[std::stoull(line[3])] = std::stoull(line[0]);
        }
    }
    std::vector<std::uint64_t> ids;
    for (const JsonValue& service : live["services"].items) {
        const std::uint64_t id = whole(service["id"]);
        ids.push_back(id);
        SCOPED_TRACE("service " + std::to_string(id));
        EXPECT_EQ(service["name"].text, services[id].first);
        EXPECT_EQ(service["provider"].type, Type::string);
        EXPECT_EQ(whole(service["pmt_pid"]), pmts[id]);
        std::set<std::uint64_t> listed;
        for (const JsonValue& pid : service["pids"].items) {
            listed.insert(whole(pid));
        }
        EXPECT_EQ(listed, services[id].second);
        EXPECT_EQ(service["kbit_s"].text, "0.0");
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// The kept seconds add up to the counters.
TEST(ServeLive, HistoryConsistentWithTheCounters) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(stream_config(stream.file), {"0", "0"});
    const LiveAndHistory documents = documents_of_one_second(
        serve.port(), live_when_through_and_quiet(serve.port(), stream_bytes(stream)));
    std::map<unsigned, std::uint64_t> bytes;
    for (const auto& pid : stream.packets) {
        bytes[pid.first] = pid.second * PACKET_SIZE;
    }
    expect_history_adds_up(documents, bytes);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// No demux node: the documents say it is down and the stream quiet, and the
// seconds go on with nothing in them.
TEST(ServeLive, DemuxDownShowsInTheDocuments) {
    ServeProcess serve("mode real\n", {"0", "0"});
    JsonValue live;
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < until) {
        live = only_tuner_of(http_get(serve.port(), "/live.json"));
        if (whole(live["second"]) >= 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(whole(live["second"]), 2U);
    EXPECT_FALSE(live["demux"]["up"].boolean);
    EXPECT_EQ(live["demux"]["up"].type, Type::boolean);
    EXPECT_TRUE(live["stream"]["quiet"].boolean);
    EXPECT_EQ(live["stream"]["transport_stream_id"].type, Type::null);
    EXPECT_EQ(live["services"].items.size(), 0U);
    EXPECT_EQ(live["pids"].items.size(), 0U);
    const JsonValue history = only_tuner_of(http_get(serve.port(), "/history.json"));
    EXPECT_GE(whole(history["second"]), whole(live["second"]));
    EXPECT_EQ(history["pids"].type, Type::array);
    EXPECT_EQ(history["pids"].items.size(), 0U);
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

struct AssetFile {
    const char* path;
    std::string file;
    const char* type;
};

// Every file of the page, compressed: its bytes gunzip to the file it was
// made from; its ETag gives a 304; without gzip a 406.
TEST(ServeLive, PageFilesCompressedRevalidatedAndRefusedWithoutGzip) {
    ServeProcess serve("mode real\npace fast\nnode /dev/dvb/adapter0/demux0\n", {"0", "0"});
    const std::string web = PIDMETER_WEB_DIR;
    const std::string uplot = PIDMETER_UPLOT_DIR;
    const AssetFile files[] = {
        {"/", web + "/index.html", "text/html; charset=utf-8"},
        {"/live.js", web + "/live.js", "text/javascript; charset=utf-8"},
        {"/live.css", web + "/live.css", "text/css; charset=utf-8"},
        {"/uplot.js", uplot + "/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
        {"/uplot.css", uplot + "/uPlot.min.css", "text/css; charset=utf-8"},
    };
    ScratchDir dir;
    std::set<std::string> etags;
    for (const AssetFile& file : files) {
        SCOPED_TRACE(file.path);
        const std::string request = std::string("GET ") + file.path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Accept-Encoding: gzip, deflate, br\r\n";
        const std::string answer = http_exchange(serve.port(), request + "\r\n");
        ASSERT_EQ(status_line(answer), "HTTP/1.1 200 OK");
        EXPECT_EQ(header_of(answer, "Content-Type"), file.type);
        EXPECT_EQ(header_of(answer, "Content-Encoding"), "gzip");
        EXPECT_EQ(header_of(answer, "Cache-Control"), "no-cache");
        EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header_of(answer, "Content-Security-Policy"),
                  std::string(file.path) == "/" ? "default-src 'self'" : "");
        const std::string compressed = dir.path() + "/body.gz";
        std::ofstream(compressed, std::ios::binary) << body_of(answer);
        const std::string command = "gzip -dc " + compressed + " | cmp -s - " + file.file;
        EXPECT_EQ(system(command.c_str()), 0) << "does not gunzip to " << file.file;
        const std::string etag = header_of(answer, "ETag");
        ASSERT_EQ(etag.front(), '"');
        etags.insert(etag);
        const std::string held =
            http_exchange(serve.port(), request + "If-None-Match: " + etag + "\r\n\r\n");
        EXPECT_EQ(status_line(held), "HTTP/1.1 304 Not Modified");
        EXPECT_EQ(header_of(held, "ETag"), etag);
        EXPECT_EQ(body_of(held), "");
        const std::string plain = http_exchange(
            serve.port(), std::string("GET ") + file.path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\n\r\n");
        EXPECT_EQ(status_line(plain), "HTTP/1.1 406 Not Acceptable");
        EXPECT_EQ(header_of(plain, "Content-Encoding"), "");
    }
    EXPECT_EQ(etags.size(), 5U);
    // The JSON is never kept by a cache.
    for (const char* path : {"/live.json", "/history.json"}) {
        const std::string answer = http_get(serve.port(), path);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(header_of(answer, "Content-Type"), "application/json") << path;
        EXPECT_EQ(header_of(answer, "Cache-Control"), "no-store") << path;
        (void)json_of(answer);
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

}  // namespace
