#include "pidmeter-serve/measured_pids.h"

#include <algorithm>

namespace {

bool has_pid(const std::vector<std::uint16_t>& pids, std::uint16_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Adds the PIDs of the lines that `of_service` picks until `bound`.
void add_pids(const std::vector<MapLine>& lines, bool of_service, std::size_t bound,
              std::vector<std::uint16_t>& pids) {
    for (const MapLine& line : lines) {
        if (pids.size() >= bound) {
            return;
        }
        if ((line.service_id != NO_SERVICE) == of_service && !has_pid(pids, line.pid)) {
            pids.push_back(line.pid);
        }
    }
}

}  // namespace

std::vector<std::uint16_t> measured_pids(const std::vector<MapLine>& lines, std::size_t bound) {
    std::vector<std::uint16_t> pids;
    add_pids(lines, true, bound, pids);
    add_pids(lines, false, bound, pids);
    return pids;
}
