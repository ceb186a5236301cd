// The synchronised step: a depth-first search over partial paths through the cached leaves,
// last in first out, from one starting event to every way the system-level step comes to rest.
// Paths that come together in one configuration, with nothing behind them that a loop could
// repeat, go on as one: the outcomes form a graph that grows with the leaves' positions, not
// with the number of paths through them.
#include "compose/detail/product_data.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::compose::detail {

void event_targets(const LeafData& leaf, LeafStateIndex state, const EventKey& key,
                   std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::uint32_t e : leaf.out(state, 0)) {
        const lts::LabelId l = leaf.edge_label[e];
        if (l == key.m1) {
            out.push_back(leaf.target(e));
        } else if (!key.defer && (l == key.m2 || l == key.m3)) {
            // A modal event of the port opens the event: the event's edges after it.
            for (std::uint32_t q : leaf.out(state, leaf.target(e)))
                if (leaf.edge_label[q] == key.m1)
                    out.push_back(leaf.target(q));
        }
    }
}

namespace {

// One call of the step.
class SyncRun {
  public:
    SyncRun(const ProductComposer::Data& d, ProductRow row, ProductScratch::Data& s)
        : d_(d), row_(row), s_(s) {}

    bool run(std::uint32_t leaf, std::uint32_t key_index);

  private:
    const LeafData& leaf(std::uint32_t i) const { return d_.leaves[i]; }
    bool has_expansion(std::uint32_t l, LeafStateIndex state) const {
        return l < d_.leaves.size() && state < leaf(l).states();
    }

    // The product entry for leaf `l` after the changes ending at node `updates`, or
    // `no_leaf_state` when the product has none.
    LeafStateIndex entry_at(std::uint32_t updates, std::uint32_t l) const {
        for (std::uint32_t n = updates; n != no_index; n = s_.update_nodes[n].parent)
            if (s_.update_nodes[n].leaf == l)
                return s_.update_nodes[n].state;
        return l < row_.size() ? row_[l] : no_leaf_state;
    }
    LeafStateIndex product_entry(const WorkItem& item, std::uint32_t l) const {
        return entry_at(item.updates, l);
    }
    void set_entry(WorkItem& item, std::uint32_t l, LeafStateIndex state) {
        s_.update_nodes.push_back({l, state, item.updates});
        item.updates = static_cast<std::uint32_t>(s_.update_nodes.size() - 1);
    }
    void add_label(WorkItem& item, lts::LabelId label) {
        s_.label_nodes.push_back({label, item.labels});
        item.labels = static_cast<std::uint32_t>(s_.label_nodes.size() - 1);
        if (label != lts::known_label::tau)
            item.silent = false;
    }
    // Whether nothing the path has passed can matter again: every walk it may still go on with
    // (its own and its callers') runs through positions that form no cycle and has passed only
    // positions of its own leaf state, so no later visit can repeat one of them. Then what the
    // path can still do depends on its configuration alone.
    bool joinable(const WorkItem& item) const {
        auto walk_ok = [&](std::uint32_t visited, std::uint32_t l, LeafStateIndex state) {
            if (!leaf(l).acyclic[state])
                return false;
            for (std::uint32_t n = visited; n != no_index; n = s_.visit_nodes[n].parent)
                if (s_.visit_nodes[n].leaf != l || s_.visit_nodes[n].state != state)
                    return false;
            return true;
        };
        if (!walk_ok(item.visited, item.leaf, item.state))
            return false;
        for (std::uint32_t f = 0; f < item.frame_count; ++f) {
            const Frame& frame = s_.frames[item.frames + f];
            if (!has_expansion(frame.leaf, frame.state) ||
                !walk_ok(frame.visited, frame.leaf, frame.state))
                return false;
        }
        return true;
    }
    // Makes the path a node of the step's graph, keyed by its configuration: a link from its
    // owner to the node, the labels since the owner on it; false when a path met the node
    // before, which then needs no second walk. A trailing "tau", which a reply out of the
    // leaves may still take back, stays on the path, inside the node.
    bool join(WorkItem& item);
    // Records that the walk of `item` passes its (state, position), on top of `parent`.
    std::uint32_t visit(std::uint32_t parent, const WorkItem& item) {
        s_.visit_nodes.push_back({item.leaf, item.state, item.pos, parent, item.labels,
                                  item.updates, item.frames, item.frame_count, item.owner,
                                  item.flags()});
        return static_cast<std::uint32_t>(s_.visit_nodes.size() - 1);
    }
    // Two leaves' states are the same pair when their stored records are equal.
    bool same_state(std::uint32_t la, LeafStateIndex a, std::uint32_t lb, LeafStateIndex b) const {
        if (la == lb)
            return a == b;
        const auto x = leaf(la).lts->state(a);
        const auto y = leaf(lb).lts->state(b);
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    // Whether the path stood at visit `v` with the same product and the same callers as `item`:
    // from there on it can only do again what it did since.
    bool same_path(const VisitNode& v, const WorkItem& item) const {
        if (v.frame_count != item.frame_count || v.flags != item.flags())
            return false;
        for (std::uint32_t f = 0; f < item.frame_count; ++f) {
            const Frame& a = s_.frames[v.frames + f];
            const Frame& b = s_.frames[item.frames + f];
            if (a.leaf != b.leaf || a.state != b.state || a.resume != b.resume ||
                a.visited != b.visited || a.took_event != b.took_event || a.missed != b.missed)
                return false;
        }
        if (v.updates != item.updates)
            for (std::uint32_t l = 0; l < row_.size(); ++l)
                if (entry_at(v.updates, l) != entry_at(item.updates, l))
                    return false;
        return true;
    }
    // The visit of the walk that `item` repeats, with the labels the path showed since (the
    // round), or nothing. Only a visit whose labels the path still shows counts: a reply that
    // took back a "tau" from before the round, or a join since, leaves no state of the chain
    // for the first occurrence, and the path goes on until a later round repeats cleanly.
    std::optional<std::pair<std::uint32_t, std::uint32_t>>
    repeated_visit(const WorkItem& item) const {
        for (std::uint32_t n = item.visited; n != no_index; n = s_.visit_nodes[n].parent) {
            const VisitNode& v = s_.visit_nodes[n];
            if (v.pos != item.pos || v.owner != item.owner ||
                !same_state(v.leaf, v.state, item.leaf, item.state) || !same_path(v, item))
                continue;
            std::uint32_t round = 0;
            std::uint32_t l = item.labels;
            for (; l != no_index && l != v.labels; l = s_.label_nodes[l].parent)
                ++round;
            if (l == v.labels && round > 0)
                return std::pair(n, round);
        }
        return std::nullopt;
    }

    // The guarded push: the label appended, then, when the walk is back where it was with
    // nothing changed, the path ends as the loop it is; else the item goes on the stack. A
    // position passed before with another product or other callers is walked again, so that a
    // run that changes a peer on each round is followed until it completes or repeats.
    void push(WorkItem item, std::optional<lts::LabelId> label) {
        if (label)
            add_label(item, *label);
        if (const auto repeat = repeated_visit(item)) {
            loop_outcome(item, repeat->second);
            return;
        }
        item.visited = visit(item.visited, item);
        s_.stack.push_back(item);
    }
    void push_at(const WorkItem& item, std::uint32_t t, lts::LabelId label) {
        WorkItem copy = item;
        copy.pos = t;
        push(copy, label);
    }

    // Frames and pending events are small arrays, copied whole when a path changes them.
    std::uint32_t copy_frames(const WorkItem& item, std::uint32_t skip, std::uint32_t extra) {
        const auto at = static_cast<std::uint32_t>(s_.frames.size());
        // Reserved ahead so that copying from the arena into itself never reallocates midway;
        // grown geometrically, as a deep path copies its frames again and again.
        const std::size_t need = s_.frames.size() + item.frame_count + extra;
        if (need > s_.frames.capacity())
            s_.frames.reserve(std::max(need, 2 * s_.frames.capacity()));
        for (std::uint32_t f = 0; f < item.frame_count; ++f)
            if (f != skip)
                s_.frames.push_back(s_.frames[item.frames + f]);
        return at;
    }
    void push_frame(WorkItem& item, const Frame& frame) {
        const std::uint32_t at = copy_frames(item, no_index, 1);
        s_.frames.push_back(frame);
        item.frames = at;
        ++item.frame_count;
    }
    Frame remove_frame(WorkItem& item, std::uint32_t index) {
        CRV_ASSERT(index < item.frame_count, "frame {} of {}", index, item.frame_count);
        const Frame f = s_.frames[item.frames + index];
        if (index + 1 == item.frame_count) {
            --item.frame_count; // the last: the array's prefix serves
        } else {
            item.frames = copy_frames(item, index, 0);
            --item.frame_count;
        }
        return f;
    }
    void remove_pending(WorkItem& item, std::uint32_t index) {
        CRV_ASSERT(index < item.pending_count, "pending event {} of {}", index, item.pending_count);
        if (index == 0) {
            ++item.pending; // the first: the array's suffix serves
        } else {
            const auto at = static_cast<std::uint32_t>(s_.pending.size());
            for (std::uint32_t p = 0; p < item.pending_count; ++p)
                if (p != index)
                    s_.pending.push_back(s_.pending[item.pending + p]);
            item.pending = at;
        }
        --item.pending_count;
    }
    void add_pending(WorkItem& item, std::uint32_t key) {
        const auto at = static_cast<std::uint32_t>(s_.pending.size());
        for (std::uint32_t p = 0; p < item.pending_count; ++p)
            s_.pending.push_back(s_.pending[item.pending + p]);
        s_.pending.push_back(key);
        item.pending = at;
        ++item.pending_count;
    }

    // `f` on the latest change of each leaf the path touched, newest first.
    template <class F> void for_latest_updates(const WorkItem& item, F&& f) {
        s_.seen_leaves.clear();
        for (std::uint32_t n = item.updates; n != no_index; n = s_.update_nodes[n].parent) {
            const UpdateNode& u = s_.update_nodes[n];
            if (std::find(s_.seen_leaves.begin(), s_.seen_leaves.end(), u.leaf) !=
                s_.seen_leaves.end())
                continue;
            s_.seen_leaves.push_back(u.leaf);
            f(u);
        }
    }

    void outcome(const WorkItem& item, std::optional<lts::LabelId> last, bool marker);
    void loop_outcome(const WorkItem& item, std::uint32_t round);

    // The callee `peer` takes `key` from its current state; the caller waits at `resume`,
    // having called with its label `call`.
    void enter(const WorkItem& item, std::uint32_t peer, std::uint32_t key, std::uint32_t resume,
               lts::LabelId call);
    // A provider serving several injected ports answers the caller that called it, which its
    // route need not name: when the innermost frame that entered `item`'s leaf is not `peer`'s
    // and called the port of the reply `own` (the leaf's own label of it), that frame, with the
    // caller's position after taking the reply (nothing when it cannot take it).
    std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>>
    caller_through(const WorkItem& item, std::uint32_t peer, lts::LabelId own) const;

    // Whether a call is under way: a caller waits on the path, or, in the product of a folded
    // group, the leaf outside the group that started the step.
    static bool in_call(const WorkItem& item) { return item.frame_count > 0 || item.outside_call; }
    // An out event that stays inside a folded group is queued behind one that left it: the
    // composite would deliver them the other way round.
    bool queue_inside(WorkItem& item, std::uint32_t key) {
        if (item.boundary_queued) {
            s_.failure = StepFailure::GroupEventOrder;
            return false;
        }
        add_pending(item, key);
        return true;
    }
    // A `Label` at a folded group's port bound to a leaf outside it: the label it shows, or
    // nothing when the composite could not stand for the step.
    std::optional<lts::LabelId> boundary_label(WorkItem& item, const Action& a, std::uint32_t t);

    // Where leaf `li`, walking expansion `state`, comes to rest after it answered at `t`: there,
    // or along the lone silent moves that end its run (the flushes of the out events it sent).
    LeafStateIndex rest_after_reply(std::uint32_t li, LeafStateIndex state, std::uint32_t t) const {
        const LeafData& l = leaf(li);
        for (std::uint32_t steps = 0; steps < l.locals(state); ++steps) {
            if (const LeafStateIndex at = l.stable(state, t); at != no_leaf_state)
                return at;
            const auto out = l.out(state, t);
            if (out.size() != 1 || l.actions[l.edge_action[out[0]]].act != Act::Tau)
                break;
            t = l.target(out[0]);
        }
        return no_leaf_state;
    }

    // A reply the caller waiting in frame `f` cannot take where it waits: the callee answers
    // against its interface, which its own run ends in a verdict for. The reply shows as "tau"
    // and the callee goes on to that verdict; the caller never takes the reply, and a run that
    // rests without one ends there.
    void unanswered_reply(const WorkItem& item, std::uint32_t f, std::uint32_t t) {
        if (leaf(item.leaf).stable(item.state, t) != no_leaf_state)
            return;
        WorkItem copy = item;
        copy.frames = copy_frames(item, no_index, 0);
        s_.frames[copy.frames + f].missed = true;
        push_at(copy, t, lts::known_label::tau);
    }
    // A waiting caller whose view of the call goes on at `r` of its expansion `state` into a
    // verdict of its own (its queue overflows with the event it took there): the first verdict
    // along the step ends it, whatever the callee would do next. False when `r` leads into none.
    bool caller_verdict(const WorkItem& item, std::uint32_t l, LeafStateIndex state,
                        std::uint32_t r) {
        bool any = false;
        const LeafData& caller = leaf(l);
        for (std::uint32_t e : caller.out(state, r)) {
            const Action& v = caller.actions[caller.edge_action[e]];
            if (v.act != Act::Verdict)
                continue;
            WorkItem copy = item;
            add_label(copy, lts::known_label::tau);
            outcome(copy, v.label, true);
            any = true;
        }
        return any;
    }
    // Where a deferred block starts: every "<defer>" of the state, or, for a composite's k-th
    // block, the state's k-th alone.
    void defer_targets(std::uint32_t l, LeafStateIndex state, std::uint32_t key_index) {
        event_targets(leaf(l), state, d_.keys[key_index], s_.targets);
        const std::uint32_t k = d_.defer_nth[key_index];
        if (k == no_index)
            return;
        if (k < s_.targets.size())
            s_.targets.assign(1, s_.targets[k]);
        else
            s_.targets.clear();
    }
    bool stable_position(const WorkItem& item);
    bool inner_position(const WorkItem& item);
    void verdict(const WorkItem& item, const Action& a, std::uint32_t t);
    std::optional<std::uint32_t> find_transition_from(std::uint32_t l, LeafStateIndex state,
                                                      std::uint32_t source,
                                                      lts::LabelId label) const {
        for (std::uint32_t e : leaf(l).out(state, source))
            if (leaf(l).edge_label[e] == label)
                return leaf(l).target(e);
        return std::nullopt;
    }

    const ProductComposer::Data& d_;
    ProductRow row_;
    ProductScratch::Data& s_;
};

bool SyncRun::join(WorkItem& item) {
    const bool trailing_tau =
        item.labels != no_index && s_.label_nodes[item.labels].label == lts::known_label::tau;
    std::vector<std::uint64_t>& key = s_.step_key;
    key.clear();
    key.push_back((std::uint64_t{item.leaf} << 32) | item.state);
    key.push_back((std::uint64_t{item.pos} << 2) | (trailing_tau ? 2u : 0u) |
                  (item.silent ? 1u : 0u));
    key.push_back((std::uint64_t{item.frame_count} << 32) | item.pending_count);
    key.push_back(item.flags());
    for (std::uint32_t f = 0; f < item.frame_count; ++f) {
        const Frame& frame = s_.frames[item.frames + f];
        key.push_back((std::uint64_t{frame.leaf} << 32) | frame.state);
        key.push_back((std::uint64_t{frame.resume} << 2) | (frame.took_event ? 2u : 0u) |
                      (frame.missed ? 1u : 0u));
    }
    for (std::uint32_t p = 0; p < item.pending_count; ++p)
        key.push_back(s_.pending[item.pending + p]);
    // The latest change of each touched leaf, by leaf.
    const std::size_t touched = key.size();
    for_latest_updates(
        item, [&](const UpdateNode& u) { key.push_back((std::uint64_t{u.leaf} << 32) | u.state); });
    std::sort(key.begin() + static_cast<std::ptrdiff_t>(touched), key.end());
    const auto node = static_cast<std::uint32_t>(s_.step_nodes.size());
    const auto [at, fresh] = s_.step_memo.try_emplace(key, node);
    StepEntry link;
    link.owner = item.owner;
    link.node = at->second;
    link.labels = static_cast<std::uint32_t>(s_.outcome_labels.size());
    for (std::uint32_t n = trailing_tau ? s_.label_nodes[item.labels].parent : item.labels;
         n != no_index; n = s_.label_nodes[n].parent)
        s_.outcome_labels.push_back(s_.label_nodes[n].label);
    std::reverse(s_.outcome_labels.begin() + link.labels, s_.outcome_labels.end());
    link.label_count = static_cast<std::uint32_t>(s_.outcome_labels.size() - link.labels);
    s_.step_entries.push_back(link);
    if (!fresh) {
        ++s_.step_joins;
        return false;
    }
    s_.step_nodes.push_back({item.silent});
    item.owner = node;
    item.labels = no_index;
    if (trailing_tau)
        add_label(item, lts::known_label::tau);
    return true;
}

void SyncRun::outcome(const WorkItem& item, std::optional<lts::LabelId> last, bool marker) {
    OutcomeRec rec;
    rec.labels = static_cast<std::uint32_t>(s_.outcome_labels.size());
    for (std::uint32_t n = item.labels; n != no_index; n = s_.label_nodes[n].parent)
        s_.outcome_labels.push_back(s_.label_nodes[n].label);
    std::reverse(s_.outcome_labels.begin() + rec.labels, s_.outcome_labels.end());
    if (last)
        s_.outcome_labels.push_back(*last);
    rec.label_count = static_cast<std::uint32_t>(s_.outcome_labels.size() - rec.labels);
    rec.updates = static_cast<std::uint32_t>(s_.outcome_updates.size());
    // The latest change of each touched leaf.
    for_latest_updates(item, [&](const UpdateNode& u) {
        s_.outcome_updates.push_back({u.leaf, u.state});
    });
    rec.update_count = static_cast<std::uint32_t>(s_.outcome_updates.size() - rec.updates);
    rec.marker = marker;
    rec.silent = item.silent && (!last || *last == lts::known_label::tau);
    StepEntry entry;
    entry.owner = item.owner;
    entry.outcome = static_cast<std::uint32_t>(s_.outcomes.size());
    s_.step_entries.push_back(entry);
    s_.outcomes.push_back(rec);
}

// A run that comes back to where it was never completes: it ends as a chain whose last label
// leads back to the state of the first occurrence, `round` labels before its end, so that every
// way out of a round stays open after each one.
void SyncRun::loop_outcome(const WorkItem& item, std::uint32_t round) {
    outcome(item, std::nullopt, true);
    s_.outcomes.back().loop = round;
}

std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>>
SyncRun::caller_through(const WorkItem& item, std::uint32_t peer, lts::LabelId own) const {
    // The innermost frame that entered this leaf is its caller.
    std::uint32_t f = item.frame_count;
    while (f > 0 && (s_.frames[item.frames + f - 1].via == no_index ||
                     d_.keys[s_.frames[item.frames + f - 1].via].leaf != item.leaf))
        --f;
    if (f == 0 || s_.frames[item.frames + f - 1].leaf == peer)
        return std::nullopt;
    const Frame& frame = s_.frames[item.frames + f - 1];
    const std::string_view text = lts::label_text(own);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || d_.keys[frame.via].port_name != text.substr(0, dot))
        return std::nullopt; // it did not call this port
    const std::string_view event = text.substr(dot + 1);
    std::optional<std::uint32_t> at;
    if (has_expansion(frame.leaf, frame.state)) {
        // The caller takes the reply on the port it called through.
        const std::string_view call = lts::label_text(frame.call);
        const std::string_view port = call.substr(0, call.find('.'));
        for (std::uint32_t e : leaf(frame.leaf).out(frame.state, frame.resume)) {
            const std::string_view got = lts::label_text(leaf(frame.leaf).edge_label[e]);
            if (got.size() == port.size() + 1 + event.size() && got.starts_with(port) &&
                got[port.size()] == '.' && got.ends_with(event)) {
                at = leaf(frame.leaf).target(e);
                break;
            }
        }
    }
    return std::pair(f - 1, at);
}

void SyncRun::enter(const WorkItem& item, std::uint32_t peer, std::uint32_t key,
                    std::uint32_t resume, lts::LabelId call) {
    const LeafStateIndex s2 = product_entry(item, peer);
    if (s2 == no_leaf_state || !has_expansion(peer, s2))
        return;
    // Pushing reads and writes no targets, so the buffer stays as filled.
    event_targets(leaf(peer), s2, d_.keys[key], s_.targets);
    for (std::uint32_t t2 : s_.targets) {
        WorkItem copy = item;
        push_frame(copy,
                   Frame{item.leaf, item.state, item.visited, resume, key, call, false, false});
        copy.leaf = peer;
        copy.state = s2;
        copy.pos = t2;
        copy.visited = no_index;
        push(copy, lts::known_label::tau);
    }
}

bool SyncRun::stable_position(const WorkItem& item) {
    const LeafData& l = leaf(item.leaf);
    WorkItem x = item;
    const LeafStateIndex rest = l.settled[l.stable(item.state, item.pos)];
    set_entry(x, item.leaf, rest);
    if (l.range_error[rest]) {
        // The leaf's run ends with a variable out of its range: so does the system's step.
        outcome(x, lts::known_label::range_error, true);
        return true;
    }
    if (x.frame_count > 0) {
        // A caller whose view the callee left never goes on.
        if (s_.frames[x.frames + x.frame_count - 1].missed)
            return true;
        // Back into the innermost caller.
        const Frame f = remove_frame(x, x.frame_count - 1);
        x.leaf = f.leaf;
        x.state = f.state;
        x.visited = f.visited;
        x.pos = f.resume;
        x.rejoin = true;
        s_.stack.push_back(x);
        return true;
    }
    if (x.outside_call) {
        // At rest without answering the caller outside: no composite step ends so.
        s_.failure = StepFailure::GroupAnswersEarly;
        return false;
    }
    if (x.pending_count > 0) {
        // The oldest queued out event is delivered.
        const std::uint32_t key = s_.pending[x.pending];
        remove_pending(x, 0);
        const std::uint32_t receiver = d_.keys[key].leaf;
        const LeafStateIndex s2 = product_entry(x, receiver);
        if (s2 == no_leaf_state || !has_expansion(receiver, s2))
            return true;
        event_targets(leaf(receiver), s2, d_.keys[key], s_.targets);
        for (std::uint32_t t2 : s_.targets) {
            WorkItem copy = x;
            copy.leaf = receiver;
            copy.state = s2;
            add_label(copy, lts::known_label::tau);
            copy.pos = t2;
            copy.rejoin = true;
            copy.visited = visit(no_index, copy);
            s_.stack.push_back(copy);
        }
        return true;
    }
    outcome(x, std::nullopt, false);
    return true;
}

void SyncRun::verdict(const WorkItem& item, const Action& a, std::uint32_t t) {
    // Any verdict inside a call ends the step there, as a leaf's own verdict ends its run: no
    // reply comes back, so whatever the caller would do next is not the system's.
    if (!a.flag || in_call(item)) {
        outcome(item, a.label, true);
        return;
    }
    const LeafData& l = leaf(item.leaf);
    for (std::uint32_t e : l.out(item.state, t))
        if (l.target(e) != t) {
            push_at(item, t, a.label);
            return;
        }
    outcome(item, a.label, true);
}

std::optional<lts::LabelId> SyncRun::boundary_label(WorkItem& item, const Action& a,
                                                    std::uint32_t t) {
    switch (a.boundary) {
    case Boundary::None:
    case Boundary::EmitAtOnce:
        return a.label;
    case Boundary::Emit:
        // Sent inside a call it reaches the receiver at once, as the composite's stand-in
        // port sends it; else it waits for the step to come to rest.
        if (in_call(item))
            return a.at_once;
        item.boundary_queued = true;
        return a.label;
    case Boundary::Reply:
        // Control goes back to the caller outside: the step of the group must be done.
        if (!item.outside_call || item.frame_count > 0 || item.pending_count > 0 ||
            rest_after_reply(item.leaf, item.state, t) == no_leaf_state) {
            s_.failure = StepFailure::GroupAnswersEarly;
            return std::nullopt;
        }
        item.outside_call = false;
        return a.label;
    }
    return a.label;
}

bool SyncRun::inner_position(const WorkItem& item) {
    const LeafData& l = leaf(item.leaf);
    for (std::uint32_t e : l.out(item.state, item.pos)) {
        const Action& a = l.actions[l.edge_action[e]];
        const std::uint32_t t = l.target(e);
        switch (a.act) {
        case Act::Tau:
            push_at(item, t, lts::known_label::tau);
            break;
        case Act::Own:
            push_at(item, t, a.label);
            break;
        case Act::Label: {
            WorkItem copy = item;
            if (a.flag && copy.labels != no_index &&
                s_.label_nodes[copy.labels].label == lts::known_label::tau)
                copy.labels = s_.label_nodes[copy.labels].parent;
            const std::optional<lts::LabelId> shown = boundary_label(copy, a, t);
            if (!shown)
                return false;
            copy.pos = t;
            push(copy, *shown);
            break;
        }
        case Act::Fail:
            s_.failure = StepFailure::DeferredBlock;
            return false;
        case Act::Verdict:
            verdict(item, a, t);
            break;
        case Act::End:
            break;
        case Act::Call:
            enter(item, a.peer, a.key, t, l.edge_label[e]);
            break;
        case Act::Receipt:
            for (std::uint32_t p = 0; p < item.pending_count; ++p)
                if (s_.pending[item.pending + p] == a.key) {
                    WorkItem copy = item;
                    remove_pending(copy, p);
                    push_at(copy, t, lts::known_label::tau);
                    break;
                }
            break;
        case Act::Emit: {
            if (!in_call(item) && !a.flag) {
                WorkItem copy = item;
                if (!queue_inside(copy, a.key))
                    return false;
                push_at(copy, t, lts::known_label::tau);
                break;
            }
            // Delivered at once to a waiting caller that takes it where it waits, along every
            // branch of its view of the call that shows it: which one is the callee's sequence
            // shows only at its later events.
            bool delivered = false;
            for (std::uint32_t f = item.frame_count; f-- > 0 && !delivered;) {
                const Frame& frame = s_.frames[item.frames + f];
                if (frame.leaf != a.peer || !has_expansion(frame.leaf, frame.state) ||
                    leaf(frame.leaf).lts->expansion(frame.state).transitions.empty())
                    continue;
                // Copied: the frames' arena may grow below.
                const std::uint32_t caller_leaf = frame.leaf;
                const LeafStateIndex caller_state = frame.state;
                const LeafData& caller = leaf(caller_leaf);
                for (std::uint32_t c : caller.out(caller_state, frame.resume)) {
                    if (caller.edge_label[c] != a.label)
                        continue;
                    delivered = true;
                    if (caller_verdict(item, caller_leaf, caller_state, caller.target(c)))
                        continue;
                    WorkItem copy = item;
                    copy.frames = copy_frames(item, no_index, 0);
                    Frame& taking = s_.frames[copy.frames + f];
                    taking.resume = caller.target(c);
                    taking.took_event = true;
                    push_at(copy, t, lts::known_label::tau);
                }
            }
            if (delivered)
                break;
            // A receiver that waits on this path for a call to return is in the middle of its
            // own step: entering it again would start that step anew inside itself, round after
            // round. The event waits in its queue, as one sent outside a call.
            std::uint32_t waiting = item.frame_count;
            for (std::uint32_t f = item.frame_count; f-- > 0 && waiting == item.frame_count;)
                if (s_.frames[item.frames + f].leaf == a.peer)
                    waiting = f;
            if (waiting < item.frame_count) {
                WorkItem copy = item;
                if (!queue_inside(copy, a.key))
                    return false;
                if (s_.frames[item.frames + waiting].took_event) {
                    copy.frames = copy_frames(item, no_index, 0);
                    s_.frames[copy.frames + waiting].missed = true;
                }
                push_at(copy, t, lts::known_label::tau);
                break;
            }
            enter(item, a.peer, a.key, t, l.edge_label[e]);
            break;
        }
        case Act::Reply: {
            std::uint32_t f = item.frame_count;
            std::optional<std::uint32_t> r;
            if (const auto caller = caller_through(item, a.peer, l.edge_label[e])) {
                f = caller->first + 1;
                r = caller->second;
            } else {
                while (f > 0 && s_.frames[item.frames + f - 1].leaf != a.peer)
                    --f;
                if (f == 0)
                    break;
                const Frame& frame = s_.frames[item.frames + f - 1];
                if (!has_expansion(frame.leaf, frame.state))
                    break;
                r = find_transition_from(frame.leaf, frame.state, frame.resume, a.label);
            }
            if (s_.frames[item.frames + f - 1].missed)
                break;
            if (!r) {
                unanswered_reply(item, f - 1, t);
                break;
            }
            const Frame frame = s_.frames[item.frames + f - 1];
            WorkItem copy = item;
            // The callee's run ends with its reply: its state is the one it rests in.
            if (const LeafStateIndex at = rest_after_reply(item.leaf, item.state, t);
                at != no_leaf_state) {
                set_entry(copy, item.leaf, l.settled[at]);
                if (l.range_error[l.settled[at]]) {
                    // Its run ends with a variable out of its range: the caller never goes on.
                    add_label(copy, lts::known_label::tau);
                    outcome(copy, lts::known_label::range_error, true);
                    break;
                }
            }
            remove_frame(copy, f - 1);
            copy.leaf = frame.leaf;
            copy.state = frame.state;
            copy.visited = frame.visited;
            copy.pos = *r;
            copy.rejoin = true;
            push(copy, lts::known_label::tau);
            break;
        }
        }
    }
    return true;
}

bool SyncRun::run(std::uint32_t start_leaf, std::uint32_t key_index) {
    const EventKey& key = d_.keys[key_index];
    if (key.rule_out)
        return true;
    if (row_.empty() || start_leaf >= row_.size()) {
        s_.failure = StepFailure::MissingExpansion;
        return false;
    }
    const LeafStateIndex s0 = row_[start_leaf];
    if (!has_expansion(start_leaf, s0)) {
        s_.failure = StepFailure::MissingExpansion;
        return false;
    }
    if (key.defer) [[unlikely]]
        defer_targets(start_leaf, s0, key_index);
    else
        event_targets(leaf(start_leaf), s0, key, s_.targets);
    for (std::uint32_t t : s_.targets) {
        WorkItem item;
        item.leaf = start_leaf;
        item.state = s0;
        item.pos = t;
        item.outside_call = key.outside_call;
        item.visited = visit(no_index, item);
        item.branched = s_.targets.size() > 1;
        s_.stack.push_back(item);
    }
    std::uint64_t taken = 0;
    while (!s_.stack.empty()) {
        WorkItem item = s_.stack.back();
        s_.stack.pop_back();
        if (++taken > sync_step_budget) {
            s_.failure = StepFailure::Budget;
            return false;
        }
        if (!has_expansion(item.leaf, item.state)) {
            s_.failure = StepFailure::MissingExpansion;
            return false;
        }
        CRV_ASSERT(item.pos < leaf(item.leaf).locals(item.state), "local id {} of {}", item.pos,
                   leaf(item.leaf).locals(item.state));
        // Paths that come together in one configuration go on as one.
        const LeafData& at = leaf(item.leaf);
        const bool meets =
            item.branched &&
            (item.rejoin || at.join_point[at.lts->local_begin[item.state] + item.pos]);
        item.rejoin = false;
        if (meets && joinable(item) && !join(item))
            continue;
        const std::size_t before = s_.stack.size();
        if (leaf(item.leaf).stable(item.state, item.pos) != no_leaf_state) {
            if (!stable_position(item))
                return false;
        } else if (!inner_position(item)) {
            return false;
        }
        if (s_.stack.size() >= before + 2)
            for (std::size_t i = before; i < s_.stack.size(); ++i)
                s_.stack[i].branched = true;
    }
    return true;
}

} // namespace

bool run_sync_step(const ProductComposer::Data& d, std::uint32_t leaf, std::uint32_t key,
                   ProductRow state, ProductScratch::Data& s) {
    s.stack.clear();
    s.label_nodes.clear();
    s.update_nodes.clear();
    s.visit_nodes.clear();
    s.frames.clear();
    s.pending.clear();
    s.outcomes.clear();
    s.outcome_labels.clear();
    s.outcome_updates.clear();
    s.step_entries.clear();
    s.step_nodes.assign(1, StepNode{true});
    s.step_memo.clear();
    s.step_joins = 0;
    SyncRun run(d, state, s);
    if (run.run(leaf, key))
        return true;
    s.outcomes.clear();
    return false;
}

} // namespace corvane::compose::detail
