#include "search/model_expander.h"

#include "exec/expand.h"
#include "model/checks.h"
#include "model/state.h"

#include "lib/failure.h"

namespace corvane::search {

namespace {

// The executor sees the state it expands under its final id, so that its messages, profile lines
// and traces name the state as the `Lts` does; the states it creates take local ids from
// `local_base` upward, above every final id. Each local id maps onto a fresh id of the sink, in
// the same order: the search numbers new states by those ids, so they are numbered in the order
// the executor took their ids, also when a completion registers a state under an id taken before
// another outcome's state was registered.
constexpr std::uint64_t local_base = provisional_id_base;

class ModelExpander final : public StateExpander {
  public:
    ModelExpander(model::ModelContext ctx, exec::Session session)
        : ctx_(std::move(ctx)), session_(std::move(session)) {}

    std::unique_ptr<StateExpander> clone() const override {
        return std::make_unique<ModelExpander>(ctx_, session_.fork());
    }

    // A new run: every external requires port gets its empty queue. Before this, the initial
    // state is captured, so the queues are part of every state; a port without a queue would
    // drop what its interface sends instead of queueing it. (The clones are made after this.)
    void start_run() override { model::reset_queues(ctx_); }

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
        const std::uint64_t source_id = sink.source();
        const StateView source = sink.source_state();
        out_.add(source_id, source);
        out_.next_id = local_base;
        // The initial state is the one with id 0.
        exec::expand_state(session_, ctx_, source_id, source, 0, out_);

        ids_.resize(out_.next_id - local_base);
        for (std::uint64_t& id : ids_)
            id = sink.fresh_state();
        // Registered successors (the first is the source itself).
        for (std::size_t k = 1; k < out_.size(); ++k)
            sink.state_at(ids_[local(out_.id(k))], out_.record(k), out_.record_hash(k));
        for (const lts::Transition& t : out_.transitions) {
            const std::uint64_t from = t.source == source_id ? source_id : ids_[local(t.source)];
            const std::uint64_t to = t.target == source_id ? source_id : ids_[local(t.target)];
            sink.transition(from, t.label, to);
        }
        // The triggers more than one handler could take (the `Lts`'s non-deterministic events),
        // under the ids the search gives their states. Handed over once: the session starts the
        // next expansion without them.
        auto& ambiguous = session_.notes.ambiguous_triggers;
        for (const auto& [state, trigger] : ambiguous)
            if (state == source_id || (state >= local_base && state - local_base < ids_.size()))
                sink.note(state == source_id ? source_id : ids_[local(state)],
                          lts::intern_label(trigger));
        ambiguous.clear();
        // The reachability markers the runs executed, for the unreachable-code check; also
        // handed over once.
        auto& reached = session_.notes.reached_tags;
        if (!reached.empty()) {
            for (std::uint64_t tag : reached)
                sink.reached_statement(tag);
            reached.clear();
        }
    }

  private:
    std::size_t local(std::uint64_t id) const {
        CRV_ASSERT(id >= local_base && id - local_base < ids_.size(),
                   "state {} is neither the expanded state nor one of its expansion", id);
        return static_cast<std::size_t>(id - local_base);
    }

    model::ModelContext ctx_;
    exec::Session session_;
    exec::Successors out_;
    std::vector<std::uint64_t> ids_;
};

} // namespace

std::unique_ptr<StateExpander> make_model_expander(model::ModelContext selection,
                                                   exec::Session session) {
    return std::make_unique<ModelExpander>(std::move(selection), std::move(session));
}

} // namespace corvane::search
