// Checks pidmeter-serve on the kernel's own demux, scraped by the host
// through qemu's port forwarding (guest/serve.sh ran it, vm_serve_scrape
// scraped it at each point of the run; README.md here).
//
// The server runs through two stretches of vidtv's stream with a tune away
// and back between them. The stream is lost at the end of each stretch, so
// a scrape after it holds all of the stretch's packets: each counter's
// increase from one stopped point to the next is the stretch's whole
// count, with no edge. In each stretch pidmeter of the same build measures
// the same PIDs, under vm-stamp, whose witness (a whole-stream filter
// opened before the tune and read until pidmeter ended) counts what the
// kernel delivered: per PID the payload a PID filter receives, and for
// 8192 every 188-byte packet. At the streaming points the host also
// fetched the live page's files and its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/json_value.h"
#include "support/loopback_http.h"
#include "vm_results.h"
#include "vm_serve_scrapes.h"

namespace {

constexpr unsigned FULL_LOCK_STATUS = 0x1f;
constexpr unsigned FE_HAS_LOCK_BIT = 0x10;
// vidtv_bridge.c: VIDTV_DEFAULT_TS_ID, VIDTV_DEFAULT_NETWORK_ID.
constexpr const char* VIDTV_STREAM_INFO =
    "{transport_stream_id=\"16513\",original_network_id=\"65348\"}";
constexpr unsigned WHOLE_STREAM_PID = 8192;
constexpr unsigned PCR_PID = 512;
constexpr unsigned AUDIO_PID = 273;
constexpr std::size_t STRETCH_MIN_GROUPS = 5;

// pidmeter's PIDs in each stretch, in the witness's slots: the whole
// stream, then every PID of vidtv's stream.
const std::vector<unsigned>& measured_pids() {
    static const std::vector<unsigned> pids = {
        WHOLE_STREAM_PID, 0, 16, 17, 18, 257, 273, 512, 8191};
    return pids;
}

// pidmeter_bytes_total by PID.
std::map<unsigned, std::uint64_t> bytes_by_pid(const std::string& text) {
    std::map<unsigned, std::uint64_t> bytes;
    for (const auto& sample : run_tuner_samples(text, "pidmeter_bytes_total")) {
        const auto labels = labels_of(sample.first);
        const auto pid = labels.find("pid");
        if (pid == labels.end()) {
            ADD_FAILURE() << "bytes of no PID: " << sample.first;
            continue;
        }
        EXPECT_TRUE(
            bytes
                .emplace(static_cast<unsigned>(std::stoul(pid->second)), std::stoull(sample.second))
                .second)
            << "PID " << pid->second << " twice";
    }
    return bytes;
}

std::vector<unsigned> vidtv_pids() {
    return {measured_pids().begin() + 1, measured_pids().end()};
}

// The PIDs that carried bytes; a PID the tables name and that carried
// nothing is there at 0, and left out.
std::vector<unsigned> keys(const std::map<unsigned, std::uint64_t>& bytes) {
    std::vector<unsigned> pids;
    for (const auto& entry : bytes) {
        if (entry.second > 0) {
            pids.push_back(entry.first);
        }
    }
    return pids;
}

TEST(ServeOnVidtv, AnswersAtEveryPointAndEndsOnTerm) {
    // The same process all along: the guest found it alive after the
    // second stretch, and it ended with 0 on SIGTERM, saying nothing.
    std::string gates;
    for (const std::string& point : points()) {
        gates += point + " 0\n";
    }
    EXPECT_EQ(result_file("gates"), gates);
    EXPECT_EQ(result_file("alive"), "alive\n");
    EXPECT_EQ(result_file("serve.status"), "0\n");
    EXPECT_EQ(result_file("serve.err"), "");
    for (const std::string& point : points()) {
        const std::string text = scraped(point);
        EXPECT_EQ(run_tuner_samples(text, "pidmeter_demux_up"),
                  (std::map<std::string, std::string>{{"", "1"}}))
            << point;
        EXPECT_EQ(run_tuner_samples(text, "pidmeter_demux_overflows_total"),
                  (std::map<std::string, std::string>{{"", "0"}}))
            << point;
        EXPECT_EQ(run_tuner_samples(text, "pidmeter_sync_losses_total"),
                  (std::map<std::string, std::string>{{"", "0"}}))
            << point;
    }
}

TEST(ServeOnVidtv, ShowsNoPidBeforeTheFirstTune) {
    EXPECT_EQ(tuner_samples(scraped("idle"), "pidmeter_bytes_total"),
              (std::map<std::string, std::string>{}));
}

TEST(ServeOnVidtv, ShowsVidtvsPidsAndTheServiceBeethoven) {
    // Every PID of vidtv's stream counted, no other; the map's info
    // series, the service's name among them, from the first stretch on
    // and still after the tune away and back.
    for (const char* point : {"streaming1", "stopped1", "streaming2", "stopped2"}) {
        const std::string text = scraped(point);
        EXPECT_EQ(keys(bytes_by_pid(text)), vidtv_pids()) << point;
        EXPECT_EQ(joined_info(text), info_series(vidtv_map_lines())) << point;
        EXPECT_EQ(run_tuner_samples(text, "pidmeter_stream_info"),
                  (std::map<std::string, std::string>{{VIDTV_STREAM_INFO, "1"}}))
            << point;
        for (const char* family :
             {"pidmeter_transport_error_packets_total", "pidmeter_scrambled_packets_total"}) {
            for (const auto& sample : tuner_samples(text, family)) {
                EXPECT_EQ(sample.second, "0") << point << " " << family << sample.first;
            }
        }
    }
}

TEST(ServeOnVidtv, SeriesGoOnAfterTheTuneAwayAndBack) {
    // Each PID's bytes grow while the stream comes, stand still while it
    // is lost, and grow again on the same series after the tune back.
    const auto streaming1 = bytes_by_pid(scraped("streaming1"));
    const auto stopped1 = bytes_by_pid(scraped("stopped1"));
    const auto streaming2 = bytes_by_pid(scraped("streaming2"));
    const auto stopped2 = bytes_by_pid(scraped("stopped2"));
    for (const unsigned pid : vidtv_pids()) {
        const std::string where = "PID " + std::to_string(pid);
        ASSERT_EQ(streaming1.count(pid), 1u) << where;
        ASSERT_EQ(stopped1.count(pid), 1u) << where;
        ASSERT_EQ(streaming2.count(pid), 1u) << where;
        ASSERT_EQ(stopped2.count(pid), 1u) << where;
        EXPECT_GT(streaming1.at(pid), 0u) << where;
        EXPECT_GT(stopped1.at(pid), streaming1.at(pid)) << where;
        EXPECT_GT(streaming2.at(pid), stopped1.at(pid)) << where;
        EXPECT_GT(stopped2.at(pid), streaming2.at(pid)) << where;
    }
}

// The live page's data as the host fetched it at a point, the whole
// document.
JsonValue fetched_json(const std::string& point, const char* file) {
    const std::string answer = result_file(point + "." + file);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << point << " " << file;
    JsonValue value;
    std::string error;
    EXPECT_TRUE(parse_json(body_of(answer), value, error)) << point << " " << file << ": " << error;
    return value;
}

// The run's tuner's document, /live.json or /history.json, as fetched at a
// point: every read of the documents goes through here. The server
// measures one demux, so the document's list holds one tuner: its part,
// with the fields the document has beside the list (`seconds`, `now_ms`).
JsonValue tuner_document(const std::string& point, const char* file) {
    const JsonValue document = fetched_json(point, file);
    EXPECT_EQ(document["tuners"].items.size(), 1u) << point << " " << file;
    for (const JsonValue& part : document["tuners"].items) {
        if (part["tuner"]["adapter"].text == RUN_ADAPTER &&
            part["tuner"]["demux"].text == RUN_DEMUX) {
            JsonValue tuner = part;
            for (const auto& field : document.fields) {
                if (field.first != "tuners") {
                    tuner.fields.insert(field);
                }
            }
            return tuner;
        }
    }
    ADD_FAILURE() << point << " " << file << ": no part of the run's tuner";
    return JsonValue{};
}

std::uint64_t whole(const JsonValue& value) {
    EXPECT_EQ(value.type, JsonValue::Type::number);
    return static_cast<std::uint64_t>(value.number);
}

// The PIDs of vidtv's one service, Beethoven, as its map names them.
std::set<unsigned> beethoven_pids() {
    std::set<unsigned> pids;
    for (const MapEntry& entry : vidtv_map()) {
        if (std::string(entry.name) == "Beethoven") {
            pids.insert(entry.pid);
        }
    }
    return pids;
}

// The PIDs whose info series at a point name the service Beethoven.
std::set<unsigned> info_pids_of_beethoven(const std::string& text) {
    std::set<unsigned> pids;
    for (const auto& sample : joined_info(text)) {
        const auto labels = labels_of(sample.first);
        if (labels.at("service_name") == "Beethoven") {
            pids.insert(static_cast<unsigned>(std::stoul(labels.at("pid"))));
        }
    }
    return pids;
}

TEST(ServeOnVidtv, LivePageServedAndItsFilesCompressed) {
    // What a browser loads through the forwarded port, while the stream
    // comes, before and after the tune away and back.
    for (const char* point : {"streaming1", "streaming2"}) {
        for (const char* file : {"index.html", "live.js", "uplot.js"}) {
            const std::string answer = result_file(std::string(point) + "." + file);
            EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << point << " " << file;
            EXPECT_EQ(header_of(answer, "Content-Encoding"), "gzip") << point << " " << file;
            EXPECT_EQ(body_of(answer).rfind("\x1f\x8b", 0), 0u)
                << point << " " << file << ": no gzip member";
        }
    }
}

TEST(ServeOnVidtv, LiveDataShowsBeethovenWhileStreaming) {
    // At each streaming point /live.json has the service with the PIDs its
    // info series give, each counted between the point's scrape (just
    // before) and the stretch's end, at a rate above 0 in the last second;
    // /history.json holds those PIDs for every second the server has run,
    // none of them more bytes than the stretch's end had.
    const std::set<unsigned> pids = beethoven_pids();
    ASSERT_EQ(pids, (std::set<unsigned>{257, AUDIO_PID, PCR_PID}));
    std::uint64_t earlier_second = 0;
    const std::pair<const char*, const char*> streaming_then_stopped[] = {
        {"streaming1", "stopped1"}, {"streaming2", "stopped2"}};
    for (const auto& points_of_stretch : streaming_then_stopped) {
        const std::string point = points_of_stretch.first;
        SCOPED_TRACE(point);
        const std::string text = scraped(point);
        EXPECT_EQ(info_pids_of_beethoven(text), pids);
        const auto before = bytes_by_pid(text);
        const auto after = bytes_by_pid(scraped(points_of_stretch.second));
        const JsonValue live = tuner_document(point, "live.json");
        EXPECT_EQ(live["demux"]["up"].type, JsonValue::Type::boolean);
        EXPECT_TRUE(live["demux"]["up"].boolean);
        std::vector<std::string> names;
        for (const JsonValue& service : live["services"].items) {
            names.push_back(service["name"].text);
            if (service["name"].text != "Beethoven") {
                continue;
            }
            EXPECT_EQ(whole(service["id"]), 2176u);
            EXPECT_EQ(whole(service["pmt_pid"]), 257u);
            std::set<unsigned> listed;
            for (const JsonValue& pid : service["pids"].items) {
                listed.insert(static_cast<unsigned>(whole(pid)));
            }
            EXPECT_EQ(listed, pids);
        }
        EXPECT_EQ(names, std::vector<std::string>{"Beethoven"});
        std::set<unsigned> live_pids;
        for (const JsonValue& entry : live["pids"].items) {
            const auto pid = static_cast<unsigned>(whole(entry["pid"]));
            if (pids.count(pid) == 0) {
                continue;
            }
            live_pids.insert(pid);
            const std::uint64_t bytes = whole(entry["packets"]) * TS_PACKET_BYTES;
            EXPECT_GE(bytes, before.at(pid)) << "PID " << pid;
            EXPECT_LE(bytes, after.at(pid)) << "PID " << pid;
            EXPECT_GT(entry["kbit_s"].number, 0.0) << "PID " << pid;
        }
        EXPECT_EQ(live_pids, pids);

        const JsonValue history = tuner_document(point, "history.json");
        const std::uint64_t second = whole(history["second"]);
        EXPECT_GE(second, whole(live["second"]));
        EXPECT_GE(second, 3u) << "the server has run five seconds of stream and more";
        EXPECT_GT(second, earlier_second) << "the same server's seconds go on";
        earlier_second = second;
        const std::size_t length = std::min<std::uint64_t>(second, whole(history["seconds"]));
        std::set<unsigned> kept;
        for (const JsonValue& entry : history["pids"].items) {
            const auto pid = static_cast<unsigned>(whole(entry["pid"]));
            if (pids.count(pid) == 0) {
                continue;
            }
            kept.insert(pid);
            const std::vector<JsonValue>& rates = entry["kbit_s"].items;
            EXPECT_EQ(rates.size(), length) << "PID " << pid;
            // Each second's rate is its bytes * 8 / 1000 to one decimal:
            // within 6.25 bytes of them.
            double kbit = 0;
            for (const JsonValue& rate : rates) {
                kbit += rate.number;
            }
            EXPECT_GT(kbit, 0.0) << "PID " << pid;
            EXPECT_LE(kbit * 125,
                      static_cast<double>(after.at(pid)) + 6.25 * static_cast<double>(rates.size()))
                << "PID " << pid;
        }
        EXPECT_EQ(kept, pids);
    }
}

struct Stretch {
    const char* name;    // vm-stamp's file
    const char* before;  // the point before it, the stream not coming
    const char* after;   // the point after it, the stream lost
};

void PrintTo(const Stretch& stretch, std::ostream* out) {
    *out << stretch.name;
}

class StretchOfStream : public ::testing::TestWithParam<Stretch> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(parse_stamped_run(result_file(std::string(GetParam().name) + ".out"),
                                      measured_pids().size(), run_, &error))
            << error;
        ASSERT_TRUE(run_.ended);
        ASSERT_GE(run_.groups.size(), STRETCH_MIN_GROUPS);
        const auto before = bytes_by_pid(scraped(GetParam().before));
        const auto after = bytes_by_pid(scraped(GetParam().after));
        for (const unsigned pid : vidtv_pids()) {
            ASSERT_EQ(after.count(pid), 1u) << "PID " << pid;
            const std::uint64_t from = before.count(pid) != 0 ? before.at(pid) : 0;
            ASSERT_GE(after.at(pid), from) << "PID " << pid;
            counted_[pid] = after.at(pid) - from;
        }
    }
    // What the witness counted for a slot over the whole stretch.
    std::uint64_t delivered(std::size_t slot) const {
        return run_.end_seen[slot] - run_.start_seen[slot];
    }
    StampedRun run_;
    std::map<unsigned, std::uint64_t> counted_;  // the server's, by PID, over the stretch
};

TEST_P(StretchOfStream, PidmeterTunedMeasuredAndEndedByItself) {
    TuneLine tune;
    TuneLine away;
    const std::string name = GetParam().name;
    ASSERT_TRUE(parse_tune_line(result_file(name + ".tune"), tune));
    ASSERT_TRUE(parse_tune_line(result_file(name + ".away"), away));
    EXPECT_EQ(tune.status, FULL_LOCK_STATUS);
    EXPECT_EQ(away.status & FE_HAS_LOCK_BIT, 0u);
    EXPECT_EQ(run_.exit_status, 0);
    EXPECT_TRUE(run_.unexpected_lines.empty()) << run_.unexpected_lines.front();
    EXPECT_TRUE(run_.failures.empty()) << run_.failures.front();
}

TEST_P(StretchOfStream, CountsEveryPacketTheKernelDelivered) {
    // The server's filter and the witness's both take the whole stream,
    // both open before the tune and both read after the stream was lost:
    // the same packets, with no tolerance. Together the PIDs' bytes are
    // every 188-byte packet (the witness's 8192); a PID whose packets all
    // carry 184 bytes of payload (the tables, the null packets) has 188
    // bytes counted for each 184 a filter of it received; the audio PID's
    // packets carry less where an adaptation field pads a PES packet's
    // end; the PCR PID's carry none, and count in full.
    std::uint64_t all = 0;
    for (std::size_t slot = 1; slot < measured_pids().size(); ++slot) {
        const unsigned pid = measured_pids()[slot];
        const std::uint64_t counted = counted_.at(pid);
        all += counted;
        const std::string where = "PID " + std::to_string(pid) + ": " + std::to_string(counted) +
                                  " bytes counted, " + std::to_string(delivered(slot)) +
                                  " of payload delivered";
        EXPECT_EQ(counted % TS_PACKET_BYTES, 0u) << where;
        if (pid == PCR_PID) {
            EXPECT_GT(counted, 0u) << where;
            EXPECT_EQ(delivered(slot), 0u) << where;
        } else if (pid == AUDIO_PID) {
            EXPECT_GE(counted * TABLE_PACKET_BYTES, delivered(slot) * TS_PACKET_BYTES) << where;
            EXPECT_GT(delivered(slot), 0u) << where;
        } else {
            EXPECT_EQ(counted * TABLE_PACKET_BYTES, delivered(slot) * TS_PACKET_BYTES) << where;
        }
    }
    EXPECT_EQ(all, delivered(0)) << "every PID's bytes against the whole stream's";
}

TEST_P(StretchOfStream, RatesAgreeWithPidmeters) {
    // pidmeter's averages cover its reports, from the first to the last;
    // the server's count covers the whole stretch. The witness read at the
    // reports' arrivals what the kernel had delivered by then, so the
    // server's bytes of a PID in pidmeter's window are its stretch less
    // what the witness counted before the first report and after the last.
    // The rest is the arithmetic of pidmeter's own check (averages_band):
    // one batch of the driver at either end of the window, EDGE_MS, the
    // truncations. For the tables and the null packets, payload is 184 of
    // every 188 bytes; 8192 counts whole packets, as the server does (the
    // audio PID among them). The PCR PID carries no payload: pidmeter
    // shows 0 where the server counts its packets.
    const ReportGroup& first = run_.groups.front();
    const ReportGroup& last = run_.groups.back();
    for (std::size_t slot = 0; slot < measured_pids().size(); ++slot) {
        const unsigned pid = measured_pids()[slot];
        if (pid == AUDIO_PID) {
            continue;  // its payload per packet varies: in 8192
        }
        if (pid == PCR_PID) {
            for (const ReportGroup& group : run_.groups) {
                EXPECT_EQ(group.lines[slot].max, 0u);
            }
            continue;
        }
        std::uint64_t stretch = 0;
        if (pid == WHOLE_STREAM_PID) {
            for (const auto& entry : counted_) {
                stretch += entry.second;
            }
        } else {
            stretch = counted_.at(pid) / TS_PACKET_BYTES * TABLE_PACKET_BYTES;
        }
        const std::uint64_t outside =
            (first.seen[slot] - run_.start_seen[slot]) + (run_.end_seen[slot] - last.seen[slot]);
        ASSERT_GE(stretch, outside) << "PID " << pid;
        std::string why;
        EXPECT_TRUE(fits_averages(run_, slot, stretch - outside, run_.largest_batch[slot], &why))
            << "PID " << pid << ", the server's " << stretch << " bytes in the stretch, " << outside
            << " outside pidmeter's window: " << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Vidtv, StretchOfStream,
                         ::testing::Values(Stretch{"seg1", "idle", "stopped1"},
                                           Stretch{"seg2", "stopped1", "stopped2"}),
                         [](const ::testing::TestParamInfo<Stretch>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    return run_vm_tests(argc, argv);
}
