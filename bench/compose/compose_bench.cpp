// The composer's own costs.
//
// BM_ProductMerge: the flat product search on a synthetic product whose step costs next to
// nothing: four leaves of 32 states each (1,048,576 stable states), every state moving each leaf
// one step on in 2-label chains. What is measured is the merge: interning the targets, numbering
// the states inside the chains and appending the transitions, on one thread. Also the bytes the
// index of stable states keeps per stable state, and those of the transition list.
//
// BM_LeafCache / BM_ComponentBfs: the leaf cache of a one-leaf system whose leaf is a wrapping
// counter of 20,000 values, and the one-worker breadth-first search of that component: the
// cache should take at most 1.25 times as long. Both run on memory that earlier iterations
// touched (see keep_freed_memory).
//
// BM_EightCounters / BM_FourCounters / BM_FiveCounters / BM_CountersFullLts: the whole composer
// (flattening, leaf cache, product step and search; the search is nearly all of it) without leaf
// compression, at 1, 4 and 8 workers, on examples/counters/eight_counters.tvn and on
// four_counters.tvn here (the LTS of the component examples/counters/counters.tvn, written as a
// system of four leaves) and five_counters.tvn (the same shape, six times the states),
// against the one-worker search of that component: states per second of each, and the peak
// resident bytes of the process. The composer's own scaling is the ratio of its rates.
//
// BM_AskCalls: the whole composer on a one-leaf system whose leaf asks a component without
// behaviour for a bool K times in one step and never reads the replies (K = 8, 16, 24): the
// paths of the step join again after every reply, so the time and the states should grow about
// linearly in K (2K + 2 states), not with the 2^K paths.
#include "compose/compose.h"
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "compose/product_search.h"
#include "exec/program.h"
#include "exec/session.h"
#include "load/loader.h"
#include "model/build.h"
#include "search/model_expander.h"
#include "search/search.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <optional>
#include <string>

namespace {

using namespace corvane;
using namespace corvane::compose;

constexpr std::uint32_t leaf_states = 32;
constexpr std::size_t leaf_count = 4;

// Each chain moves one leaf a step on (`chains` chains in all, over the leaves in turn), labelled
// "{leaf}.a" then "{leaf}.b"; every chain is a group of its own.
class StepLeaves final : public ProductStep {
  public:
    explicit StepLeaves(std::size_t chains) : chains_(chains) {
        for (std::size_t leaf = 0; leaf < leaf_count; ++leaf) {
            labels_[leaf][0] = lts::intern_label(fmt::format("l{}.a", leaf));
            labels_[leaf][1] = lts::intern_label(fmt::format("l{}.b", leaf));
        }
    }
    std::unique_ptr<ProductStep> clone() const override {
        return std::make_unique<StepLeaves>(*this);
    }
    bool successors(ProductRow state, ProductMoves& out) override {
        for (std::size_t c = 0; c < chains_; ++c) {
            const std::size_t leaf = c % leaf_count;
            std::copy(state.begin(), state.end(), row_);
            row_[leaf] = (row_[leaf] + 1 + static_cast<std::uint32_t>(c / leaf_count)) % leaf_states;
            out.begin_group();
            out.add_chain(labels_[leaf], ProductRow(row_, leaf_count));
        }
        return true;
    }

  private:
    std::size_t chains_;
    lts::LabelId labels_[leaf_count][2];
    std::uint32_t row_[leaf_count] = {};
};

// Large blocks stay in the heap once freed, so that iterations after the first reuse memory the
// first one touched: what is measured is then the merge, not the cost of the machine's page
// faults on fresh memory (which the first iteration pays, and `--benchmark_repetitions` shows).
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

void BM_ProductMerge(benchmark::State& state) {
    keep_freed_memory();
    const auto chains = static_cast<std::size_t>(state.range(0));
    StepLeaves step(chains);
    const std::uint32_t initial[leaf_count] = {};
    std::size_t stable = 0;
    std::size_t transitions = 0;
    // One untimed run touches the memory the timed ones reuse.
    (void)flat_product_bfs(step, initial, ProductSearchOptions{});
    for (auto _ : state) {
        ProductSearchOptions options;
        std::optional<ProductLts> lts = flat_product_bfs(step, initial, options);
        stable = lts->stable_ids.size();
        transitions = lts->lts.transitions.size();
        benchmark::DoNotOptimize(lts->lts.transitions.data());
    }
    // The index alone, rebuilt outside the timing: rows, ids and slots.
    ProductIndex index(leaf_count);
    std::uint64_t next = 0;
    std::uint32_t row[leaf_count] = {};
    for (std::uint32_t k = 0; k < stable; ++k) {
        for (std::size_t leaf = 0; leaf < leaf_count; ++leaf)
            row[leaf] = (k >> (5 * leaf)) & (leaf_states - 1);
        index.intern(ProductRow(row, leaf_count), [&] { return next++; });
    }
    const auto iters = static_cast<double>(state.iterations());
    state.counters["stable"] = static_cast<double>(stable);
    state.counters["transitions"] = static_cast<double>(transitions);
    state.counters["ns/stable"] =
        benchmark::Counter(static_cast<double>(stable) * iters,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/transition"] =
        benchmark::Counter(static_cast<double>(transitions) * iters,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["index B/stable"] =
        static_cast<double>(index.bytes()) / static_cast<double>(stable);
    state.counters["transitions B/stable"] =
        static_cast<double>(transitions * sizeof(lts::Transition)) / static_cast<double>(stable);
}
// Two chains per state put the weight on the cost per stable state; sixteen on the cost per
// transition.
BENCHMARK(BM_ProductMerge)
    ->Arg(4)
    ->Arg(16)
    ->ArgNames({"chains"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string counter_path() {
    return std::string(CORVANE_COMPOSE_BENCH_DIR) + "/counter20000.tvn";
}

const load::LoadedModel& counter_model() {
    static const load::LoadedModel model = [] {
        load::LoadOptions options;
        options.model_path = counter_path();
        lib::Result<load::LoadedModel> loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        return std::move(loaded).value();
    }();
    return model;
}

model::ModelContext select(const std::string& name) {
    model::BuildResult built = model::select_model(counter_model(), name, counter_path(), {});
    if (!built)
        std::abort();
    return std::move(built).value();
}

void BM_LeafCache(benchmark::State& state) {
    keep_freed_memory();
    const model::ModelContext system = select("OneCounter");
    lib::Result<std::optional<FlatSystem>> flat =
        flatten_system(system, counter_model().file, model::BuildOptions{});
    if (!flat || !*flat)
        std::abort();
    std::size_t states = 0;
    for (auto _ : state) {
        lib::Result<LeafCache> cache = build_leaf_cache(**flat, LeafCacheOptions{});
        if (!cache)
            std::abort();
        states = cache->leaves[0].size();
    }
    state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_LeafCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The states of the one-worker search of a component.
std::uint64_t component_search(const model::ModelContext& component) {
    auto expander = search::make_model_expander(
        component, exec::Session(exec::compile_exec_program(component.core)));
    search::SearchOptions options;
    options.workers = 1;
    options.progress = false;
    return search::parallel_bfs(*expander, options).value().num_states;
}

void BM_ComponentBfs(benchmark::State& state) {
    keep_freed_memory();
    const model::ModelContext counter = select("Counter");
    std::uint64_t states = 0;
    for (auto _ : state)
        states = component_search(counter);
    state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_ComponentBfs)->Unit(benchmark::kMillisecond)->UseRealTime();

const load::LoadedModel& example(const std::string& path) {
    static std::map<std::string, load::LoadedModel> models;
    auto it = models.find(path);
    if (it == models.end()) {
        load::LoadOptions options;
        options.model_path = std::string(CORVANE_SOURCE_DIR) + "/" + path;
        lib::Result<load::LoadedModel> loaded = load::load_model(options);
        if (!loaded)
            std::abort();
        it = models.emplace(path, std::move(loaded).value()).first;
    }
    return it->second;
}

model::ModelContext select_example(const std::string& path, const std::string& name) {
    model::BuildResult built = model::select_model(example(path), name, path, {});
    if (!built)
        std::abort();
    return std::move(built).value();
}

// The process's peak resident set, in bytes.
double peak_resident_bytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The composer on the system `name` of `path` (from the source tree), `stable` stable states.
void compose_counters(benchmark::State& state, const std::string& path, const std::string& name,
                      double stable) {
    const model::ModelContext system = select_example(path, name);
    ComposeOptions options;
    options.workers = static_cast<std::uint64_t>(state.range(0));
    options.compress_leaves = false;
    std::uint64_t states = 0, transitions = 0;
    for (auto _ : state) {
        lib::Result<search::SearchLts> lts = compose_system(system, example(path).file, options);
        if (!lts)
            std::abort();
        states = lts->num_states;
        transitions = lts->transitions.size();
    }
    state.counters["states"] = static_cast<double>(states);
    state.counters["transitions"] = static_cast<double>(transitions);
    state.counters["stable/s"] = benchmark::Counter(
        stable * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(states) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["peak B"] = peak_resident_bytes();
}

// The counters systems composed by 1, 4 and 8 workers, in real time.
void at_worker_counts(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4)->Arg(8)->ArgNames({"workers"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_EightCounters(benchmark::State& state) {
    compose_counters(state, "examples/counters/eight_counters.tvn", "EightCounters", 65536);
}
BENCHMARK(BM_EightCounters)->Apply(at_worker_counts);

void BM_FourCounters(benchmark::State& state) {
    compose_counters(state, "bench/compose/four_counters.tvn", "FourCounters", 194481);
}
BENCHMARK(BM_FourCounters)->Apply(at_worker_counts);

// The same shape again, larger (five leaves 0..15: 1,048,576 stable states), so that a gain in
// the composer's scaling shows on more than one model.
void BM_FiveCounters(benchmark::State& state) {
    compose_counters(state, "bench/compose/five_counters.tvn", "FiveCounters", 1048576);
}
BENCHMARK(BM_FiveCounters)->Apply(at_worker_counts);

// The K-asks system, written to a file of its own once per K.
const std::string& ask_calls_model(std::int64_t k) {
    static std::map<std::int64_t, std::string> paths;
    auto it = paths.find(k);
    if (it != paths.end())
        return it->second;
    std::string text = "interface IApi { in void a(); behaviour { on a: {} } }\n"
                       "interface IQ { in bool ask();\n"
                       "  behaviour { on ask: reply(true); on ask: reply(false); } }\n"
                       "component Dev { provides IQ q; }\n"
                       "component Asks { provides IApi api; requires IQ q;\n"
                       "  behaviour { on api.a(): {";
    for (std::int64_t i = 1; i <= k; ++i)
        text += fmt::format(" bool x{} = q.ask();", i);
    text += " } } }\n"
            "component Top { provides IApi o;\n"
            "  system { Asks a; Dev f; o <=> a.api; a.q <=> f.q; } }\n";
    char name[] = "/tmp/corvane_ask_calls_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::abort();
    close(fd);
    return paths.emplace(k, name).first->second;
}

void BM_AskCalls(benchmark::State& state) {
    const std::string& path = ask_calls_model(state.range(0));
    load::LoadOptions load_options;
    load_options.model_path = path;
    lib::Result<load::LoadedModel> loaded = load::load_model(load_options);
    if (!loaded)
        std::abort();
    model::BuildResult built = model::select_model(*loaded, "Top", path, {});
    if (!built)
        std::abort();
    const model::ModelContext system = std::move(built).value();
    ComposeOptions options;
    std::uint64_t states = 0;
    for (auto _ : state) {
        lib::Result<search::SearchLts> lts = compose_system(system, loaded->file, options);
        if (!lts)
            std::abort();
        states = lts->num_states;
    }
    state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_AskCalls)->Arg(8)->Arg(16)->Arg(24)->ArgNames({"K"})->Unit(benchmark::kMillisecond);

void BM_CountersFullLts(benchmark::State& state) {
    const model::ModelContext counters =
        select_example("examples/counters/counters.tvn", "Counters");
    std::uint64_t states = 0;
    for (auto _ : state)
        states = component_search(counters);
    state.counters["states"] = static_cast<double>(states);
    state.counters["stable/s"] = benchmark::Counter(
        194481.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(states) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountersFullLts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
