#include "verify/checks.h"

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "lts/forward_marks.h"
#include "lts/label_lists.h"
#include "verify/detail/deadlock.h"
#include "verify/detail/livelock.h"

#include <fmt/format.h>

#include <array>

namespace corvane::verify {

using lts::LabelList;

namespace {

LabelSet fixed_set(LabelList list) {
    LabelSet set;
    for (std::string_view t : lts::label_list(list))
        set.add(t);
    return set;
}

void add_port_labels(LabelSet& set, const std::vector<std::string>& ports) {
    for (const std::string& p : ports) {
        set.add(p + std::string(lts::text::inevitable_suffix));
        set.add(p + std::string(lts::text::optional_suffix));
        set.add(p + std::string(lts::text::flush_suffix));
        set.add(p + std::string(lts::text::external_suffix));
    }
}

// The rows of the error-label table, in DeadlockError order: kind and message.
constexpr const auto& error_rows = lts::deadlock_error_roles;
// How the deadlock and the livelock are reported.
constexpr const lts::VerifyRole& deadlock_role = lts::verify_role(lts::text::deadlock);
constexpr const lts::VerifyRole& livelock_role = lts::verify_role(lts::text::livelock);
constexpr std::uint8_t no_row = 0xff;

LabelTable optional_labels() {
    return LabelTable::of([](LabelId label) {
        const std::string_view t = lts::label_text(label);
        return t == lts::text::optional ||
               (t.size() >= lts::text::optional_suffix.size() &&
                t.substr(t.size() - lts::text::optional_suffix.size()) ==
                    lts::text::optional_suffix);
    });
}

LabelTable illegal_self_loop_labels() {
    return LabelTable::of(
        [](LabelId label) { return lts::label_in(label, LabelList::IllegalSelfLoop); });
}

// Gathers, per state, whether it offers anything over the edges `keep` lets through: an edge
// that is neither optional nor an illegal self-loop. Asked about every edge in turn, it says
// whether `keep` lets the edge through.
template <typename Keep> class OfferingStates {
  public:
    OfferingStates(std::uint64_t n, Keep keep)
        : optional_(optional_labels()), illegal_self_loop_(illegal_self_loop_labels()), n_(n),
          keep_(keep), offers_(n, 0) {}
    bool operator()(const GraphEdge& e) {
        if (!keep_(e))
            return false;
        if (e.source < n_ && !offers_[e.source] && !optional_[e.label] &&
            !(e.target == e.source && illegal_self_loop_[e.label]))
            offers_[e.source] = 1;
        return true;
    }
    bool offers(std::uint64_t s) const { return offers_[s] != 0; }

  private:
    LabelTable optional_, illegal_self_loop_;
    std::uint64_t n_;
    Keep keep_;
    std::vector<std::uint8_t> offers_;
};

// The reachable states that offer nothing but optional events and illegal self-loops, over the
// edges `keep` lets through (the pruned deadlock graph without copying it).
template <typename Keep>
std::vector<std::uint64_t> candidates_over(const VerifyGraph& graph, std::uint64_t start,
                                           Keep keep) {
    const std::uint64_t n = graph.num_states;
    std::vector<std::uint64_t> found;
    if (n == 0)
        return found;
    // Reachability only (the candidates are taken in state order). A graph numbered as it was
    // generated is decided by the forward pass alone when it reaches every state; the same pass
    // finds the states that offer something.
    OfferingStates<Keep> offering(n, keep);
    lts::ForwardMarks forward(start);
    forward.scan(graph.edges, n, [&](const GraphEdge& e) { return offering(e); });
    if (forward.all_marked(n)) {
        for (std::uint64_t s = 0; s < n; ++s)
            if (!offering.offers(s))
                found.push_back(s);
        return found;
    }
    // Else a search: a state is marked when it is first queued, so each is queued once. First
    // in, first out: in a graph numbered breadth first the queue's states lie close together, a
    // stack's far apart.
    std::vector<std::uint8_t> marked(n, 0);
    std::vector<std::uint64_t> queue;
    if (start < n) {
        marked[start] = 1;
        queue.push_back(start);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint64_t s = queue[head];
        for (const GraphEdge& e : graph.adjacency(s)) {
            if (e.target < n && !marked[e.target] && keep(e)) {
                marked[e.target] = 1;
                queue.push_back(e.target);
            }
        }
    }
    for (std::uint64_t s = 0; s < n; ++s)
        if (marked[s] && !offering.offers(s))
            found.push_back(s);
    return found;
}

// The same over every edge, from the graph's breadth-first tree: no search of its own.
std::vector<std::uint64_t> candidates_of_tree(const VerifyGraph& graph, const BfsTree& tree) {
    auto every = [](const GraphEdge&) { return true; };
    OfferingStates<decltype(every)> offering(graph.num_states, every);
    for (const GraphEdge& e : graph.edges)
        offering(e);
    std::vector<std::uint64_t> found;
    for (std::uint64_t s = 0; s < graph.num_states; ++s)
        if ((s == graph.initial || tree.parents[s].reached_by_edge()) && !offering.offers(s))
            found.push_back(s);
    return found;
}

std::vector<std::string> without_markers(std::vector<std::string> labels, bool error_labels_too) {
    std::erase_if(labels, [&](const std::string& l) {
        return is_marker_label(l) ||
               (error_labels_too && lts::in_label_list(LabelList::DeadlockError, l));
    });
    return labels;
}

} // namespace

bool is_marker_label(std::string_view label) {
    return label.starts_with(lts::text::handler_entry_prefix) ||
           label.starts_with(lts::text::queue_dispatch_prefix);
}

void trace_line(bool on, std::string_view line) {
    if (on)
        lib::write_stderr(fmt::format("[verify-trace] {}\n", line));
}

LabelSet component_hidden_labels(const std::vector<std::string>& ports) {
    LabelSet set = fixed_set(LabelList::ComponentHidden);
    add_port_labels(set, ports);
    return set;
}

LabelSet determinism_hidden_labels(const std::vector<std::string>& ports) {
    LabelSet set = fixed_set(LabelList::DeterminismHidden);
    add_port_labels(set, ports);
    return set;
}

LabelSet interface_hidden_labels() {
    return fixed_set(LabelList::InterfaceHidden);
}

namespace detail {

std::vector<std::uint64_t> deadlock_candidates(const VerifyGraph& graph) {
    return candidates_over(graph, graph.initial, [](const GraphEdge&) { return true; });
}

} // namespace detail

namespace {

// `check_deadlocks` with the breadth-first tree kept for the caller's later witnesses: built at
// most once per graph, and only when a witness is needed.
std::vector<VerifyError> deadlock_findings(const VerifyGraph& graph, std::string_view model,
                                           const LabelSet& hidden, const CheckOptions& options,
                                           std::optional<BfsTree>& tree) {
    const std::uint64_t n = graph.num_states;
    std::vector<VerifyError> findings;

    // Per label, looked up once: its error row, and the kinds of self-loop that matter.
    std::vector<std::uint8_t> row_of(lts::interned_label_count(), no_row);
    {
        const std::span<const std::string_view> labels = lts::label_list(LabelList::DeadlockError);
        for (std::size_t r = 0; r < labels.size(); ++r) {
            const LabelId id = lts::intern_label(labels[r]);
            if (id.value >= row_of.size())
                row_of.resize(id.value + 1, no_row);
            row_of[id.value] = static_cast<std::uint8_t>(r);
        }
    }
    auto row = [&](LabelId l) { return l.value < row_of.size() ? row_of[l.value] : no_row; };
    const LabelTable illegal_loop_label =
        LabelTable::of([](LabelId l) { return lts::label_in(l, LabelList::IllegalLoop); });
    const LabelTable compliance_loop_label = LabelTable::of([&](LabelId l) {
        return options.native_compliance && lts::label_in(l, LabelList::AutDropped);
    });

    // Classification, one pass over the edges in order.
    enum : std::uint8_t {
        error_target = 1,
        illegal_loop = 2,  // a self-loop of one of the three illegal verdicts
        plain_illegal = 4, // a self-loop labelled exactly "<illegal>"
        error_source = 8,
        after_error = 16,
        illegal_target = 32, // the target of an "<illegal>" edge not already after another error
    };
    std::vector<std::uint8_t> flags(n, 0);
    std::array<std::vector<std::uint64_t>, error_rows.size()> row_targets;
    std::vector<std::uint64_t> work;
    // Whether the pruned deadlock graph below leaves any edge out.
    bool pruned = false;
    for (const GraphEdge& e : graph.edges) {
        if (e.source == e.target && compliance_loop_label[e.label])
            pruned = true;
        if (e.source == e.target && e.source < n && illegal_loop_label[e.label]) {
            pruned = true;
            flags[e.source] |= illegal_loop;
            if (e.label == lts::known_label::illegal)
                flags[e.source] |= plain_illegal;
        }
        const std::uint8_t r = row(e.label);
        if (r == no_row)
            continue;
        if (e.source < n)
            flags[e.source] |= error_source;
        if (e.target >= n)
            continue;
        row_targets[r].push_back(e.target);
        flags[e.target] |= error_target;
        if (r != 0 && !(flags[e.target] & after_error)) {
            flags[e.target] |= after_error;
            work.push_back(e.target);
        }
    }
    // An illegal action reachable only after another error is not reported. What follows another
    // error (its targets and everything reachable from them) matters only for the illegal
    // targets: the search ends once it has met all of them.
    std::size_t illegal_left = 0;
    for (std::uint64_t t : row_targets[0]) {
        if (!(flags[t] & (after_error | illegal_target))) {
            flags[t] |= illegal_target;
            ++illegal_left;
        }
    }
    if (!work.empty() && !row_targets[0].empty()) {
        // First in, first out, for locality (see `candidates_over`).
        for (std::size_t head = 0; head < work.size() && illegal_left > 0; ++head) {
            const std::uint64_t s = work[head];
            for (const GraphEdge& e : graph.adjacency(s)) {
                if (e.target < n && !(flags[e.target] & after_error)) {
                    flags[e.target] |= after_error;
                    if (flags[e.target] & illegal_target)
                        --illegal_left;
                    work.push_back(e.target);
                }
            }
        }
        std::erase_if(row_targets[0], [&](std::uint64_t t) { return flags[t] & after_error; });
    }

    auto parents = [&]() -> const std::vector<BfsParent>& {
        if (!tree)
            tree = bfs_tree(graph);
        return tree->parents;
    };
    for (std::size_t r = 0; r < error_rows.size(); ++r) {
        std::uint64_t witness = 0;
        if (!row_targets[r].empty()) {
            witness = row_targets[r].front();
        } else if (r == 1 && !row_targets[2].empty()) {
            witness = row_targets[2].front();
        } else {
            continue;
        }
        findings.push_back(
            VerifyError{std::string(error_rows[r].kind),
                        without_markers(witness_labels(parents(), witness, hidden), true),
                        fmt::format("{} {}", error_rows[r].message, model)});
        if (r == 1)
            ++r; // "__queue_full__" is the same kind
    }

    trace_line(options.trace, fmt::format("{}: check_deadlocks: classification done, computing "
                                          "deadlock_states",
                                          model));
    // The pruned deadlock graph: no edge into an illegal state, and with in-process compliance
    // no self-loop of its refusal or inevitable verdict.
    // When it leaves nothing out, the breadth-first tree, if a witness above needed it, tells
    // which states are reachable.
    std::vector<std::uint64_t> deadlocks;
    if (!pruned && tree) {
        deadlocks = candidates_of_tree(graph, *tree);
    } else {
        deadlocks = candidates_over(graph, graph.initial, [&](const GraphEdge& e) {
            return !(e.target < n && (flags[e.target] & illegal_loop)) &&
                   !(e.target == e.source && compliance_loop_label[e.label]);
        });
    }
    // A state whose every edge leads into an "<illegal>" self-loop is the illegal action's own
    // end, not a deadlock.
    auto illegal_sink = [&](std::uint64_t s) {
        const lts::TransitionRow adj = graph.adjacency(s);
        return !(flags[s] & illegal_loop) && !adj.empty() &&
               std::all_of(adj.begin(), adj.end(), [&](const GraphEdge& e) {
                   return e.target < n && (flags[e.target] & plain_illegal);
               });
    };
    std::erase_if(deadlocks, [&](std::uint64_t s) {
        return (flags[s] & (error_target | illegal_loop | error_source)) || illegal_sink(s) ||
               graph.unexpanded_states.contains(s);
    });
    trace_line(options.trace, fmt::format("{}: check_deadlocks: {} deadlock state(s); selecting "
                                          "witness",
                                          model, deadlocks.size()));
    if (!deadlocks.empty()) {
        parents();
        const std::vector<std::uint64_t> lengths = witness_lengths(*tree, hidden);
        std::uint64_t chosen = deadlocks.front();
        for (std::uint64_t s : deadlocks)
            if (lengths[s] < lengths[chosen])
                chosen = s;
        findings.push_back(
            VerifyError{std::string(deadlock_role.kind),
                        without_markers(witness_labels(tree->parents, chosen, hidden), false),
                        fmt::format("{} {}", deadlock_role.message, model)});
    }
    return findings;
}

} // namespace

std::vector<VerifyError> check_deadlocks(const VerifyGraph& graph, std::string_view model,
                                         const LabelSet& hidden, const CheckOptions& options) {
    std::optional<BfsTree> tree;
    return deadlock_findings(graph, model, hidden, options, tree);
}

std::vector<VerifyError> check_component(const VerifyGraph& graph, std::string_view model,
                                         const std::vector<std::string>& requires_ports,
                                         const CheckOptions& options) {
    const LabelSet hidden = component_hidden_labels(requires_ports);
    trace_line(options.trace, fmt::format("{}: check_component: start ({} states, {} edges)", model,
                                          graph.num_states, graph.edges.size()));
    std::optional<BfsTree> tree;
    std::vector<VerifyError> findings = deadlock_findings(graph, model, hidden, options, tree);
    trace_line(options.trace, fmt::format("{}: check_component: deadlocks done", model));
    const std::optional<detail::LivelockCycle> cycle =
        detail::livelock_cycle(graph, requires_ports);
    trace_line(options.trace, fmt::format("{}: check_component: livelock_cycle done", model));
    if (cycle) {
        if (!tree)
            tree = bfs_tree(graph);
        findings.push_back(
            VerifyError{std::string(livelock_role.kind),
                        detail::livelock_witness(graph, *tree, cycle->entry, cycle->states, hidden),
                        fmt::format("{} {}", livelock_role.message, model)});
    }
    return findings;
}

std::vector<VerifyError> check_interface_graph(const VerifyGraph& graph, std::string_view model,
                                               const std::vector<std::string>& in_events,
                                               bool has_inevitable, const CheckOptions& options) {
    const LabelSet hidden = interface_hidden_labels();
    // The interface's own lines are not traced.
    CheckOptions quiet = options;
    quiet.trace = false;
    std::vector<VerifyError> findings = check_deadlocks(graph, model, hidden, quiet);
    const std::string deadlock_message = fmt::format("{} {}", deadlock_role.message, model);
    for (VerifyError& f : findings) {
        if (f.err_kind == lts::verify_role(lts::text::illegal).kind) {
            f.err_kind = deadlock_role.kind;
            f.message = deadlock_message;
        }
    }
    if (in_events.empty() && !has_inevitable && findings.empty())
        findings.push_back(VerifyError{std::string(deadlock_role.kind), {}, deadlock_message});
    const std::vector<std::string> no_ports;
    if (const std::optional<detail::LivelockCycle> cycle = detail::livelock_cycle(graph, no_ports))
        findings.push_back(
            VerifyError{std::string(livelock_role.kind),
                        detail::livelock_witness(graph, cycle->entry, cycle->states, hidden),
                        fmt::format("{} {}", livelock_role.message, model)});
    return findings;
}

} // namespace corvane::verify
