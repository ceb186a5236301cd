#include "verify/graph.h"

#include "lib/failure.h"
#include "lts/label_lists.h"

#include <algorithm>
#include <utility>

namespace corvane::verify {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_modal_form(std::string_view label) {
    return lts::is_modal_event(label) || ends_with(label, lts::text::inevitable_suffix) ||
           ends_with(label, lts::text::optional_suffix);
}

bool is_optional_text(std::string_view label) {
    return label == lts::text::optional || ends_with(label, lts::text::optional_suffix);
}

// The commitment a modal transition splits off: the label's port (the text before its first
// ".") with the word, or the bare word.
std::string modal_commitment(std::string_view label, lts::LabelClass cls) {
    const std::string_view word =
        cls == lts::LabelClass::Inevitable ? lts::text::inevitable : lts::text::optional;
    const std::size_t dot = label.find('.');
    if (dot == std::string_view::npos)
        return std::string(word);
    std::string out(label.substr(0, dot));
    out += '.';
    out += word;
    return out;
}

void check_initial(const VerifyGraph& graph) {
    if (graph.initial >= graph.num_states)
        lib::internal_error("initial state {} of a verify graph with {} states", graph.initial,
                            graph.num_states);
}

} // namespace

void VerifyGraph::build_index() const {
    index_.emplace(edges, num_states);
    indexed_edges_ = edges.size();
}

LabelSet::LabelSet(std::initializer_list<std::string_view> texts) {
    for (std::string_view t : texts)
        add(t);
}

void LabelSet::add(std::string_view label_text) {
    const LabelId id = lts::intern_label(label_text);
    if (!contains(id))
        ids_.push_back(id);
}

bool LabelSet::contains(LabelId label) const {
    return std::find(ids_.begin(), ids_.end(), label) != ids_.end();
}

VerifyGraph build_verify_graph(const search::SearchLts& lts) {
    return build_verify_graph(lts, lts.end_states, lts.unexplored);
}

namespace {

// Per label id: kept whole, or split off its commitment (`commitment` set); the edge's label is
// the plain one.
struct Split {
    bool seen = false;
    bool split = false;
    LabelId commitment;
    LabelId plain;
};

// Decides once per distinct label whether its transitions split.
class Splits {
  public:
    Splits() : splits_(lts::interned_label_count()) {}
    // Asked once per edge: the decided case inline, the deciding apart.
    const Split& of(LabelId label) {
        if (label.value < splits_.size() && splits_[label.value].seen)
            return splits_[label.value];
        return decide(label);
    }

  private:
    [[gnu::noinline]] const Split& decide(LabelId label) {
        if (label.value >= splits_.size())
            splits_.resize(label.value + 1);
        Split& split = splits_[label.value];
        split.seen = true;
        split.plain = lts::plain_label(label);
        const lts::LabelClass cls = lts::label_class(label);
        const std::string_view text = lts::label_text(label);
        if ((cls == lts::LabelClass::Inevitable || cls == lts::LabelClass::Optional) &&
            !is_modal_form(text)) {
            split.split = true;
            split.commitment = lts::intern_label(modal_commitment(text, cls));
        }
        return split;
    }

    std::vector<Split> splits_;
};

void finish_graph(VerifyGraph& graph, const lts::Lts& lts, const lts::IdSet& rest_states,
                  const lts::IdSet& unexpanded_states) {
    graph.index_edges();
    graph.rest_states = rest_states;
    graph.unexpanded_states = unexpanded_states;
    graph.initial = lts.initial;
}

} // namespace

VerifyGraph build_verify_graph(const lts::Lts& lts, const lts::IdSet& rest_states,
                               const lts::IdSet& unexpanded_states) {
    VerifyGraph graph;
    Splits splits;
    std::uint64_t fresh = lts.num_states;
    graph.edges.reserve(lts.transitions.size());
    for (const lts::Transition& t : lts.transitions) {
        const Split& split = splits.of(t.label);
        const LabelId plain = split.plain;
        if (split.split) {
            graph.edges.push_back(GraphEdge{t.source, fresh, split.commitment});
            graph.edges.push_back(GraphEdge{fresh, t.target, plain});
            ++fresh;
        } else {
            graph.edges.push_back(GraphEdge{t.source, t.target, plain});
        }
    }
    graph.num_states = fresh;
    finish_graph(graph, lts, rest_states, unexpanded_states);
    return graph;
}

VerifyGraph take_verify_graph(search::SearchLts& lts) {
    Splits splits;
    bool plain = true;
    for (const lts::Transition& t : lts.transitions) {
        const Split& split = splits.of(t.label);
        if (split.split)
            return build_verify_graph(lts);
        plain = plain && split.plain == t.label;
    }
    VerifyGraph graph;
    graph.edges = std::move(lts.transitions);
    lts.transitions = {};
    if (!plain)
        for (GraphEdge& e : graph.edges)
            e.label = splits.of(e.label).plain;
    graph.num_states = lts.num_states;
    finish_graph(graph, lts, lts.end_states, lts.unexplored);
    return graph;
}

VerifyGraph graph_from_edges(GraphEdges edges, std::uint64_t num_states) {
    VerifyGraph graph;
    graph.edges = std::move(edges);
    graph.num_states = num_states;
    graph.index_edges();
    return graph;
}

bool visible_label(LabelId label, const LabelSet& hidden) {
    if (hidden.contains(label) || label == lts::known_label::tau)
        return false;
    return lts::label_text(label).find(lts::text::qout_fragment) == std::string_view::npos;
}

std::vector<std::string> trace_to_state(const VerifyGraph& graph, std::uint64_t target,
                                        const LabelSet& hidden) {
    if (target == graph.initial || target >= graph.num_states)
        return {};
    check_initial(graph);
    std::vector<BfsParent> parents(graph.num_states);
    std::vector<std::uint8_t> visited(graph.num_states, 0);
    std::vector<std::uint64_t> queue;
    queue.push_back(graph.initial);
    visited[graph.initial] = 1;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint64_t s = queue[head];
        for (const GraphEdge& e : graph.adjacency(s)) {
            if (e.target >= graph.num_states || visited[e.target])
                continue;
            visited[e.target] = 1;
            parents[e.target] = BfsParent{s, e.label};
            if (e.target == target)
                return witness_labels(parents, target, hidden);
            queue.push_back(e.target);
        }
    }
    return {};
}

BfsTree bfs_tree(const VerifyGraph& graph) {
    check_initial(graph);
    BfsTree tree;
    tree.parents.resize(graph.num_states);
    std::vector<std::uint8_t> visited(graph.num_states, 0);
    tree.order.reserve(graph.num_states);
    tree.order.push_back(graph.initial);
    visited[graph.initial] = 1;
    for (std::size_t head = 0; head < tree.order.size(); ++head) {
        const std::uint64_t s = tree.order[head];
        for (const GraphEdge& e : graph.adjacency(s)) {
            if (e.target >= graph.num_states || visited[e.target])
                continue;
            visited[e.target] = 1;
            tree.parents[e.target] = BfsParent{s, e.label};
            tree.order.push_back(e.target);
        }
    }
    return tree;
}

std::vector<std::string> witness_labels(std::span<const BfsParent> parents, std::uint64_t target,
                                        const LabelSet& hidden) {
    if (target >= parents.size())
        lib::internal_error("witness of state {} in a tree of {} states", target, parents.size());
    std::vector<std::string> labels;
    for (std::uint64_t s = target; parents[s].reached_by_edge(); s = parents[s].parent)
        if (visible_label(parents[s].label, hidden))
            labels.emplace_back(lts::label_text(parents[s].label));
    std::reverse(labels.begin(), labels.end());
    return labels;
}

std::vector<std::uint64_t> witness_lengths(const BfsTree& tree, const LabelSet& hidden) {
    const LabelTable visible =
        LabelTable::of([&](LabelId label) { return visible_label(label, hidden); });
    std::vector<std::uint64_t> lengths(tree.parents.size(), 0);
    // Parents are reached before their children.
    for (std::uint64_t s : tree.order) {
        const BfsParent& p = tree.parents[s];
        if (p.reached_by_edge())
            lengths[s] = lengths[p.parent] + (visible[p.label] ? 1 : 0);
    }
    return lengths;
}

namespace {

// The states with an optional edge, and how many edges their copies take.
struct RefusalPlan {
    LabelTable optional;
    std::vector<std::uint64_t> refusing;
    std::size_t added_edges = 0;
};

RefusalPlan plan_refusal_states(const VerifyGraph& graph) {
    RefusalPlan plan{
        LabelTable::of([](LabelId label) { return is_optional_text(lts::label_text(label)); }),
        {},
        0};
    for (std::uint64_t s = 0; s < graph.num_states; ++s) {
        const lts::TransitionRow adj = graph.adjacency(s);
        const auto optional_edges = static_cast<std::size_t>(std::count_if(
            adj.begin(), adj.end(), [&](const GraphEdge& e) { return plan.optional[e.label]; }));
        if (optional_edges == 0)
            continue;
        plan.refusing.push_back(s);
        plan.added_edges += 1 + adj.size() - optional_edges;
    }
    return plan;
}

// Appends the copies' edges to `edges`, the copies numbered from `graph.num_states` on.
// `edges` may be the graph's own list, reserved for what is appended: the rows are those of the
// index taken before, over the old edges, which stay where they are.
void append_refusal_edges(const VerifyGraph& graph, const RefusalPlan& plan, GraphEdges& edges) {
    const lts::SuccessorIndex& index = graph.successors();
    const GraphEdge* old_edges = graph.edges.data();
    std::uint64_t m = graph.num_states;
    for (std::uint64_t s : plan.refusing) {
        edges.push_back(GraphEdge{s, m, lts::known_label::tau});
        for (const std::uint32_t at : index.row(s))
            if (const GraphEdge e = old_edges[at]; !plan.optional[e.label])
                edges.push_back(GraphEdge{m, e.target, e.label});
        ++m;
    }
}

} // namespace

VerifyGraph with_optional_refusal_states(const VerifyGraph& graph) {
    const RefusalPlan plan = plan_refusal_states(graph);
    VerifyGraph copy;
    // Only the edges are copied, into a list of the final length: the adjacency is rebuilt.
    copy.edges.reserve(graph.edges.size() + plan.added_edges);
    copy.edges.insert(copy.edges.end(), graph.edges.begin(), graph.edges.end());
    // The new edges follow the old ones, so the runs rebuilt from the edge list hold each state's
    // old edges, then its "tau" to its copy; the copies' runs hold their taken edges.
    append_refusal_edges(graph, plan, copy.edges);
    copy.num_states = graph.num_states + plan.refusing.size();
    copy.initial = graph.initial;
    copy.rest_states = graph.rest_states;
    copy.unexpanded_states = graph.unexpanded_states;
    copy.index_edges();
    return copy;
}

std::vector<std::string> counterexample_labels(std::string_view text_in,
                                               const std::vector<std::string>& hidden) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= text_in.size()) {
        std::size_t end = text_in.find(';', start);
        if (end == std::string_view::npos)
            end = text_in.size();
        const std::string_view item = text_in.substr(start, end - start);
        if (!item.empty() && item != lts::text::tau &&
            std::find(hidden.begin(), hidden.end(), item) == hidden.end())
            labels.emplace_back(item);
        start = end + 1;
    }
    return labels;
}

} // namespace corvane::verify
