// The live page's files inside the program: web/ and uPlot's, compressed
// with gzip at build time (cmake/EmbedWebAssets.cmake writes their bytes).
#pragma once

#include <cstddef>

struct WebAsset {
    const char* path;  // as requested: "/", "/live.js", ...
    const char* content_type;
    const unsigned char* gzip;  // the file as `gzip -9 -n` writes it
    std::size_t size;
    const char* etag;  // quoted: the start of the SHA-256 of the compressed bytes
    bool is_page;      // the HTML page, which carries the Content-Security-Policy
};

extern const WebAsset web_assets[];
extern const std::size_t web_asset_count;
