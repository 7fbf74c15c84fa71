#include "pidmeter-serve/http_response.h"

#include <array>
#include <charconv>
#include <cstring>

namespace {

constexpr std::size_t MAX_DECIMAL_DIGITS = 20;  // of a 64-bit value

void append(std::vector<char>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text));
}

void append_number(std::vector<char>& out, std::size_t value) {
    std::array<char, MAX_DECIMAL_DIGITS> digits{};
    const std::to_chars_result result =
        std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.insert(out.end(), digits.data(), result.ptr);
}

const char* reason(int status) {
    switch (status) {
        case STATUS_OK:
            return "OK";
        case STATUS_NO_CONTENT:
            return "No Content";
        case STATUS_NOT_MODIFIED:
            return "Not Modified";
        case STATUS_NOT_ACCEPTABLE:
            return "Not Acceptable";
        case STATUS_NOT_FOUND:
            return "Not Found";
        case STATUS_METHOD_NOT_ALLOWED:
            return "Method Not Allowed";
        case STATUS_URI_TOO_LONG:
            return "URI Too Long";
        case STATUS_HEADERS_TOO_LARGE:
            return "Request Header Fields Too Large";
        case STATUS_VERSION_NOT_SUPPORTED:
            return "HTTP Version Not Supported";
        default:
            return "Bad Request";
    }
}

void status_line(std::vector<char>& out, int status) {
    append(out, "HTTP/1.1 ");
    append_number(out, static_cast<std::size_t>(status));
    out.push_back(' ');
    append(out, reason(status));
    append(out, "\r\n");
}

}  // namespace

void build_response(std::vector<char>& out, int status, const char* content_type,
                    const std::vector<char>& body, bool head_only, const char* headers) {
    status_line(out, status);
    append(out, "Content-Type: ");
    append(out, content_type);
    append(out, "\r\nContent-Length: ");
    append_number(out, body.size());
    append(out, "\r\n");
    append(out, headers);
    if (status == STATUS_METHOD_NOT_ALLOWED) {
        append(out, "Allow: GET, HEAD\r\n");
    }
    append(out, "Connection: close\r\n\r\n");
    if (!head_only) {
        out.insert(out.end(), body.begin(), body.end());
    }
}

void build_without_body(std::vector<char>& out, int status, const char* headers) {
    status_line(out, status);
    append(out, headers);
    append(out, "Connection: close\r\n\r\n");
}

void build_not_modified(std::vector<char>& out, const char* headers) {
    build_without_body(out, STATUS_NOT_MODIFIED, headers);
}

void build_refusal(std::vector<char>& out, int status, bool head_only) {
    std::vector<char> body;
    append(body, reason(status));
    body.push_back('\n');
    build_response(out, status, "text/plain; charset=utf-8", body, head_only);
}
