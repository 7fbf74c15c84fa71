// Starting a program for a measurement: forked, its settings added to the
// environment, standard output to /dev/null.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Forks and runs `arguments` with `environment` added; with `traced` the child
// asks to be traced first (PTRACE_TRACEME), and runs unmeasured where tracing
// is refused. Returns the child's process id, or -1 when fork failed.
pid_t start_child(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, bool traced);
