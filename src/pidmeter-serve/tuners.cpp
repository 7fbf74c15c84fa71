#include "pidmeter-serve/tuners.h"

#include "sys/device_node.h"

namespace {

FrontendSource* frontend_of(Tuners& tuners, std::int32_t adapter) {
    for (std::size_t k = 0; k < tuners.frontend_count; ++k) {
        if (tuners.frontends[k]->state.adapter == adapter) {
            return tuners.frontends[k].get();
        }
    }
    std::unique_ptr<FrontendSource>& place = tuners.frontends[tuners.frontend_count++];
    place.reset(new FrontendSource);
    start_frontend_source(*place, adapter);
    return place.get();
}

void add_tuner(Tuners& tuners, TunerId id, std::int64_t now_ms) {
    std::unique_ptr<Tuner>& place = tuners.tuners[tuners.count];
    place.reset(new Tuner);
    Tuner& tuner = *place;
    tuner.path = build_demux_path(id.adapter, id.demux);
    start_demux_source(tuner.demux, tuner.path.data(), tuners.settings.pid_filter_bound);
    tuner.frontend = frontend_of(tuners, id.adapter);
    tuner.demux.state.frontend = &tuner.frontend->state;
    tuner.demux.state.id = id;
    start_account(tuner.account);
    tuner.account.tr101290.pid_error_period = tuners.settings.pid_error_period;
    start_history(tuner.history, now_ms);
    tuners.views[tuners.count] = TunerView{&tuner.account, &tuner.demux.state, &tuner.history};
    ++tuners.count;
}

bool is_measured(const Tuners& tuners, TunerId id) {
    for (std::size_t k = 0; k < tuners.count; ++k) {
        const TunerId& other = tuners.tuners[k]->demux.state.id;
        if (other.adapter == id.adapter && other.demux == id.demux) {
            return true;
        }
    }
    return false;
}

}  // namespace

void start_tuners(Tuners& tuners, const ServeCommandLine& command_line,
                  const TunerSettings& settings, std::int64_t now_ms) {
    tuners.settings = settings;
    tuners.every_adapter = command_line.every_adapter;
    tuners.next_scan_ms = now_ms;
    for (std::size_t k = 0; k < command_line.tuner_count; ++k) {
        add_tuner(tuners, command_line.tuners[k], now_ms);
    }
}

void scan_adapters(Tuners& tuners, std::int64_t now_ms) {
    if (!tuners.every_adapter || now_ms < tuners.next_scan_ms) {
        return;
    }
    tuners.next_scan_ms = now_ms + ADAPTER_SCAN_MS;
    for (std::int32_t adapter = 0; adapter < ADAPTERS_LOOKED_FOR && tuners.count < MAX_TUNERS;
         ++adapter) {
        const TunerId id{adapter, 0};
        if (!is_measured(tuners, id) &&
            device_node_present(build_demux_path(id.adapter, id.demux).data()) == 0) {
            add_tuner(tuners, id, now_ms);
        }
    }
}
