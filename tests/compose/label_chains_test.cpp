#include "compose/label_chains.h"

#include "compose_fixture.h"
#include "lts/label_lists.h"

#include <random>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::compose {
namespace {

// A product state of one leaf, named by a letter for the table.
using Row = std::vector<std::uint32_t>;
const Row T{100};
const Row U{101};
const Row V{102};

struct Chain {
    std::vector<std::string> labels;
    std::optional<Row> target; // none: a marker chain
    std::uint32_t loop = 0;    // a marker chain's round: its last label leads back this far
};

struct Edge {
    std::uint64_t source;
    std::string label;
    std::uint64_t target;
    friend bool operator==(const Edge&, const Edge&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Edge& e) {
        return o << e.source << " " << e.label << " " << e.target;
    }
};

struct ChainCase {
    const char* name;
    std::vector<std::pair<Row, std::uint64_t>> known; // in the index before the insertion
    std::vector<Chain> group;
    std::vector<Edge> edges;
    std::vector<std::pair<std::uint64_t, Row>> queued; // rows new to the index, in order
    std::uint64_t counter_after;
};

// Source 5 and counter 10 throughout, as in the worked examples.
const std::vector<ChainCase> chain_cases{
    {"a new target takes its id before the states inside the chain",
     {},
     {{{"a", "b", "c"}, T}},
     {{5, "a", 11}, {11, "b", 12}, {12, "c", 10}},
     {{10, T}},
     13},
    {"a known target",
     {{T, 3}},
     {{{"a", "b", "c"}, T}},
     {{5, "a", 10}, {10, "b", 11}, {11, "c", 3}},
     {},
     12},
    {"a marker chain loops its last label", {}, {{{"x", "<illegal>"}, {}}},
     {{5, "x", 10}, {10, "<illegal>", 10}}, {}, 11},
    {"a marker chain of one label", {}, {{{"<deadlock>"}, {}}}, {{5, "<deadlock>", 5}}, {}, 10},
    {"a chain without labels interns nothing", {}, {{{}, T}}, {}, {}, 10},
    {"two chains share their first label",
     {},
     {{{"a", "b"}, T}, {{"a", "c"}, U}},
     {{5, "a", 10}, {10, "b", 11}, {10, "c", 12}},
     {{11, T}, {12, U}},
     13},
    {"a chain that is a prefix of another shares nothing",
     {},
     {{{"a"}, T}, {{"a", "b"}, U}},
     {{5, "a", 10}, {5, "a", 12}, {12, "b", 11}},
     {{10, T}, {11, U}},
     13},
    {"<queue-full> is no marker label",
     {},
     {{{"a", "b"}, T}, {{"a", "<queue-full>"}, U}},
     {{5, "a", 10}, {10, "b", 11}, {10, "<queue-full>", 12}},
     {{11, T}, {12, U}},
     13},
    {"a marker label anywhere in the group stops sharing",
     {},
     {{{"a", "b"}, T}, {{"a", "<invariant>"}, {}}},
     {{5, "a", 11}, {11, "b", 10}, {5, "a", 12}, {12, "<invariant>", 12}},
     {{10, T}},
     13},
    {"subgroups by first appearance, split again below",
     {},
     {{{"a", "b", "x"}, T}, {{"a", "c"}, U}, {{"a", "b", "y"}, V}},
     {{5, "a", 10}, {10, "b", 11}, {11, "x", 12}, {11, "y", 13}, {10, "c", 14}},
     {{12, T}, {13, V}, {14, U}},
     15},
    {"a subgroup with a chain no longer than its prefix is not shared",
     {},
     {{{"a", "b"}, T}, {{"a", "b", "c"}, U}, {{"a", "d"}, V}},
     {{5, "a", 10}, {10, "b", 11}, {10, "b", 13}, {13, "c", 12}, {10, "d", 14}},
     {{11, T}, {12, U}, {14, V}},
     15},
    {"a run that never completes leads back to where its round began",
     {},
     {{{"a", "b", "c", "d"}, {}, 2}},
     {{5, "a", 10}, {10, "b", 11}, {11, "c", 12}, {12, "d", 11}},
     {},
     13},
    {"a round of one label loops where it is", {}, {{{"a", "b"}, {}, 1}},
     {{5, "a", 10}, {10, "b", 10}}, {}, 11},
    {"a round that began at the source leads back to it", {}, {{{"a", "b"}, {}, 2}},
     {{5, "a", 10}, {10, "b", 5}}, {}, 11},
    {"a round leads back into the prefix it shares with its exit",
     {},
     {{{"a", "b", "c"}, {}, 2}, {{"a", "b", "d"}, T}},
     {{5, "a", 10}, {10, "b", 11}, {11, "c", 10}, {11, "d", 12}},
     {{12, T}},
     13},
    {"two equal chains give two equal runs",
     {},
     {{{"a", "b"}, T}, {{"a", "b"}, T}},
     {{5, "a", 11}, {11, "b", 10}, {5, "a", 12}, {12, "b", 10}},
     {{10, T}},
     13},
};

std::vector<Edge> edges_of(const lts::Transitions& ts) {
    std::vector<Edge> out;
    for (const lts::Transition& t : ts)
        out.push_back({t.source, std::string(lts::label_text(t.label)), t.target});
    return out;
}

TEST(LabelChains, WorkedExamples) {
    for (const ChainCase& c : chain_cases) {
        SCOPED_TRACE(c.name);
        ProductIndex index(1);
        for (const auto& [row, id] : c.known)
            index.intern(row, [id = id] { return id; });
        const std::size_t known = index.size();
        lts::Transitions transitions;
        StateCounter counter(10);
        ChainInserter inserter(index, transitions, counter);
        std::vector<std::vector<lts::LabelId>> labels;
        for (const Chain& chain : c.group) {
            labels.emplace_back();
            for (const std::string& l : chain.labels)
                labels.back().push_back(lts::intern_label(l));
        }
        std::vector<ChainView> group;
        for (std::size_t k = 0; k < c.group.size(); ++k)
            group.push_back({labels[k], c.group[k].target ? ProductRow(*c.group[k].target) : ProductRow(),
                             !c.group[k].target, ChainView::no_node, c.group[k].loop});
        if (group.size() == 1)
            inserter.insert_label_chain(5, group[0]);
        else
            inserter.insert_label_chains(5, group);
        EXPECT_EQ(edges_of(transitions), c.edges);
        std::vector<std::pair<std::uint64_t, Row>> queued;
        for (std::size_t r = known; r < index.size(); ++r)
            queued.emplace_back(index.id(r), Row(index.row(r).begin(), index.row(r).end()));
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(counter.value(), c.counter_after);
    }
}

// Labels compare by their text: a label relabelled with the reading of another is still shared
// with the plain label of the same text.
TEST(LabelChains, RelabelledLabelsShareByText) {
    ProductIndex index(1);
    lts::Transitions transitions;
    StateCounter counter(10);
    ChainInserter inserter(index, transitions, counter);
    const lts::LabelId a = lts::intern_label("a");
    const lts::LabelId a_as_tau = lts::relabel(lts::known_label::tau, "a");
    ASSERT_NE(a, a_as_tau);
    const std::vector<lts::LabelId> first{a, lts::intern_label("b")};
    const std::vector<lts::LabelId> second{a_as_tau, lts::intern_label("c")};
    const std::vector<ChainView> group{{first, T, false}, {second, U, false}};
    inserter.insert_label_chains(5, group);
    EXPECT_EQ(edges_of(transitions),
              (std::vector<Edge>{{5, "a", 10}, {10, "b", 11}, {10, "c", 12}}));
    EXPECT_EQ(transitions[0].label, a);
}

// A group wide enough to key its subgroups through a map keeps them in first-appearance order.
TEST(LabelChains, WideGroupsKeepFirstAppearance) {
    ProductIndex index(1);
    lts::Transitions transitions;
    StateCounter counter(10);
    ChainInserter inserter(index, transitions, counter);
    std::vector<std::vector<lts::LabelId>> labels;
    std::vector<Row> rows;
    for (std::uint32_t k = 0; k < 40; ++k) {
        labels.push_back({lts::intern_label("a"), lts::intern_label(fmt::format("e{}", 39 - k % 20))});
        rows.push_back({k});
    }
    std::vector<ChainView> group;
    for (std::size_t k = 0; k < labels.size(); ++k)
        group.push_back({labels[k], rows[k], false});
    inserter.insert_label_chains(5, group);
    // a, then per label e39..e20 its two chains (k and k + 20), each on its own.
    ASSERT_EQ(transitions.size(), 41u);
    EXPECT_EQ(edges_of(transitions)[0], (Edge{5, "a", 10}));
    for (std::uint32_t j = 0; j < 20; ++j) {
        const auto& x = transitions[1 + 2 * j];
        const auto& y = transitions[2 + 2 * j];
        EXPECT_EQ(lts::label_text(x.label), fmt::format("e{}", 39 - j));
        EXPECT_EQ(x.source, 10u);
        EXPECT_EQ(y.source, 10u);
        EXPECT_EQ(x.target, *index.find(Row{j}));
        EXPECT_EQ(y.target, *index.find(Row{j + 20}));
    }
}

// A group given as a graph, for the tests: the group's own entries, then each node's.
struct GraphEntry {
    std::vector<std::string> labels;
    int node = -1;             // goes on into this node
    std::optional<Row> target; // else ends here; none: a marker chain
    std::uint32_t loop = 0;    // a marker chain's round
};
struct GraphGroup {
    std::vector<GraphEntry> roots;
    std::vector<std::vector<GraphEntry>> nodes;
};

// What an insertion made: its transitions, the rows it queued with their ids, the counter.
struct Inserted {
    lts::Transitions transitions;
    std::vector<std::pair<std::uint64_t, Row>> queued;
    std::uint64_t counter = 0;
};

// Inserts `g` from source 5 with counter 10, as a graph or as the chains it spells out.
Inserted insert_graph_group(const GraphGroup& g, bool as_graph) {
    ProductIndex index(1);
    Inserted out;
    StateCounter counter(10);
    ChainInserter inserter(index, out.transitions, counter);
    std::vector<std::vector<lts::LabelId>> labels;
    std::vector<const GraphEntry*> order;
    for (const GraphEntry& e : g.roots)
        order.push_back(&e);
    std::vector<std::uint32_t> nodes;
    for (const auto& node : g.nodes) {
        nodes.push_back(static_cast<std::uint32_t>(order.size()));
        for (const GraphEntry& e : node)
            order.push_back(&e);
    }
    nodes.push_back(static_cast<std::uint32_t>(order.size()));
    for (const GraphEntry* e : order) {
        labels.emplace_back();
        for (const std::string& l : e->labels)
            labels.back().push_back(lts::intern_label(l));
    }
    std::vector<ChainView> entries;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const GraphEntry& e = *order[k];
        if (e.node >= 0)
            entries.push_back({labels[k], ProductRow(), false, static_cast<std::uint32_t>(e.node)});
        else
            entries.push_back({labels[k], e.target ? ProductRow(*e.target) : ProductRow(), !e.target,
                               ChainView::no_node, e.loop});
    }
    if (as_graph) {
        inserter.insert_label_graph(5, ChainGraph{entries, g.roots.size(), nodes});
    } else {
        // The chains one by one, in order.
        std::vector<std::vector<lts::LabelId>> chains;
        std::vector<const ChainView*> ends;
        std::vector<lts::LabelId> so_far;
        auto walk = [&](auto&& self, std::size_t k) -> void {
            const std::size_t mark = so_far.size();
            so_far.insert(so_far.end(), entries[k].labels.begin(), entries[k].labels.end());
            if (entries[k].node == ChainView::no_node) {
                chains.push_back(so_far);
                ends.push_back(&entries[k]);
            } else {
                for (std::uint32_t x = nodes[entries[k].node]; x < nodes[entries[k].node + 1]; ++x)
                    self(self, x);
            }
            so_far.resize(mark);
        };
        for (std::size_t r = 0; r < g.roots.size(); ++r)
            walk(walk, r);
        std::vector<ChainView> group;
        for (std::size_t c = 0; c < chains.size(); ++c)
            group.push_back({chains[c], ends[c]->target, ends[c]->is_marker, ChainView::no_node,
                             ends[c]->loop});
        inserter.insert_label_chains(5, group);
    }
    for (std::size_t r = 0; r < index.size(); ++r)
        out.queued.emplace_back(index.id(r), Row(index.row(r).begin(), index.row(r).end()));
    out.counter = counter.value();
    return out;
}

// Branches that join again lead on through the states of the first: from source 5, counter 10.
TEST(LabelChains, BranchesThatJoinShareTheirStates) {
    const GraphGroup diamond{{{{"a", "b"}, 0, {}}, {{"a", "c"}, 0, {}}}, {{{{"d"}, -1, T}}}};
    const Inserted got = insert_graph_group(diamond, true);
    // a shared; b: one chain left, [b, d] to a new T (11), 10 b 12, 12 d 11; c: what is left
    // after it is what was left after b, so 10 c 12.
    EXPECT_EQ(edges_of(got.transitions),
              (std::vector<Edge>{{5, "a", 10}, {10, "b", 12}, {12, "d", 11}, {10, "c", 12}}));
    EXPECT_EQ(got.queued, (std::vector<std::pair<std::uint64_t, Row>>{{11, T}}));
    EXPECT_EQ(got.counter, 13u);
    // Spelt out, the two chains take a state each after b and c.
    EXPECT_EQ(insert_graph_group(diamond, false).counter, 14u);
}

// A round inside a node leads back to the state inside the node where it began, whichever way
// into the node came first.
TEST(LabelChains, RoundsInsideANodeLeadBackInsideIt) {
    const GraphGroup diamond{{{{"a", "b"}, 0, {}}, {{"a", "c"}, 0, {}}},
                             {{{{"d", "e", "f"}, -1, {}, 2}, {{"g"}, -1, T}}}};
    const Inserted got = insert_graph_group(diamond, true);
    // a shared (10); b into the node's state (11); its round d e f back to the state after d
    // (12); g to a new T (14); c into the node's state made before.
    EXPECT_EQ(edges_of(got.transitions),
              (std::vector<Edge>{{5, "a", 10},
                                 {10, "b", 11},
                                 {11, "d", 12},
                                 {12, "e", 13},
                                 {13, "f", 12},
                                 {11, "g", 14},
                                 {10, "c", 11}}));
    EXPECT_EQ(got.queued, (std::vector<std::pair<std::uint64_t, Row>>{{14, T}}));
    EXPECT_EQ(got.counter, 15u);
}

// Random graphs: inserted as a graph, a group gives an LTS strongly bisimilar to the one its
// chains give one by one (each target marked by a loop of its own); a graph whose nodes are each
// entered once gives the same transitions, ids and queue.
TEST(LabelChains, GraphsAgreeWithTheirChains) {
    std::mt19937 random(58);
    const std::vector<std::string> words{"a", "b", "c", "<illegal>"};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const bool tree = round % 2 == 0;
        const int node_count = static_cast<int>(random() % 5);
        GraphGroup g;
        g.nodes.resize(static_cast<std::size_t>(node_count));
        std::vector<int> entered(static_cast<std::size_t>(node_count), 0);
        auto entry = [&](int from) {
            GraphEntry e;
            const std::size_t length = random() % 3;
            for (std::size_t i = 0; i < length; ++i)
                e.labels.push_back(words[random() % (round % 4 == 1 ? 4 : 3)]);
            const int to = from + 1 + static_cast<int>(random() % 3);
            if (to < node_count && random() % 2 && !(tree && entered[static_cast<std::size_t>(to)])) {
                e.node = to;
                ++entered[static_cast<std::size_t>(to)];
            } else if (random() % 5 == 0 && !e.labels.empty()) {
                e.target.reset();
            } else {
                e.target = random() % 2 ? T : U;
            }
            return e;
        };
        const std::size_t roots = 1 + random() % 3;
        for (std::size_t r = 0; r < roots; ++r)
            g.roots.push_back(entry(-1));
        for (int n = 0; n < node_count; ++n) {
            const std::size_t count = 1 + random() % 3;
            for (std::size_t k = 0; k < count; ++k)
                g.nodes[static_cast<std::size_t>(n)].push_back(entry(n));
        }
        for (int n = 0; n < node_count; ++n)
            if (!entered[static_cast<std::size_t>(n)])
                g.roots.push_back({{"a"}, n, {}});
        const Inserted graph = insert_graph_group(g, true);
        const Inserted chains = insert_graph_group(g, false);
        if (tree) {
            EXPECT_EQ(edges_of(graph.transitions), edges_of(chains.transitions));
            EXPECT_EQ(graph.queued, chains.queued);
            EXPECT_EQ(graph.counter, chains.counter);
            continue;
        }
        auto as_lts = [](const Inserted& in) {
            lts::Lts out;
            out.transitions = in.transitions;
            for (const auto& [id, row] : in.queued)
                out.transitions.push_back(
                    {id, id, lts::intern_label(fmt::format("at {}", row[0]))});
            out.initial = 5;
            out.num_states = in.counter;
            return out;
        };
        EXPECT_TRUE(testing::bisimilar(as_lts(graph), as_lts(chains), ltskit::Equivalence::strong))
            << "graph:\n"
            << ::testing::PrintToString(edges_of(graph.transitions)) << "\nchains:\n"
            << ::testing::PrintToString(edges_of(chains.transitions));
        EXPECT_LE(graph.counter, chains.counter);
    }
}

TEST(LabelChains, TheTwelveMarkerLabels) {
    const std::vector<std::string_view> markers{
        "<illegal>",        "<deadlock>",        "<livelock>",         "<invariant>",
        "<range-error>",    "<second-reply>",    "__queue_full__",     "<missing-reply>",
        "<non-compliance>", "<explicit-illegal>", "__defer_queue_full__", "<declarative-illegal>"};
    // A set to its users: the order is the rows'.
    const auto list = lts::label_list(lts::LabelList::ChainMarker);
    EXPECT_EQ(std::set<std::string_view>(list.begin(), list.end()),
              std::set<std::string_view>(markers.begin(), markers.end()));
    EXPECT_EQ(list.size(), markers.size());
}

// Rows of any width, the empty one included, are found again and keep their ids.
TEST(ProductIndex, FindsWhatItHolds) {
    for (const std::size_t width : {0u, 1u, 3u}) {
        SCOPED_TRACE(width);
        ProductIndex index(width);
        std::uint64_t next = 7;
        const std::size_t count = width == 0 ? 1 : 5000;
        for (std::uint32_t k = 0; k < count; ++k) {
            Row row(width, k);
            if (width > 1)
                row[1] = k * 31;
            auto [id, fresh] = index.intern(row, [&] { return next++; });
            EXPECT_TRUE(fresh);
            EXPECT_EQ(id, 7 + k);
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            Row row(width, k);
            if (width > 1)
                row[1] = k * 31;
            EXPECT_EQ(index.find(row), std::optional<std::uint64_t>(7 + k));
            EXPECT_FALSE(index.intern(row, [] { return std::uint64_t{0}; }).second);
        }
        if (width > 0) {
            EXPECT_FALSE(index.find(Row(width, 999999)).has_value());
        }
        EXPECT_EQ(index.size(), count);
    }
}

} // namespace
} // namespace corvane::compose
