// The responses pidmeter-serve gives: whole, built once, then sent as they
// are. Every connection carries one request and closes after the answer.
#pragma once

#include <cstddef>
#include <vector>

#include "http/request_parser.h"

// Status line, Content-Type and Content-Length (of the body, also for
// HEAD), `headers` (whole lines, each ended by CRLF), "Connection: close",
// Allow with a 405, then the body unless `head_only`.
void build_response(std::vector<char>& out, int status, const char* content_type,
                    const std::vector<char>& body, bool head_only, const char* headers = "");

// A 204 or 304: the status line, `headers`, "Connection: close", no body
// and no Content-Length (which a 204 must not carry).
void build_without_body(std::vector<char>& out, int status, const char* headers);

// A 304: the status line, `headers`, "Connection: close", no body.
void build_not_modified(std::vector<char>& out, const char* headers);

// The answer to a refused head: its status with a one-line text body.
void build_refusal(std::vector<char>& out, int status, bool head_only = false);

// What a client gets when all places are taken.
constexpr char BUSY_RESPONSE[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
