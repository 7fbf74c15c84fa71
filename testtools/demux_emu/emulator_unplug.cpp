// Nodes that go away and come back (`unplug PATH MS [replug MS]`), as
// Linux's demux device does when its adapter is removed (dmxdev.c: the
// device is marked as exiting, its filters get no more data, and the node
// is gone once the last descriptor is closed). In real time the feeder
// thread makes them happen, counted from the first open.
#include "native_abi.h"

#include "emulator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "emulator_record.h"
#include "real_clock.h"

namespace demux_emu {

bool Emulator::load_unplugs(std::string& error) {
    node_gone_.assign(config_.nodes.size(), false);
    for (const Unplug& unplug : config_.unplugs) {
        const auto node = std::find(config_.nodes.begin(), config_.nodes.end(), unplug.path);
        if (node == config_.nodes.end()) {
            error = "unplug " + unplug.path + ": not a node";
            return false;
        }
        const auto index = static_cast<std::size_t>(node - config_.nodes.begin());
        plug_events_.push_back(PlugEvent{unplug.at_ns, index, false});
        if (unplug.back_ns != NEVER_BACK) {
            plug_events_.push_back(PlugEvent{unplug.back_ns, index, true});
        }
    }
    std::stable_sort(plug_events_.begin(), plug_events_.end(),
                     [](const PlugEvent& a, const PlugEvent& b) { return a.at_ns < b.at_ns; });
    return true;
}

std::int64_t Emulator::next_plug_ns() const {
    return next_plug_ < plug_events_.size() ? plug_events_[next_plug_].at_ns : NEVER;
}

void Emulator::plug_event() {
    const PlugEvent& event = plug_events_[next_plug_++];
    node_gone_[event.node] = !event.back;
    record(std::string(event.back ? "replug " : "unplug ") + config_.nodes[event.node] + " " +
           ms_text(event.at_ns));
    if (event.back) {
        return;  // the filters opened before stay dead; new opens work
    }
    for (const std::shared_ptr<Filter>& filter : filters_) {
        if (filter->node == event.node) {
            filter->gone = true;
            filter->timeout_at_ns = NEVER;
            if (filter->pipe_write >= 0) {
                // Real time: the program's own wait on the pipe sees it
                // readable; the byte stays, so every read finds data waiting.
                const std::uint8_t wake = 0;
                (void)!::write(filter->pipe_write, &wake, 1);
            }
        }
    }
}

int Emulator::access_device(const char* path) {
    Guard guard = hold();
    // The plugs due by now, counted as they fire: in real time from the
    // first open (before it, those at 0), whether the feeder has fired
    // them yet or not.
    std::int64_t now = now_ns_;
    if (config_.real_time) {
        now = opened_ ? real_monotonic_ns() - real_start_ns_ : 0;
    }
    const auto node = std::find(config_.nodes.begin(), config_.nodes.end(), path);
    const auto index = static_cast<std::size_t>(node - config_.nodes.begin());
    bool gone = false;
    // In time order: the last one due holds.
    for (const PlugEvent& event : plug_events_) {
        if (event.node == index && event.at_ns <= now) {
            gone = !event.back;
        }
    }
    if (node == config_.nodes.end() || gone) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

void Emulator::fire_plugs(std::int64_t now_ns) {
    while (next_plug_ns() != NEVER && real_start_ns_ + next_plug_ns() <= now_ns) {
        plug_event();
    }
}

bool Emulator::gone_read(const Filter& filter, ssize_t& result) const {
    if (!filter.gone) {
        return false;
    }
    // Linux checks for a non-blocking read with nothing waiting before it
    // looks at the device, and then fails the read whatever waits (in real
    // time the unplug's byte waits in the pipe).
    errno = filter.nonblocking && filter.level == 0 && !config_.real_time ? EAGAIN : ENODEV;
    result = -1;
    return true;
}

}  // namespace demux_emu
