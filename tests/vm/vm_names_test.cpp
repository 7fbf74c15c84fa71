// Checks what pidmeter-map and pidmeter-label -a printed inside the VM on
// the virtual adapter's stream (tests/vm/guest/cases.sh made the files).
//
// vidtv's stream (vidtv_channel.c, vidtv_bridge.c of the kernel the guest
// runs): one digital radio service, id 0x880, whose SDT name is the bytes
// 0x0B "Beethoven": ISO/IEC 8859-15 by its one-byte selector, then letters
// that 8859-15 shares with ASCII, so the UTF-8 name is the same nine bytes
// without the selector. The PAT names the NIT on 0x10 (program 0) and the
// service's PMT on 0x101; the PMT lists one stream, 0x111, of type 0x06
// with the registration "BSSD" (SMPTE 302M audio), and the PCR on 0x200,
// which carries no stream. EIT sections come on 18; the stream has no CAT
// and no TDT.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vm_results.h"

namespace {

constexpr const char* SERVICE = "2176";
constexpr const char* SERVICE_NAME = "Beethoven";

TEST(MapOnVidtv, ListsTheTablesAndTheServiceNamedInUtf8) {
    EXPECT_EQ(result_file("map.out"), vidtv_map_lines());
    EXPECT_EQ(result_file("map.err"), "");
    EXPECT_EQ(result_file("map.status"), "0\n");
}

// pidmeter-label's columns: the PID (13 places), four rates (9 each), then
// what the map says of it, the name last.
constexpr std::size_t PID_COLUMN = 13;
constexpr std::size_t RATE_COLUMN = 9;
constexpr std::size_t RATES_END = PID_COLUMN + 4 * RATE_COLUMN;

std::string labelled(const char* kind, const char* detail, const char* service, const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, "  %-9s %-10s %5s %s", kind, detail, service, name);
    return text;
}

std::string pid_column(unsigned pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%6u 0x%04x", pid, pid);
    return std::string(text) + std::string(PID_COLUMN - std::string(text).size(), ' ');
}

struct LabelRow {
    std::string pid;          // the PID column as printed
    std::vector<long> rates;  // min, max, avg, cur; the total row: cur alone
    std::string label;        // kind, detail, service, name
};

struct LabelGroup {
    std::string header;
    std::vector<LabelRow> rows;
};

// Splits the view into groups at their header lines; false with a message
// for a row that is not in the columns.
bool parse_label_view(const std::string& text, std::vector<LabelGroup>& groups,
                      std::string& error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("group ", 0) == 0) {
            groups.push_back(LabelGroup{line, {}});
            continue;
        }
        if (groups.empty() || line.size() < RATES_END) {
            error = "not a row of a group: " + line;
            return false;
        }
        LabelRow row{line.substr(0, PID_COLUMN), {}, line.substr(RATES_END)};
        for (std::size_t at = PID_COLUMN; at < RATES_END; at += RATE_COLUMN) {
            const std::string field = line.substr(at, RATE_COLUMN);
            if (field.find_first_not_of(' ') == std::string::npos) {
                continue;  // the total row's empty columns
            }
            std::istringstream number(field);
            long rate = -1;
            std::string rest;
            if (!(number >> rate) || rate < 0 || (number >> rest)) {
                error = "not a rate: '" + field + "' in " + line;
                return false;
            }
            row.rates.push_back(rate);
        }
        groups.back().rows.push_back(row);
    }
    return true;
}

TEST(LabelOnVidtv, EveryPidOfTheMapMeasuredWithItsNameAndTheServiceTotal) {
    // pidmeter-label -a, run for ten seconds and ended by the stream's
    // loss: a group a second, each with the map's rows in its order (the
    // tables of no service first, then the service's PIDs and its total).
    // Its map ends within 5 s and the script's grace of 2 s (cases.sh), so
    // pidmeter measures at least 3 s of the stream: two reports at least,
    // however long the guest takes over the map.
    constexpr std::size_t MIN_GROUPS = 2;
    std::vector<LabelGroup> groups;
    std::string error;
    ASSERT_TRUE(parse_label_view(result_file("label.out"), groups, error)) << error;
    EXPECT_EQ(result_file("label.err"), "");
    EXPECT_EQ(result_file("label.status"), "0\n");
    ASSERT_GE(groups.size(), MIN_GROUPS);

    const std::string total_pid = std::string(" total") + std::string(PID_COLUMN - 6, ' ');
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const LabelGroup& group = groups[g];
        const std::string where = "group " + std::to_string(g + 1);
        char header[128];
        std::snprintf(header, sizeof header, "%-13s%9s%9s%9s%9s  %-9s %-10s %s  kbit/s at ",
                      where.c_str(), "min", "max", "avg", "cur", "kind", "detail", "service");
        EXPECT_EQ(group.header.substr(0, std::string(header).size()), header) << where;
        ASSERT_EQ(group.rows.size(), vidtv_map().size() + 1) << where;
        long service_sum = 0;
        for (std::size_t r = 0; r < vidtv_map().size(); ++r) {
            const MapEntry& entry = vidtv_map()[r];
            const LabelRow& row = group.rows[r];
            const std::string at = where + ", PID " + std::to_string(entry.pid);
            EXPECT_EQ(row.pid, pid_column(entry.pid)) << at;
            EXPECT_EQ(row.label, labelled(entry.kind, entry.detail, entry.service, entry.name))
                << at;
            ASSERT_EQ(row.rates.size(), 4u) << at;
            const long min = row.rates[0], max = row.rates[1], avg = row.rates[2],
                       cur = row.rates[3];
            EXPECT_LE(min, cur) << at;
            EXPECT_LE(cur, max) << at;
            EXPECT_LE(min, avg) << at;
            EXPECT_LE(avg, max) << at;
            if (std::string(entry.kind) == "pcr") {
                EXPECT_EQ(max, 0) << at << ": PCR packets carry no payload";
            } else {
                EXPECT_GT(cur, 0) << at;
            }
            if (std::string(entry.service) == SERVICE) {
                service_sum += cur;
            }
        }
        const LabelRow& total = group.rows.back();
        EXPECT_EQ(total.pid, total_pid) << where;
        EXPECT_EQ(total.label, labelled("", "", SERVICE, SERVICE_NAME)) << where;
        ASSERT_EQ(total.rates.size(), 1u) << where;
        EXPECT_EQ(total.rates[0], service_sum) << where << ": the total of the service's rows";
    }
}

}  // namespace
