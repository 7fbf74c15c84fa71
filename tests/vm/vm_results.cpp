/*
 * Turns the text files of a VM run into structures and supplies the arithmetic that judges them.
 * result_file reads a file from the results folder, and parse_stamped_run sorts its lines into
 * stamps, witness counts, report groups and failures. The rate functions then convert between
 * bytes, times and printed rates: printed_rate goes forward, byte_band applies it to ranges,
 * longest_interval_ms and averages_band go backward. All of them work with the meter's
 * truncations, so the bounds hold only while printed_rate matches how the meter prints.
 * run_vm_tests decides whether the tests run at all.
 */
#include "vm_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Extraction alone is too lenient, as it skips extra blanks and takes leading zeros. The numbers
// are therefore printed again and compared with the text: "007 9 8 8" comes back as "7 9 8 8" and
// is refused.
bool parse_rate_line(const std::string& text, RateLine& line) {
    std::istringstream in(text);
    std::string rest;
    if (!(in >> line.min >> line.max >> line.avg >> line.cur) || (in >> rest)) {
        return false;
    }
    // Exactly four decimals separated by one blank.
    std::ostringstream canonical;
    canonical << line.min << ' ' << line.max << ' ' << line.avg << ' ' << line.cur;
    return canonical.str() == text;
}

// "seen <ms> <bytes>..." or "last <ms>..." with one number per slot.
template <typename Number>
bool parse_witness_numbers(std::istringstream& words, std::size_t pid_count,
                           std::vector<Number>& numbers) {
    numbers.clear();
    Number number{};
    while (words >> number) {
        numbers.push_back(number);
    }
    // The loop also stops at a word that is not a number; eof() tells that from a line read to its
    // end.
    return words.eof() && numbers.size() == pid_count;
}

}  // namespace

bool parse_stamped_run(const std::string& text, std::size_t pid_count, StampedRun& run,
                       std::string* error) {
    run = StampedRun{};
    std::istringstream in(text);
    std::string line;
    bool started = false;
    std::vector<RateLine> pending;
    long long pending_ms = 0;
    Delivered seen;
    Delivered pending_seen;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "start") {
            started = static_cast<bool>(words >> run.start_ms);
            continue;
        }
        if (first == "end") {
            run.ended = static_cast<bool>(words >> run.end_ms >> run.exit_status);
            continue;
        }
        if (first == "seen") {
            long long seen_ms = 0;
            if (!(words >> seen_ms) || !parse_witness_numbers(words, pid_count, seen)) {
                run.unexpected_lines.push_back(line);
                continue;
            }
            // The first readable "seen" line is the baseline for every later difference; end_seen
            // is simply overwritten until the last one.
            if (run.start_seen.empty()) {
                run.start_seen = seen;
            }
            run.end_seen = seen;
            continue;
        }
        if (first == "last") {
            if (!parse_witness_numbers(words, pid_count, run.last_ms)) {
                run.unexpected_lines.push_back(line);
            }
            continue;
        }
        if (first == "batch") {
            if (!parse_witness_numbers(words, pid_count, run.largest_batch)) {
                run.unexpected_lines.push_back(line);
            }
            continue;
        }
        long long ms = 0;
        std::istringstream stamp(first);
        // A stamp with nothing after it has no body, and the substr below needs at least one
        // character past the blank.
        if (!(stamp >> ms) || line.size() <= first.size() + 1) {
            run.unexpected_lines.push_back(line);
            continue;
        }
        const std::string body = line.substr(first.size() + 1);
        RateLine rates;
        if (parse_rate_line(body, rates)) {
            // A group takes its time and counts from its first line, since another "seen" line may
            // arrive before the group is complete.
            if (pending.empty()) {
                pending_ms = ms;
                pending_seen = seen;
            }
            pending.push_back(rates);
            if (pending.size() == pid_count) {
                run.groups.push_back(ReportGroup{pending_ms, pending, pending_seen});
                pending.clear();
            }
        } else if (body.rfind("read failed ", 0) == 0 || body.rfind("select failed ", 0) == 0) {
            run.failures.push_back(body);
            // Only complete groups are counted, so a failure in the middle of a group points at
            // that same group. After three complete groups the index is 3.
            run.failure_before.push_back(run.groups.size());
        } else {
            run.unexpected_lines.push_back(line);
        }
    }
    // A missing "end" line is no parse error: run.ended stays false and the caller decides.
    if (!started) {
        *error = "no start line";
        return false;
    }
    if (run.start_seen.empty() || run.last_ms.empty() || run.largest_batch.empty()) {
        *error = "no witness counts (seen, last, batch)";
        return false;
    }
    if (!pending.empty()) {
        *error = "a report group of " + std::to_string(pending.size()) + " lines, not " +
                 std::to_string(pid_count);
        return false;
    }
    return true;
}

bool parse_tune_line(const std::string& text, TuneLine& tune) {
    std::istringstream in(text);
    std::string status;
    if (!(in >> tune.at_ms >> status) || status.rfind("0x", 0) != 0) {
        return false;
    }
    // Base 16 without the prefix: "0x1f" gives 31. stoul throws when no hex digit follows the
    // prefix.
    tune.status = static_cast<unsigned>(std::stoul(status.substr(2), nullptr, 16));
    return true;
}

// elapsed_ms must not be zero. The two truncations must stay separate: 10000 bytes in 1001 ms give
// 79, then 78, while a single division at the end would give 79.
std::uint64_t printed_rate(std::uint64_t bytes, std::uint64_t elapsed_ms) {
    const std::uint64_t bits_per_ms = bytes * 8 / elapsed_ms;
    return bits_per_ms * 99 / 100;
}

RateBand byte_band(std::uint64_t fewest, std::uint64_t most, std::uint64_t shortest_ms,
                   std::uint64_t longest_ms) {
    // The lowest rate pairs the fewest bytes with the longest time, the highest the most bytes
    // with the shortest.
    return RateBand{printed_rate(fewest, longest_ms), printed_rate(most, shortest_ms)};
}

// printed must be positive, as zero would divide by zero. For 10000 bytes printed as 78, the
// fewest bits per ms are 79 and the result is 1012 ms; at 1013 ms the rate would already print as
// 77.
std::uint64_t longest_interval_ms(std::uint64_t bytes, std::uint64_t printed) {
    // printed = floor(k * 99 / 100) with k = floor(bytes * 8 / ms), so
    // k >= ceil(printed * 100 / 99), and ms <= bytes * 8 / k.
    const std::uint64_t fewest_bits_per_ms = (printed * 100 + 98) / 99;
    return bytes * 8 / fewest_bits_per_ms;
}

// Needs at least one group. Both bounds are linear in the unknown first interval, so its two ends
// give the extremes. With averages of 100 and 100, a first interval of 1000 to 1100 ms and reports
// 5000 ms apart, the lows are 496000 and 495800, the highs 514040 and 514240, so the band is
// 495800 to 514240.
ScaledBytesBand averages_band(const StampedRun& run, std::size_t slot) {
    constexpr double TRUNCATION_KBIT = 2.0;
    const ReportGroup& first = run.groups.front();
    const ReportGroup& last = run.groups.back();
    const double distance_ms = static_cast<double>(last.arrived_ms - first.arrived_ms);
    const double first_shortest_ms = static_cast<double>(REPORT_PERIOD_MS);
    const double first_longest_ms = static_cast<double>(first.arrived_ms - run.start_ms);
    const auto edge_ms = static_cast<double>(EDGE_MS);
    const auto avg_first = static_cast<double>(first.lines[slot].avg);
    const auto avg_last = static_cast<double>(last.lines[slot].avg);
    ScaledBytesBand band;
    for (const double first_ms : {first_shortest_ms, first_longest_ms}) {
        const double low = avg_last * (first_ms + distance_ms - edge_ms) -
                           (avg_first + TRUNCATION_KBIT) * first_ms;
        const double high = (avg_last + TRUNCATION_KBIT) * (first_ms + distance_ms + edge_ms) -
                            avg_first * first_ms;
        // The first pass seeds the band; taking the minimum with the default 0.0 would hold a
        // positive lower bound at zero.
        band.fewest = first_ms == first_shortest_ms ? low : std::min(band.fewest, low);
        band.most = first_ms == first_shortest_ms ? high : std::max(band.most, high);
    }
    return band;
}

bool fits_averages(const StampedRun& run, std::size_t slot, std::uint64_t bytes,
                   std::uint64_t batch, std::string* why) {
    const ScaledBytesBand band = averages_band(run, slot);
    const ReportGroup& first = run.groups.front();
    const ReportGroup& last = run.groups.back();
    const double most_bytes = static_cast<double>(bytes + batch);
    // Subtracted as doubles, because an unsigned difference would wrap when the batch is larger
    // than the bytes.
    const double fewest_bytes = static_cast<double>(bytes) - static_cast<double>(batch);
    // Two ranges overlap when each one's upper end reaches the other's lower end.
    if (SCALED_BITS_PER_BYTE * most_bytes >= band.fewest &&
        SCALED_BITS_PER_BYTE * fewest_bytes <= band.most) {
        return true;
    }
    *why = "line " + std::to_string(slot) + ": averages " + std::to_string(first.lines[slot].avg) +
           " then " + std::to_string(last.lines[slot].avg) + ", " + std::to_string(bytes) +
           " bytes in " + std::to_string(last.arrived_ms - first.arrived_ms) +
           " ms, batches up to " + std::to_string(batch) + ": the averages allow " +
           std::to_string(band.fewest / SCALED_BITS_PER_BYTE) + " to " +
           std::to_string(band.most / SCALED_BITS_PER_BYTE);
    return false;
}

const std::vector<MapEntry>& vidtv_map() {
    static const std::vector<MapEntry> entries = {
        {0, "pat", "-", "-", "-"},
        {16, "nit", "-", "-", "-"},
        {17, "sdt", "-", "-", "-"},
        {18, "eit", "-", "-", "-"},
        {257, "pmt", "-", "2176", "Beethoven"},
        {273, "audio", "SMPTE 302M", "2176", "Beethoven"},
        {512, "pcr", "-", "2176", "Beethoven"},
    };
    return entries;
}

std::string vidtv_map_lines() {
    std::string lines;
    for (const MapEntry& entry : vidtv_map()) {
        lines += std::to_string(entry.pid) + "\t" + entry.kind + "\t" + entry.detail + "\t" +
                 entry.service + "\t" + entry.name + "\n";
    }
    return lines;
}

bool read_file(const std::string& path, std::string& text) {
    // On failure text is left as it was; an empty file still counts as read.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

std::string results_dir() {
    const char* dir = std::getenv("PIDMETER_VM_RESULTS");
    return dir != nullptr ? dir : ".";
}

std::string result_file(const std::string& name) {
    std::string text;
    const std::string path = results_dir() + "/" + name;
    // A non-fatal check, so the caller goes on with an empty text. It also keeps a missing file
    // from passing where a test expects an empty one.
    EXPECT_TRUE(read_file(path, text)) << "cannot read " << path;
    return text;
}

int run_vm_tests(int argc, char** argv) {
    constexpr int SKIP_STATUS = 77;  // SKIP_RETURN_CODE in CMakeLists.txt
    ::testing::InitGoogleTest(&argc, argv);
    std::string reason;
    // InitGoogleTest must come first, since it sets the flag read here. Listing the tests works
    // even when the run was skipped.
    if (!GTEST_FLAG_GET(list_tests) && read_file(results_dir() + "/SKIPPED", reason)) {
        std::printf("skipped: %s", reason.c_str());
        return SKIP_STATUS;
    }
    return RUN_ALL_TESTS();
}
