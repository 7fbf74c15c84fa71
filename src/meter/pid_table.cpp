#include "meter/pid_table.h"

void add_slot(PidTable& table, std::int32_t fd) {
    table.fds.push_back(fd);
    table.total_bytes.push_back(0);
    table.interval_bytes.push_back(0);
    table.min_rate.push_back(MIN_RATE_START);
    table.max_rate.push_back(0);
    table.avg_rate.push_back(0);
    table.cur_rate.push_back(0);
}

void reserve_slots(PidTable& table, std::size_t count) {
    table.fds.reserve(count);
    table.total_bytes.reserve(count);
    table.interval_bytes.reserve(count);
    table.min_rate.reserve(count);
    table.max_rate.reserve(count);
    table.avg_rate.reserve(count);
    table.cur_rate.reserve(count);
}

std::size_t slot_count(const PidTable& table) {
    return table.fds.size();
}
