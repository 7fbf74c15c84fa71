// The answer with one of the live page's files: sent compressed as it is
// stored, to a client that takes gzip; 304 to one that holds it already.
#pragma once

#include <cstdint>
#include <vector>

#include "http/request_parser.h"
#include "pidmeter-serve/web_assets.h"

// The file at the request's path, or nullptr.
const WebAsset* find_asset(const ParsedRequest& parsed, const std::uint8_t* request);

// 304 when If-None-Match names the file's ETag; else 406 (a one-line text)
// when Accept-Encoding does not allow gzip; else 200 with the compressed
// bytes, Content-Encoding: gzip. Every one with the ETag and
// Cache-Control: no-cache, the page with its Content-Security-Policy.
void build_asset_answer(std::vector<char>& out, const ParsedRequest& parsed,
                        const std::uint8_t* request, const WebAsset& asset);
