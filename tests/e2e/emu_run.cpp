#include "emu_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_paths.h"
#include "support/collected_output.h"

namespace {

const char* const PIDMETER = PIDMETER_EXECUTABLE;
const char* const EMULATOR_LIBRARY = DEMUX_EMU_LIBRARY;
const char* const LABEL_SCRIPT = PIDMETER_LABEL_SCRIPT;
// The cross build's launcher, word by word; none for a native build.
const char* const LAUNCHER[] = {E2E_LAUNCHER_WORDS nullptr};

constexpr int FIRST_INHERITED_FD = 3;
constexpr int LAST_CHECKED_FD = 4096;

std::vector<std::string> launcher() {
    std::vector<std::string> words;
    for (const char* const* word = LAUNCHER; *word != nullptr; ++word) {
        words.push_back(*word);
    }
    return words;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

void write_program(const std::string& path, const std::string& text) {
    write_file(path, text);
    if (chmod(path.c_str(), 0755) != 0) {
        ADD_FAILURE() << "chmod " << path << ": " << std::strerror(errno);
    }
}

// The first executable NAME on the PATH; "" when there is none.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A word for a shell script, in single quotes.
std::string quoted(const std::string& word) {
    EXPECT_EQ(word.find('\''), std::string::npos) << word;
    return "'" + word + "'";
}

int open_for_child(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Leaves the child only its standard descriptors, so that the program sees
// the descriptor numbers it would see when started from a shell.
void close_on_exec_beyond_stdio() {
    for (int fd = FIRST_INHERITED_FD; fd < LAST_CHECKED_FD; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) {
            (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
}

struct ChildSetup {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value added to the environment, NAME alone removed
    int out_fd;
    int err_fd;
    rlim_t open_files;
    bool ignore_sigpipe;
    std::string dir;  // the working directory; "" keeps the parent's
};

// This process's environment with `changes` applied in turn: NAME=value
// sets NAME, NAME alone removes it.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    for (const std::string& change : changes) {
        const std::size_t equals = change.find('=');
        const std::string prefix = change.substr(0, equals) + "=";
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& variable) {
                                             return variable.compare(0, prefix.size(), prefix) == 0;
                                         }),
                          environment.end());
        if (equals != std::string::npos) {
            environment.push_back(change);
        }
    }
    return environment;
}

std::vector<char*> pointers(const std::vector<std::string>& words) {
    std::vector<char*> list;
    for (const std::string& word : words) {
        list.push_back(const_cast<char*>(word.c_str()));
    }
    list.push_back(nullptr);
    return list;
}

// Starts the child and waits for it; returns its exit status or -1. All
// that allocates is done before fork(): another thread of this process (a
// CollectedOutput's reader) may hold the allocator's lock at that moment,
// and the child's copy of it would never be released.
int run_child(const ChildSetup& setup) {
    std::vector<char*> argv = pointers(setup.argv);
    const std::vector<std::string> environment = child_environment(setup.env);
    std::vector<char*> envp = pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        (void)dup2(setup.out_fd, STDOUT_FILENO);
        (void)dup2(setup.err_fd, STDERR_FILENO);
        close_on_exec_beyond_stdio();
        if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0) {
            _exit(127);
        }
        if (setup.open_files != 0) {
            rlimit limit{};
            (void)getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = setup.open_files;
            (void)setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (setup.ignore_sigpipe) {
            (void)signal(SIGPIPE, SIG_IGN);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/pidmeter-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    (void)std::system(command.c_str());
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string end_of_run(const EmuResult& result) {
    return result.log.empty() ? "(no record)" : result.log.back();
}

namespace {

// The launcher's words and the program, with the emulator preloaded into the
// program alone; `env` gets the variables the preload needs.
std::vector<std::string> preloaded(const std::string& program, std::vector<std::string>& env) {
    std::vector<std::string> argv = launcher();
    const std::string preload = std::string("LD_PRELOAD=") + EMULATOR_LIBRARY;
    if (!argv.empty()) {
        // qemu-user: preload into the guest only, not into qemu itself.
        argv.push_back("-E");
        argv.push_back(preload);
    } else {
        env.push_back(preload);
    }
    argv.push_back(program);
    return argv;
}

// Runs the child set up so far with the emulator's settings from `run`, in
// the scratch directory's files, and collects what it left.
EmuResult run_emulated(ChildSetup setup, const EmuRun& run, const ScratchDir& scratch) {
    const std::string config = scratch.path() + "/demux.conf";
    const std::string log = scratch.path() + "/calls.log";
    const std::string out = scratch.path() + "/out";
    const std::string err = scratch.path() + "/err";
    write_file(config, run.config);
    write_file(log, "");

    // A sanitizer build: the preloaded emulator comes before the sanitizer's
    // runtime, which then reaches the C library behind the emulator.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setup.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
    setup.env.push_back("DEMUX_EMU_CONFIG=" + config);
    setup.env.push_back("DEMUX_EMU_LOG=" + log);
    setup.env.insert(setup.env.end(), run.env.begin(), run.env.end());
    setup.open_files = run.open_files;
    setup.ignore_sigpipe = run.stdout_without_reader;

    int out_pipe[2] = {-1, -1};
    std::optional<CollectedOutput> collector;
    if (run.output != EmuRun::Output::file && !run.stdout_without_reader) {
        collector.emplace(run.output == EmuRun::Output::terminal ? CollectedOutput::Kind::terminal
                                                                 : CollectedOutput::Kind::pipe);
        if (!collector->ok()) {
            ADD_FAILURE() << collector->error();
            return {};
        }
        setup.out_fd = collector->child_fd();
    } else if (run.stdout_without_reader) {
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return {};
        }
        (void)close(out_pipe[0]);
        setup.out_fd = out_pipe[1];
    } else {
        setup.out_fd = open_for_child(out);
    }
    setup.err_fd = open_for_child(err);

    EmuResult result;
    result.exit_status = run_child(setup);
    if (collector) {
        result.out = collector->finish();
    } else {
        (void)close(setup.out_fd);
        result.out = read_file(out);
    }
    (void)close(setup.err_fd);
    result.err = read_file(err);
    result.log = split_lines(read_file(log));
    return result;
}

}  // namespace

std::string preloaded_script(const std::string& program) {
    std::vector<std::string> preload_env;
    const std::vector<std::string> words = preloaded(program, preload_env);
    std::string text = "#!/bin/sh\n";
    for (const std::string& variable : preload_env) {
        text += "export " + quoted(variable) + "\n";
    }
    text += "exec";
    for (const std::string& word : words) {
        text += " " + quoted(word);
    }
    return text + " \"$@\"\n";
}

namespace {

// The PATH the script runs with, its commands set up in `dir`: BusyBox's
// applets alone, or `dir` (with the awk asked for) ahead of the PATH as it is.
// The inherited PATH without its directories that hold a pidmeter-map (an
// installed package): each case gives the script the map it names, or none.
std::string path_without_a_map() {
    const char* path = std::getenv("PATH");
    std::string kept;
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        if (!dir.empty() && access((dir + "/pidmeter-map").c_str(), X_OK) == 0) {
            continue;
        }
        kept += (kept.empty() ? "" : ":") + dir;
    }
    return kept;
}

std::string tools_path(const LabelTools& tools, const std::string& dir) {
    const std::string inherited = path_without_a_map();
    (void)mkdir(dir.c_str(), 0755);
    if (tools.busybox_alone) {
        ChildSetup setup{};
        setup.argv = {find_on_path("busybox"), "--install", "-s", dir};
        setup.out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        setup.err_fd = setup.out_fd;
        EXPECT_EQ(run_child(setup), 0) << "busybox --install -s " << dir;
        (void)close(setup.out_fd);
        return dir;
    }
    if (tools.awk.empty()) {
        return dir + ":" + inherited;
    }
    const std::string awk = find_on_path(tools.awk);
    if (awk.empty() || symlink(awk.c_str(), (dir + "/awk").c_str()) != 0) {
        ADD_FAILURE() << tools.awk << " is not on the PATH (scripts/install-deps.sh installs it)";
    }
    return dir + ":" + inherited;
}

}  // namespace

EmuResult run_pidmeter(const EmuRun& run) {
    ScratchDir scratch;
    ChildSetup setup{};
    setup.argv = preloaded(run.program.empty() ? PIDMETER : run.program, setup.env);
    setup.argv.insert(setup.argv.end(), run.args.begin(), run.args.end());
    return run_emulated(setup, run, scratch);
}

EmuResult run_label(const EmuRun& run, const LabelTools& tools) {
    ScratchDir scratch;
    ChildSetup setup{};
    const std::string shell = find_on_path(tools.shell.at(0));
    if (shell.empty()) {
        ADD_FAILURE() << tools.shell[0]
                      << " is not on the PATH (scripts/install-deps.sh installs it)";
        return {};
    }
    setup.argv = tools.shell;
    setup.argv[0] = shell;
    setup.argv.push_back("./pidmeter-label");
    setup.argv.insert(setup.argv.end(), run.args.begin(), run.args.end());
    // The script's own directory: the copy, and the stand-in beside it.
    setup.dir = scratch.path() + "/label";
    (void)mkdir(setup.dir.c_str(), 0755);
    write_program(setup.dir + "/pidmeter-label", read_file(LABEL_SCRIPT));
    write_program(setup.dir + "/pidmeter", preloaded_script(PIDMETER));
    const std::string tools_dir = scratch.path() + "/tools";
    setup.env.push_back("PATH=" + tools_path(tools, tools_dir));
    if (!run.map_script.empty()) {
        write_program((run.map_on_path ? tools_dir : setup.dir) + "/pidmeter-map", run.map_script);
    }
    return run_emulated(setup, run, scratch);
}

std::string run_tool(const std::string& path, const std::vector<std::string>& args) {
    ScratchDir scratch;
    ChildSetup setup{};
    setup.argv = launcher();
    setup.argv.push_back(path);
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    const std::string out = scratch.path() + "/out";
    const std::string err = scratch.path() + "/err";
    setup.out_fd = open_for_child(out);
    setup.err_fd = open_for_child(err);
    const int status = run_child(setup);
    (void)close(setup.out_fd);
    (void)close(setup.err_fd);
    EXPECT_EQ(status, 0) << path << ": " << read_file(err);
    return read_file(out);
}
