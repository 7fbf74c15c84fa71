#include "serve_json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serve_run.h"

using Type = JsonValue::Type;

JsonValue json_of(const std::string& answer) {
    JsonValue value;
    std::string error;
    EXPECT_TRUE(parse_json(body_of(answer), value, error)) << error << "\n" << answer;
    return value;
}

JsonValue tuner_part(const JsonValue& document, int adapter, int demux) {
    for (const JsonValue& part : document["tuners"].items) {
        if (part["tuner"]["adapter"].text == std::to_string(adapter) &&
            part["tuner"]["demux"].text == std::to_string(demux)) {
            return part;
        }
    }
    ADD_FAILURE() << "no tuner " << adapter << " " << demux;
    return JsonValue{};
}

JsonValue only_tuner_of(const std::string& answer) {
    const JsonValue document = json_of(answer);
    EXPECT_EQ(document["tuners"].items.size(), 1U) << answer;
    return tuner_part(document, 0, 0);
}

std::uint64_t whole(const JsonValue& value) {
    EXPECT_EQ(value.type, Type::number);
    return static_cast<std::uint64_t>(value.number);
}

JsonValue live_when_through_and_quiet(std::uint16_t port, std::uint64_t total) {
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    JsonValue live;
    while (std::chrono::steady_clock::now() < until) {
        live = only_tuner_of(http_get(port, "/live.json"));
        if (live["stream"]["bytes"].type == Type::number &&
            whole(live["stream"]["bytes"]) == total && live["stream"]["quiet"].boolean &&
            live["stream"]["kbit_s"].text == "0.0") {
            return live;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the stream did not come through and end";
    return live;
}

LiveAndHistory documents_of_one_second(std::uint16_t port, JsonValue live) {
    LiveAndHistory documents{std::move(live), {}};
    for (int attempt = 0; attempt < 10; ++attempt) {
        const JsonValue history = json_of(http_get(port, "/history.json"));
        EXPECT_EQ(whole(history["seconds"]), 600U);
        documents.history = tuner_part(history, 0, 0);
        if (whole(documents.history["second"]) == whole(documents.live["second"])) {
            break;
        }
        documents.live = only_tuner_of(http_get(port, "/live.json"));
    }
    EXPECT_EQ(whole(documents.history["second"]), whole(documents.live["second"]));
    return documents;
}

void expect_history_adds_up(const LiveAndHistory& documents,
                            const std::map<unsigned, std::uint64_t>& bytes) {
    const JsonValue& history = documents.history;
    const std::uint64_t length = std::min<std::uint64_t>(whole(history["second"]), 600);
    std::map<std::uint64_t, const JsonValue*> live_pids;
    for (const JsonValue& pid : documents.live["pids"].items) {
        live_pids[whole(pid["pid"])] = &pid;
    }
    std::vector<unsigned> kept;
    for (const JsonValue& pid : history["pids"].items) {
        const auto number = static_cast<unsigned>(whole(pid["pid"]));
        kept.push_back(number);
        SCOPED_TRACE("PID " + std::to_string(number));
        const std::vector<JsonValue>& rates = pid["kbit_s"].items;
        ASSERT_EQ(rates.size(), length);
        double kbit = 0;
        double lowest = 1e18;
        double highest = 0;
        std::size_t seconds = 0;
        for (const JsonValue& rate : rates) {
            if (rate.type == Type::null) {
                EXPECT_EQ(seconds, 0U) << "a null after the PID came";
                continue;
            }
            ++seconds;
            kbit += rate.number;
            lowest = std::min(lowest, rate.number);
            highest = std::max(highest, rate.number);
        }
        ASSERT_EQ(bytes.count(number), 1U);
        ASSERT_EQ(live_pids.count(number), 1U);
        const auto truth = static_cast<double>(bytes.at(number));
        EXPECT_LE(std::fabs(kbit * 125 - truth), 6.25 * static_cast<double>(seconds));
        const JsonValue& now = *live_pids.at(number);
        EXPECT_DOUBLE_EQ(now["min_kbit_s"].number, lowest);
        EXPECT_DOUBLE_EQ(now["max_kbit_s"].number, highest);
        EXPECT_NEAR(now["avg_kbit_s"].number, truth * 8 / 1000 / static_cast<double>(seconds),
                    0.05 + 1e-9);
    }
    std::vector<unsigned> planned;
    planned.reserve(bytes.size());
    for (const auto& pid : bytes) {
        planned.push_back(pid.first);
    }
    EXPECT_EQ(kept, planned);
}
