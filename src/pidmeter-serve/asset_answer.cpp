#include "pidmeter-serve/asset_answer.h"

#include "http/content_coding.h"
#include "http/entity_tag.h"
#include "pidmeter-serve/http_response.h"
#include "text/text_append.h"

namespace {

constexpr char PAGE_POLICY[] = "Content-Security-Policy: default-src 'self'\r\n";
constexpr char GZIP_ONLY[] = "Not Acceptable: the file is only sent compressed with gzip.\n";

}  // namespace

const WebAsset* find_asset(const ParsedRequest& parsed, const std::uint8_t* request) {
    for (std::size_t i = 0; i < web_asset_count; ++i) {
        if (is_request_path(parsed, request, web_assets[i].path)) {
            return &web_assets[i];
        }
    }
    return nullptr;
}

void build_asset_answer(std::vector<char>& out, const ParsedRequest& parsed,
                        const std::uint8_t* request, const WebAsset& asset) {
    std::vector<char> headers;
    append_text(headers, "ETag: ");
    append_text(headers, asset.etag);
    append_text(headers,
                "\r\nCache-Control: no-cache\r\nVary: Accept-Encoding\r\n"
                "X-Content-Type-Options: nosniff\r\n");
    if (asset.is_page) {
        append_text(headers, PAGE_POLICY);
    }
    const bool head_only = parsed.method == RequestMethod::head;
    if (none_match_fails(request, parsed.if_none_match, asset.etag)) {
        headers.push_back('\0');
        build_not_modified(out, headers.data());
    } else if (!accepts_gzip(request, parsed.accept_encoding)) {
        headers.push_back('\0');
        const std::vector<char> body(GZIP_ONLY, GZIP_ONLY + sizeof GZIP_ONLY - 1);
        build_response(out, STATUS_NOT_ACCEPTABLE, "text/plain; charset=utf-8", body, head_only,
                       headers.data());
    } else {
        append_text(headers, "Content-Encoding: gzip\r\n");
        headers.push_back('\0');
        const std::vector<char> body(asset.gzip, asset.gzip + asset.size);
        build_response(out, STATUS_OK, asset.content_type, body, head_only, headers.data());
    }
}
