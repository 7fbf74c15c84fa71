// A test's client of an HTTP server on the loopback address: one request a
// connection, the answer read until the server closes; and the samples of
// a Prometheus text exposition.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A loopback port that could be bound now, at random from 20000 to 32767,
// below the kernel's range for outgoing connections (0 when none could).
std::uint16_t free_port();

// A connection to 127.0.0.1:port that waits at most 10 s for each read;
// -1 when refused.
int connect_to(std::uint16_t port);

// The same from the loopback address `source` (any of 127.0.0.0/8), a
// peer of its own for the server.
int connect_from(const char* source, std::uint16_t port);

// Sends `request` and reads the answer to its end ("" when refused).
std::string http_exchange(std::uint16_t port, const std::string& request);

// GET of `path`, the whole answer; `fields` are more lines of the
// request's head, each ended by CR LF. "HTTP/1.0" as the `version` for a
// server that would keep a connection of 1.1 open or send its answer in
// chunks.
std::string http_get(std::uint16_t port, const std::string& path, const std::string& fields = "",
                     const std::string& version = "HTTP/1.1");

std::string body_of(const std::string& answer);
std::string status_line(const std::string& answer);
// The value of the answer's field `name` as written ("" when it has none).
std::string header_of(const std::string& answer, const std::string& name);

// The samples of one metric family, by their label text ("" for none):
// the value as written.
std::map<std::string, std::string> samples(const std::string& text, const std::string& name);

// The labels that every series of one tuner begins with, as written:
// `adapter="A",demux="D"`.
std::string tuner_labels(int adapter, int demux);

// The samples of one tuner in a family, by their label text without the
// tuner's labels, which must come first ("" for a sample with no other):
// samples of other tuners, or without those labels, are not among them.
std::map<std::string, std::string> tuner_samples(const std::string& text, const std::string& name,
                                                 int adapter = 0, int demux = 0);

// What the info series of one tuner say of each PID and service, joined as
// an operator joins them (pidmeter_service_pid_info with pidmeter_pid_info
// on the PID and pidmeter_service_info on the service): one key a PID and service,
// `{pid="P",kind="K",service_id="S",service_name="N"}`, "" for a PID of no
// service; the kind is the PID's, whatever the service.
std::map<std::string, std::string> joined_info(const std::string& text, int adapter = 0,
                                               int demux = 0);

// The same keys from pidmeter-map's lines (PID, kind, detail, service id,
// name, tab-separated, "-" for none): each PID of the kind of its first line.
std::map<std::string, std::string> info_series(const std::string& map_lines);

// `series` of a per-PID family with "0" for each PID of pidmeter-map's lines
// that it lacks: the PIDs that the tables name are there, whether or not
// they carried a packet.
std::map<std::string, std::string> with_named_pids(std::map<std::string, std::string> series,
                                                   const std::string& map_lines);
