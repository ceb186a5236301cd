#include "synthetic.h"

#include <algorithm>
#include <array>

namespace corvane::lts::test {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

const std::array<LabelId, 4>& event_labels() {
    static const std::array<LabelId, 4> labels{intern_label("p.a"), intern_label("p.b"),
                                               intern_label("r.c"), intern_label("tau")};
    return labels;
}

} // namespace

Words graph_state(const GraphShape& shape, std::uint32_t k) {
    // Lengths differ between states, so equal prefixes never compare equal.
    Words w{k};
    for (std::uint32_t i = 0; i < k % 3; ++i)
        w.push_back(static_cast<StateWord>(mix(shape.seed ^ k ^ (i << 20))));
    return w;
}

StepList graph_steps(const GraphShape& shape, const Words& state) {
    const std::uint32_t k = state.at(0);
    std::uint64_t r = mix(shape.seed * 0x100000001b3ULL + k);
    auto next = [&](std::uint64_t n) {
        r = mix(r);
        return r % n;
    };
    StepList out;
    const auto& labels = event_labels();
    // A few dead ends; the initial state always branches.
    const std::uint64_t count = k != 0 && next(20) == 0 ? 0 : 1 + next(shape.max_out);
    int fresh = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t roll = next(100);
        const LabelId label = labels[next(labels.size())];
        // Mostly forward and near, so the breadth-first levels are deep and overlapping.
        const auto target = static_cast<std::uint32_t>(
            next(4) == 0 ? next(shape.states) : (k + 1 + next(6)) % shape.states);
        if (roll >= 100 - std::min<std::uint32_t>(shape.orphan_pct, 100)) {
            out.steps.push_back({Ref{Ref::State, graph_state(shape, target), 0}, label,
                                 Ref{Ref::Fresh, {}, fresh++}});
        } else if (roll < shape.verdict_pct) {
            const bool stop = next(100) < shape.stop_pct;
            out.steps.push_back({Ref{}, intern_label(stop ? "<illegal>" : "<declarative-illegal>"),
                                 Ref{Ref::Fresh, {}, fresh++}});
        } else if (roll < shape.verdict_pct + shape.chain_pct) {
            const int mid = fresh++;
            out.steps.push_back({Ref{}, label, Ref{Ref::Fresh, {}, mid}});
            out.steps.push_back({Ref{Ref::Fresh, {}, mid}, labels[0],
                                 Ref{Ref::State, graph_state(shape, target), 0}});
        } else if (roll < shape.verdict_pct + shape.chain_pct + 5) {
            out.steps.push_back({Ref{}, label, Ref{Ref::State, state, 0}}); // a self-loop
        } else {
            out.steps.push_back({Ref{}, label, Ref{Ref::State, graph_state(shape, target), 0}});
        }
        if (next(10) == 0)
            out.notes.push_back({out.steps.back().to, intern_label("note")});
        if (next(4) == 0)
            out.statements.push_back(next(50));
    }
    return out;
}

std::unique_ptr<StateExpander> GraphExpander::clone() const {
    return std::make_unique<GraphExpander>(shape_);
}

void GraphExpander::initial_state(std::vector<StateWord>& out) {
    out = graph_state(shape_, 0);
}

void GraphExpander::expand(ExpansionSink& sink) {
    const StateView view = sink.source_state();
    const StepList list = graph_steps(shape_, Words(view.begin(), view.end()));
    std::map<int, std::uint64_t> fresh;
    auto id = [&](const Ref& ref) -> std::uint64_t {
        switch (ref.kind) {
        case Ref::Source:
            return sink.source();
        case Ref::State:
            return sink.state(ref.words);
        case Ref::Fresh:
            break;
        }
        auto [it, added] = fresh.try_emplace(ref.fresh, 0);
        if (added)
            it->second = sink.fresh_state();
        return it->second;
    };
    for (const Step& s : list.steps) {
        const std::uint64_t from = id(s.from);
        sink.transition(from, s.label, id(s.to));
    }
    for (const auto& [ref, label] : list.notes)
        sink.note(id(ref), label);
    for (std::uint64_t statement : list.statements)
        sink.reached_statement(statement);
}

SearchLts reference_search(const GraphShape& shape, bool early_stop, bool keep_records,
                           bool prune) {
    SearchLts lts;
    std::map<Words, std::uint64_t> ids;
    std::map<std::uint64_t, Words> records;
    std::deque<std::uint64_t> frontier;
    std::uint64_t next_id = 0;
    auto number = [&](const Words& w) {
        ids.emplace(w, next_id);
        records.emplace(next_id, w);
        frontier.push_back(next_id);
        return next_id++;
    };
    number(graph_state(shape, 0));
    if (shape.initial != InitialCheck::Explore) {
        const bool range = shape.initial == InitialCheck::RangeError;
        lts.transitions.push_back(
            new_transition(0, range ? "<range-error>" : "<invariant>", next_id++));
        if (range)
            frontier.clear();
        if (early_stop) {
            lts.unexplored.insert(frontier.begin(), frontier.end());
            frontier.clear();
            lts.stopped_early = true;
        }
    }
    while (!frontier.empty()) {
        const std::uint64_t source = frontier.front();
        frontier.pop_front();
        const Words state = records.at(source);
        const StepList list = graph_steps(shape, state);
        // First the states never seen, in the order met.
        for (const Step& s : list.steps)
            for (const Ref* r : {&s.from, &s.to})
                if (r->kind == Ref::State && !ids.contains(r->words))
                    number(r->words);
        std::map<int, std::uint64_t> fresh;
        auto id = [&](const Ref& r) -> std::uint64_t {
            if (r.kind == Ref::Source)
                return source;
            if (r.kind == Ref::State)
                return ids.at(r.words);
            auto [it, added] = fresh.try_emplace(r.fresh, next_id);
            if (added)
                ++next_id;
            return it->second;
        };
        bool stop = false;
        for (const Step& s : list.steps) {
            const std::uint64_t from = id(s.from);
            lts.transitions.push_back(Transition{from, id(s.to), s.label});
            stop = stop || bfs_label_check(s.label);
        }
        for (const auto& [ref, label] : list.notes)
            lts.state_notes.push_back(StateNote{id(ref), label});
        lts.reached_statements.insert(list.statements.begin(), list.statements.end());
        if (stop && early_stop) {
            lts.unexplored.insert(frontier.begin(), frontier.end());
            frontier.clear();
            lts.stopped_early = true;
        }
    }
    if (keep_records)
        for (auto& [id, words] : records)
            lts.state_records.emplace(id, PackedState{words});
    lts.num_states = next_id;
    if (prune)
        prune_unreachable(lts);
    return lts;
}

} // namespace corvane::lts::test
