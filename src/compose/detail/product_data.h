#pragma once
// The composer's per-composition tables and a worker's scratch, shared by the interface step,
// the synchronised step and the successors (product_step.cpp, sync_step.cpp).
#include "compose/detail/product_step.h"
#include "lib/hash.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane::compose::detail {

inline constexpr std::uint32_t no_index = 0xffffffffu;

// A starting or receiving event: a port and event of one leaf, with the labels that take it.
struct EventKey {
    std::uint32_t leaf = 0;
    std::uint32_t port = no_index; // into the leaf's ports; `no_index` when the leaf has none such
    std::string port_name;
    std::string event_name;
    lts::LabelId m1;    // "{port}.{event}"
    lts::LabelId m2;    // "{port}.inevitable"
    lts::LabelId m3;    // "{port}.optional"
    bool defer = false; // the event "<defer>": a deferred block
    // An event of a requires port bound to another leaf: it happens only as that leaf's step
    // (its call or its emission), so as a starting event it gives no outcome.
    bool rule_out = false;
    // An in event of a group's port bound to a leaf outside the group: the step runs inside
    // that leaf's call.
    bool outside_call = false;
};

// What a transition of a leaf does in a synchronised step, by its label.
enum class Act : std::uint8_t {
    Tau,     // an internal move, shown as "tau"
    Own,     // shown with its own label
    Label,   // leads out of the leaves: shown as `label`; `flag`: a reply replacing a "tau";
             // `boundary`: what it does at a group's port bound to a leaf outside the group
    Fail,    // a deferred block inside a step: the step cannot be composed
    Verdict, // `label`; `flag`: one of the three illegal-action verdicts
    End,     // the path ends
    Call,    // a call into `peer` at `key`
    Receipt, // takes the queued out event `key`
    Emit,    // an out event to `peer` at `key`, `label` the receiver's label of it; `flag`: at
             // once, even outside a call
    Reply,   // a reply to the caller `peer`, `label` the caller's label of it
};

// A `Label` at a group's port bound to a leaf outside the group.
enum class Boundary : std::uint8_t {
    None,
    Emit,       // an out event: `at_once` is its label when a call is under way
    EmitAtOnce, // an out event of a port whose events always go at once: `at_once` is its label
    Reply,      // the answer to the outside caller
};

struct Action {
    Act act = Act::End;
    bool flag = false;
    std::uint32_t peer = no_index;
    std::uint32_t key = no_index;
    lts::LabelId label;
    Boundary boundary = Boundary::None;
    lts::LabelId at_once{};
};

// Per port of a leaf, per state, what its own first steps offer.
enum PortBit : std::uint8_t {
    offers_modal = 1,   // a modal event of the port, as `offers_modal_event` tests it
    inevitable_own = 2, // a label "{port}" or "{port}.…" of class Inevitable
    optional_own = 4,   // the same of class Optional
    exact_modal = 8,    // exactly "{port}.inevitable" or "{port}.optional"
};

struct PortSlot {
    std::string name;
    bool known = false; // a port of the leaf's interface (else only named by a route)
    frontend::syntax::PortDirection direction = frontend::syntax::PortDirection::Provides;
    const LeafPortInfo* info = nullptr;
};

struct LeafData {
    std::string path;
    const LeafLts* lts = nullptr;
    const LeafInterface* iface = nullptr;
    std::vector<PortSlot> ports;
    lib::TextMap<std::uint32_t> port_index;
    // Per expansion slot (local_begin[s] + local): the first of its outgoing edges in
    // `out_edges`, which lists absolute edge indices grouped by source, in list order.
    std::vector<std::uint32_t> out_begin;
    std::vector<std::uint32_t> out_edges;
    // Per absolute edge: its plain label and the index of its action (one per distinct label).
    std::vector<lts::LabelId> edge_label;
    std::vector<std::uint32_t> edge_action;
    std::vector<lts::LabelId> distinct_labels; // by action index
    std::vector<Action> actions;
    std::unordered_set<std::uint32_t> label_values; // every label the leaf shows
    // Per leaf state.
    std::vector<LeafStateIndex> settled;
    // What the state's own checks found, as the leaf's own search checks every state a step
    // reaches: a variable out of its range (the state goes no further: a leaf that comes to
    // rest there ends the system's step with the verdict), an invariant that does not hold
    // (the system's state says so and goes on).
    std::vector<std::uint8_t> range_error;
    std::vector<std::uint8_t> invariant_broken;
    std::vector<std::uint8_t> own_defer;
    std::vector<std::uint8_t> port_bits; // [state * ports.size() + port]
    // Per leaf state: whether the positions inside its steps form no cycle; per expansion slot:
    // whether two edges lead there (where the paths of a synchronised step may join).
    std::vector<std::uint8_t> acyclic;
    std::vector<std::uint8_t> join_point;
    // Per port: whether a visible step of a move on it gets a leading "tau" (see successors).
    std::vector<std::uint8_t> modal_tau;

    std::size_t states() const { return lts->expansions(); }
    std::uint32_t locals(LeafStateIndex s) const {
        return lts->local_begin[s + 1] - lts->local_begin[s];
    }
    // Absolute indices of the edges from local id `local` of expansion `s`, in list order.
    std::span<const std::uint32_t> out(LeafStateIndex s, std::uint32_t local) const {
        const std::uint32_t slot = lts->local_begin[s] + local;
        return {out_edges.data() + out_begin[slot], out_begin[slot + 1] - out_begin[slot]};
    }
    // The leaf state at local id `local` of expansion `s`, or `no_leaf_state` inside a step.
    LeafStateIndex stable(LeafStateIndex s, std::uint32_t local) const {
        return lts->local_states[lts->local_begin[s] + local];
    }
    std::uint32_t target(std::uint32_t edge) const { return lts->edges[edge].target; }
    std::uint8_t bits(LeafStateIndex s, std::uint32_t port) const {
        return port == no_index ? 0 : port_bits[s * ports.size() + port];
    }
};

struct ForeignModal {
    std::uint32_t leaf = 0;
    std::uint32_t port = 0;
    lts::LabelId inevitable, optional;         // "{port}.inevitable", "{port}.optional"
    lts::LabelId sut_inevitable, sut_optional; // "sut.{outer}.inevitable", "sut.{outer}.optional"
    // Follow-up label "{port}.{event}" -> (key of the event, "sut.{outer}.{event}").
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, lts::LabelId>> follow;
};

struct StaticMove {
    std::uint32_t leaf = InterfaceMove::no_leaf;
    std::uint32_t key = no_index;
    std::vector<lts::LabelId> lead, tail;
    bool skip = false;
    // A passthrough port's step: as in `InterfaceMove`.
    std::uint32_t operand = InterfaceMove::no_leaf;
    std::uint32_t operand_target = 0;
    bool verdict = false;
};

// A passthrough port: per idle state of its interface, the steps it offers there.
struct PassthroughMoves {
    std::uint32_t column = 0; // its position in a product state
    std::vector<std::vector<StaticMove>> states;
};

struct RequiresOuter {
    std::uint32_t leaf = 0;
    std::uint32_t port = 0;
    lts::LabelId inevitable, optional; // "{outer}.inevitable", "{outer}.optional"
    std::vector<std::pair<std::uint32_t, lts::LabelId>> events; // key, "{outer}.{event}"
};

struct LeafPair {
    std::uint32_t key = 0;
    std::uint32_t port = 0;
    std::uint32_t peer = no_index; // a `Leaf` route: the providing leaf; else an `External` one
};

struct LeafMoves {
    std::vector<LeafPair> pairs;
    // The keys of the leaf's deferred blocks: the k-th "<defer>" step of a state, for every k
    // that some state of the leaf has.
    std::vector<std::uint32_t> defer_keys;
    // The keys "{port}.qout.{event}" of the out events of its external requires ports bound to a
    // component without behaviour or to nothing: the device behind such a port sends them
    // whenever the port's interface allows, so each arrival the leaf's state offers at rest is a
    // step of the system.
    std::vector<std::uint32_t> arrival_keys;
};

struct ProductComposer::Data {
    std::vector<LeafData> leaves;
    std::vector<EventKey> keys;
    std::map<std::tuple<std::uint32_t, std::string, std::string>, std::uint32_t> key_index;
    std::vector<ForeignModal> foreign_modals;
    std::vector<StaticMove> environment;       // outer ports' in events
    std::vector<RequiresOuter> requires_outer; // spontaneous events of requires outer ports
    std::vector<LeafMoves> leaf_moves;         // per leaf
    std::vector<PassthroughMoves> passthrough;
    std::vector<StaticMove> foreign_calls;
    // Per key: for a composite's k-th deferred block, k (the step starts at the state's k-th
    // "<defer>" alone: a composite offers each member's waiting block as a step of its own);
    // `no_index` for every other key. Kept apart from the keys, which the steps read often.
    std::vector<std::uint32_t> defer_nth;
    bool tau_loop = false;
    std::uint32_t members = 0; // the system's leaves, a composite counting its group's
    bool group_product = false;
    lts::LabelId defer_label;
};

// A partial path of a synchronised step: indices into the arenas of its call.
struct WorkItem {
    std::uint32_t leaf = 0;
    LeafStateIndex state = 0;
    std::uint32_t pos = 0;
    std::uint32_t labels = no_index;  // last node of its label list
    std::uint32_t updates = no_index; // last node of its list of (leaf, state) changes
    std::uint32_t visited = no_index; // last node of its visited list
    std::uint32_t frames = 0, frame_count = 0;
    std::uint32_t pending = 0, pending_count = 0;
    // The node of the step's graph whose entries this path adds to (its labels count from
    // there); whether every label since the step began is "tau"; whether the path has just
    // come back into a caller or to a receiver, where paths may join.
    std::uint32_t owner = 0;
    bool silent = true;
    bool rejoin = false;
    bool branched = false; // some path before it parted from another: only then can two meet
    // In the product of a folded group: the step runs inside the call of a leaf outside the
    // group that the group has not answered yet; an out event left the group while no call was
    // under way, so it waits for the group to come to rest.
    bool outside_call = false;
    bool boundary_queued = false;
    std::uint32_t flags() const { return (outside_call ? 1u : 0u) | (boundary_queued ? 2u : 0u); }
};
struct LabelNode {
    lts::LabelId label;
    std::uint32_t parent;
};
struct UpdateNode {
    std::uint32_t leaf;
    LeafStateIndex state;
    std::uint32_t parent;
};
// A (state, position) a walk passed, with what else made up the path there: a second visit with
// the same product and the same callers is a loop.
struct VisitNode {
    std::uint32_t leaf;
    LeafStateIndex state;
    std::uint32_t pos;
    std::uint32_t parent;
    std::uint32_t labels = no_index;
    std::uint32_t updates = no_index;
    std::uint32_t frames = 0, frame_count = 0;
    std::uint32_t owner = 0; // the node of the step's graph the path's labels count from
    std::uint32_t flags = 0; // the path's `WorkItem::flags`
};
struct Frame {
    std::uint32_t leaf;
    LeafStateIndex state;
    std::uint32_t visited;
    std::uint32_t resume;
    // The key the callee was entered at, and the caller's own label of that call: a provider
    // that serves several injected ports replies to the caller that called it.
    std::uint32_t via = no_index;
    lts::LabelId call{};
    // The callee's out events advance `resume` along the branch of the caller's view that shows
    // them; one that branch does not show (`missed`) means the callee sends another sequence,
    // which a sibling branch follows: this one may still end in the callee's verdict, but never
    // takes the reply. A reply the caller's view does not show there marks the frame so too.
    bool took_event = false;
    bool missed = false;
};

struct OutcomeRec {
    std::uint32_t labels = 0, label_count = 0;
    std::uint32_t updates = 0, update_count = 0;
    bool marker = false;
    bool silent = false; // every label of the whole chain is "tau"
    // A run that never completes: its last `loop` labels are one round, after which it is
    // back where it was when they began; 0 for any other outcome.
    std::uint32_t loop = 0;
};

// The outcomes of a step as a graph, where paths that reach the same configuration join: node 0
// is the step's start; each entry of a node is, in the order the paths run, an outcome (labels
// counted from the node) or a link (labels, then every chain of another node).
struct StepEntry {
    std::uint32_t owner = 0;
    std::uint32_t outcome = no_index; // into `outcomes`, else a link to `node`
    std::uint32_t node = no_index;
    std::uint32_t labels = 0, label_count = 0; // a link's, in `outcome_labels`
};
struct StepNode {
    bool silent = false; // every label before the node is "tau"
};
struct StepKeyHash {
    std::size_t operator()(const std::vector<std::uint64_t>& key) const {
        lib::FastHasher h;
        for (std::uint64_t w : key)
            h.add_word(w);
        return static_cast<std::size_t>(h.finish());
    }
};

struct MoveRec {
    std::uint32_t leaf = InterfaceMove::no_leaf;
    std::uint32_t key = no_index;
    std::uint32_t lead = 0, lead_count = 0;
    std::uint32_t tail = 0, tail_count = 0;
    bool skip = false;
    std::uint32_t operand = InterfaceMove::no_leaf;
    std::uint32_t operand_target = 0;
    bool verdict = false;
};

struct ChainRec {
    std::uint32_t labels = 0, label_count = 0;
    std::uint32_t target = no_index; // into `chain_targets`; `no_index` for a marker chain
    std::uint32_t node = no_index;   // a link: the node of its group its chains go on in
    std::uint32_t loop = 0;          // a marker chain of a run that never completes: its round
};

// A group of chains: its own entries, then (a group from a step whose paths join) those of its
// nodes, node by node.
struct GroupRec {
    std::uint32_t begin = 0, end = 0; // into `chains`
    std::uint32_t roots = 0;
    std::uint32_t nodes = 0, node_count = 0; // into `group_nodes`: each node's first entry
};

struct ProductScratch::Data {
    // The synchronised step.
    std::vector<WorkItem> stack;
    std::vector<LabelNode> label_nodes;
    std::vector<UpdateNode> update_nodes;
    std::vector<VisitNode> visit_nodes;
    std::vector<Frame> frames;
    std::vector<std::uint32_t> pending;
    std::vector<std::uint32_t> targets;
    std::vector<OutcomeRec> outcomes;
    std::vector<lts::LabelId> outcome_labels;
    std::vector<std::pair<std::uint32_t, LeafStateIndex>> outcome_updates;
    std::vector<std::uint32_t> seen_leaves;
    std::vector<StepEntry> step_entries;
    std::vector<StepNode> step_nodes;
    std::unordered_map<std::vector<std::uint64_t>, std::uint32_t, StepKeyHash> step_memo;
    std::vector<std::uint64_t> step_key;
    std::uint64_t step_joins = 0; // paths that met a node made before
    // The interface step.
    std::vector<MoveRec> move_recs;
    std::vector<MoveRec> modal_recs;
    std::vector<lts::LabelId> move_labels;
    std::vector<std::uint32_t> modal_keys;
    std::vector<InterfaceMove> moves;
    // The successors.
    std::vector<ChainRec> chains;
    std::vector<lts::LabelId> chain_labels;
    std::vector<LeafStateIndex> chain_targets;
    std::vector<GroupRec> groups;
    std::vector<std::uint32_t> group_nodes; // counted from the group's first entry
    std::vector<std::uint32_t> merged_into;
    std::vector<std::uint32_t> key_length;
    std::vector<lts::LabelId> key_labels; // per group, its first chain's first labels
    std::vector<std::uint32_t> key_begin;
    // A step's graph made into a group: entries by node, what each node's chains show, the
    // group node made for each (node, which chains), the targets of the outcomes.
    std::vector<std::uint32_t> step_order;
    std::vector<std::uint32_t> step_first;
    std::vector<std::uint8_t> step_kinds;
    std::vector<std::uint32_t> step_made;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> step_todo;
    std::vector<std::uint32_t> outcome_target;
    std::vector<std::int8_t> walk_memo;
    StepFailure failure = StepFailure::None;
};

// Runs the synchronised step of `key` of leaf `leaf` from `state` into the scratch's outcomes;
// false when it cannot be composed (the scratch's failure says why).
bool run_sync_step(const ProductComposer::Data& d, std::uint32_t leaf, std::uint32_t key,
                   ProductRow state, ProductScratch::Data& s);

// The local ids leaf `leaf` goes to from the own state of its expansion `state` on `key`.
void event_targets(const LeafData& leaf, LeafStateIndex state, const EventKey& key,
                   std::vector<std::uint32_t>& out);

} // namespace corvane::compose::detail
