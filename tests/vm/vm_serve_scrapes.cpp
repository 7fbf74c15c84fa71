#include "vm_serve_scrapes.h"

#include <gtest/gtest.h>

#include "support/loopback_http.h"
#include "vm_results.h"

namespace {

struct Label {
    std::string name;
    std::string value;    // unescaped
    std::string written;  // `name="value"` as written
};

// `{a="1",b="x\"y"}` as its labels; escapes of the exposition format
// (backslash, quote, newline) undone.
std::vector<Label> parse_labels(const std::string& text) {
    std::vector<Label> labels;
    std::size_t at = text.empty() ? 0 : 1;
    while (at < text.size() && text[at] != '}') {
        const std::size_t equals = text.find("=\"", at);
        if (equals == std::string::npos) {
            ADD_FAILURE() << "not a label text: " << text;
            break;
        }
        std::string value;
        std::size_t end = equals + 2;
        for (; end < text.size() && text[end] != '"'; ++end) {
            if (text[end] == '\\' && end + 1 < text.size()) {
                ++end;
                value.push_back(text[end] == 'n' ? '\n' : text[end]);
            } else {
                value.push_back(text[end]);
            }
        }
        labels.push_back({text.substr(at, equals - at), value, text.substr(at, end + 1 - at)});
        at = end + 1;
        if (at < text.size() && text[at] == ',') {
            ++at;
        }
    }
    return labels;
}

}  // namespace

const std::vector<std::string>& points() {
    static const std::vector<std::string> names = {"idle", "streaming1", "stopped1", "streaming2",
                                                   "stopped2"};
    return names;
}

std::string scraped(const std::string& point) {
    std::string failed;
    EXPECT_FALSE(read_file(results_dir() + "/" + point + ".failed", failed))
        << "the scrape at " << point << " got no whole answer: " << failed;
    return body_of(result_file(point + ".scrape"));
}

std::map<std::string, std::string> labels_of(const std::string& label_text) {
    std::map<std::string, std::string> labels;
    for (const Label& label : parse_labels(label_text)) {
        labels[label.name] = label.value;
    }
    return labels;
}

std::map<std::string, std::string> run_tuner_samples(const std::string& text,
                                                     const std::string& family) {
    const std::map<std::string, std::string> tuner = {{"adapter", RUN_ADAPTER},
                                                      {"demux", RUN_DEMUX}};
    std::map<std::string, std::string> found;
    for (const auto& sample : samples(text, family)) {
        std::string rest;
        for (const Label& label : parse_labels(sample.first)) {
            const auto named = tuner.find(label.name);
            if (named == tuner.end()) {
                rest += (rest.empty() ? "{" : ",") + label.written;
            } else {
                EXPECT_EQ(label.value, named->second)
                    << family << sample.first << ": another tuner";
            }
        }
        rest += rest.empty() ? "" : "}";
        EXPECT_TRUE(found.emplace(rest, sample.second).second)
            << family << sample.first << ": a second series of the same labels";
    }
    return found;
}

std::vector<Series> series_of(const std::string& text, const std::string& family,
                              const std::map<std::string, std::string>& wanted) {
    std::vector<Series> found;
    for (const auto& sample : samples(text, family)) {
        Series series{labels_of(sample.first), sample.second};
        bool matches = true;
        for (const auto& label : wanted) {
            const auto it = series.labels.find(label.first);
            matches = matches && it != series.labels.end() && it->second == label.second;
        }
        if (matches) {
            found.push_back(std::move(series));
        }
    }
    return found;
}

std::string value_of(const std::string& text, const std::string& family,
                     const std::map<std::string, std::string>& wanted) {
    const std::vector<Series> found = series_of(text, family, wanted);
    EXPECT_LE(found.size(), 1u) << family << ": more than one series";
    return found.empty() ? "" : found.front().value;
}
