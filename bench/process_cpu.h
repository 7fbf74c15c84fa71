// The CPU time of the benchmark's own process, for timing code in it.
#pragma once

// Seconds of CPU, user and system, the process has used so far.
double process_cpu_seconds();
