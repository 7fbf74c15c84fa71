#include "pidmeter-serve/pages.h"

#include "pidmeter-serve/asset_answer.h"
#include "pidmeter-serve/history_json.h"
#include "pidmeter-serve/http_response.h"
#include "pidmeter-serve/live_json.h"
#include "sys/wall_clock.h"

namespace {

constexpr char JSON_HEADERS[] = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
// Browsers ask for an icon on their own: there is none, and a 404 would be
// an error in the browser's console at every visit.
constexpr char ICON_HEADERS[] = "Cache-Control: max-age=86400\r\n";

}  // namespace

void build_answer(std::vector<char>& out, const ParsedRequest& parsed, const std::uint8_t* request,
                  const ServeState& state) {
    if (parsed.state == RequestState::bad) {
        build_refusal(out, parsed.status);
        return;
    }
    const bool head_only = parsed.method == RequestMethod::head;
    std::vector<char> body;
    if (is_request_path(parsed, request, "/metrics")) {
        write_exposition(body, state.tuners, ExpositionClock{state.now_ms, unix_now_ms()});
        build_response(out, STATUS_OK, EXPOSITION_CONTENT_TYPE, body, head_only);
    } else if (is_request_path(parsed, request, "/live.json")) {
        write_live_json(body, state.tuners, state.now_ms);
        build_response(out, STATUS_OK, JSON_CONTENT_TYPE, body, head_only, JSON_HEADERS);
    } else if (is_request_path(parsed, request, "/history.json")) {
        write_history_json(body, state.tuners);
        build_response(out, STATUS_OK, JSON_CONTENT_TYPE, body, head_only, JSON_HEADERS);
    } else if (is_request_path(parsed, request, "/favicon.ico")) {
        build_without_body(out, STATUS_NO_CONTENT, ICON_HEADERS);
    } else if (const WebAsset* asset = find_asset(parsed, request)) {
        build_asset_answer(out, parsed, request, *asset);
    } else {
        build_refusal(out, STATUS_NOT_FOUND, head_only);
    }
}
