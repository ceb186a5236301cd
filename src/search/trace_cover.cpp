#include "search/trace_cover.h"

#include "lib/failure.h"
#include "lib/hash.h"
#include "ltskit/quotient.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace corvane::lts {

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
    LocalLabels() { intern("tau"); }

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
};

struct Edge {
    std::uint32_t label;
    std::uint64_t target;
};

// Successor lists in one flat array.
struct Graph {
    std::vector<std::size_t> offsets; // n + 1
    std::vector<Edge> edges;
    std::span<const Edge> out(std::uint64_t s) const {
        return std::span<const Edge>(edges).subspan(offsets[s], offsets[s + 1] - offsets[s]);
    }
};

Graph build_graph(std::uint64_t n, const std::vector<std::uint64_t>& sources,
                  const std::vector<Edge>& edges) {
    Graph g;
    g.offsets.assign(n + 1, 0);
    for (std::uint64_t s : sources)
        ++g.offsets[s + 1];
    for (std::uint64_t s = 0; s < n; ++s)
        g.offsets[s + 1] += g.offsets[s];
    g.edges.resize(edges.size());
    std::vector<std::size_t> fill(g.offsets.begin(), g.offsets.end() - 1);
    for (std::size_t i = 0; i < edges.size(); ++i)
        g.edges[fill[sources[i]]++] = edges[i];
    return g;
}

class Cover {
  public:
    Cover(const LocalLabels& labels, const std::vector<LabelFacts>& facts, Graph graph,
          std::vector<bool> flags, std::uint64_t n, bool illegal, std::uint64_t max_traces)
        : labels_(labels), facts_(facts), g_(std::move(graph)), n_(n), max_traces_(max_traces) {
        cut_illegal(illegal);
        mark_ends(flags);
        shortest_routes();
    }

    void walk(std::uint64_t initial);
    TraceList finish();

  private:
    void cut_illegal(bool illegal);
    void mark_ends(const std::vector<bool>& flags);
    void shortest_routes();
    void close_edge(std::uint64_t s);
    void emit_trace() {
        starts_.push_back(items_.size());
        items_.insert(items_.end(), path_.begin(), path_.end());
    }
    std::size_t trace_count() const { return starts_.size(); }
    bool enters(std::uint64_t s) const {
        return trace_count() < max_traces_ && s < n_ && !visited_[s];
    }

    const LocalLabels& labels_;
    const std::vector<LabelFacts>& facts_;
    Graph g_;
    std::uint64_t n_;
    std::uint64_t max_traces_;
    std::vector<bool> is_end_;
    std::vector<bool> visited_;
    std::vector<Edge> next_step_; // label no_label: none
    std::vector<std::uint32_t> path_;
    std::vector<std::uint32_t> items_;
    std::vector<std::size_t> starts_;
};

void Cover::cut_illegal(bool illegal) {
    std::vector<bool> can_illegal(n_, false);
    bool any = false;
    for (std::uint64_t s = 0; s < n_; ++s)
        for (const Edge& e : g_.out(s))
            if (facts_[e.label].illegal) {
                can_illegal[s] = true;
                any = true;
            }
    if (!any)
        return;
    std::vector<std::uint64_t> sources;
    std::vector<Edge> kept;
    kept.reserve(g_.edges.size());
    for (std::uint64_t s = 0; s < n_; ++s) {
        std::span<const Edge> out = g_.out(s);
        if (illegal && can_illegal[s]) {
            sources.push_back(s);
            kept.push_back(Edge{out.front().label, n_});
            continue;
        }
        for (const Edge& e : out)
            if (illegal || e.target >= n_ || !can_illegal[e.target]) {
                sources.push_back(s);
                kept.push_back(e);
            }
    }
    g_ = build_graph(n_, sources, kept);
}

void Cover::mark_ends(const std::vector<bool>& flags) {
    is_end_.assign(n_, false);
    for (std::uint64_t s = 0; s < n_ && s < flags.size(); ++s) {
        if (!flags[s])
            continue;
        bool blocked = false;
        for (const Edge& e : g_.out(s))
            blocked = blocked || facts_[e.label].blocks_end;
        is_end_[s] = !blocked;
    }
}

void Cover::shortest_routes() {
    // Predecessor lists, flat: for each target, (source, label) in source order then edge order.
    std::vector<std::size_t> offsets(n_ + 1, 0);
    for (const Edge& e : g_.edges)
        if (e.target < n_)
            ++offsets[e.target + 1];
    for (std::uint64_t s = 0; s < n_; ++s)
        offsets[s + 1] += offsets[s];
    std::vector<Edge> preds(offsets[n_]); // Edge{label, source}
    std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::uint64_t s = 0; s < n_; ++s)
        for (const Edge& e : g_.out(s))
            if (e.target < n_)
                preds[fill[e.target]++] = Edge{e.label, s};

    next_step_.assign(n_, Edge{no_label, 0});
    std::vector<std::uint64_t> queue;
    for (std::uint64_t s = 0; s < n_; ++s)
        if (is_end_[s])
            queue.push_back(s);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint64_t y = queue[head];
        for (std::size_t i = offsets[y]; i < offsets[y + 1]; ++i) {
            const std::uint64_t x = preds[i].target;
            if (next_step_[x].label == no_label) {
                next_step_[x] = Edge{preds[i].label, y};
                queue.push_back(x);
            }
        }
    }
}

// Appends the completion from `s` to the path and emits it; the path is restored afterwards.
void Cover::close_edge(std::uint64_t s) {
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

void Cover::walk(std::uint64_t initial) {
    visited_.assign(n_, false);
    if (!enters(initial))
        return;
    // One frame per entered state: the edges still to take and the path length on entry.
    struct Frame {
        std::uint64_t state;
        const Edge* next;
        const Edge* end;
        std::uint32_t invariant_only; // 1: take only "<invariant>" edges
        bool took;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::uint64_t s) {
        visited_[s] = true;
        std::span<const Edge> out = g_.out(s);
        bool invariant = false;
        for (const Edge& e : out)
            invariant = invariant || facts_[e.label].invariant;
        stack.push_back(Frame{s, out.data(), out.data() + out.size(), invariant ? 1u : 0u, false});
    };
    // The edge taken from the frame's state has ended at `t`: a walk that took nothing there (or
    // never entered it) ends a trace.
    auto edge_done = [&](std::uint64_t t, bool took_at_t) {
        if (!took_at_t) {
            if (t < n_)
                close_edge(t);
            else
                emit_trace();
        }
    };
    enter(initial);
    std::vector<std::size_t> marks{path_.size()};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Edge* e = f.next;
        while (e != f.end && (e->target == f.state || (f.invariant_only && !facts_[e->label].invariant)))
            ++e;
        if (e == f.end) {
            const std::uint64_t s = f.state;
            const bool took = f.took;
            stack.pop_back();
            marks.pop_back();
            if (stack.empty())
                break;
            edge_done(s, took);
            path_.resize(marks.back());
            continue;
        }
        f.next = e + 1;
        f.took = true;
        if (facts_[e->label].recorded)
            path_.push_back(e->label);
        if (enters(e->target)) {
            enter(e->target);
            marks.push_back(path_.size());
        } else {
            edge_done(e->target, false);
            path_.resize(marks.back());
        }
    }
}

TraceList Cover::finish() {
    starts_.push_back(items_.size());
    TraceList out;
    for (std::size_t i = 0; i < labels_.size(); ++i)
        out.labels.emplace_back(labels_.text(static_cast<std::uint32_t>(i)));
    // Duplicates: one set of whole traces, asked for membership only.
    auto span_of = [&](std::size_t i) {
        return std::span<const std::uint32_t>(items_).subspan(starts_[i],
                                                              starts_[i + 1] - starts_[i]);
    };
    auto hash = [&](std::size_t i) {
        lib::FastHasher h;
        for (std::uint32_t id : span_of(i))
            h.add_word(id);
        h.add_word(span_of(i).size());
        return static_cast<std::size_t>(h.finish());
    };
    auto equal = [&](std::size_t a, std::size_t b) {
        std::span<const std::uint32_t> x = span_of(a), y = span_of(b);
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    };
    const std::size_t count = starts_.size() - 1;
    std::unordered_set<std::size_t, decltype(hash), decltype(equal)> seen(count, hash, equal);
    out.starts.push_back(0);
    for (std::size_t i = 0; i < count; ++i) {
        if (!seen.insert(i).second)
            continue;
        std::span<const std::uint32_t> t = span_of(i);
        out.items.insert(out.items.end(), t.begin(), t.end());
        out.starts.push_back(out.items.size());
    }
    return out;
}

LabelFacts facts_of(std::string_view text) {
    LabelFacts f;
    f.recorded = text != "tau" && text != "<ack>";
    f.illegal = text == "<illegal>";
    f.invariant = text == "<invariant>";
    f.blocks_end = text == "<defer>" || text.starts_with("<defer:") || text == "<ack>";
    return f;
}

} // namespace

std::vector<std::string> TraceList::trace_texts(std::size_t i) const {
    std::vector<std::string> out;
    for (std::uint32_t id : trace(i))
        out.push_back(labels[id]);
    return out;
}

std::optional<std::string> cover_label_filter(std::string_view label, std::string_view default_port,
                                              bool flush, bool strip_default_port) {
    if (label == "<declarative-illegal>")
        return std::string("<illegal>");
    if (contains(label, "<blocking>") || contains(label, ".qout.") || label == "inevitable" ||
        label == "optional" || ends_with(label, ".optional") || ends_with(label, ".inevitable") ||
        contains(label, "<state>") ||
        (label.size() >= 4 && (label.starts_with("tag(") || label.starts_with("tag)"))) ||
        ends_with(label, ".<external>") || (!flush && contains(label, "<flush>")))
        return std::string("tau");
    if (strip_default_port) {
        const std::size_t dot = label.find('.');
        if (dot != std::string_view::npos && label.substr(0, dot) == default_port)
            return std::string(label.substr(dot + 1));
    }
    return std::nullopt;
}

TraceList trace_cover(const CoverInput& input, const TraceCoverOptions& options) {
    LocalLabels labels;
    if (input.initial >= input.num_states) {
        TraceList none;
        none.labels.emplace_back("tau");
        none.starts.push_back(0);
        return none;
    }
    // Each distinct input label is mapped once.
    std::unordered_map<std::uint32_t, std::uint32_t> mapped;
    auto local_of = [&](LabelId id) {
        auto [it, fresh] = mapped.try_emplace(id.value, 0);
        if (fresh) {
            const std::string_view text = label_text(id);
            std::optional<std::string> m = cover_label_filter(
                text, input.default_port, input.flush, input.strip_default_port);
            it->second = labels.intern(m ? std::string_view(*m) : text);
        }
        return it->second;
    };

    std::uint64_t n = input.num_states;
    std::uint64_t initial = input.initial;
    std::vector<bool> flags(input.end_states.begin(),
                            input.end_states.begin() +
                                static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                    input.end_states.size(), input.num_states)));
    flags.resize(n, false);
    std::vector<std::uint64_t> sources;
    std::vector<Edge> edges;
    sources.reserve(input.transitions.size());
    edges.reserve(input.transitions.size());
    if (options.reduce) {
        // The quotient works on label ids: each mapped label is interned once.
        lts::Lts flat;
        flat.initial = input.initial;
        flat.num_states = input.num_states;
        constexpr std::uint32_t kNoInterned = UINT32_MAX;
        std::vector<LabelId> interned;
        for (const Transition& t : input.transitions)
            if (t.source < input.num_states) {
                const std::uint32_t local = local_of(t.label);
                if (local >= interned.size())
                    interned.resize(local + 1, LabelId{kNoInterned});
                if (interned[local].value == kNoInterned)
                    interned[local] = intern_label(labels.text(local));
                flat.transitions.push_back(Transition{t.source, t.target, interned[local]});
            }
        ltskit::FlaggedLts q = ltskit::quotient_with_flags(flat, flags);
        n = q.lts.num_states;
        initial = q.lts.initial;
        flags = std::move(q.flags);
        std::unordered_map<std::uint32_t, std::uint32_t> back;
        for (const Transition& t : q.lts.transitions)
            if (t.source < n) {
                auto [it, fresh] = back.try_emplace(t.label.value, 0);
                if (fresh)
                    it->second = labels.intern(label_text(t.label));
                sources.push_back(t.source);
                edges.push_back(Edge{it->second, t.target});
            }
    } else {
        for (const Transition& t : input.transitions)
            if (t.source < n) {
                sources.push_back(t.source);
                edges.push_back(Edge{local_of(t.label), t.target});
            }
    }
    std::vector<LabelFacts> facts;
    for (std::size_t i = 0; i < labels.size(); ++i)
        facts.push_back(facts_of(labels.text(static_cast<std::uint32_t>(i))));

    Cover cover(labels, facts, build_graph(n, sources, edges), std::move(flags), n, input.illegal,
                options.max_traces.value_or(UINT64_MAX));
    cover.walk(initial);
    return cover.finish();
}

} // namespace corvane::lts
