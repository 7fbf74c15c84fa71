// What the host scraped of pidmeter-serve at each point of the guest's run
// (guest/serve.sh), and the series of a scrape by the labels a check needs,
// whatever other labels they carry.
#pragma once

#include <map>
#include <string>
#include <vector>

// The points of the run at which the host scraped, in their order: idle,
// streaming1, stopped1, streaming2, stopped2.
const std::vector<std::string>& points();

// The body of the point's scrape; a test failure where it got no whole
// answer.
std::string scraped(const std::string& point);

struct Series {
    std::map<std::string, std::string> labels;  // values unescaped
    std::string value;                          // as written
};

// The series of `family` whose labels include every one of `wanted`.
std::vector<Series> series_of(const std::string& text, const std::string& family,
                              const std::map<std::string, std::string>& wanted = {});

// The labels of a label text as samples() keys it, `{a="1",b="x\"y"}`;
// values unescaped.
std::map<std::string, std::string> labels_of(const std::string& label_text);

// The one tuner the run measures (`pidmeter-serve 0 0`), as the labels
// of its series name it.
constexpr const char* RUN_ADAPTER = "0";
constexpr const char* RUN_DEMUX = "0";

// The samples of `family` (as samples() gives them) of the run's tuner,
// each by its label text as written less the labels that name the tuner
// (`adapter`, `demux`), whether the server writes them or not; a test
// failure for a series of another tuner.
std::map<std::string, std::string> run_tuner_samples(const std::string& text,
                                                     const std::string& family);

// The value of the one series of `family` with the labels `wanted`; ""
// (and a test failure where there are several) when there is none.
std::string value_of(const std::string& text, const std::string& family,
                     const std::map<std::string, std::string>& wanted = {});
