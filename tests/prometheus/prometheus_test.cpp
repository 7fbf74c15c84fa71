// Prometheus itself (Debian's package) scrapes three pidmeter-serve
// instances, each a box under the demux emulator that plays a stream of
// its own in real time, once a second. Its HTTP API must give each PID's
// bit rate as the stream writer planned it, joined with the info series on
// the PID and the service, and each service's rate, on a box whose
// teletext PID is in two services (the joins match one to one, the PID
// counts in both); when one box zaps to another transport stream, that
// box's old info series end (stale in Prometheus, gone from an instant
// query), the new ones come, and the old PIDs' rates fall to 0 while the
// new PIDs' rates are right.
//
// The emulator hands the stream over at its pace by the machine's clock and
// catches up after a delay, so a window's rate can only be off where the
// feed lagged at the window's ends. Each PID's rate is judged against what
// the box received in the same window (the whole stream's rate, null
// packets included, times the PID's share of the stream), within 1 %; the
// whole stream's rate against the mux rate more loosely, to show the pace
// held. Windows of 20 s before the zap and 10 s after it hold 500 and 250
// frames of each PID: a frame more or less at an end is well under 1 %.
#include <linux/dvb/frontend.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu_run.h"
#include "prometheus_server.h"
#include "serve_run.h"
#include "support/map_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double RATE_TOLERANCE = 0.01;
// The pace of the feed over a window: a busy machine may starve the
// emulator's feeding thread for a moment.
constexpr double PACE_TOLERANCE = 0.05;
constexpr int BEFORE_WINDOW_S = 20;
constexpr int AFTER_WINDOW_S = 10;
// Stream files of 5 s, played in a loop as long as the test needs them.
constexpr int FILE_SECONDS = 5;
// The first box's first stream: long enough for the first window on a
// busy machine (Prometheus's start, then a window of samples).
constexpr int ZAP_AT_S = 60;
// How long the test waits for Prometheus to see what it checks.
constexpr auto PATIENCE = std::chrono::seconds(90);
// Box C's front end: locked, its CNR and strength, and its uncorrected
// blocks growing each second. A window's block rate may be off by a step
// of the counter at either end (the server reads the front end once a
// second).
constexpr double FRONTEND_CNR_DB = 30;
constexpr double FRONTEND_STRENGTH_DBM = -40;
constexpr int FRONTEND_BLOCK_ERRORS_PER_S = 2;
constexpr double BLOCK_RATE_TOLERANCE = 0.3;
constexpr int MILLI_PER_UNIT = 1000;
constexpr unsigned LOCKED =
    FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK;

struct Box {
    std::vector<WriterStream> streams;  // one after another
    std::string config;                 // the emulator's
};

WriterStream write(const ScratchDir& dir, const std::string& name, unsigned mux_rate,
                   const std::vector<std::string>& options, const std::vector<std::string>& pids,
                   int seconds = FILE_SECONDS) {
    std::vector<std::string> args = {"--mux-rate", std::to_string(mux_rate), "--seconds",
                                     std::to_string(seconds), "--tables"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), pids.begin(), pids.end());
    return run_writer(dir, name, args);
}

std::string play(const WriterStream& stream, int start_s, int seconds) {
    return "ts " + stream.file + " muxrate " + std::to_string(stream.mux_rate) + " start " +
           std::to_string(start_s * 1000) + " loop " +
           std::to_string(static_cast<std::uint64_t>(seconds) / stream.seconds) + "\n";
}

const std::string NODE = "mode real\nnode /dev/dvb/adapter0/demux0\n";
const std::string FRONTEND_NODE = "node /dev/dvb/adapter0/frontend0\n";

// The emulator's lines of box C's front end for `seconds`.
std::string receiving_frontend(int seconds) {
    std::string lines = FRONTEND_NODE + "frontend 0 status " + std::to_string(LOCKED) +
                        "\nfrontend 0 cnr decibel " +
                        std::to_string(static_cast<int>(FRONTEND_CNR_DB * MILLI_PER_UNIT)) +
                        "\nfrontend 0 strength decibel " +
                        std::to_string(static_cast<int>(FRONTEND_STRENGTH_DBM * MILLI_PER_UNIT)) +
                        "\n";
    for (int s = 0; s <= seconds; ++s) {
        lines += "frontend " + std::to_string(s * MILLI_PER_UNIT) + " error-blocks counter " +
                 std::to_string(s * FRONTEND_BLOCK_ERRORS_PER_S) + "\n";
    }
    return lines;
}

// The bit rate of a PID by the plan.
double planned_bits(const WriterStream& stream, unsigned pid) {
    const auto found = stream.packets.find(pid);
    return found == stream.packets.end() ? 0
                                         : static_cast<double>(found->second * PACKET_SIZE * 8) /
                                               static_cast<double>(stream.seconds);
}

// The service names of the video and audio PIDs that the stream's tables
// name, by PID, from the writer's map (PID, kind, detail, service id,
// name): those it does not carry are there too, at 0.
std::map<std::string, std::string> video_and_audio(const WriterStream& stream) {
    std::map<std::string, std::string> names;
    for (const std::vector<std::string>& fields : map_fields(stream.map)) {
        if (fields[1] == "video" || fields[1] == "audio") {
            names[fields[0]] = fields[4];
        }
    }
    return names;
}

std::string instance_of(const ServeProcess& serve) {
    return "127.0.0.1:" + std::to_string(serve.port());
}

// The series of a result, a line each, in the order of their labels (the
// API's order is its own).
std::string text_of(const std::vector<QuerySample>& result) {
    std::set<std::string> lines;
    for (const QuerySample& sample : result) {
        std::ostringstream line;
        for (const auto& label : sample.labels) {
            line << label.first << "=" << label.second << " ";
        }
        line << sample.value << "\n";
        lines.insert(line.str());
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// Asks until `ready` holds for the answer, or the patience is gone.
template <typename Ready>
std::vector<QuerySample> query_until(const PrometheusServer& prometheus, const std::string& promql,
                                     Ready ready) {
    const auto until = Clock::now() + PATIENCE;
    std::vector<QuerySample> result;
    while (Clock::now() < until) {
        result = prometheus.query(promql);
        if (ready(result)) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << "no answer as awaited to " << promql << ":\n" << text_of(result);
    return result;
}

// The whole stream's bit rate each box received over the window, by instance.
std::map<std::string, double> received_bits(const PrometheusServer& prometheus, int window_s) {
    std::map<std::string, double> bits;
    for (const QuerySample& sample :
         prometheus.query("sum by (instance) (rate(pidmeter_bytes_total[" +
                          std::to_string(window_s) + "s])) * 8")) {
        bits[sample.labels.at("instance")] = sample.value;
    }
    return bits;
}

// What an operator asks: each video and audio PID's bit rate with its
// service's name, per box: the PID's kind from its info series, its
// services from the membership series, their names from theirs.
std::string rates_with_names(int window_s, const std::string& selector) {
    return "(rate(pidmeter_bytes_total" + selector + "[" + std::to_string(window_s) +
           "s]) * 8 * on(instance, adapter, demux, pid) group_left(kind) "
           "pidmeter_pid_info{kind=~\"video|audio\"}) "
           "* on(instance, adapter, demux, pid) group_right(kind) pidmeter_service_pid_info "
           "* on(instance, adapter, demux, service_id) group_left(service_name) "
           "pidmeter_service_info";
}

// Each service's bit rate, the sum of the PIDs it names, with its name.
std::string service_rates(int window_s) {
    return "sum by (instance, adapter, demux, service_id) (rate(pidmeter_bytes_total[" +
           std::to_string(window_s) +
           "s]) * 8 * on(instance, adapter, demux, pid) group_right pidmeter_service_pid_info) "
           "* on(instance, adapter, demux, service_id) group_left(service_name) "
           "pidmeter_service_info";
}

// The planned bit rate of each service (the PIDs its map lines name), by
// service id.
std::map<std::string, double> planned_services(const WriterStream& stream) {
    std::map<std::string, double> bits;
    for (const std::vector<std::string>& fields : map_fields(stream.map)) {
        if (!fields[3].empty()) {
            bits[fields[3]] += planned_bits(stream, static_cast<unsigned>(std::stoul(fields[0])));
        }
    }
    return bits;
}

// The services' rates of one box against its plan, each within 1 %: a PID
// that two services name counts in each.
void expect_service_rates(const std::vector<QuerySample>& result, const std::string& instance,
                          const WriterStream& stream, double received) {
    const double pace = received / static_cast<double>(stream.mux_rate);
    std::map<std::string, double> planned = planned_services(stream);
    std::set<std::string> seen;
    for (const QuerySample& sample : result) {
        if (sample.labels.at("instance") != instance) {
            continue;
        }
        const std::string& service = sample.labels.at("service_id");
        seen.insert(service);
        const double expected = planned[service] * pace;
        EXPECT_NEAR(sample.value, expected, expected * RATE_TOLERANCE + 1)
            << instance << " service " << service << " " << sample.labels.at("service_name");
        std::printf("%s service %s %s: %.0f bit/s, planned %.0f\n", instance.c_str(),
                    service.c_str(), sample.labels.at("service_name").c_str(), sample.value,
                    planned[service]);
    }
    EXPECT_EQ(seen.size(), planned.size()) << instance;
}

// The joined rates of one box against its stream: the same PIDs with their
// services' names, each rate within 1 % of its share of what the box got.
void expect_rates(const std::vector<QuerySample>& joined, const std::string& instance,
                  const WriterStream& stream, double received) {
    const double pace = received / static_cast<double>(stream.mux_rate);
    EXPECT_NEAR(pace, 1.0, PACE_TOLERANCE) << instance << " received " << received << " bit/s";
    std::map<std::string, std::string> names;
    for (const QuerySample& sample : joined) {
        if (sample.labels.at("instance") != instance) {
            continue;
        }
        const std::string& pid = sample.labels.at("pid");
        names[pid] = sample.labels.at("service_name");
        const double expected = planned_bits(stream, static_cast<unsigned>(std::stoul(pid))) * pace;
        EXPECT_NEAR(sample.value, expected, expected * RATE_TOLERANCE)
            << instance << " PID " << pid << " (planned "
            << planned_bits(stream, static_cast<unsigned>(std::stoul(pid))) << " bit/s)";
        std::printf("%s PID %s %s: %.0f bit/s, planned %.0f, the box's pace %.4f\n",
                    instance.c_str(), pid.c_str(), names[pid].c_str(), sample.value,
                    planned_bits(stream, static_cast<unsigned>(std::stoul(pid))), pace);
    }
    EXPECT_EQ(names, video_and_audio(stream)) << instance;
}

// The queries of the Grafana dashboard by their refId, as the file holds
// them (JSON strings, unescaped), with the box picker at "All" and a
// window of `window_s` for Grafana's rate interval.
std::map<std::string, std::string> dashboard_queries(int window_s) {
    std::ifstream file(PIDMETER_DASHBOARD);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // A JSON string's text from its opening quote at `at` on.
    const auto string_at = [&text](std::size_t at) {
        std::string value;
        for (std::size_t i = at + 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\') {
                ++i;
            }
            value += text[i];
        }
        return value;
    };
    const std::string ref_key = "\"refId\": ";
    const std::string expr_key = "\"expr\": ";
    std::map<std::string, std::string> queries;
    for (std::size_t at = text.find(ref_key); at != std::string::npos;
         at = text.find(ref_key, at + 1)) {
        const std::size_t expr = text.find(expr_key, at);
        const std::size_t next = text.find(ref_key, at + 1);
        if (expr == std::string::npos || (next != std::string::npos && expr > next)) {
            continue;  // the box picker's query, which has no expr
        }
        std::string query = string_at(expr + expr_key.size());
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"$instance", ".+"}, {"$__rate_interval", std::to_string(window_s) + "s"}}) {
            for (std::size_t place = query.find(from); place != std::string::npos;
                 place = query.find(from, place)) {
                query.replace(place, from.size(), to);
            }
        }
        queries[string_at(at + ref_key.size())] = query;
    }
    return queries;
}

// The value of each series of a result for one box, by the value of `label`
// ("" for none).
std::map<std::string, double> of_box(const std::vector<QuerySample>& result,
                                     const std::string& instance, const std::string& label) {
    std::map<std::string, double> values;
    for (const QuerySample& sample : result) {
        if (sample.labels.at("instance") == instance) {
            values[label.empty() ? "" : sample.labels.at(label)] = sample.value;
        }
    }
    return values;
}

struct PlayedBox {
    std::string instance;
    const WriterStream* stream;
};

// The TR 101 290 panel, a series per box and indicator. The tables are
// whole on every box: no sync, PAT or PMT error, no CRC or CAT error. The
// tables name PIDs that the streams do not carry (PID_error), and the
// loop's join may break a PID's counters and its PCRs once a pass, so
// those are not counted here. Box B's faults: its transport errors alone
// (5 a second on one PID) and at least its planned continuity errors.
void expect_tr101290_panel(const std::vector<QuerySample>& first,
                           const std::vector<QuerySample>& second,
                           const std::vector<PlayedBox>& boxes, const std::string& faulty) {
    const std::set<std::string> first_allowed = {"Continuity_count_error", "PID_error"};
    const std::set<std::string> second_allowed = {"Transport_error", "PCR_repetition_error",
                                                  "PCR_discontinuity_indicator_error",
                                                  "PCR_accuracy_error", "PTS_error"};
    for (const PlayedBox& box : boxes) {
        for (const auto& [indicator, rate] : of_box(first, box.instance, "indicator")) {
            EXPECT_EQ(first_allowed.count(indicator), 1U)
                << box.instance << " " << indicator << " " << rate;
        }
        const std::map<std::string, double> seconds = of_box(second, box.instance, "indicator");
        for (const auto& [indicator, rate] : seconds) {
            EXPECT_EQ(second_allowed.count(indicator), 1U)
                << box.instance << " " << indicator << " " << rate;
        }
        if (box.instance != faulty) {
            EXPECT_EQ(seconds.count("Transport_error"), 0U) << box.instance;
        }
    }
    const std::map<std::string, double> firsts = of_box(first, faulty, "indicator");
    EXPECT_GE(firsts.count("Continuity_count_error") ? firsts.at("Continuity_count_error") : 0,
              1.9);
    const std::map<std::string, double> seconds = of_box(second, faulty, "indicator");
    EXPECT_NEAR(seconds.count("Transport_error") ? seconds.at("Transport_error") : 0, 5, 0.3);
}

// The reception panel: box C's front end as the emulator plays it (locked,
// FRONTEND_CNR_DB, FRONTEND_STRENGTH_DBM, FRONTEND_BLOCK_ERRORS_PER_S); the
// other boxes have ServeProcess's front end, without lock or statistics:
// their lock at 0 and nothing else.
template <typename Results>
void expect_reception_panel(Results results, const std::vector<PlayedBox>& boxes,
                            const std::string& receiving) {
    const std::vector<std::pair<const char*, double>> expected = {
        {"locked", 1},
        {"cnr", FRONTEND_CNR_DB},
        {"strength", FRONTEND_STRENGTH_DBM},
        {"error_blocks", FRONTEND_BLOCK_ERRORS_PER_S}};
    for (const auto& [ref, value] : expected) {
        const std::vector<QuerySample> result = results(ref);
        const bool lock = std::string(ref) == "locked";
        EXPECT_EQ(result.size(), lock ? boxes.size() : 1U) << ref << "\n" << text_of(result);
        for (const PlayedBox& box : boxes) {
            const std::map<std::string, double> values = of_box(result, box.instance, "adapter");
            if (box.instance != receiving) {
                const std::map<std::string, double> none =
                    lock ? std::map<std::string, double>{{"0", 0}}
                         : std::map<std::string, double>{};
                EXPECT_EQ(values, none) << ref << " " << box.instance;
                continue;
            }
            EXPECT_EQ(values.size(), 1U) << ref;
            EXPECT_NEAR(values.count("0") ? values.at("0") : -1000, value,
                        std::string(ref) == "error_blocks" ? BLOCK_RATE_TOLERANCE : 1e-9)
                << ref;
        }
    }
}

// Every panel's query returns what the boxes played: the stream's and each
// service's rates, the busiest PIDs, the faults that box B's stream
// carries and nothing where none was played, and the reception of box C,
// the one whose front end has lock.
void expect_dashboard(const PrometheusServer& prometheus, const std::vector<PlayedBox>& boxes,
                      const std::map<std::string, double>& received, const std::string& faulty,
                      const std::string& receiving) {
    std::map<std::string, std::string> queries = dashboard_queries(BEFORE_WINDOW_S);
    ASSERT_EQ(queries.size(), 17U);
    // The box picker's values.
    EXPECT_EQ(prometheus.query("pidmeter_build_info").size(), boxes.size());
    const auto results = [&](const std::string& ref) {
        const std::vector<QuerySample> result = prometheus.query(queries.at(ref));
        std::printf("panel query %s: %zu series\n", ref.c_str(), result.size());
        return result;
    };
    const std::vector<QuerySample> stream_rate = results("stream_rate");
    const std::vector<QuerySample> services = results("service_rates");
    const std::vector<QuerySample> top = results("top_pids");
    for (const PlayedBox& box : boxes) {
        const double pace = received.at(box.instance) / static_cast<double>(box.stream->mux_rate);
        EXPECT_NEAR(of_box(stream_rate, box.instance, "")[""], received.at(box.instance),
                    received.at(box.instance) * RATE_TOLERANCE)
            << box.instance;
        expect_service_rates(services, box.instance, *box.stream, received.at(box.instance));
        std::map<std::string, double> named;  // planned, of the PIDs the tables name
        for (const std::vector<std::string>& fields : map_fields(box.stream->map)) {
            named[fields[0]] =
                planned_bits(*box.stream, static_cast<unsigned>(std::stoul(fields[0])));
        }
        const std::map<std::string, double> busiest = of_box(top, box.instance, "pid");
        EXPECT_EQ(busiest.size(), std::min<std::size_t>(10, named.size())) << box.instance;
        double smallest_shown = -1;
        for (const auto& [pid, value] : busiest) {
            EXPECT_NEAR(value, named[pid] * pace, named[pid] * pace * RATE_TOLERANCE + 1)
                << box.instance << " PID " << pid;
            smallest_shown = smallest_shown < 0 ? value : std::min(smallest_shown, value);
        }
        for (const auto& [pid, planned] : named) {
            if (busiest.count(pid) == 0) {
                EXPECT_LE(planned * pace, smallest_shown * (1 + RATE_TOLERANCE) + 1)
                    << box.instance << " PID " << pid << " is busier than a top one";
            }
        }
        for (const char* ref : {"demux_up", "whole_stream"}) {
            EXPECT_EQ(of_box(results(ref), box.instance, "")[""], 1) << ref;
        }
        for (const char* ref : {"stream_quiet", "overflows", "sync_losses"}) {
            EXPECT_EQ(of_box(results(ref), box.instance, "")[""], 0) << ref;
        }
    }
    // Box B's faults (a pass of 5 s): 25 transport error packets on PID
    // 2561, 100 scrambled on 2576, 10 continuity errors on 2577, where the
    // loop's join may add one a pass.
    const std::map<std::string, double> transport = of_box(results("transport"), faulty, "pid");
    EXPECT_EQ(results("transport").size(), 1U);
    EXPECT_NEAR(transport.count("2561") ? transport.at("2561") : 0, 5, 0.3);
    const std::map<std::string, double> scrambled = of_box(results("scrambled"), faulty, "pid");
    EXPECT_EQ(results("scrambled").size(), 1U);
    EXPECT_NEAR(scrambled.count("2576") ? scrambled.at("2576") : 0, 20, 1);
    const std::map<std::string, double> continuity = of_box(results("continuity"), faulty, "pid");
    const double lost = continuity.count("2577") ? continuity.at("2577") : 0;
    EXPECT_GE(lost, 1.9);
    EXPECT_LE(lost, 2.3);
    expect_tr101290_panel(results("priority1"), results("priority2"), boxes, faulty);
    expect_reception_panel(results, boxes, receiving);
}

void expect_clean_expositions(const ScratchDir& dir,
                              const std::vector<const ServeProcess*>& boxes) {
    for (const ServeProcess* serve : boxes) {
        EXPECT_EQ(promtool_findings(dir, body_of(http_get(serve->port(), "/metrics"))), "")
            << instance_of(*serve);
    }
}

TEST(Prometheus, ScrapesThreeBoxesAndFollowsAZap) {
    if (!prometheus_installed()) {
        GTEST_SKIP() << "prometheus is not installed (scripts/install-deps.sh installs Debian's "
                        "prometheus package)";
    }
    ScratchDir dir;
    // Box A zaps from a stream of the first table set to one of the second
    // (transport stream 2, other PIDs and services); B plays one of the
    // second set, C one of the first with other PIDs, each at its own rate.
    const WriterStream a1 = write(dir, "a1", 1504000, {}, {"256:100000:video", "257:24000:audio"});
    const WriterStream a2 =
        write(dir, "a2", 1504000, {"--tables-set", "2"}, {"2560:90000:video", "2561:20000:audio"});
    const WriterStream b =
        write(dir, "b", 4512000,
              {"--tables-set", "2", "--transport-errors", "2561:25", "--scrambled", "2576:100",
               "--cc-errors", "2577:10"},
              {"2560:200000:video", "2561:32000:audio", "2576:150000:video", "2577:24000:audio"});
    const WriterStream c =
        write(dir, "c", 3008000, {},
              {"512:150000:video", "513:16000:audio", "768:80000:video", "258:6000:teletext"});
    const int length_s = ZAP_AT_S + 60;
    ServeProcess box_a(NODE + play(a1, 0, ZAP_AT_S) + play(a2, ZAP_AT_S, 60), {"0", "0"});
    ServeProcess box_b(NODE + play(b, 0, length_s), {"0", "0"});
    ServeProcess box_c(NODE + receiving_frontend(length_s) + play(c, 0, length_s), {"0", "0"});
    const auto zap_time = Clock::now() + std::chrono::seconds(ZAP_AT_S);
    const std::string a = instance_of(box_a);
    const std::string b_name = instance_of(box_b);
    const std::string c_name = instance_of(box_c);
    PrometheusServer prometheus({a, b_name, c_name});

    // A window's worth of samples of every box, all before the zap.
    const std::string samples_in_window =
        "count_over_time(pidmeter_demux_up[" + std::to_string(BEFORE_WINDOW_S + 2) + "s])";
    (void)query_until(prometheus, samples_in_window, [](const std::vector<QuerySample>& result) {
        return result.size() == 3 && std::all_of(result.begin(), result.end(), [](const auto& s) {
                   return s.value >= BEFORE_WINDOW_S + 1;
               });
    });
    std::vector<QuerySample> joined = prometheus.query(rates_with_names(BEFORE_WINDOW_S, ""));
    std::map<std::string, double> received = received_bits(prometheus, BEFORE_WINDOW_S);
    ASSERT_TRUE(Clock::now() < zap_time) << "the first window came too late, after the zap";
    expect_rates(joined, a, a1, received[a]);
    expect_rates(joined, b_name, b, received[b_name]);
    expect_rates(joined, c_name, c, received[c_name]);
    EXPECT_EQ(prometheus.query("up == 1").size(), 3U);
    expect_clean_expositions(dir, {&box_a, &box_b, &box_c});
    // Box C's teletext PID 258 is in services 1 and 3: the joins on the PID
    // match one to one, and each service counts it.
    const std::vector<QuerySample> services = prometheus.query(service_rates(BEFORE_WINDOW_S));
    expect_service_rates(services, c_name, c, received[c_name]);
    expect_service_rates(services, b_name, b, received[b_name]);
    expect_dashboard(prometheus, {{a, &a1}, {b_name, &b}, {c_name, &c}}, received, b_name, c_name);
    const std::vector<QuerySample> top =
        prometheus.query("topk by (instance, adapter, demux) (3, 8 * rate(pidmeter_bytes_total[" +
                         std::to_string(BEFORE_WINDOW_S) +
                         "s]) * on(instance, adapter, demux, pid) group_left(kind, codec, "
                         "language) pidmeter_pid_info)");
    EXPECT_EQ(top.size(), 9U) << text_of(top);
    const std::vector<QuerySample> shared =
        prometheus.query("pidmeter_service_pid_info{pid=\"258\",instance=\"" + c_name +
                         "\"} * on(instance, adapter, demux, pid) group_left(kind, language) "
                         "pidmeter_pid_info");
    EXPECT_EQ(text_of(shared), text_of({{{{"adapter", "0"},
                                          {"demux", "0"},
                                          {"instance", c_name},
                                          {"job", "boxes"},
                                          {"kind", "teletext"},
                                          {"language", "deu"},
                                          {"pid", "258"},
                                          {"service_id", "1"}},
                                         1},
                                        {{{"adapter", "0"},
                                          {"demux", "0"},
                                          {"instance", c_name},
                                          {"job", "boxes"},
                                          {"kind", "teletext"},
                                          {"language", "deu"},
                                          {"pid", "258"},
                                          {"service_id", "3"}},
                                         1}}));

    // The zap: box A's stream of transport stream 1 ends, one of 2 follows.
    const std::string stream_of_a = "pidmeter_stream_info{instance=\"" + a + "\"}";
    (void)query_until(prometheus, stream_of_a, [](const std::vector<QuerySample>& result) {
        return result.size() == 1 && result[0].labels.at("transport_stream_id") == "2";
    });
    const auto zap_seen = Clock::now();
    // The old info series are stale, the new ones there.
    EXPECT_EQ(text_of(prometheus.query("pidmeter_service_info{instance=\"" + a +
                                       "\",service_name=\"Télé 1\"}")),
              "");
    EXPECT_FALSE(
        prometheus
            .query("pidmeter_service_info{instance=\"" + a + "\",service_name=\"Kanal Zwei\"}")
            .empty());
    // The other boxes go on with their streams.
    EXPECT_EQ(text_of(prometheus.query("count by (instance, transport_stream_id) "
                                       "(pidmeter_stream_info{instance!=\"" +
                                       a + "\"})")),
              text_of({{{{"instance", b_name}, {"transport_stream_id", "2"}}, 1},
                       {{{"instance", c_name}, {"transport_stream_id", "1"}}, 1}}));
    // A window wholly after the zap: the new PIDs at their rates; the old
    // ones, still in the output until they have been silent for
    // UNNAMED_PID_FORGET_MS, count no more.
    std::this_thread::sleep_until(zap_seen + std::chrono::seconds(AFTER_WINDOW_S + 2));
    joined = prometheus.query(rates_with_names(AFTER_WINDOW_S, "{instance=\"" + a + "\"}"));
    received = received_bits(prometheus, AFTER_WINDOW_S);
    expect_rates(joined, a, a2, received[a]);
    const std::vector<QuerySample> old_rates =
        prometheus.query("rate(pidmeter_bytes_total{instance=\"" + a + "\",pid=~\"256|257\"}[" +
                         std::to_string(AFTER_WINDOW_S) + "s])");
    EXPECT_EQ(old_rates.size(), 2U) << text_of(old_rates);
    for (const QuerySample& sample : old_rates) {
        EXPECT_EQ(sample.value, 0) << text_of(old_rates);
    }
    expect_clean_expositions(dir, {&box_a, &box_b, &box_c});
    for (ServeProcess* serve : {&box_a, &box_b, &box_c}) {
        EXPECT_EQ(serve->stop(SIGTERM), 0);
    }
}

// The rules of dist/prometheus in a real Prometheus scraping eight boxes,
// each with its own fault from 30 s on (or from the start): each alert
// fires once for its box (once per lost service), and no other alert
// fires meanwhile: no per-PID alert for a stopped stream, nothing for a
// box whose exporter or demux is gone beyond that, no stream alert for a
// box whose front end lost lock while its stream (the emulator's) goes
// on, and no second-priority alert for a PMT whose CRC fails (its
// CRC_error wants half an hour).
TEST(PrometheusRules, EachFaultFiresItsAlertOnce) {
    if (!prometheus_installed()) {
        GTEST_SKIP() << "prometheus is not installed (scripts/install-deps.sh installs Debian's "
                        "prometheus package)";
    }
    constexpr int FAULT_AT_S = 30;
    constexpr int LENGTH_S = 600;
    // Where the emulator's loop joins a file's end to its start, the
    // counters of each PID need not follow on: a continuity error a PID
    // each pass. Passes of a minute keep them (11 PIDs) well under the
    // burst's threshold; the first 30 s are one pass.
    constexpr int PASS_S = 60;
    // The slowest alert: 2 minutes of a scrambled share, after one for
    // its rate's window to fill; on a busy machine longer still.
    constexpr auto RULES_PATIENCE = std::chrono::minutes(7);
    ScratchDir dir;
    const std::vector<std::string> pids = {"256:100000:video", "257:24000:audio"};
    const WriterStream first = write(dir, "first", 1504000, {}, pids, FAULT_AT_S);
    const WriterStream clear = write(dir, "clear", 1504000, {}, pids, PASS_S);
    const WriterStream other = write(dir, "other", 1504000, {"--tables-set", "2"},
                                     {"2560:90000:video", "2561:20000:audio"}, PASS_S);
    // 40 errors a second.
    const WriterStream lossy =
        write(dir, "lossy", 1504000, {"--cc-errors", "256:2400"}, pids, PASS_S);
    const WriterStream scrambled =
        write(dir, "scrambled", 1504000, {"--scrambled", "256:all", "--scrambled", "257:all"}, pids,
              PASS_S);
    // Every PMT of service 1 fails its CRC: PMT_error_2 twice a second.
    const WriterStream damaged =
        write(dir, "damaged", 1504000, {"--damage", "crc:pmt1"}, pids, PASS_S);
    const int rest = LENGTH_S - FAULT_AT_S;
    // Every box's front end has lock (the emulator's default status has
    // none), but the one that loses it at 30 s.
    const std::string locked =
        NODE + FRONTEND_NODE + "frontend 0 status " + std::to_string(LOCKED) + "\n";
    ServeProcess stops(locked + play(first, 0, FAULT_AT_S), {"0", "0"});
    ServeProcess zaps(locked + play(first, 0, FAULT_AT_S) + play(other, FAULT_AT_S, rest),
                      {"0", "0"});
    ServeProcess unplugs(locked + play(clear, 0, LENGTH_S) + "unplug /dev/dvb/adapter0/demux0 " +
                             std::to_string(FAULT_AT_S * 1000) + "\n",
                         {"0", "0"});
    ServeProcess ends(locked + play(clear, 0, LENGTH_S), {"0", "0"});
    ServeProcess loses(locked + play(lossy, 0, LENGTH_S), {"0", "0"});
    ServeProcess turns(locked + play(first, 0, FAULT_AT_S) + play(scrambled, FAULT_AT_S, rest),
                       {"0", "0"});
    ServeProcess breaks(locked + play(damaged, 0, LENGTH_S), {"0", "0"});
    ServeProcess fades(locked + "frontend " + std::to_string(FAULT_AT_S * 1000) + " status 0\n" +
                           play(clear, 0, LENGTH_S),
                       {"0", "0"});
    const auto fault_time = Clock::now() + std::chrono::seconds(FAULT_AT_S);
    const std::vector<const ServeProcess*> boxes = {&stops, &zaps,  &unplugs, &ends,
                                                    &loses, &turns, &breaks,  &fades};
    std::vector<std::string> targets;
    for (const ServeProcess* box : boxes) {
        targets.push_back(instance_of(*box));
    }
    PrometheusServer prometheus(targets, "pidmeter", PIDMETER_RULES);
    std::this_thread::sleep_until(fault_time);
    EXPECT_EQ(ends.stop(SIGTERM), 0);

    // alertname, instance and service_id (if any) of each alert expected.
    std::set<std::string> expected = {
        "PidmeterStreamGone " + instance_of(stops) + " ",
        "PidmeterDemuxDown " + instance_of(unplugs) + " ",
        "PidmeterExporterDown " + instance_of(ends) + " ",
        "PidmeterContinuityBurst " + instance_of(loses) + " ",
        "PidmeterServiceScrambled " + instance_of(turns) + " 1",
        "PidmeterTr101290Priority1 " + instance_of(breaks) + " ",
        "PidmeterFrontendUnlocked " + instance_of(fades) + " ",
    };
    for (const char* service : {"1", "2", "3", "4", "5"}) {
        expected.insert("PidmeterServiceGone " + instance_of(zaps) + " " + service);
    }
    const auto firing_now = [&prometheus]() {
        std::set<std::string> firing;
        for (const QuerySample& sample : prometheus.query("ALERTS{alertstate=\"firing\"}")) {
            const auto service = sample.labels.find("service_id");
            firing.insert(sample.labels.at("alertname") + " " + sample.labels.at("instance") + " " +
                          (service == sample.labels.end() ? "" : service->second));
        }
        return firing;
    };
    const auto until = Clock::now() + RULES_PATIENCE;
    std::set<std::string> firing;
    while (Clock::now() < until) {
        firing = firing_now();
        if (std::includes(firing.begin(), firing.end(), expected.begin(), expected.end())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::string seen;
    for (const std::string& alert : firing) {
        seen += alert + "\n";
    }
    std::string awaited;
    for (const std::string& alert : expected) {
        awaited += alert + "\n";
    }
    EXPECT_EQ(seen, awaited);
    for (ServeProcess* box : {&stops, &zaps, &unplugs, &loses, &turns, &breaks, &fades}) {
        EXPECT_EQ(box->stop(SIGTERM), 0) << instance_of(*box) << " said: " << box->err();
    }
}

}  // namespace
