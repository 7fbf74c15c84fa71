#include "text/usage.h"

void write_usage_line(std::FILE* out, const char* program, const char* arguments) {
    (void)std::fputs("usage: ", out);
    (void)std::fputs(program, out);
    (void)std::fputc(' ', out);
    (void)std::fputs(arguments, out);
    (void)std::fputc('\n', out);
}
