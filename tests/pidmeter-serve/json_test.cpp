// The JSON answers: rates in tenths of a kbit/s, and the exact documents of
// a small stream, read whole or by PES filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pidmeter-serve/history_json.h"
#include "pidmeter-serve/kbit_s.h"
#include "pidmeter-serve/live_json.h"
#include "stream/ts_packets.h"
#include "support/section_bytes.h"

namespace {

TEST(JsonRates, KbitPerSecondInTenthsRoundedHalfUp) {
    const struct {
        std::uint64_t bytes;
        std::uint64_t seconds;
        std::uint64_t tenths;
    } cases[] = {
        {0, 1, 0},
        {188, 1, 15},                           // 1.504
        {6250, 1, 500},                         // exactly 50
        {6256, 1, 500},                         // 50.048
        {6257, 1, 501},                         // 50.056
        {5000000, 1, 400000},                   // 40 Mbit/s
        {188 * 3, 2, 23},                       // 2.256
        {4294967295ULL * 600, 600, 343597384},  // the most a second holds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kbit_s_tenths(BytesInSeconds{c.bytes, c.seconds}), c.tenths)
            << c.bytes << " / " << c.seconds;
    }
}

// The tables of one service (PMT 4096, video 256, named by the SDT), read
// at 100 ms.
void read_tables(StreamAccount& account) {
    const Bytes tables = join({section_packets(0, 0, pat(5, {{1, 4096}})),
                               section_packets(4096, 0, pmt(1, 256, {{0x1B, 256, {}}})),
                               section_packets(17, 0, sdt(5, {{1, text_bytes("Caf\\ \"1\"")}}))});
    account_read(account, 100, tables.data(), tables.size());
}

// The documents of one tuner.
void write_live_json(std::vector<char>& out, const StreamAccount& account, const DemuxState& demux,
                     const RateHistory& history, std::int64_t now_ms) {
    const TunerView tuner{&account, &demux, &history};
    write_live_json(out, TunerViews{&tuner, 1}, now_ms);
}

void write_history_json(std::vector<char>& out, const DemuxState& demux,
                        const RateHistory& history) {
    const TunerView tuner{nullptr, &demux, &history};
    write_history_json(out, TunerViews{&tuner, 1});
}

// A stream of one service and a PID no table names (300): two seconds of
// the history, then the documents a quarter second into the third.
struct SmallStream {
    StreamAccount account;
    std::unique_ptr<RateHistory> history = std::make_unique<RateHistory>();

    SmallStream() {
        start_account(account);
        start_history(*history, 0);
        read_tables(account);
        PacketFields scrambled(256, 1);
        scrambled.scrambling = 2;
        const Bytes first = join({ts_packet(PacketFields(256, 0)), ts_packet(scrambled),
                                  ts_packet(PacketFields(300, 0))});
        account_read(account, 500, first.data(), first.size());
        advance_history(*history, account.pids, 1000);
        const Bytes second =
            join({ts_packet(PacketFields(256, 2)), ts_packet(PacketFields(256, 4))});
        account_read(account, 1400, second.data(), second.size());
        advance_history(*history, account.pids, 2000);
    }
};

TEST(LiveJson, DocumentOfASmallStream) {
    const SmallStream stream;
    std::vector<char> out;
    write_live_json(out, stream.account, DemuxState{true, 2, "/dev/dvb/adapter0/demux0"},
                    *stream.history, 2250);
    EXPECT_EQ(
        std::string(out.begin(), out.end()),
        "{\"now_ms\":2250,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},\"second\":2,"
        "\"demux\":{\"up\":true,\"path\":\"/dev/dvb/adapter0/demux0\",\"overflows\":2,"
        "\"whole_stream\":true},"
        "\"stream\":{\"quiet\":false,\"transport_stream_id\":5,\"network_id\":1,"
        "\"kbit_s\":3.0,\"bytes\":1504,"
        "\"tr101290\":{\"TS_sync_loss\":0,\"Sync_byte_error\":0,\"PAT_error_2\":2,"
        "\"Continuity_count_error\":1,\"PMT_error_2\":2,\"PID_error\":0,\"Transport_error\":0,"
        "\"CRC_error\":0,\"PCR_repetition_error\":0,\"PCR_discontinuity_indicator_error\":0,"
        "\"PCR_accuracy_error\":0,\"PTS_error\":0,\"CAT_error\":0}},"
        "\"services\":[{\"id\":1,\"name\":\"Caf\\\\ \\\"1\\\"\",\"provider\":\"Provider\","
        "\"pmt_pid\":4096,\"pids\":[256,4096],\"kbit_s\":3.0}],"
        "\"pids\":["
        "{\"pid\":0,\"kind\":\"pat\",\"detail\":\"\",\"services\":[],\"kbit_s\":0.0,"
        "\"min_kbit_s\":0.0,\"max_kbit_s\":1.5,\"avg_kbit_s\":0.8,\"packets\":1,"
        "\"continuity_errors\":0,\"transport_errors\":0,\"scrambled_packets\":0,\"tr101290\":{}},"
        "{\"pid\":17,\"kind\":\"sdt\",\"detail\":\"\",\"services\":[],\"kbit_s\":0.0,"
        "\"min_kbit_s\":0.0,\"max_kbit_s\":1.5,\"avg_kbit_s\":0.8,\"packets\":1,"
        "\"continuity_errors\":0,\"transport_errors\":0,\"scrambled_packets\":0,\"tr101290\":{}},"
        "{\"pid\":256,\"kind\":\"video\",\"detail\":\"H.264\",\"services\":[1],"
        "\"kbit_s\":3.0,\"min_kbit_s\":3.0,\"max_kbit_s\":3.0,\"avg_kbit_s\":3.0,"
        "\"packets\":4,\"continuity_errors\":1,\"transport_errors\":0,"
        "\"scrambled_packets\":1,\"tr101290\":{}},"
        "{\"pid\":300,\"kind\":\"\",\"detail\":\"\",\"services\":[],\"kbit_s\":0.0,"
        "\"min_kbit_s\":0.0,\"max_kbit_s\":1.5,\"avg_kbit_s\":0.8,\"packets\":1,"
        "\"continuity_errors\":0,\"transport_errors\":0,\"scrambled_packets\":0,\"tr101290\":{}},"
        "{\"pid\":4096,\"kind\":\"pmt\",\"detail\":\"\",\"services\":[1],\"kbit_s\":0.0,"
        "\"min_kbit_s\":0.0,\"max_kbit_s\":1.5,\"avg_kbit_s\":0.8,\"packets\":1,"
        "\"continuity_errors\":0,\"transport_errors\":0,\"scrambled_packets\":0,\"tr101290\":{}}"
        "]}]}\n");
}

TEST(LiveJson, NothingYet) {
    StreamAccount account;
    start_account(account);
    const auto history = std::make_unique<RateHistory>();
    start_history(*history, 0);
    std::vector<char> out;
    DemuxState demux{false, 0, "/dev/dvb/adapter1/demux0"};
    demux.id = TunerId{1, 0};
    write_live_json(out, account, demux, *history, 999);
    EXPECT_EQ(
        std::string(out.begin(), out.end()),
        "{\"now_ms\":999,\"tuners\":[{\"tuner\":{\"adapter\":1,\"demux\":0},\"second\":0,"
        "\"demux\":{\"up\":false,\"path\":\"/dev/dvb/adapter1/demux0\",\"overflows\":0,"
        "\"whole_stream\":true},"
        "\"stream\":{\"quiet\":true,\"transport_stream_id\":null,\"network_id\":null,"
        "\"kbit_s\":0.0,\"bytes\":0,"
        "\"tr101290\":{\"TS_sync_loss\":0,\"Sync_byte_error\":0,\"PAT_error_2\":0,"
        "\"Continuity_count_error\":0,\"PMT_error_2\":0,\"PID_error\":0,\"Transport_error\":0,"
        "\"CRC_error\":0,\"PCR_repetition_error\":0,\"PCR_discontinuity_indicator_error\":0,"
        "\"PCR_accuracy_error\":0,\"PTS_error\":0,\"CAT_error\":0}},"
        "\"services\":[],\"pids\":[]}]}\n");
}

TEST(HistoryJson, DocumentOfASmallStream) {
    SmallStream stream;
    // PID 300 is beyond the bound in this history: it has no slot.
    const std::uint16_t slot = stream.history->slot_of[300];
    stream.history->slots[slot].used = false;
    stream.history->slot_of[300] = NO_HISTORY_SLOT;
    // PID 17 came in the second second.
    stream.history->slots[stream.history->slot_of[17]].first_second = 2;
    std::vector<char> out;
    write_history_json(out, DemuxState{}, *stream.history);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "{\"seconds\":600,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},\"second\":2,"
              "\"pids\":["
              "{\"pid\":0,\"kbit_s\":[1.5,0.0]},"
              "{\"pid\":17,\"kbit_s\":[null,0.0]},"
              "{\"pid\":256,\"kbit_s\":[3.0,3.0]},"
              "{\"pid\":4096,\"kbit_s\":[1.5,0.0]}"
              "]}]}\n");
    std::vector<char> live;
    write_live_json(live, stream.account, DemuxState{}, *stream.history, 2250);
    EXPECT_NE(std::string(live.begin(), live.end())
                  .find("{\"pid\":300,\"kind\":\"\",\"detail\":\"\",\"services\":[],"
                        "\"kbit_s\":0.0,\"min_kbit_s\":null,\"max_kbit_s\":null,"
                        "\"avg_kbit_s\":null,"),
              std::string::npos);
}

// The same tables, read by section filters, and PES filters of 256 and 300
// that delivered payloads of no whole packets: the bytes and rates are
// theirs, the counts of the packets' headers null.
struct TappedStream {
    StreamAccount account;
    std::unique_ptr<RateHistory> history = std::make_unique<RateHistory>();

    TappedStream() {
        start_account(account);
        start_history(*history, 0);
        StreamAccount sections;
        start_account(sections);
        read_tables(sections);
        account.tables = sections.tables;
        tap(256, 1001, 500);
        tap(300, 77, 600);
        advance_history(*history, account.pids, 1000);
        tap(256, 2000, 1400);
        advance_history(*history, account.pids, 2000);
    }

    // As the loop reads a PES filter.
    void tap(std::uint16_t pid, std::uint64_t bytes, std::int64_t now_ms) {
        count_tapped(TappedBytes{bytes}, account.pids[pid], now_ms);
        account.any_read = true;
        account.last_read_ms = now_ms;
    }
};

TEST(LiveJson, DocumentOfAStreamReadByPesFilters) {
    const TappedStream stream;
    std::vector<char> out;
    write_live_json(out, stream.account, DemuxState{true, 0, "/dev/dvb/adapter0/demux0", false},
                    *stream.history, 2250);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              "{\"now_ms\":2250,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},\"second\":2,"
              "\"demux\":{\"up\":true,\"path\":\"/dev/dvb/adapter0/demux0\",\"overflows\":0,"
              "\"whole_stream\":false},"
              "\"stream\":{\"quiet\":false,\"transport_stream_id\":5,\"network_id\":1,"
              "\"kbit_s\":16.0,\"bytes\":3078,\"tr101290\":null},"
              "\"services\":[{\"id\":1,\"name\":\"Caf\\\\ \\\"1\\\"\",\"provider\":\"Provider\","
              "\"pmt_pid\":4096,\"pids\":[256,4096],\"kbit_s\":16.0}],"
              "\"pids\":["
              "{\"pid\":256,\"kind\":\"video\",\"detail\":\"H.264\",\"services\":[1],"
              "\"kbit_s\":16.0,\"min_kbit_s\":8.0,\"max_kbit_s\":16.0,\"avg_kbit_s\":12.0,"
              "\"packets\":null,\"continuity_errors\":null,\"transport_errors\":null,"
              "\"scrambled_packets\":null,\"tr101290\":null},"
              "{\"pid\":300,\"kind\":\"\",\"detail\":\"\",\"services\":[],\"kbit_s\":0.0,"
              "\"min_kbit_s\":0.0,\"max_kbit_s\":0.6,\"avg_kbit_s\":0.3,"
              "\"packets\":null,\"continuity_errors\":null,\"transport_errors\":null,"
              "\"scrambled_packets\":null,\"tr101290\":null}"
              "]}]}\n");
    std::vector<char> history;
    write_history_json(history, DemuxState{}, *stream.history);
    EXPECT_EQ(std::string(history.begin(), history.end()),
              "{\"seconds\":600,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},\"second\":2,"
              "\"pids\":["
              "{\"pid\":256,\"kbit_s\":[8.0,16.0]},"
              "{\"pid\":300,\"kbit_s\":[0.6,0.0]}"
              "]}]}\n");
}

// Two tuners, each its own part in turn: the second, quiet, has nothing of
// the first's stream.
TEST(LiveJson, EachTunerInTurn) {
    const SmallStream busy;
    StreamAccount quiet;
    start_account(quiet);
    const auto quiet_history = std::make_unique<RateHistory>();
    start_history(*quiet_history, 0);
    DemuxState first{true, 0, "/dev/dvb/adapter0/demux0"};
    DemuxState second{false, 0, "/dev/dvb/adapter3/demux1"};
    second.id = TunerId{3, 1};
    const TunerView tuners[] = {{&busy.account, &first, busy.history.get()},
                                {&quiet, &second, quiet_history.get()}};
    std::vector<char> live;
    write_live_json(live, TunerViews{tuners, 2}, 2250);
    const std::string text(live.begin(), live.end());
    EXPECT_EQ(text.rfind("{\"now_ms\":2250,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},"
                         "\"second\":2,\"demux\":{\"up\":true,",
                         0),
              0U);
    const std::size_t at = text.find(
        "},{\"tuner\":{\"adapter\":3,\"demux\":1},\"second\":0,"
        "\"demux\":{\"up\":false,\"path\":\"/dev/dvb/adapter3/demux1\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find("\"pid\":256", 0), std::string::npos);
    EXPECT_EQ(text.find("\"pid\":256", at), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 27), "\"services\":[],\"pids\":[]}]}\n");
    std::vector<char> history;
    write_history_json(history, TunerViews{tuners, 2});
    const std::string kept(history.begin(), history.end());
    EXPECT_EQ(kept.rfind("{\"seconds\":600,\"tuners\":[{\"tuner\":{\"adapter\":0,\"demux\":0},"
                         "\"second\":2,\"pids\":[",
                         0),
              0U);
    EXPECT_EQ(kept.substr(kept.size() - 60),
              "]},{\"tuner\":{\"adapter\":3,\"demux\":1},\"second\":0,\"pids\":[]}]}\n");
}

TEST(LiveJson, NoTunerYet) {
    std::vector<char> live;
    write_live_json(live, TunerViews{}, 5);
    EXPECT_EQ(std::string(live.begin(), live.end()), "{\"now_ms\":5,\"tuners\":[]}\n");
    std::vector<char> history;
    write_history_json(history, TunerViews{});
    EXPECT_EQ(std::string(history.begin(), history.end()), "{\"seconds\":600,\"tuners\":[]}\n");
}

}  // namespace
