/*
 * Runs the writer through the shell into a temporary file, loads that file whole and deletes it,
 * so that a benchmark can work from memory.
 */
#include "writer_stream.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

std::vector<std::uint8_t> writer_stream(const std::string& bench, const std::string& writer,
                                        const std::string& arguments) {
    // The process id keeps apart the files of runs of one benchmark at the same time.
    const std::string path = "/tmp/" + bench + "." + std::to_string(getpid()) + ".ts";
    const std::string command = writer + " -o " + path + " " + arguments + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s: %s failed\n", bench.c_str(), command.c_str());
        std::exit(1);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    (void)unlink(path.c_str());
    return bytes;
}
