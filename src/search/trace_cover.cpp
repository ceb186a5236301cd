#include "search/trace_cover.h"

#include "lib/failure.h"
#include "lib/hash.h"
#include "lib/huge_vector.h"
#include "lts/label_lists.h"
#include "lts/successors.h"
#include "ltskit/quotient.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace corvane::search {

namespace {

constexpr std::uint32_t no_label = UINT32_MAX;

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// The labels of one cover, by dense local id; "tau" is id 0.
class LocalLabels {
  public:
    LocalLabels() { intern(lts::text::tau); }

    std::uint32_t intern(std::string_view text) {
        if (auto it = ids_.find(text); it != ids_.end())
            return it->second;
        const auto id = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(std::make_unique<std::string>(text));
        ids_.emplace(*texts_.back(), id);
        return id;
    }
    std::string_view text(std::uint32_t id) const { return *texts_[id]; }
    std::size_t size() const { return texts_.size(); }

  private:
    std::vector<std::unique_ptr<std::string>> texts_;
    std::unordered_map<std::string_view, std::uint32_t, lib::FastTextHash, lib::FastTextEq> ids_;
};

// What the walk needs to know of a label without comparing texts.
struct LabelFacts {
    bool recorded = true; // not "tau" or "<ack>"
    bool illegal = false; // "<illegal>"
    bool invariant = false;
    bool blocks_end = false; // "<defer>", "<defer:...", "<ack>"
    // A verdict other than an illegal one: a self-loop with it ends its trace with the verdict
    // (a composed system keeps every verdict as a self-loop where a component may end in a
    // fresh state; both show it).
    bool verdict = false;
};

// State ids and edge positions are 32-bit, as in the quotient: half the bytes to move.
struct Edge {
    std::uint32_t label;
    std::uint32_t target; // n: the virtual end
};

// Successor lists in one flat array: state s's edges are edges[offsets[s] .. offsets[s + 1]).
struct Graph {
    lib::HugeVector<std::uint32_t> offsets; // n + 1
    lib::UnwrittenVector<Edge> edges;
    std::span<const Edge> out(std::uint32_t s) const {
        return std::span<const Edge>(edges).subspan(offsets[s], offsets[s + 1] - offsets[s]);
    }
};

// Rows from the `count` items for which `keep(i)` holds: item i is edge `edge(i)` of state
// `source(i)` (below n). Each state's edges keep the items' order.
template <class Keep, class Source, class MakeEdge>
Graph build_graph(std::uint32_t n, std::size_t count, Keep keep, Source source, MakeEdge edge) {
    CRV_ASSERT(count < UINT32_MAX, "{} transitions exceed the 32-bit positions", count);
    Graph g;
    lts::build_rows(
        n, count, [&](std::size_t i) { return keep(i) ? std::uint64_t{source(i)} : lts::no_row; },
        g.offsets, [&](std::size_t total) { g.edges.resize(total); },
        [&](std::size_t k, std::size_t i) { g.edges[k] = edge(i); });
    return g;
}

// The rows of the transitions from the states below n, each label by its local id (`local`,
// by label id, holds every one). Every target from n on is the virtual end: the walk and the
// routes treat them alike.
Graph rows_of(const lts::Transitions& ts, std::uint32_t n,
              const std::vector<std::uint32_t>& local) {
    return build_graph(
        n, ts.size(), [&](std::size_t i) { return ts[i].source < n; },
        [&](std::size_t i) { return static_cast<std::uint32_t>(ts[i].source); },
        [&](std::size_t i) {
            return Edge{local[ts[i].label.value],
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(ts[i].target, n))};
        });
}

class Cover {
  public:
    Cover(const LocalLabels& labels, const std::vector<LabelFacts>& facts, Graph graph,
          const std::vector<bool>& flags, std::uint32_t n, bool illegal, std::uint64_t max_traces)
        : labels_(labels), facts_(facts), g_(std::move(graph)), n_(n), max_traces_(max_traces) {
        cut_illegal(illegal);
        mark_ends(flags);
        shortest_routes();
    }

    // Hands each trace to `sink` unless an equal one went before. Streaming, the walk runs
    // twice: the first hashes every trace, the second filters them as it finds them; else one
    // walk keeps every trace and the filter reads them after it.
    void run(std::uint32_t initial, TraceSink& sink);
    TraceList run(std::uint32_t initial);

  private:
    void cut_illegal(bool illegal);
    void mark_ends(const std::vector<bool>& flags);
    void shortest_routes();
    void close_edge(std::uint32_t s);
    void walk(std::uint32_t initial);
    void emit_trace();
    void find_shared_hashes();
    // Whether trace `i` goes to the sink: no equal trace went before it.
    bool first_of_its_kind(std::size_t i, std::span<const std::uint32_t> trace);
    std::size_t trace_count() const { return emitted_; }
    bool enters(std::uint32_t s) const {
        return trace_count() < max_traces_ && s < n_ && !visited_[s];
    }

    const LocalLabels& labels_;
    const std::vector<LabelFacts>& facts_;
    Graph g_;
    std::uint32_t n_;
    std::uint64_t max_traces_;
    std::vector<bool> is_end_;
    std::vector<bool> visited_;
    lib::HugeVector<Edge> next_step_; // label no_label: none
    std::vector<std::uint32_t> path_;
    std::size_t emitted_ = 0;
    // The first walk's hash of each trace; in the second, the traces of each hash that more
    // than one has, kept while more of them follow.
    bool hashing_ = true;
    bool keeping_ = false; // the one walk of a list keeps every trace
    std::vector<std::uint32_t> items_;
    std::vector<std::size_t> starts_;
    std::vector<std::uint64_t> hashes_;
    struct Shared {
        std::size_t left = 0;
        std::vector<std::vector<std::uint32_t>> seen;
    };
    std::unordered_map<std::uint64_t, Shared> shared_;
    TraceSink* sink_ = nullptr;
};

std::uint64_t trace_hash(std::span<const std::uint32_t> trace) {
    lib::FastHasher h;
    for (std::uint32_t id : trace)
        h.add_word(id);
    h.add_word(trace.size());
    return h.finish();
}

void Cover::emit_trace() {
    const std::size_t i = emitted_++;
    if (hashing_) {
        hashes_.push_back(trace_hash(path_));
        if (keeping_) {
            starts_.push_back(items_.size());
            items_.insert(items_.end(), path_.begin(), path_.end());
        }
    } else if (first_of_its_kind(i, path_)) {
        sink_->trace(path_);
    }
}

void Cover::find_shared_hashes() {
    std::vector<std::uint64_t> sorted = hashes_;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[i])
            ++j;
        if (j - i > 1)
            shared_[sorted[i]].left = j - i;
        i = j;
    }
}

bool Cover::first_of_its_kind(std::size_t i, std::span<const std::uint32_t> trace) {
    auto shared = shared_.find(hashes_[i]);
    if (shared == shared_.end())
        return true;
    Shared& group = shared->second;
    --group.left;
    const bool seen = std::any_of(group.seen.begin(), group.seen.end(), [&](const auto& t) {
        return std::equal(t.begin(), t.end(), trace.begin(), trace.end());
    });
    if (!seen && group.left > 0)
        group.seen.emplace_back(trace.begin(), trace.end());
    if (group.left == 0)
        shared_.erase(shared);
    return !seen;
}

void Cover::run(std::uint32_t initial, TraceSink& sink) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        texts.emplace_back(labels_.text(static_cast<std::uint32_t>(i)));
    sink.labels(std::move(texts));
    walk(initial);
    find_shared_hashes();
    hashing_ = false;
    sink_ = &sink;
    emitted_ = 0;
    path_.clear();
    walk(initial);
}

TraceList Cover::run(std::uint32_t initial) {
    keeping_ = true;
    walk(initial);
    find_shared_hashes();
    TraceList out;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        out.labels.emplace_back(labels_.text(static_cast<std::uint32_t>(i)));
    // In place: a kept trace moves to the front, never past what is still to be read.
    starts_.push_back(items_.size());
    std::size_t kept = 0;
    out.starts.push_back(0);
    for (std::size_t i = 0; i + 1 < starts_.size(); ++i) {
        const auto trace =
            std::span<const std::uint32_t>(items_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
        if (!first_of_its_kind(i, trace))
            continue;
        std::copy(trace.begin(), trace.end(), items_.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += trace.size();
        out.starts.push_back(kept);
    }
    items_.resize(kept);
    out.items = std::move(items_);
    return out;
}

void Cover::cut_illegal(bool illegal) {
    std::vector<bool> can_illegal(n_, false);
    bool any = false;
    for (std::uint32_t s = 0; s < n_; ++s)
        for (const Edge& e : g_.out(s))
            if (facts_[e.label].illegal) {
                can_illegal[s] = true;
                any = true;
            }
    if (!any)
        return;
    // In place: a state keeps at most the edges it had, so the writes never pass the reads.
    lib::UnwrittenVector<Edge>& edges = g_.edges;
    std::uint32_t kept = 0;
    for (std::uint32_t s = 0; s < n_; ++s) {
        const std::uint32_t begin = g_.offsets[s], end = g_.offsets[s + 1];
        g_.offsets[s] = kept;
        if (illegal && can_illegal[s]) {
            edges[kept++] = Edge{edges[begin].label, n_};
            continue;
        }
        for (std::uint32_t i = begin; i < end; ++i)
            if (illegal || edges[i].target >= n_ || !can_illegal[edges[i].target])
                edges[kept++] = edges[i];
    }
    g_.offsets[n_] = kept;
    edges.resize(kept);
}

void Cover::mark_ends(const std::vector<bool>& flags) {
    is_end_.assign(n_, false);
    for (std::uint32_t s = 0; s < n_ && s < flags.size(); ++s) {
        if (!flags[s])
            continue;
        bool blocked = false;
        for (const Edge& e : g_.out(s))
            blocked = blocked || facts_[e.label].blocks_end;
        is_end_[s] = !blocked;
    }
}

void Cover::shortest_routes() {
    // Predecessor lists, flat: for each target, (label, source) in source order then edge
    // order, the successor entries taken as the items of the rows. They are placed from the last
    // to the first, so the source of each follows as a cursor moving down the rows.
    lib::HugeVector<std::uint32_t> offsets;
    lib::UnwrittenVector<Edge> preds; // Edge{label, source}
    std::uint32_t source = n_;
    lts::build_rows(
        n_, g_.edges.size(),
        [&](std::size_t k) { return g_.edges[k].target < n_ ? g_.edges[k].target : lts::no_row; },
        offsets, [&](std::size_t total) { preds.resize(total); },
        [&](std::size_t at, std::size_t k) {
            while (g_.offsets[source] > k)
                --source;
            preds[at] = Edge{g_.edges[k].label, source};
        });

    next_step_.assign(n_, Edge{no_label, 0});
    lib::HugeVector<std::uint32_t> queue;
    queue.reserve(n_);
    for (std::uint32_t s = 0; s < n_; ++s)
        if (is_end_[s])
            queue.push_back(s);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t y = queue[head];
        for (std::uint32_t i = offsets[y]; i < offsets[y + 1]; ++i) {
            const std::uint32_t x = preds[i].target;
            if (next_step_[x].label == no_label) {
                next_step_[x] = Edge{preds[i].label, y};
                queue.push_back(x);
            }
        }
    }
}

// Appends the completion from `s` to the path and emits it; the path is restored afterwards.
void Cover::close_edge(std::uint32_t s) {
    const std::size_t mark = path_.size();
    // Only a state that can go illegal can be entered twice (it is left by its illegal step and
    // never reached again by a route), so a completion is shorter than n + 1 steps.
    for (std::uint64_t steps = 0; s < n_; ++steps) {
        CRV_ASSERT(steps <= n_, "trace completion from state {} does not end", s);
        const Edge* illegal_step = nullptr;
        for (const Edge& e : g_.out(s))
            if (facts_[e.label].illegal) {
                illegal_step = &e;
                break;
            }
        const Edge* step = next_step_[s].label != no_label ? &next_step_[s] : illegal_step;
        if (!illegal_step && (!step || is_end_[s]))
            break;
        if (facts_[step->label].recorded)
            path_.push_back(step->label);
        s = step->target;
    }
    emit_trace();
    path_.resize(mark);
}

void Cover::walk(std::uint32_t initial) {
    visited_.assign(n_, false);
    if (!enters(initial))
        return;
    // One frame per entered state: the edges still to take and the path length on entry.
    struct Frame {
        std::uint32_t state;
        std::uint32_t next;
        std::uint32_t end;
        std::uint32_t mark;
        bool invariant_only; // take only "<invariant>" edges
        bool took;
    };
    // As deep as the longest path the walk follows: room for every state, faulted in only as
    // deep as it goes.
    lib::HugeVector<Frame> stack;
    stack.reserve(std::size_t{n_} + 1);
    auto enter = [&](std::uint32_t s) {
        visited_[s] = true;
        bool invariant = false;
        for (const Edge& e : g_.out(s))
            invariant = invariant || facts_[e.label].invariant;
        stack.push_back(Frame{s, g_.offsets[s], g_.offsets[s + 1],
                              static_cast<std::uint32_t>(path_.size()), invariant, false});
    };
    // The edge taken from the frame's state has ended at `t`: a walk that took nothing there (or
    // never entered it) ends a trace.
    auto edge_done = [&](std::uint32_t t, bool took_at_t) {
        if (!took_at_t) {
            if (t < n_)
                close_edge(t);
            else
                emit_trace();
        }
    };
    enter(initial);
    while (!stack.empty()) {
        Frame& f = stack.back();
        std::uint32_t i = f.next;
        while (i != f.end &&
               ((g_.edges[i].target == f.state && !facts_[g_.edges[i].label].verdict) ||
                (f.invariant_only && !facts_[g_.edges[i].label].invariant)))
            ++i;
        if (i == f.end) {
            const std::uint32_t s = f.state;
            const bool took = f.took;
            stack.pop_back();
            if (stack.empty())
                break;
            edge_done(s, took);
            path_.resize(stack.back().mark);
            continue;
        }
        const Edge e = g_.edges[i];
        f.next = i + 1;
        f.took = true;
        if (facts_[e.label].recorded)
            path_.push_back(e.label);
        if (e.target == f.state) {
            // A verdict's self-loop: the trace ends with the verdict.
            emit_trace();
            path_.resize(f.mark);
        } else if (enters(e.target)) {
            enter(e.target);
        } else {
            edge_done(e.target, false);
            path_.resize(stack.back().mark);
        }
    }
}

LabelFacts facts_of(std::string_view text) {
    LabelFacts f;
    f.recorded = text != lts::text::tau && text != lts::text::ack;
    f.illegal = text == lts::text::illegal;
    f.invariant = text == lts::text::invariant;
    f.blocks_end = lts::is_defer_label(text) || text == lts::text::ack;
    f.verdict = !f.illegal && std::holds_alternative<lts::BasicLabelKind<std::string_view>::Verdict>(
                                  lts::parse_label_view(text));
    return f;
}

} // namespace

std::optional<std::string> cover_label_filter(std::string_view label, std::string_view default_port,
                                              bool flush, bool strip_default_port) {
    // A call the component refuses and a call its provided interface forbids (while the
    // component still has a handler) are one illegal call to a trace.
    if (label == lts::text::declarative_illegal || label == lts::text::explicit_illegal)
        return std::string(lts::text::illegal);
    // A verdict under another text of its own (a non-compliance across ports) reads as the
    // verdict, as the `.aut` shows it.
    const lts::LabelKindView kind = lts::parse_label_view(label);
    if (const auto* v = std::get_if<lts::BasicLabelKind<std::string_view>::Verdict>(&kind);
        v && lts::verdict_text(v->verdict) != label)
        return std::string(lts::verdict_text(v->verdict));
    if (contains(label, lts::text::blocking_fragment) ||
        contains(label, lts::text::qout_fragment) || lts::is_modal_event(label) ||
        ends_with(label, lts::text::optional_suffix) ||
        ends_with(label, lts::text::inevitable_suffix) ||
        contains(label, lts::text::state_fragment) ||
        (label.size() >= 4 && (label.starts_with(lts::text::tag_open_prefix) ||
                               label.starts_with(lts::text::tag_close_prefix))) ||
        ends_with(label, lts::text::external_suffix) ||
        (!flush && contains(label, lts::text::flush)))
        return std::string(lts::text::tau);
    if (strip_default_port) {
        const std::size_t dot = label.find('.');
        if (dot != std::string_view::npos && label.substr(0, dot) == default_port)
            return std::string(label.substr(dot + 1));
    }
    return std::nullopt;
}

namespace {
std::optional<TraceList> cover_into(CoverInput input, const TraceCoverOptions& options,
                                    TraceSink* sink);
} // namespace

TraceList trace_cover(CoverInput input, const TraceCoverOptions& options) {
    return *cover_into(std::move(input), options, nullptr);
}

void trace_cover(CoverInput input, const TraceCoverOptions& options, TraceSink& sink) {
    cover_into(std::move(input), options, &sink);
}

namespace {

// The list, or none when the traces went to `sink`.
std::optional<TraceList> cover_into(CoverInput input, const TraceCoverOptions& options,
                                    TraceSink* sink) {
    LocalLabels labels;
    if (input.initial >= input.num_states) {
        TraceList none;
        none.labels.emplace_back(lts::text::tau);
        none.starts.push_back(0);
        if (!sink)
            return none;
        sink->labels(std::move(none.labels));
        return std::nullopt;
    }
    CRV_ASSERT(input.num_states < UINT32_MAX, "{} states exceed the 32-bit state ids",
               input.num_states);
    // Each distinct input label is mapped once; its id finds it again.
    std::vector<std::uint32_t> local_of_id;
    auto local_of = [&](lts::LabelId id) {
        if (id.value >= local_of_id.size())
            local_of_id.resize(std::size_t{id.value} + 1, no_label);
        std::uint32_t& local = local_of_id[id.value];
        if (local == no_label) {
            const std::string_view text = lts::label_text(id);
            std::optional<std::string> m = cover_label_filter(
                text, input.default_port, input.flush, input.strip_default_port);
            local = labels.intern(m ? std::string_view(*m) : text);
        }
        return local;
    };

    auto n = static_cast<std::uint32_t>(input.num_states);
    auto initial = static_cast<std::uint32_t>(input.initial);
    std::vector<bool> flags(input.end_states.begin(),
                            input.end_states.begin() +
                                static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                    input.end_states.size(), input.num_states)));
    flags.resize(n, false);
    Graph graph;
    lts::Transitions& ts = input.transitions;
    if (options.reduce) {
        // The quotient works on label ids: each mapped label is interned once. The mapping
        // rewrites the input in place, dropping the transitions from states out of range.
        std::vector<lts::LabelId> interned;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const lts::Transition t = ts[i];
            if (t.source >= n)
                continue;
            const std::uint32_t local = local_of(t.label);
            if (local >= interned.size())
                interned.resize(std::size_t{local} + 1, lts::LabelId{no_label});
            if (interned[local].value == no_label)
                interned[local] = lts::intern_label(labels.text(local));
            ts[kept++] = lts::Transition{t.source, t.target, interned[local]};
        }
        ts.resize(kept);
        lts::Lts flat;
        flat.initial = input.initial;
        flat.num_states = input.num_states;
        flat.transitions = std::move(ts);
        ltskit::FlaggedLts q = ltskit::quotient_with_flags(std::move(flat), flags);
        n = static_cast<std::uint32_t>(q.lts.num_states);
        initial = static_cast<std::uint32_t>(q.lts.initial);
        flags = std::move(q.flags);
        // The quotient's labels are plain labels of the mapped texts: back to the local ids
        // by text, never through the mapping again.
        std::vector<std::uint32_t> back;
        auto local_back = [&](lts::LabelId id) {
            if (id.value >= back.size())
                back.resize(std::size_t{id.value} + 1, no_label);
            if (back[id.value] == no_label)
                back[id.value] = labels.intern(lts::label_text(id));
            return back[id.value];
        };
        for (const lts::Transition& t : q.lts.transitions)
            (void)local_back(t.label);
        graph = rows_of(q.lts.transitions, n, back);
    } else {
        // Labels are numbered in transition order before the rows are filled from the back.
        for (const lts::Transition& t : ts)
            if (t.source < n)
                (void)local_of(t.label);
        graph = rows_of(ts, n, local_of_id);
        ts = lts::Transitions();
    }
    std::vector<LabelFacts> facts;
    for (std::size_t i = 0; i < labels.size(); ++i)
        facts.push_back(facts_of(labels.text(static_cast<std::uint32_t>(i))));

    Cover cover(labels, facts, std::move(graph), flags, n, input.illegal,
                options.max_traces.value_or(UINT64_MAX));
    flags = {};
    if (!sink)
        return cover.run(initial);
    cover.run(initial, *sink);
    return std::nullopt;
}

} // namespace

} // namespace corvane::search
