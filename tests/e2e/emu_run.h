// Runs the pidmeter executable under the demux emulator and collects what
// it wrote, its exit status and the emulator's record of set-up calls.
#pragma once

#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

struct EmuRun {
    EmuRun(std::string settings, std::vector<std::string> arguments)
        : config(std::move(settings)), args(std::move(arguments)) {}

    std::string config;                  // the emulator's settings for the run
    std::vector<std::string> args;       // pidmeter's arguments
    rlim_t open_files = 0;               // raises RLIMIT_NOFILE to this; 0 keeps it
    bool stdout_without_reader = false;  // a pipe nobody reads, SIGPIPE ignored
    std::string program;                 // another program of the build; "" is pidmeter
    enum class Output { file, pipe, terminal };
    Output output = Output::file;  // where standard output goes (unless without reader)
    std::vector<std::string> env;  // NAME=value sets a variable, NAME alone unsets it
    std::string map_script;        // pidmeter-label: the text of the pidmeter-map
                                   // beside it, a shell script; "" puts none there
    bool map_on_path = false;      // that map on the PATH instead of beside the script
};

struct EmuResult {
    int exit_status = -1;  // 0 to 255, or -1 when it did not exit normally
    std::string out;
    std::string err;
    std::vector<std::string> log;  // one set-up call per line, then "end T ms"
};

// The one place that starts pidmeter (or `run.program`): behind the cross-build launcher (for
// example qemu-arm, which then preloads the emulator into the guest alone
// with -E) when there is one.
EmuResult run_pidmeter(const EmuRun& run);

// The shell and tools that run pidmeter-label, as a box or a desktop has them.
struct LabelTools {
    std::vector<std::string> shell;  // its command line before the script, the first word
                                     // found on PATH: {"dash"}, {"busybox", "sh"}
    std::string awk;                 // the awk put first on the script's PATH; "" keeps PATH
    bool busybox_alone = false;      // the PATH holds BusyBox's applets and nothing else
};

// A shell script that starts `program` with the emulator preloaded (through
// the cross-build launcher when there is one) and the script's arguments.
std::string preloaded_script(const std::string& program);

// Runs pidmeter-label with `run.args` under the given shell and tools, as
// ./pidmeter-label from its own directory. The emulator goes into pidmeter
// alone, not into the shell, awk or date: the copy of the script there sits
// beside a stand-in `pidmeter` that starts the real one preloaded (through
// the cross-build launcher when there is one), and `run.map_script` as the
// pidmeter-map beside it.
EmuResult run_label(const EmuRun& run, const LabelTools& tools);

// Runs a test tool of the build (through the launcher when there is one);
// returns its standard output, or fails the test.
std::string run_tool(const std::string& path, const std::vector<std::string>& args);

// A directory of the test's own, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const {
        return path_;
    }

  private:
    std::string path_;
};

std::vector<std::string> split_lines(const std::string& text);

// The last line of the emulator's record: the run's length in its time.
std::string end_of_run(const EmuResult& result);
