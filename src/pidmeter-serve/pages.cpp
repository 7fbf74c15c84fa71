#include "pidmeter-serve/pages.h"

#include <cstring>

#include "pidmeter-serve/http_response.h"

namespace {

constexpr char FRONT_PAGE[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>pidmeter-serve</title></head>\n"
    "<body><h1>pidmeter-serve</h1><p><a href=\"/metrics\">Metrics</a></p></body></html>\n";

bool is_path(const ParsedRequest& parsed, const std::uint8_t* request, const char* path) {
    return parsed.path_size == std::strlen(path) &&
           std::memcmp(request + parsed.path_offset, path, parsed.path_size) == 0;
}

}  // namespace

void build_answer(std::vector<char>& out, const ParsedRequest& parsed, const std::uint8_t* request,
                  const StreamAccount& account, const DemuxState& demux, std::int64_t now_ms) {
    if (parsed.state == RequestState::bad) {
        build_refusal(out, parsed.status);
        return;
    }
    const bool head_only = parsed.method == RequestMethod::head;
    if (is_path(parsed, request, "/metrics")) {
        std::vector<char> body;
        write_exposition(body, account, demux, now_ms);
        build_response(out, STATUS_OK, EXPOSITION_CONTENT_TYPE, body, head_only);
    } else if (is_path(parsed, request, "/")) {
        const std::vector<char> body(FRONT_PAGE, FRONT_PAGE + sizeof FRONT_PAGE - 1);
        build_response(out, STATUS_OK, "text/html; charset=utf-8", body, head_only);
    } else {
        build_refusal(out, STATUS_NOT_FOUND, head_only);
    }
}
