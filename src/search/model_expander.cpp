#include "search/model_expander.h"

#include "exec/diagnostics.h"
#include "exec/expand.h"
#include "model/checks.h"
#include "model/state.h"

#include <limits>

namespace corvane::lts {

namespace {

// The executor numbers the states of one expansion locally: the source is 0, then every fresh
// id in emission order. They are handed to the search's sink in that same order, so the sink's
// provisional order is the executor's emission order.
constexpr std::uint64_t local_source = 0;
constexpr std::uint64_t not_initial = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t unmapped = std::numeric_limits<std::uint64_t>::max();

class ModelExpander final : public StateExpander {
  public:
    explicit ModelExpander(model::ModelContext ctx) : ctx_(std::move(ctx)) {}

    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<ModelExpander>(ctx_);
    }

    // A new generation: the interpreter's per-thread memos and the dispatch profile start empty,
    // and every external requires port gets its empty queue. Before this, the initial state is
    // captured, so the queues are part of every state; a port without a queue would drop what
    // its interface sends instead of queueing it.
    void start_run() override {
        exec::reset_exec_caches();
        model::reset_queues(ctx_);
    }

    void initial_state(std::vector<StateWord>& out) override {
        model::capture_model_state(ctx_, out);
    }

    InitialCheck check_initial() override {
        if (model::check_range(ctx_, 0))
            return InitialCheck::RangeError;
        if (model::check_invariant(ctx_))
            return InitialCheck::InvariantBroken;
        return InitialCheck::Explore;
    }

    void expand(ExpansionSink& sink) override {
        out_.clear();
        const StateView source = sink.source_state();
        out_.add(local_source, source);
        out_.next_id = local_source + 1;
        exec::expand_state(ctx_, local_source, source,
                           sink.source() == 0 ? local_source : not_initial, out_);

        ids_.assign(out_.next_id, unmapped);
        ids_[local_source] = sink.source();
        // Registered successors in registration order (ascending local ids).
        for (std::size_t k = 1; k < out_.size(); ++k)
            ids_[out_.id(k)] = sink.state(out_.record(k));
        for (const lts::Transition& t : out_.transitions) {
            const std::uint64_t from = map(sink, t.source);
            const std::uint64_t to = map(sink, t.target);
            sink.transition(from, t.label, to);
        }
    }

  private:
    // Ids without a record (chain states, verdict sinks) get a fresh state when first met, in
    // transition order, source before target.
    std::uint64_t map(ExpansionSink& sink, std::uint64_t local) {
        std::uint64_t& id = ids_[local];
        if (id == unmapped)
            id = sink.fresh_state();
        return id;
    }

    model::ModelContext ctx_;
    exec::Successors out_;
    std::vector<std::uint64_t> ids_;
};

} // namespace

lib::Result<std::unique_ptr<StateExpander>>
make_model_expander(const load::LoadedModel& model, const model::ModelContext& selection) {
    (void)model;
    return std::unique_ptr<StateExpander>(std::make_unique<ModelExpander>(selection));
}

} // namespace corvane::lts
