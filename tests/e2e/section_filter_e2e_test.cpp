// The emulator's section filters, call by call through the probe: sections
// put together from the packets, the filter and mask bytes, one section a
// read, the CRC check, one-shot filters, the timeout, the filter limit.
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "emu_run.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string PATH = "/dev/dvb/adapter0/demux0";
// 1000 packets a second, handed over every 10 ms.
const std::string STREAM = "node /dev/dvb/adapter0/demux0\nts %TS% muxrate 1504000\n";

std::uint32_t crc32(const Bytes& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

struct Section {
    unsigned table_id;
    unsigned extension;  // bytes 3 and 4
    unsigned version;
    std::size_t body;  // bytes between the header and the CRC
    bool good_crc = true;
};

// A long-form section (syntax indicator set, CRC at the end); a body of
// 11 gives 23 bytes.
Bytes section(const Section& s) {
    const std::size_t length = 5 + s.body + 4;
    Bytes b = {static_cast<unsigned char>(s.table_id),
               static_cast<unsigned char>(0xB0 | (length >> 8)),
               static_cast<unsigned char>(length & 0xFF),
               static_cast<unsigned char>(s.extension >> 8),
               static_cast<unsigned char>(s.extension & 0xFF),
               static_cast<unsigned char>(0xC1 | (s.version << 1)),
               0x00,
               0x00};
    for (std::size_t i = 0; i < s.body; ++i) {
        b.push_back(static_cast<unsigned char>(i));
    }
    std::uint32_t crc = crc32(b);
    if (!s.good_crc) {
        crc ^= 1;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(static_cast<unsigned char>(crc >> shift));
    }
    return b;
}

// A short-form section (no syntax indicator, no CRC), as the TDT is.
Bytes short_section(unsigned table_id, std::size_t body) {
    Bytes b = {static_cast<unsigned char>(table_id), static_cast<unsigned char>(0x70),
               static_cast<unsigned char>(body)};
    b.resize(3 + body, 0x5A);
    return b;
}

struct Packet {
    unsigned pid;
    unsigned counter;
    bool unit_start;
    Bytes payload;  // up to 184 bytes; 0xFF fills the rest
};

// The sections one after another on one PID from counter 0: each packet
// that holds a section start has the unit start flag and the pointer
// field, the last is filled up with 0xFF.
std::vector<Packet> carry(unsigned pid, const std::vector<Bytes>& sections) {
    Bytes all;
    std::vector<std::size_t> starts;
    for (const Bytes& s : sections) {
        starts.push_back(all.size());
        all.insert(all.end(), s.begin(), s.end());
    }
    std::vector<Packet> packets;
    std::size_t at = 0;
    for (unsigned counter = 0; at < all.size(); ++counter) {
        std::size_t next_start = all.size();
        for (const std::size_t start : starts) {
            if (start >= at) {
                next_start = start;
                break;
            }
        }
        Packet p{pid, counter & 0x0F, next_start < at + 183, {}};
        if (p.unit_start) {
            p.payload.push_back(static_cast<unsigned char>(next_start - at));
        }
        const std::size_t take = std::min(184 - p.payload.size(), all.size() - at);
        p.payload.insert(p.payload.end(), all.begin() + static_cast<long>(at),
                         all.begin() + static_cast<long>(at + take));
        at += take;
        packets.push_back(p);
    }
    return packets;
}

// Null packets: time passes on the stream.
std::vector<Packet> nulls(std::size_t count) {
    return std::vector<Packet>(count, Packet{0x1FFF, 0, false, {}});
}

std::vector<Packet> operator+(std::vector<Packet> a, const std::vector<Packet>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string write_stream(const std::string& dir, const std::vector<Packet>& packets) {
    const std::string path = dir + "/sections.ts";
    std::ofstream file(path, std::ios::binary);
    for (const Packet& p : packets) {
        Bytes b(188, 0xFF);
        b[0] = 0x47;
        b[1] = static_cast<unsigned char>((p.unit_start ? 0x40 : 0x00) | (p.pid >> 8));
        b[2] = static_cast<unsigned char>(p.pid & 0xFF);
        b[3] = static_cast<unsigned char>(0x10 | p.counter);
        std::copy(p.payload.begin(), p.payload.end(), b.begin() + 4);
        file.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    return path;
}

// PAT-like sections of PID 0 and PMT-like sections of PID 0x100.
const Bytes PAT = section({0x00, 1, 0, 11});         // 23 bytes, 00b0140001c10000
const Bytes PMT_1 = section({0x02, 1, 0, 11});       // 00b014... as table 02
const Bytes PMT_2 = section({0x02, 2, 0, 11});       // program 2
const Bytes BAD = section({0x02, 3, 0, 11, false});  // CRC wrong
const Bytes SDT_V0 = section({0x42, 1, 0, 400});     // 412 bytes over three packets
const Bytes SDT_V1 = section({0x42, 1, 1, 11});      // version 1
const Bytes TDT = short_section(0x70, 5);            // 8 bytes, no CRC

struct SectionCase {
    const char* name;
    std::vector<Packet> packets;
    std::string settings;  // added to the stream's
    std::vector<std::string> calls;
    std::string out;
};

std::ostream& operator<<(std::ostream& os, const SectionCase& c) {
    return os << c.name;
}

class SectionFilter : public ::testing::TestWithParam<SectionCase> {};

TEST_P(SectionFilter, AnswersAsTheLinuxDemux) {
    const SectionCase& c = GetParam();
    ScratchDir scratch;
    std::string config = STREAM + c.settings;
    config.replace(config.find("%TS%"), 4, write_stream(scratch.path(), c.packets));
    EmuRun run(config, c.calls);
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

std::vector<std::string> calls(std::vector<std::string> rest) {
    std::vector<std::string> all = {"open", PATH, "nonblock"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

const char* const OPENED = "open 0\nnonblock 0\n";

INSTANTIATE_TEST_SUITE_P(
    Emulator, SectionFilter,
    ::testing::Values(
        SectionCase{"one_whole_section_a_read",
                    carry(0x100, {PMT_1, PMT_2}),
                    "",
                    calls({"section", "256", "02/ff", "sleep", "20", "sread", "4096", "sread",
                           "4096", "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 02b0140001c10000\n"
                        "sread 23 02b0140002c10000\nsread -1 EAGAIN\n"},
        SectionCase{"table_id_and_bytes_past_the_length",
                    carry(0x100, {PMT_1, PAT, PMT_2}),
                    "",
                    calls({"section", "256", "020002/ffffff", "sleep", "20", "sread", "4096",
                           "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 02b0140002c10000\nsread -1 EAGAIN\n"},
        SectionCase{"mode_asks_for_another_version",
                    carry(0x11, {SDT_V0, SDT_V1}),
                    "",
                    calls({"section", "17", "420000c1/ff00003e/0000003e", "sleep", "20", "sread",
                           "4096", "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 42b0140001c30000\nsread -1 EAGAIN\n"},
        SectionCase{"section_over_three_packets_then_one_in_the_last",
                    carry(0x11, {SDT_V0, SDT_V1}),
                    "",
                    calls({"section", "17", "42/ff", "sleep", "20", "sread", "4096", "sread",
                           "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 412 42b1990001c10000\n"
                        "sread 23 42b0140001c30000\n"},
        SectionCase{"small_reads_stop_at_the_section_end",
                    carry(0x100, {PMT_1, PMT_2}),
                    "",
                    calls({"section", "256", "02/ff", "sleep", "20", "sread", "2", "sread", "5",
                           "sread", "100", "sread", "100"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 2 02b0\nsread 5 140001c100\n"
                        "sread 16 0000010203040506\nsread 23 02b0140002c10000\n"},
        SectionCase{"check_crc_drops_a_bad_section",
                    carry(0x100, {BAD, PMT_2}),
                    "",
                    calls({"section", "256", "02/ff", "crc", "sleep", "20", "sread", "4096",
                           "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 02b0140002c10000\nsread -1 EAGAIN\n"},
        SectionCase{"without_check_crc_a_bad_section_comes",
                    carry(0x100, {BAD, PMT_2}),
                    "",
                    calls({"section", "256", "02/ff", "sleep", "20", "sread", "4096"}),
                    std::string(OPENED) + "section 0\nsleep 0\nsread 23 02b0140003c10000\n"},
        SectionCase{"driver_without_crc_check",
                    carry(0x100, {BAD, PMT_2}),
                    "driver-crc off\n",
                    calls({"section", "256", "02/ff", "crc", "sleep", "20", "sread", "4096"}),
                    std::string(OPENED) + "section 0\nsleep 0\nsread 23 02b0140003c10000\n"},
        SectionCase{"check_crc_passes_a_section_without_crc",
                    carry(0x14, {TDT}),
                    "",
                    calls({"section", "20", "70/ff", "crc", "sleep", "20", "sread", "4096"}),
                    std::string(OPENED) + "section 0\nsleep 0\nsread 8 7070055a5a5a5a5a\n"},
        SectionCase{"oneshot_stops_after_the_first_until_started_again",
                    carry(0x100, {PMT_1, PMT_2}) + nulls(150) + carry(0x100, {PMT_1}),
                    "",
                    calls({"section", "256", "02/ff", "oneshot", "sleep", "1", "wait", "100",
                           "sread", "4096", "wait", "100", "sread", "4096", "start", "wait", "100",
                           "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nwait 1\nsread 23 02b0140001c10000\nwait 0\n"
                        "sread -1 EAGAIN\nstart 0\nwait 1\nsread 23 02b0140001c10000\n"},
        SectionCase{"counter_gap_loses_the_section_it_cuts",
                    [] {
                        std::vector<Packet> p = carry(0x11, {SDT_V0, SDT_V1});
                        p[1].counter = 5;  // the middle of SDT_V0 skips ahead
                        return p;
                    }(),
                    "",
                    calls({"section", "17", "42/ff", "sleep", "20", "sread", "4096", "sread",
                           "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 42b0140001c30000\nsread -1 EAGAIN\n"},
        SectionCase{"timeout_without_a_section",
                    carry(0x100, {PMT_1}),
                    "",
                    calls({"section", "17", "42/ff", "timeout", "500", "revents", "2000", "clock",
                           "sread", "4096", "sread", "4096", "wait", "100"}),
                    std::string(OPENED) +
                        "section 0\nrevents 1 IN|ERR\nclock 500\nsread -1 ETIMEDOUT\n"
                        "sread -1 EAGAIN\nwait 0\n"},
        SectionCase{"blocking_read_ends_at_the_timeout",
                    carry(0x100, {PMT_1}),
                    "",
                    {"open", PATH, "section", "17", "42/ff", "timeout", "300", "sread", "4096",
                     "clock"},
                    "open 0\nsection 0\nsread -1 ETIMEDOUT\nclock 300\n"},
        SectionCase{"a_section_in_time_ends_the_timeout",
                    carry(0x100, {PMT_1}),
                    "",
                    calls({"section", "256", "02/ff", "timeout", "500", "sleep", "1000", "sread",
                           "4096", "sread", "4096"}),
                    std::string(OPENED) +
                        "section 0\nsleep 0\nsread 23 02b0140001c10000\nsread -1 EAGAIN\n"},
        SectionCase{"full_buffer_overflows",
                    carry(0x11, {SDT_V0, SDT_V1}),
                    "",
                    calls({"size", "420", "section", "17", "42/ff", "sleep", "20", "revents", "0",
                           "sread", "4096", "sread", "4096"}),
                    std::string(OPENED) +
                        "size 0\nsection 0\nsleep 0\nrevents 1 IN|ERR\nsread -1 EOVERFLOW\n"
                        "sread -1 EAGAIN\n"},
        SectionCase{"pid_beyond_the_stream",
                    carry(0x100, {PMT_1}),
                    "",
                    calls({"section", "8192", "00/00", "section", "8191", "00/00", "nostart",
                           "start"}),
                    std::string(OPENED) + "section -1 EINVAL\nsection 0\nstart 0\n"},
        SectionCase{"section_filters_count_to_the_limit",
                    carry(0x100, {PMT_1}),
                    "max-filters 2\n",
                    {"open", PATH, "section", "0", "00/ff", "open", PATH, "section", "1", "01/ff",
                     "open", PATH},
                    "open 0\nsection 0\nopen 0\nsection 0\nopen -1 EMFILE\n"}),
    [](const ::testing::TestParamInfo<SectionCase>& param) {
        return std::string(param.param.name);
    });

// The record names what each section filter asked for.
TEST(SectionFilterRecord, NamesPidBytesTimeoutAndFlags) {
    ScratchDir scratch;
    std::string config = STREAM;
    config.replace(config.find("%TS%"), 4, write_stream(scratch.path(), carry(0, {PAT})));
    EmuRun run(config, {"open", PATH, "section", "0", "00/ff", "crc", "timeout", "5000", "open",
                        PATH, "section", "256", "020001/ffffff/000000", "oneshot", "nostart"});
    run.program = DEMUX_PROBE_EXECUTABLE;
    const EmuResult result = run_pidmeter(run);
    ASSERT_EQ(result.log.size(), 5u) << result.err;
    EXPECT_EQ(result.log[1],
              "ioctl 3 DMX_SET_FILTER pid=0 filter=00 mask=ff mode=00 timeout=5000 flags=5 = 0");
    EXPECT_EQ(result.log[3],
              "ioctl 4 DMX_SET_FILTER pid=256 filter=020001 mask=ffffff mode=000000 timeout=0 "
              "flags=2 = 0");
}

}  // namespace
