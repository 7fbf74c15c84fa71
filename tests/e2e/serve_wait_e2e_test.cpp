// pidmeter-serve's wait and its demux reads end to end under the emulator:
// a wait that fails ends the server with one line and status 1 (EINTR goes
// round), a client is answered while the whole stream gathers its batch,
// the history's seconds hold what the stream brought in them (virtual
// time), and the whole-stream filter's buffer follows the machine's RAM.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pidmeter-serve/demux_source.h"
#include "serve_json.h"
#include "serve_run.h"
#include "support/json_value.h"
#include "sys/units.h"

namespace {

const std::string NODE = "node /dev/dvb/adapter0/demux0\n";

struct WaitCase {
    const char* name;
    const char* fault;
    int status;
    std::string err;
};

void PrintTo(const WaitCase& each, std::ostream* out) {
    *out << each.name;
}

class ServeWait : public testing::TestWithParam<WaitCase> {};

// The fault comes two seconds into the first wait, once the test has seen
// the server listen.
TEST_P(ServeWait, FailedWaitEndsTheServerAndEintrGoesRound) {
    const WaitCase& param = GetParam();
    ServeProcess serve("mode real\n" + NODE + "fault select 1 " + param.fault + " after 2000\n",
                       {"0", "0"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    // Served on after EINTR: a scrape answered after the fault.
    if (param.status == 0) {
        while (count_of(serve.log(), "DMX_SET_PES_FILTER") == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_EQ(tuner_samples(body_of(http_get(serve.port(), "/metrics")), "pidmeter_demux_up"),
                  (std::map<std::string, std::string>{{"", "1"}}));
    } else {
        while (serve.err().empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_EQ(serve.stop(SIGTERM), param.status);
    EXPECT_EQ(serve.err(), param.err);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServeWait,
                         testing::Values(WaitCase{"eintr", "EINTR", 0, ""},
                                         WaitCase{"ebadf", "EBADF", 1,
                                                  std::string("pidmeter-serve: select failed: ") +
                                                      std::strerror(EBADF) + "\n"},
                                         WaitCase{"enomem", "ENOMEM", 1,
                                                  std::string("pidmeter-serve: select failed: ") +
                                                      std::strerror(ENOMEM) + "\n"}),
                         [](const testing::TestParamInfo<WaitCase>& each) {
                             return std::string(each.param.name);
                         });

// While the stream plays in real time, a scrape is answered in the pass
// that its request wakes, the demux left unread for its batch: the video
// PID's last packet is then older than the answer, by less than a batch.
// A server that held the answer to the batch's end would read the demux
// first in that pass (an age of 0), or answer only once the demux is
// waited on again (an age of a batch or more). On a busy machine a request
// may wake the server only after a batch has ended, so a quarter of the
// answers is asked for; a quiet machine answers nearly all within a batch.
TEST(ServeBatch, ClientAnsweredWhileTheBatchGathers) {
    constexpr int ANSWERS = 20;
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(
        "mode real\n" + NODE + "ts " + stream.file + " muxrate 1504000 start 1000 loop 4\n",
        {"0", "0"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    int answers = 0;
    int within = 0;
    std::string ages;
    while (answers < ANSWERS && std::chrono::steady_clock::now() < until) {
        const auto found = tuner_samples(body_of(http_get(serve.port(), "/metrics")),
                                         "pidmeter_last_packet_age_seconds");
        const auto video = found.find("{pid=\"256\"}");
        if (video != found.end()) {
            ++answers;
            const double age = std::stod(video->second);
            within += age > 0 && age * MS_PER_SECOND < BATCH_MS ? 1 : 0;
            ages += " " + video->second;
        }
        // Not a divisor of the batch time: the requests fall all over it.
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
    EXPECT_EQ(answers, ANSWERS);
    EXPECT_GE(within * 4, answers) << "ages:" << ages;
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

// In virtual time the stream's packets come at exactly 1000 a second
// (1504000 bit/s), handed over every 10 ms, the last of each second at its
// very end; the server reads in batches, each cut at the end of the
// history's second, and ends the second after the batch that closes it:
// every one of the three seconds holds its 1000 packets, as the stream
// brought them. A server that ended the second before that read would put
// the last hand-over of each second into the next.
TEST(ServeBatch, HistorySecondsFollowTheStream) {
    ScratchDir dir;
    const WriterStream stream = write_stream(dir, {});
    ServeProcess serve(NODE + "ts " + stream.file + " muxrate 1504000\n", {"0", "0"});
    (void)scrape_when_through(serve.port(), stream_bytes(stream));
    const JsonValue history = only_tuner_of(http_get(serve.port(), "/history.json"));
    ASSERT_GE(whole(history["second"]), 3U);
    constexpr double SECOND_BYTES = 1000.0 * PACKET_SIZE;
    for (std::size_t second = 0; second < 3; ++second) {
        double bytes = 0;
        std::size_t pids = 0;
        for (const JsonValue& pid : history["pids"].items) {
            const JsonValue& rate = pid["kbit_s"].items.at(second);
            if (rate.type == JsonValue::Type::number) {
                bytes += rate.number * 125;
                ++pids;
            }
        }
        // Each PID's rate is rounded to a tenth of a kbit/s: 6.25 bytes.
        EXPECT_NEAR(bytes, SECOND_BYTES, 6.25 * static_cast<double>(pids) + 1e-6)
            << "second " << second + 1;
    }
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

struct BufferCase {
    const char* name;
    const char* ram;
    const char* size;
};

void PrintTo(const BufferCase& each, std::ostream* out) {
    *out << each.name;
}

class ServeBuffer : public testing::TestWithParam<BufferCase> {};

TEST_P(ServeBuffer, WholeStreamBufferFromTheMachinesRam) {
    ServeProcess serve(std::string("mode real\n") + NODE + GetParam().ram + "\n", {"0", "0"});
    const auto until = std::chrono::steady_clock::now() + PATIENCE;
    while (count_of(serve.log(), "DMX_SET_PES_FILTER") == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(count_of(serve.log(), std::string("DMX_SET_BUFFER_SIZE ") + GetParam().size + " = 0"),
              1U)
        << serve.log();
    EXPECT_EQ(serve.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Ram, ServeBuffer,
                         testing::Values(BufferCase{"large_box", "ram 1073741824", "2097152"},
                                         BufferCase{"box_of_8_mib", "ram 8388608", "1048576"},
                                         BufferCase{"box_of_1_mib", "ram 1048576", "262144"},
                                         BufferCase{"unreadable", "ram unreadable", "2097152"}),
                         [](const testing::TestParamInfo<BufferCase>& each) {
                             return std::string(each.param.name);
                         });

}  // namespace
