// pidmeter-serve: a Prometheus exporter of the whole transport stream on
// each demux it is given, counters per PID and what its tables say of each.
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "pidmeter-serve/listener.h"
#include "pidmeter-serve/serve_command_line.h"
#include "pidmeter-serve/serve_loop.h"
#include "pidmeter-serve/serve_message.h"
#include "text/text_append.h"

namespace {

constexpr int USAGE_STATUS = -1;  // seen by the parent as 255
constexpr int FAILURE_STATUS = 1;

int stop_pipe_write = -1;

// Wakes the loop's select(); the loop ends when it sees the byte.
void on_stop_signal(int /*signal*/) {
    const char byte = 0;
    // A full pipe already holds a wake-up.
    const ssize_t written = write(stop_pipe_write, &byte, 1);
    (void)written;
}

bool catch_stop_signals(int& stop_read) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0 || ends[0] >= FD_SETSIZE) {
        return false;
    }
    stop_read = ends[0];
    stop_pipe_write = ends[1];
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(SIGTERM, &action, nullptr);
    (void)sigaction(SIGINT, &action, nullptr);
    action.sa_handler = SIG_IGN;
    (void)sigaction(SIGPIPE, &action, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ServeCommandLine command_line;
    if (!parse_serve_command_line(argc, argv, command_line)) {
        if (command_line.listen_refused) {
            std::vector<char> text;
            append_text(text, LISTEN_ACCEPTED);
            write_serve_message(text);
        }
        write_serve_usage(STDERR_FILENO,
                          argc > 0 && argv[0] != nullptr ? argv[0] : "pidmeter-serve");
        return USAGE_STATUS;
    }
    const int listener = open_listener(command_line.listen);
    if (listener < 0) {
        std::vector<char> text;
        append_text(text, "cannot listen on ");
        append_text(text, command_line.listen.ipv6 ? "[" : "");
        append_text(text, command_line.listen.text.data());
        append_text(text, command_line.listen.ipv6 ? "]:" : ":");
        append_decimal(text, command_line.listen.port);
        append_text(text, ": ");
        append_text(text, std::strerror(-listener));
        write_serve_message(text);
        return FAILURE_STATUS;
    }
    int stop_read = -1;
    if (!catch_stop_signals(stop_read)) {
        std::vector<char> text;
        append_text(text, "cannot make the signal pipe");
        write_serve_message(text);
        return FAILURE_STATUS;
    }
    const int served = serve(command_line, listener, stop_read);
    if (served < 0) {
        std::vector<char> text;
        append_text(text, "select failed: ");
        append_text(text, std::strerror(-served));
        write_serve_message(text);
        return FAILURE_STATUS;
    }
    return 0;
}
