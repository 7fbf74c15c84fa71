#include "pidmeter-serve/serve_message.h"

#include <unistd.h>

#include <cstdint>

#include "sys/restart_io.h"
#include "text/text_append.h"

void write_serve_message(const std::vector<char>& text) {
    std::vector<char> line;
    append_text(line, "pidmeter-serve: ");
    line.insert(line.end(), text.begin(), text.end());
    line.push_back('\n');
    (void)write_full(STDERR_FILENO, line.data(), static_cast<std::uint32_t>(line.size()));
}
