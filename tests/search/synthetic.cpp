/*
 * Builds a pseudo-random graph on demand and explores it along two paths whose results can be
 * compared. graph_steps derives the whole step list of one state from the seed and the state's
 * first word, so no graph is stored and the same GraphShape gives the same steps again.
 * GraphExpander::expand replays that list into an ExpansionSink, while reference_search replays it
 * with plain maps and a queue of its own. Both resolve the ends of the steps in the same order,
 * because ids are handed out in that order.
 */
#include "synthetic.h"

#include <algorithm>
#include <array>

namespace corvane::search::synthetic {

namespace {

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

const std::array<lts::LabelId, 4>& event_labels() {
    // Interned once, at the first call. The order matters: graph_steps draws an index into it and
    // uses entry 0 for the second edge of a chain.
    static const std::array<lts::LabelId, 4> labels{
        lts::intern_label("p.a"), lts::intern_label("p.b"), lts::intern_label("r.c"),
        lts::intern_label("tau")};
    return labels;
}

} // namespace

Words graph_state(const GraphShape& shape, std::uint32_t k) {
    // Lengths differ between states, so equal prefixes never compare equal.
    Words w{k};
    // State 3 is one word long, state 4 two and state 5 three. The first word alone tells states
    // apart, and graph_steps reads k back from it.
    for (std::uint32_t i = 0; i < k % 3; ++i)
        w.push_back(static_cast<StateWord>(mix(shape.seed ^ k ^ (i << 20))));
    return w;
}

StepList graph_steps(const GraphShape& shape, const Words& state) {
    const std::uint32_t k = state.at(0);
    std::uint64_t r = mix(shape.seed * 0x100000001b3ULL + k);
    // Each draw advances r, so adding, dropping or moving one changes the rest of this state's
    // steps. n must not be zero, hence shape.states and shape.max_out must be at least 1.
    auto next = [&](std::uint64_t n) {
        r = mix(r);
        return r % n;
    };
    StepList out;
    std::vector<Step> late; // registrations, after every other step
    const auto& labels = event_labels();
    // A few dead ends; the initial state always branches.
    const std::uint64_t count = k != 0 && next(20) == 0 ? 0 : 1 + next(shape.max_out);
    int fresh = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t roll = next(100);
        const lts::LabelId label = labels[next(labels.size())];
        // Mostly forward and near, so the breadth-first levels are deep and overlapping.
        const auto target = static_cast<std::uint32_t>(
            next(4) == 0 ? next(shape.states) : (k + 1 + next(6)) % shape.states);
        // Orphan and late shares are cut from the top of the roll, the others from the bottom.
        // With orphan 10, late 20, verdict 5 and chain 10, rolls 90-99 are orphans, 70-89 late,
        // 0-4 verdicts, 5-14 chains, 15-19 self-loops and the rest plain edges. Where shares
        // overlap, the branch tested first wins. The cap at 100 keeps the unsigned subtraction
        // from wrapping.
        if (roll >= 100 - std::min<std::uint32_t>(shape.orphan_pct, 100)) {
            out.steps.push_back({Ref{Ref::State, graph_state(shape, target), 0}, label,
                                 Ref{Ref::Fresh, {}, fresh++}});
        } else if (roll >= 100 - std::min<std::uint32_t>(shape.orphan_pct + shape.late_pct, 100)) {
            const Ref mid{Ref::Fresh, {}, fresh++};
            out.steps.push_back({Ref{}, label, mid});
            late.push_back({Ref{Ref::State, graph_state(shape, target), 0}, label, mid, true});
        } else if (roll < shape.verdict_pct) {
            const bool stop = next(100) < shape.stop_pct;
            out.steps.push_back({Ref{},
                                 lts::intern_label(stop ? "<illegal>" : "<declarative-illegal>"),
                                 Ref{Ref::Fresh, {}, fresh++}});
        } else if (roll < shape.verdict_pct + shape.chain_pct) {
            // Both edges of the chain must name the same fresh number, so it is taken once.
            const int mid = fresh++;
            out.steps.push_back({Ref{}, label, Ref{Ref::Fresh, {}, mid}});
            out.steps.push_back({Ref{Ref::Fresh, {}, mid}, labels[0],
                                 Ref{Ref::State, graph_state(shape, target), 0}});
        } else if (roll < shape.verdict_pct + shape.chain_pct + 5) {
            out.steps.push_back({Ref{}, label, Ref{Ref::State, state, 0}}); // a self-loop
        } else {
            out.steps.push_back({Ref{}, label, Ref{Ref::State, graph_state(shape, target), 0}});
        }
        // Every branch above has pushed a step, so back() exists, and the note's state is the
        // target of an edge that is replayed before the notes.
        if (next(10) == 0)
            out.notes.push_back({out.steps.back().to, lts::intern_label("note")});
        if (next(4) == 0)
            out.statements.push_back(next(50));
    }
    // A record goes only to a state this expansion has not met (else the fresh state stays
    // without one).
    for (const Step& reg : late) {
        // The steps searched include registrations already accepted by this loop, so of two late
        // steps aimed at the same state only the first gives it a record.
        const auto met = [&](const Step& s) {
            return (s.from.kind == Ref::State && s.from.words == reg.from.words) ||
                   (s.to.kind == Ref::State && s.to.words == reg.from.words);
        };
        // The expanded state needs its own test, since a Source ref carries no words for met to
        // compare.
        if (reg.from.words != state && std::none_of(out.steps.begin(), out.steps.end(), met))
            out.steps.push_back(reg);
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
        // A fresh number gets its id at first use and keeps it, so both edges of a chain meet in
        // one state.
        auto [it, added] = fresh.try_emplace(ref.fresh, 0);
        if (added)
            it->second = sink.fresh_state();
        return it->second;
    };
    for (const Step& s : list.steps) {
        if (s.registers) {
            // at() throws if no earlier edge took this id; graph_steps puts registrations last,
            // after the edge into their fresh state.
            sink.state_at(fresh.at(s.to.fresh), s.from.words);
            continue;
        }
        // Resolved in a statement of its own because the evaluation order of call arguments is
        // unspecified, and the source must take its id before the target.
        const std::uint64_t from = id(s.from);
        sink.transition(from, s.label, id(s.to));
    }
    for (const auto& [ref, label] : list.notes)
        sink.note(id(ref), label);
    for (std::uint64_t statement : list.statements)
        sink.reached_statement(statement);
}

SearchLts reference_search(const GraphShape& shape, bool early_stop, StateRecords kept,
                           bool prune) {
    SearchLts lts;
    std::map<Words, std::uint64_t> ids;
    std::map<std::uint64_t, Words> records;
    std::deque<std::uint64_t> frontier;
    std::uint64_t next_id = 0;
    // Gives new words the next id and queues them. Callers check first that the words are unknown,
    // or one state would get two records.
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
            lts::new_transition(0, range ? "<range-error>" : "<invariant>", next_id++));
        // A range error leaves state 0 unexpanded, and with early_stop the unexplored set gains
        // nothing. After an invariant verdict state 0 is still expanded, unless early_stop moves
        // it to unexplored.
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
        // Ids of this expansion, as the sink takes them: a state's at its first meeting, a fresh
        // state's at its first use; a record given later keeps its state's id.
        std::uint64_t taken = 0;
        std::map<Words, std::uint64_t> met;
        std::map<int, std::uint64_t> fresh;
        std::vector<std::pair<std::uint64_t, Words>> met_first; // (id, words), new states
        auto local = [&](const Ref& r) -> std::uint64_t {
            // The expanded state has its final id already, so it gets a marker outside the local
            // count and uses up no number.
            if (r.kind == Ref::Source || (r.kind == Ref::State && r.words == state))
                return ~std::uint64_t{0};
            if (r.kind == Ref::Fresh) {
                auto [it, added] = fresh.try_emplace(r.fresh, taken);
                taken += added ? 1 : 0;
                return it->second;
            }
            auto [it, added] = met.try_emplace(r.words, taken);
            if (added) {
                met_first.emplace_back(taken, r.words);
                ++taken;
            }
            return it->second;
        };
        std::vector<std::pair<std::uint64_t, std::uint64_t>> edges; // local ids
        for (const Step& s : list.steps) {
            if (s.registers) {
                met.emplace(s.from.words, fresh.at(s.to.fresh));
                met_first.emplace_back(fresh.at(s.to.fresh), s.from.words);
                continue;
            }
            const std::uint64_t from = local(s.from);
            edges.emplace_back(from, local(s.to));
        }
        // New states in the order of their ids, then the ids without a record in transition
        // order, source before target.
        std::sort(met_first.begin(), met_first.end());
        std::map<std::uint64_t, std::uint64_t> final_ids{{~std::uint64_t{0}, source}};
        for (const auto& [p, words] : met_first) {
            auto known = ids.find(words);
            final_ids[p] = known != ids.end() ? known->second : number(words);
        }
        // Local ids still unmapped here belong to fresh states without a record: they get a number
        // but never enter the frontier.
        auto final_id = [&](std::uint64_t p) {
            auto [it, added] = final_ids.try_emplace(p, next_id);
            next_id += added ? 1 : 0;
            return it->second;
        };
        bool stop = false;
        std::size_t e = 0;
        for (const Step& s : list.steps) {
            if (s.registers)
                continue;
            const std::uint64_t from = final_id(edges[e].first);
            lts.transitions.push_back(lts::Transition{from, final_id(edges[e].second), s.label});
            // edges has no entry for registrations, so e advances only on real edges.
            ++e;
            stop = stop || bfs_label_check(s.label);
        }
        for (const auto& [ref, label] : list.notes)
            lts.state_notes.push_back(lts::StateNote{final_id(local(ref)), label});
        lts.reached_statements.insert(list.statements.begin(), list.statements.end());
        // Checked after the whole expansion is recorded, so a stop label cuts no list short.
        // States first numbered in this expansion are in the frontier and count as unexplored.
        if (stop && early_stop) {
            lts.unexplored.insert(frontier.begin(), frontier.end());
            frontier.clear();
            lts.stopped_early = true;
        }
    }
    lts.num_states = next_id;
    if (kept == StateRecords::Words)
        for (auto& [id, words] : records)
            lts.state_records.emplace(id, PackedState{words});
    if (kept == StateRecords::Ids) {
        // Sized by next_id, so that fresh states without a record read false.
        lts.recorded.assign(next_id, false);
        for (const auto& [id, words] : records)
            lts.recorded[id] = true;
    }
    if (prune)
        prune_unreachable(lts);
    return lts;
}

} // namespace corvane::search::synthetic
