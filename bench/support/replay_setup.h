#pragma once
// What the replay benchmarks share: a model of the examples loaded as the replay loads it, with
// a session that records exact states, and the two counters they report per item.
#include "allocation_counter.h"
#include "exec/program.h"
#include "exec/session.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/state.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace corvane::bench {

struct ReplayModel {
    model::ModelContext ctx;
    std::unique_ptr<exec::Session> session;
};

// The model `name` of `path` (under the source root); a failure to load ends the benchmark.
inline ReplayModel load_replay_model(const std::string& path, const std::string& name) {
    load::LoadOptions options;
    options.model_path = std::string(CORVANE_SOURCE_DIR) + "/" + path;
    auto loaded = load::load_model(options);
    if (!loaded)
        std::abort();
    auto built = model::select_model(*loaded, name, options.model_path, {});
    if (!built)
        std::abort();
    ReplayModel out{std::move(built).value(), nullptr};
    model::reset_queues(out.ctx);
    out.session = std::make_unique<exec::Session>(exec::compile_exec_program(out.ctx.core));
    out.session->exact_states = true;
    return out;
}

// Reports the rate of the benchmark's iterations under `rate` and the allocations per iteration
// under `allocs` when it goes out of scope, after the benchmark's loop.
class PerItemCounters {
  public:
    PerItemCounters(benchmark::State& state, std::string rate, std::string allocs)
        : state_(state), rate_(std::move(rate)), allocs_(std::move(allocs)),
          before_(process_allocations()) {}
    PerItemCounters(const PerItemCounters&) = delete;
    PerItemCounters& operator=(const PerItemCounters&) = delete;
    ~PerItemCounters() {
        const double n = static_cast<double>(state_.iterations());
        state_.counters[rate_] = benchmark::Counter(n, benchmark::Counter::kIsRate);
        state_.counters[allocs_] = static_cast<double>(process_allocations() - before_) / n;
    }

  private:
    benchmark::State& state_;
    std::string rate_;
    std::string allocs_;
    std::uint64_t before_;
};

} // namespace corvane::bench
