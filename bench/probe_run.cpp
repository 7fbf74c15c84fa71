#include "probe_run.h"

#include "key_values.h"

double ProbeRun::get(const std::string& key) const {
    const auto found = probe.find(key);
    return found == probe.end() ? 0 : found->second;
}

double ProbeRun::cpu_seconds() const {
    return (get("loop_user_us") + get("loop_system_us")) / 1e6;
}

ProbeRun probe_run(const OwnRun& own, const std::string& probe_out) {
    ProbeRun run;
    run.probe = read_pairs(probe_out);
    run.peak_rss_kib = static_cast<double>(own.peak_rss_kib);
    run.ok = own.exit_zero && !run.probe.empty();
    return run;
}
