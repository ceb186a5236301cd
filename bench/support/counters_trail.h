#pragma once
// The counters example as the replay benchmarks load it, and its trails: calls with their
// replies, in a fixed pseudo-random order.
#include "load/loader.h"
#include "model/build.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::bench {

struct LoadedCounters {
    load::LoadedModel loaded;
    model::ModelContext ctx;
};

// Loaded once; a failure to load ends the benchmark.
inline LoadedCounters& counters_model() {
    static LoadedCounters s = [] {
        load::LoadOptions options;
        options.model_path = CORVANE_SOURCE_DIR "/examples/counters/counters.tvn";
        auto loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        auto built = model::select_model(*loaded, "Counters", options.model_path, {});
        if (!built)
            std::abort();
        return LoadedCounters{std::move(*loaded), std::move(*built)};
    }();
    return s;
}

// `calls` calls, each followed by its reply.
inline std::vector<std::string> counters_trail(std::size_t calls) {
    static const char* const events[] = {"up_a", "down_a", "up_b", "down_b",
                                         "up_c", "down_c", "up_d", "down_d"};
    std::vector<std::string> trail;
    std::uint64_t x = 0x2545F4914F6CDD1Dull;
    for (std::size_t k = 0; k < calls; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        trail.push_back(std::string("counters.") + events[x % 8]);
        trail.emplace_back("counters.return");
    }
    return trail;
}

} // namespace corvane::bench
