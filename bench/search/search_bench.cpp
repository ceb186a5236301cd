// The search's own cost on a synthetic state space whose expansion costs next to nothing: what
// is measured is numbering, storing, merging and transition bookkeeping. Also the bytes the
// state store keeps per state.
#include "search/detail/state_store.h"
#include "search/search.h"

#include <benchmark/benchmark.h>

namespace {

namespace lts = corvane::lts;
using namespace corvane::lts;
using namespace corvane::search;

// States 0..n-1 as one word each (plus a second word, as real records have several); state k
// has four successors, all reachable from 0 through k + 1, and `fanout` transitions that go to
// them in turn (each reported as the executor does: the successor's words, then the edge).
class RingExpander : public StateExpander {
  public:
    explicit RingExpander(std::uint32_t n, std::uint32_t fanout = 4) : n_(n), fanout_(fanout) {}
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<RingExpander>(n_, fanout_);
    }
    void initial_state(std::vector<StateWord>& out) override { out = {0, 0x5a5a5a5a}; }
    InitialCheck check_initial() override { return InitialCheck::Explore; }
    void expand(ExpansionSink& sink) override {
        const std::uint64_t k = sink.source_state()[0];
        const std::uint64_t targets[] = {(k + 1) % n_, (k * 2 + 1) % n_, (k * 3 + 7) % n_,
                                         (k ^ 0x5555) % n_};
        for (std::uint32_t i = 0; i < fanout_; ++i) {
            const StateWord words[] = {static_cast<StateWord>(targets[i % 4]), 0x5a5a5a5a};
            sink.transition(sink.source(), labels_[i % 8], sink.state(words));
        }
    }

  private:
    std::uint32_t n_;
    std::uint32_t fanout_;
    lts::LabelId labels_[8] = {intern_label("p.up"), intern_label("p.down"), intern_label("p.a"),
                               intern_label("p.b"),  intern_label("p.c"),    intern_label("p.d"),
                               intern_label("p.e"),  intern_label("p.f")};
};

void BM_Search(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto threads = static_cast<std::uint64_t>(state.range(1));
    const auto fanout = static_cast<std::uint32_t>(state.range(2));
    std::uint64_t transitions = 0;
    for (auto _ : state) {
        RingExpander expander(n, fanout);
        SearchOptions options;
        options.workers = threads;
        options.progress = false;
        SearchLts lts = parallel_bfs(expander, options).value();
        transitions = lts.transitions.size();
        benchmark::DoNotOptimize(lts.transitions.data());
    }
    const auto iters = static_cast<double>(state.iterations());
    state.counters["states/s"] =
        benchmark::Counter(static_cast<double>(n) * iters, benchmark::Counter::kIsRate);
    state.counters["ns/state"] = benchmark::Counter(
        static_cast<double>(n) * iters, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/transition"] =
        benchmark::Counter(static_cast<double>(transitions) * iters,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Four transitions per state gives the cost per state; 32 per state (to the same four
// successors) puts the weight on the cost per transition.
BENCHMARK(BM_Search)
    ->ArgsProduct({{1 << 20}, {1, 2, 4, 8}, {4}})
    ->ArgsProduct({{1 << 17}, {1, 2, 4, 8}, {32}})
    ->ArgNames({"states", "threads", "fanout"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A narrow state space: `width` states per level, each leading to two states of the next level
// (the same one when the width is 1: a chain), over `states` states in all. Each expansion does
// `work` rounds of mixing first, as an executor would spend time on its handlers. With so few
// states per level more threads have nothing to share, and must not cost time.
class NarrowExpander : public StateExpander {
  public:
    NarrowExpander(std::uint32_t states, std::uint32_t width, std::uint32_t work)
        : states_(states), width_(width), work_(work) {}
    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<NarrowExpander>(states_, width_, work_);
    }
    void initial_state(std::vector<StateWord>& out) override { out = {0, 0x5a5a5a5a}; }
    InitialCheck check_initial() override { return InitialCheck::Explore; }
    void expand(ExpansionSink& sink) override {
        const std::uint32_t k = sink.source_state()[0];
        std::uint64_t x = k;
        for (std::uint32_t i = 0; i < work_; ++i)
            x = (x ^ (x >> 29)) * 0xbf58476d1ce4e5b9ULL + i;
        benchmark::DoNotOptimize(x);
        const std::uint32_t level = k / width_, i = k % width_;
        if ((level + 1) * width_ >= states_)
            return;
        for (std::uint32_t j : {i, (i + 1) % width_}) {
            const StateWord words[] = {(level + 1) * width_ + j, 0x5a5a5a5a};
            sink.transition(sink.source(), label_, sink.state(words));
        }
    }

  private:
    std::uint32_t states_, width_, work_;
    lts::LabelId label_ = intern_label("p.step");
};

void BM_NarrowSearch(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto width = static_cast<std::uint32_t>(state.range(1));
    const auto work = static_cast<std::uint32_t>(state.range(2));
    const auto threads = static_cast<std::uint64_t>(state.range(3));
    for (auto _ : state) {
        NarrowExpander expander(n, width, work);
        SearchOptions options;
        options.workers = threads;
        options.progress = false;
        SearchLts lts = parallel_bfs(expander, options).value();
        benchmark::DoNotOptimize(lts.transitions.data());
    }
    state.counters["ns/state"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// A chain and levels of four, with next to no work per state and with about a microsecond.
BENCHMARK(BM_NarrowSearch)
    ->ArgsProduct({{1 << 20}, {1, 4}, {0, 300}, {1, 2, 8}})
    ->ArgNames({"states", "width", "work", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_StoreBytesPerState(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        corvane::search::detail::StateStore store;
        for (std::uint32_t k = 0; k < n; ++k) {
            const StateWord words[] = {k, 0x5a5a5a5a};
            store.insert(words, corvane::search::detail::hash_words(words), k);
        }
        bytes = static_cast<double>(store.bytes());
    }
    // The two words of the record itself (8 bytes) are included in the figure.
    state.counters["bytes/state"] = bytes / n;
}
BENCHMARK(BM_StoreBytesPerState)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace
