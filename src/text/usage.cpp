#include "text/usage.h"

#include "text/text_append.h"

char* put_usage_line(char* at, const char* end, const char* program, const char* arguments) {
    if (at == end) {
        return at;
    }
    // The last place is the newline's.
    const char* const last = end - 1;
    at = put_text(at, last, "usage: ");
    at = put_text(at, last, program);
    at = put_text(at, last, " ");
    at = put_text(at, last, arguments);
    *at++ = '\n';
    return at;
}
