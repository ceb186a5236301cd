#include "compose/detail/product_step.h"

#include "compose/detail/product_data.h"
#include "compose/hop_kind.h"
#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/successors.h"
#include "model/state.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::compose::detail {

namespace {

using lts::LabelClass;
using lts::LabelId;

bool is_modal_class(LabelClass c) {
    return c == LabelClass::Inevitable || c == LabelClass::Optional;
}

// A first step that offers a modal event of `port`.
bool modal_offer_label(std::string_view text, LabelClass cls, std::string_view port) {
    if (text.size() > port.size() && text.starts_with(port) && text[port.size()] == '.') {
        const std::string_view rest = text.substr(port.size() + 1);
        if (lts::is_modal_event(rest))
            return true;
    }
    return text.starts_with(port) && is_modal_class(cls);
}

// The word after "{port}." in `text`, when `text` begins so.
std::optional<std::string_view> after_port(std::string_view text, std::string_view port) {
    if (text.size() > port.size() && text.starts_with(port) && text[port.size()] == '.')
        return text.substr(port.size() + 1);
    return std::nullopt;
}

// "{port}.qout.{event}": an event that joins an external port's queue.
bool queued_label(std::string_view text) {
    return text.find(lts::text::qout_fragment) != std::string_view::npos;
}

bool is_modal_text(std::string_view text) {
    return text.ends_with(lts::text::inevitable_suffix) ||
           text.ends_with(lts::text::optional_suffix);
}

LabelId intern(std::string_view text) {
    return lts::intern_label(text);
}

template <typename T> bool holds(const lts::LabelKindView& kind) {
    return std::holds_alternative<T>(kind);
}
using KindView = lts::BasicLabelKind<std::string_view>;

class Builder {
  public:
    Builder(ProductComposer::Data& d, const ProductInputs& in) : d_(d), in_(in) {}

    void build();

  private:
    std::optional<std::uint32_t> leaf_of(const std::string& path) const {
        auto p = in_.cache->position(path);
        return p ? std::optional(static_cast<std::uint32_t>(*p)) : std::nullopt;
    }
    std::uint32_t port_slot(LeafData& leaf, const std::string& name) {
        auto [it, fresh] =
            leaf.port_index.try_emplace(name, static_cast<std::uint32_t>(leaf.ports.size()));
        if (fresh)
            leaf.ports.push_back(
                PortSlot{name, false, frontend::syntax::PortDirection::Provides, nullptr});
        return it->second;
    }
    const PortSlot* known_port(std::uint32_t leaf, std::string_view name) const {
        const LeafData& l = d_.leaves[leaf];
        auto it = l.port_index.find(std::string(name));
        if (it == l.port_index.end() || !l.ports[it->second].known)
            return nullptr;
        return &l.ports[it->second];
    }
    std::optional<frontend::syntax::EventDirection>
    event_direction(std::uint32_t leaf, std::string_view port, std::string_view event) const {
        const PortSlot* p = known_port(leaf, port);
        if (!p)
            return std::nullopt;
        for (const auto& [name, direction] : p->info->events)
            if (name == event)
                return direction;
        return std::nullopt;
    }
    // What the event does on the leaf's port, by the port's direction and the event's.
    HopKind hop(std::uint32_t leaf, std::string_view port, std::string_view event) const {
        const PortSlot* p = known_port(leaf, port);
        return hop_kind(p ? std::optional(p->direction) : std::nullopt,
                        event_direction(leaf, port, event));
    }
    const RouteTarget* route(std::uint32_t leaf, std::string_view port) const {
        auto it = in_.routes->find(LeafPort{d_.leaves[leaf].path, std::string(port)});
        return it == in_.routes->end() ? nullptr : &it->second;
    }
    // Whether `port` of leaf `leaf` is an external requires port that another leaf serves.
    bool serves_external(std::uint32_t leaf, std::string_view port) const {
        const PortSlot* p = known_port(leaf, port);
        const RouteTarget* r = route(leaf, port);
        return p && p->info->external && r && r->leaf() && leaf_of(r->leaf()->inst);
    }
    std::uint32_t key(std::uint32_t leaf, std::string_view port, std::string_view event);

    void index_leaf(std::uint32_t i);
    void leaf_actions(std::uint32_t i);
    // What a `Label` at port `port` of leaf `i`, bound to a leaf outside a folded group under the
    // boundary name `boundary`, does besides showing itself.
    void boundary_action(std::uint32_t i, std::string_view port, std::string_view event,
                         std::string_view boundary, Action& act);
    void leaf_states(std::uint32_t i);
    void moves();

    ProductComposer::Data& d_;
    const ProductInputs& in_;
};

std::uint32_t Builder::key(std::uint32_t leaf, std::string_view port, std::string_view event) {
    auto [it, fresh] =
        d_.key_index.try_emplace(std::tuple(leaf, std::string(port), std::string(event)),
                                 static_cast<std::uint32_t>(d_.keys.size()));
    if (!fresh)
        return it->second;
    EventKey k;
    k.leaf = leaf;
    const LeafData& l = d_.leaves[leaf];
    if (auto p = l.port_index.find(std::string(port)); p != l.port_index.end())
        k.port = p->second;
    k.port_name = port;
    k.event_name = event;
    if (event == lts::text::defer) {
        k.defer = true;
        k.m1 = lts::known_label::defer;
    } else {
        k.m1 = intern(fmt::format("{}.{}", port, event));
        k.m2 = intern(fmt::format("{}{}", port, lts::text::inevitable_suffix));
        k.m3 = intern(fmt::format("{}{}", port, lts::text::optional_suffix));
    }
    // An event of a requires port bound to another leaf happens only when that leaf takes part:
    // a call enters it, an out event comes from its emission. Its interface's own spontaneous
    // events are not the peer's, so they start no step here.
    // An external port's queue is the leaf's own: it delivers what its peer sent before.
    if (const RouteTarget* r = route(leaf, port); r && r->leaf()) {
        const PortSlot* p = known_port(leaf, port);
        if (p && p->direction == frontend::syntax::PortDirection::Requires && !p->info->external &&
            leaf_of(r->leaf()->inst))
            k.rule_out = true;
    } else if (r && r->external()->leaf_outside) {
        k.outside_call = hop(leaf, port, event) == HopKind::ProvidesIn;
    }
    d_.keys.push_back(std::move(k));
    return it->second;
}

// The leaf's ports, its edges indexed by source and its distinct labels.
void Builder::index_leaf(std::uint32_t i) {
    LeafData& l = d_.leaves[i];
    l.path = in_.cache->leaf_paths[i];
    l.lts = &in_.cache->leaves[i];
    l.iface = &in_.interfaces[i];
    for (const LeafPortInfo& p : l.iface->ports) {
        auto [it, fresh] =
            l.port_index.try_emplace(p.name, static_cast<std::uint32_t>(l.ports.size()));
        if (fresh)
            l.ports.push_back(PortSlot{p.name, true, p.direction, &p});
    }
    // Ports only routes name still get their offers worked out.
    for (const auto& [lp, target] : *in_.routes)
        if (lp.first == l.path)
            port_slot(l, lp.second);
    for (const auto& [outer, lp] : *in_.outer_ports)
        if (lp.first == l.path)
            port_slot(l, lp.second);

    const LeafLts& lts = *l.lts;
    CRV_ASSERT(lts.expansions() == lts.size(), "a leaf of {} states with {} expansions", lts.size(),
               lts.expansions());
    // The edges by source slot: an expansion's first slot and the edge's local source
    // (`no_index`, beyond every slot, for none).
    std::vector<std::uint32_t> slot_of(lts.edges.size(), no_index);
    for (LeafStateIndex s = 0; s < lts.expansions(); ++s) {
        const std::uint32_t locals = l.locals(s);
        for (std::uint32_t e = lts.edge_begin[s]; e < lts.edge_begin[s + 1]; ++e) {
            CRV_ASSERT(lts.edges[e].source < locals && lts.edges[e].target < locals,
                       "an edge between local ids {} and {} of {}", lts.edges[e].source,
                       lts.edges[e].target, locals);
            slot_of[e] = lts.local_begin[s] + lts.edges[e].source;
        }
    }
    lts::build_rows(
        lts.local_states.size(), lts.edges.size(),
        [&](std::size_t e) { return std::uint64_t{slot_of[e]}; }, l.out_begin,
        [&](std::size_t total) { l.out_edges.resize(total); },
        [&](std::size_t k, std::size_t e) { l.out_edges[k] = static_cast<std::uint32_t>(e); });
    l.edge_label.resize(lts.edges.size());
    l.edge_action.resize(lts.edges.size());
    std::unordered_map<std::uint32_t, std::uint32_t> distinct;
    for (LeafStateIndex s = 0; s < lts.expansions(); ++s)
        for (std::uint32_t e = lts.edge_begin[s]; e < lts.edge_begin[s + 1]; ++e) {
            const LabelId plain = lts::plain_label(lts.edges[e].label);
            l.edge_label[e] = plain;
            auto [it, fresh] =
                distinct.try_emplace(plain.value, static_cast<std::uint32_t>(distinct.size()));
            if (fresh) {
                l.distinct_labels.push_back(plain);
                l.label_values.insert(plain.value);
            }
            l.edge_action[e] = it->second;
        }
}

// What each distinct label of the leaf does in a step.
void Builder::leaf_actions(std::uint32_t i) {
    LeafData& l = d_.leaves[i];
    l.actions.resize(l.distinct_labels.size());
    for (std::size_t a = 0; a < l.distinct_labels.size(); ++a) {
        const LabelId label = l.distinct_labels[a];
        Action& act = l.actions[a];
        const lts::LabelKindView kind = lts::label_kind(label);
        if (holds<KindView::Modal>(kind) || holds<KindView::Flush>(kind) ||
            holds<KindView::HandlerEntry>(kind) || holds<KindView::Tau>(kind)) {
            act.act = Act::Tau;
        } else if (holds<KindView::Internal>(kind)) {
            act = {Act::Own, false, no_index, no_index, label};
        } else if (holds<KindView::Defer>(kind)) {
            act.act = Act::Fail;
        } else if (holds<KindView::Verdict>(kind)) {
            act = {Act::Verdict, lts::label_in(label, lts::LabelList::IllegalLoop), no_index,
                   no_index, label};
        } else if (queued_label(lts::label_text(label))) {
            // An event joining an external port's queue: taken when its peer leaf sends it
            // (`Act::Emit`); at a group's port bound to a leaf outside, shown for the composite
            // to take so; where no leaf serves the port, a silent step of the leaf.
            const auto& pe = std::get<KindView::PortEvent>(kind);
            const RouteTarget* r = route(i, pe.port);
            const RouteTarget::External* ext = r ? r->external() : nullptr;
            if (r && r->leaf())
                act.act = Act::End;
            else if (ext && ext->leaf_outside)
                act = {Act::Label, false, no_index, no_index,
                       intern(fmt::format("{}.{}", ext->outer_port, pe.event))};
            else
                act.act = Act::Tau;
        } else if (lts::label_class(label) == LabelClass::External &&
                   serves_external(i, std::get<KindView::PortEvent>(kind).port)) {
            // The delivery of a queued event is the leaf's own step.
            act.act = Act::Tau;
        } else {
            const auto& pe = std::get<KindView::PortEvent>(kind);
            const RouteTarget* r = route(i, pe.port);
            if (!r) {
                act = {Act::Own, false, no_index, no_index, label};
            } else if (const RouteTarget::External* ext = r->external()) {
                const std::string text = ext->is_foreign
                                             ? fmt::format("sut.{}.{}", ext->outer_port, pe.event)
                                             : fmt::format("{}.{}", ext->outer_port, pe.event);
                act = {Act::Label, ext->is_foreign && pe.event == lts::text::reply, no_index,
                       no_index, intern(text)};
                if (ext->leaf_outside)
                    boundary_action(i, pe.port, pe.event, ext->outer_port, act);
            } else {
                const RouteTarget::Leaf& to = *r->leaf();
                const auto peer = leaf_of(to.inst);
                switch (peer ? hop(i, pe.port, pe.event) : HopKind::Other) {
                case HopKind::RequiresCallOut:
                    act = {Act::Call, false, *peer, key(*peer, to.inner_port, pe.event), {}};
                    break;
                case HopKind::RequiresOut:
                    act = {Act::Receipt, false, no_index, key(i, pe.port, pe.event), {}};
                    break;
                case HopKind::ProvidesOut: {
                    // To an external port, the event joins the receiver's queue.
                    const PortSlot* into = known_port(*peer, to.inner_port);
                    const std::string event =
                        into && into->info->external
                            ? fmt::format("{}{}", lts::text::qout_fragment.substr(1), pe.event)
                            : std::string(pe.event);
                    act = {Act::Emit, known_port(i, pe.port)->info->at_once, *peer,
                           key(*peer, to.inner_port, event),
                           intern(fmt::format("{}.{}", to.inner_port, event))};
                    break;
                }
                case HopKind::ProvidesIn:
                    act.act = Act::Tau;
                    break;
                case HopKind::ProvidesReply:
                    act = {Act::Reply, false, *peer, no_index,
                           intern(fmt::format("{}.{}", to.inner_port, pe.event))};
                    break;
                // The caller takes its return label when its callee replies, not as a step.
                case HopKind::RequiresReturn:
                case HopKind::Other:
                    act.act = Act::End;
                    break;
                }
            }
        }
    }
}

void Builder::boundary_action(std::uint32_t i, std::string_view port, std::string_view event,
                              std::string_view boundary, Action& act) {
    switch (hop(i, port, event)) {
    case HopKind::ProvidesOut:
        act.boundary = known_port(i, port)->info->at_once ? Boundary::EmitAtOnce : Boundary::Emit;
        act.at_once = intern(fmt::format("{}.{}", at_once_port_name(boundary), event));
        break;
    case HopKind::ProvidesReply:
        act.boundary = Boundary::Reply;
        break;
    case HopKind::ProvidesIn:
    case HopKind::RequiresCallOut:
    case HopKind::RequiresReturn:
    case HopKind::RequiresOut:
    case HopKind::Other:
        break;
    }
}

// Per state: where it settles, whether it can run a deferred block, what its ports offer; per
// port: the leading "tau" of modal moves.
void Builder::leaf_states(std::uint32_t i) {
    LeafData& l = d_.leaves[i];
    const std::size_t n = l.states();
    const std::size_t ports = l.ports.size();
    CRV_ASSERT(l.iface->deferred_blocks.size() >= n, "{} deferred-block counts for {} states",
               l.iface->deferred_blocks.size(), n);
    const auto& deferred = l.iface->deferred_blocks;

    // Label bits per port.
    enum : std::uint8_t { odd_follow_up = 16 };
    std::vector<std::uint8_t> label_bits(l.distinct_labels.size() * ports, 0);
    for (std::size_t a = 0; a < l.distinct_labels.size(); ++a) {
        const std::string_view text = lts::label_text(l.distinct_labels[a]);
        const LabelClass cls = lts::label_class(l.distinct_labels[a]);
        for (std::size_t p = 0; p < ports; ++p) {
            const std::string& port = l.ports[p].name;
            std::uint8_t b = 0;
            if (modal_offer_label(text, cls, port))
                b |= offers_modal;
            const auto rest = after_port(text, port);
            if (text == port || rest) {
                if (cls == LabelClass::Inevitable)
                    b |= inevitable_own;
                if (cls == LabelClass::Optional)
                    b |= optional_own;
            }
            if (rest && lts::is_modal_event(*rest))
                b |= exact_modal;
            if (rest && !lts::is_modal_event(*rest) && *rest != lts::text::reply &&
                !lts::is_special_label(*rest) && l.ports[p].known &&
                std::none_of(l.ports[p].info->events.begin(), l.ports[p].info->events.end(),
                             [&](const auto& e) { return e.first == *rest; }))
                b |= odd_follow_up;
            label_bits[a * ports + p] = b;
        }
    }

    l.port_bits.assign(n * ports, 0);
    l.own_defer.assign(n, 0);
    l.range_error.assign(n, 0);
    l.invariant_broken.assign(n, 0);
    std::vector<std::uint8_t> with(ports, 0), without(ports, 0), odd(ports, 0);
    std::vector<std::uint8_t> any(ports);
    for (LeafStateIndex s = 0; s < n; ++s) {
        for (std::uint32_t e : l.out(s, 0)) {
            for (std::size_t p = 0; p < ports; ++p)
                l.port_bits[s * ports + p] |= label_bits[l.edge_action[e] * ports + p];
            if (l.actions[l.edge_action[e]].act == Act::Fail)
                l.own_defer[s] = 1;
            if (l.edge_label[e] == lts::known_label::range_error)
                l.range_error[s] = 1;
            if (l.edge_label[e] == lts::known_label::invariant)
                l.invariant_broken[s] = 1;
        }
        std::fill(any.begin(), any.end(), 0);
        for (std::uint32_t e = l.lts->edge_begin[s]; e < l.lts->edge_begin[s + 1]; ++e)
            for (std::size_t p = 0; p < ports; ++p)
                any[p] |= label_bits[l.edge_action[e] * ports + p];
        for (std::size_t p = 0; p < ports; ++p) {
            const bool modal = (l.port_bits[s * ports + p] & exact_modal) != 0;
            (modal ? with : without)[p] = 1;
            if (modal && (any[p] & odd_follow_up))
                odd[p] = 1;
        }
    }
    l.modal_tau.assign(ports, 0);
    for (std::size_t p = 0; p < ports; ++p)
        l.modal_tau[p] = l.ports[p].known && l.ports[p].info->modal_tau
                             ? *l.ports[p].info->modal_tau
                             : l.ports[p].known && with[p] && without[p] && odd[p];

    // Where the paths of a step may join: positions inside a step that two edges lead to, and
    // whether the positions inside each state's steps form no cycle (a walk there never comes
    // back to where it was).
    l.acyclic.assign(n, 1);
    l.join_point.assign(l.lts->local_begin[n], 0);
    {
        std::vector<std::uint8_t> colour;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
        for (LeafStateIndex s = 0; s < n; ++s) {
            const std::uint32_t m = l.locals(s);
            for (std::uint32_t e = l.lts->edge_begin[s]; e < l.lts->edge_begin[s + 1]; ++e) {
                std::uint8_t& j = l.join_point[l.lts->local_begin[s] + l.target(e)];
                j = static_cast<std::uint8_t>(std::min(2, j + 1));
            }
            colour.assign(m, 0);
            for (std::uint32_t root = 0; root < m && l.acyclic[s]; ++root) {
                if (colour[root] != 0 || l.stable(s, root) != no_leaf_state)
                    continue;
                stack.assign(1, {root, 0});
                colour[root] = 1;
                while (!stack.empty() && l.acyclic[s]) {
                    auto& [at, next] = stack.back();
                    const auto out = l.out(s, at);
                    if (next == out.size()) {
                        colour[at] = 2;
                        stack.pop_back();
                        continue;
                    }
                    const std::uint32_t t = l.target(out[next++]);
                    if (l.stable(s, t) != no_leaf_state || colour[t] == 2)
                        continue;
                    if (colour[t] == 1) {
                        l.acyclic[s] = 0;
                        break;
                    }
                    colour[t] = 1;
                    stack.emplace_back(t, 0);
                }
            }
        }
        for (std::uint8_t& j : l.join_point)
            j = j >= 2;
    }

    // Where a state that comes to rest finally stays: along a lone silent move, or while
    // deferred blocks wait, along the first silent move that runs one of them.
    l.settled.resize(n);
    std::vector<std::uint32_t> moves;
    for (LeafStateIndex s0 = 0; s0 < n; ++s0) {
        LeafStateIndex s = s0;
        for (int round = 0; round < settle_rounds; ++round) {
            // A broken invariant is the state's verdict, not one of its moves.
            moves.clear();
            for (std::uint32_t e : l.out(s, 0))
                if (l.edge_label[e] != lts::known_label::invariant)
                    moves.push_back(e);
            const std::span<const std::uint32_t> out = moves;
            if (out.empty())
                break;
            auto is_tau = [&](std::uint32_t e) {
                return holds<KindView::Tau>(lts::label_kind(l.edge_label[e]));
            };
            if (out.size() == 1 && is_tau(out[0])) {
                const LeafStateIndex next = l.stable(s, l.target(out[0]));
                if (next == no_leaf_state)
                    break;
                s = next;
                continue;
            }
            if (deferred[s] == 0 || std::any_of(out.begin(), out.end(), [&](std::uint32_t e) {
                    return l.edge_label[e] == d_.defer_label;
                }))
                break;
            LeafStateIndex next = no_leaf_state;
            for (std::uint32_t e : out) {
                if (!is_tau(e))
                    continue;
                const LeafStateIndex t = l.stable(s, l.target(e));
                if (t != no_leaf_state && deferred[t] < deferred[s]) {
                    next = t;
                    break;
                }
            }
            if (next == no_leaf_state)
                break;
            s = next;
        }
        l.settled[s0] = s;
    }
}

void Builder::moves() {
    // Spontaneous events of ports that lead to components without behaviour, in route order.
    for (const auto& [lp, target] : *in_.routes) {
        const RouteTarget::External* ext = target.external();
        const auto leaf = leaf_of(lp.first);
        if (!ext || !ext->is_foreign || !leaf)
            continue;
        LeafData& l = d_.leaves[*leaf];
        ForeignModal fm;
        fm.leaf = *leaf;
        fm.port = l.port_index.at(lp.second);
        fm.inevitable = intern(fmt::format("{}{}", lp.second, lts::text::inevitable_suffix));
        fm.optional = intern(fmt::format("{}{}", lp.second, lts::text::optional_suffix));
        fm.sut_inevitable =
            intern(fmt::format("sut.{}{}", ext->outer_port, lts::text::inevitable_suffix));
        fm.sut_optional =
            intern(fmt::format("sut.{}{}", ext->outer_port, lts::text::optional_suffix));
        for (LabelId label : l.distinct_labels) {
            const auto event = after_port(lts::label_text(label), lp.second);
            if (!event || lts::is_modal_event(*event))
                continue;
            fm.follow.emplace(label.value,
                              std::pair(key(*leaf, lp.second, *event),
                                        intern(fmt::format("sut.{}.{}", ext->outer_port, *event))));
        }
        d_.foreign_modals.push_back(std::move(fm));
    }
    // The environment's calls on outer ports, and spontaneous events of requires outer ports.
    for (const auto& [outer, lp] : *in_.outer_ports) {
        const auto leaf = leaf_of(lp.first);
        if (!leaf)
            continue;
        const PortSlot* p = known_port(*leaf, lp.second);
        if (!p)
            continue;
        for (const auto& [event, direction] : p->info->events)
            if (direction == frontend::syntax::EventDirection::In)
                d_.environment.push_back(StaticMove{*leaf,
                                                    key(*leaf, lp.second, event),
                                                    {intern(fmt::format("{}.{}", outer, event))},
                                                    {},
                                                    false});
    }
    for (const auto& [outer, lp] : *in_.outer_ports) {
        const auto leaf = leaf_of(lp.first);
        if (!leaf)
            continue;
        const PortSlot* p = known_port(*leaf, lp.second);
        if (!p || p->direction != frontend::syntax::PortDirection::Requires)
            continue;
        RequiresOuter r;
        r.leaf = *leaf;
        r.port = d_.leaves[*leaf].port_index.at(lp.second);
        r.inevitable = intern(fmt::format("{}{}", outer, lts::text::inevitable_suffix));
        r.optional = intern(fmt::format("{}{}", outer, lts::text::optional_suffix));
        for (const auto& [event, direction] : p->info->events)
            if (direction == frontend::syntax::EventDirection::Out)
                r.events.emplace_back(key(*leaf, lp.second, event),
                                      intern(fmt::format("{}.{}", outer, event)));
        d_.requires_outer.push_back(std::move(r));
    }
    // Out events of requires ports bound to foreign components or to other leaves.
    d_.leaf_moves.resize(d_.leaves.size());
    for (std::uint32_t i = 0; i < d_.leaves.size(); ++i) {
        LeafMoves& lm = d_.leaf_moves[i];
        for (std::uint32_t p = 0; p < d_.leaves[i].ports.size(); ++p) {
            const PortSlot& port = d_.leaves[i].ports[p];
            if (!port.known || port.direction != frontend::syntax::PortDirection::Requires)
                continue;
            const RouteTarget* r = route(i, port.name);
            if (!r)
                continue;
            if (const RouteTarget::External* ext = r->external();
                ext && ext->is_foreign && port.info->external && !ext->leaf_outside)
                for (const auto& [event, direction] : port.info->events)
                    if (direction == frontend::syntax::EventDirection::Out)
                        lm.arrival_keys.push_back(key(
                            i, port.name,
                            fmt::format("{}{}", lts::text::qout_fragment.substr(1), event)));
            std::uint32_t peer = no_index;
            if (const RouteTarget::External* ext = r->external()) {
                if (in_.outer_ports->contains(ext->outer_port))
                    continue;
            } else {
                const auto to = leaf_of(r->leaf()->inst);
                if (!to)
                    continue;
                peer = *to;
            }
            for (const auto& [event, direction] : port.info->events)
                if (direction == frontend::syntax::EventDirection::Out)
                    lm.pairs.push_back({key(i, port.name, event), p, peer});
        }
        // A composite: as many keys as a state has "<defer>" steps, one per member's waiting
        // block. A leaf's own "<defer>" steps are the ways one block's run ends: one key.
        std::uint32_t most = 1;
        const LeafData& l = d_.leaves[i];
        for (LeafStateIndex s = 0; s < l.states() && l.iface->members > 1; ++s) {
            std::uint32_t here = 0;
            for (std::uint32_t e : l.out(s, 0))
                if (l.edge_label[e] == d_.defer_label)
                    ++here;
            most = std::max(most, here);
        }
        for (std::uint32_t k = 0; k < most; ++k) {
            const std::string event =
                k == 0 ? std::string(lts::text::defer) : fmt::format("{}{}", lts::text::defer, k);
            lm.defer_keys.push_back(key(i, "", event));
            EventKey& dk = d_.keys[lm.defer_keys.back()];
            dk.defer = true;
            dk.m1 = d_.defer_label;
            if (most > 1) {
                d_.defer_nth.resize(d_.keys.size(), no_index);
                d_.defer_nth[lm.defer_keys.back()] = k;
            }
        }
    }
    if (in_.passthrough)
        for (const PassthroughPort& port : *in_.passthrough) {
            PassthroughMoves& pm = d_.passthrough.emplace_back();
            pm.column = static_cast<std::uint32_t>(d_.leaves.size() + d_.passthrough.size() - 1);
            for (const std::vector<PassthroughStep>& steps : port.states) {
                std::vector<StaticMove>& moves = pm.states.emplace_back();
                for (const PassthroughStep& step : steps) {
                    StaticMove m;
                    for (const std::string& label : step.labels)
                        m.lead.push_back(intern(label));
                    m.operand = pm.column;
                    m.operand_target = step.target;
                    m.verdict = step.verdict;
                    moves.push_back(std::move(m));
                }
            }
        }
    for (const ForeignCall& call : *in_.foreign_calls) {
        const auto leaf = leaf_of(call.leaf);
        if (!leaf)
            continue;
        StaticMove m;
        m.leaf = *leaf;
        m.key = key(*leaf, call.port, call.event);
        for (const std::string& label : call.labels)
            m.lead.push_back(intern(label));
        for (const std::string& label : call.trailing_labels)
            m.tail.push_back(intern(label));
        d_.foreign_calls.push_back(std::move(m));
    }
    // A port of a nested foreign component whose leaf may stay silent on it: every state of the
    // product may idle.
    for (const auto& [lp, target] : *in_.routes) {
        const RouteTarget::External* ext = target.external();
        const auto leaf = leaf_of(lp.first);
        if (!ext || !ext->is_foreign || !leaf ||
            std::count(ext->outer_port.begin(), ext->outer_port.end(), '.') < 2)
            continue;
        const LeafData& l = d_.leaves[*leaf];
        const LabelId optional = intern(fmt::format("{}{}", lp.second, lts::text::optional_suffix));
        for (LeafStateIndex s = 0; s < l.states() && !d_.tau_loop; ++s)
            for (std::uint32_t e : l.out(s, 0))
                if (l.edge_label[e] == optional)
                    d_.tau_loop = true;
        if (d_.tau_loop)
            break;
    }
}

void Builder::build() {
    d_.defer_label = lts::known_label::defer;
    d_.group_product = in_.group_product;
    const std::size_t n = in_.cache->leaf_paths.size();
    CRV_ASSERT(in_.interfaces.size() == n, "{} leaf interfaces for {} leaves",
               in_.interfaces.size(), n);
    d_.leaves.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        index_leaf(i);
        d_.members += in_.interfaces[i].members;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        leaf_actions(i);
        // Every declared event of every port can start a step.
        for (const LeafPortInfo& p : in_.interfaces[i].ports)
            for (const auto& e : p.events)
                key(i, p.name, e.first);
        key(i, "", lts::text::defer);
    }
    for (std::uint32_t i = 0; i < n; ++i)
        leaf_states(i);
    moves();
    d_.defer_nth.resize(d_.keys.size(), no_index);
}

} // namespace

std::string at_once_port_name(std::string_view boundary) {
    constexpr std::string_view from = "__b_";
    if (boundary.starts_with(from))
        boundary.remove_prefix(from.size());
    return fmt::format("__c_{}", boundary);
}

LeafInterface leaf_interface(const model::ModelContext& context, const LeafLts& leaf) {
    LeafInterface out;
    const model::ModelCore& core = context.model();
    for (const model::ModelPort& port : core.ports) {
        if (!core.port_index.contains(port.name))
            continue;
        LeafPortInfo info{port.name, port.direction, {}};
        info.external = port.external;
        for (const frontend::syntax::Event& e : port.events)
            info.events.emplace_back(e.name, e.direction);
        out.ports.push_back(std::move(info));
    }
    out.deferred_blocks.reserve(leaf.size());
    for (LeafStateIndex s = 0; s < leaf.size(); ++s)
        out.deferred_blocks.push_back(static_cast<std::uint32_t>(
            model::decode_state(core, leaf.state(s)).defer_queue.size()));
    return out;
}

bool offers_modal_event(const LeafExpansion& expansion, std::string_view port) {
    for (const LeafEdge& e : expansion.transitions)
        if (e.source == 0 &&
            modal_offer_label(lts::label_text(e.label), lts::label_class(e.label), port))
            return true;
    return false;
}

ProductScratch::ProductScratch() : d_(std::make_unique<Data>()) {}
ProductScratch::~ProductScratch() = default;
ProductScratch::ProductScratch(ProductScratch&&) noexcept = default;
ProductScratch& ProductScratch::operator=(ProductScratch&&) noexcept = default;

ProductComposer::ProductComposer(const ProductInputs& inputs) : d_(std::make_unique<Data>()) {
    Builder(*d_, inputs).build();
}
ProductComposer::~ProductComposer() = default;

std::size_t ProductComposer::leaf_count() const {
    return d_->leaves.size();
}

std::optional<std::uint32_t> ProductComposer::leaf_index(std::string_view path) const {
    for (std::uint32_t i = 0; i < d_->leaves.size(); ++i)
        if (d_->leaves[i].path == path)
            return i;
    return std::nullopt;
}

bool ProductComposer::tau_loop() const {
    return d_->tau_loop;
}

bool ProductComposer::modal_tau(std::uint32_t leaf, std::string_view port) const {
    const LeafData& l = d_->leaves.at(leaf);
    const auto p = l.port_index.find(std::string(port));
    return p != l.port_index.end() && l.modal_tau[p->second] != 0;
}

std::pair<std::string_view, std::string_view>
ProductComposer::start_text(std::uint32_t start) const {
    const EventKey& k = d_->keys.at(start);
    return {k.port_name, k.event_name};
}

StepFailure ProductComposer::failure(const ProductScratch& scratch) {
    return scratch.d_->failure;
}

namespace {

bool valid_row(const ProductComposer::Data& d, ProductRow state) {
    if (state.size() != d.leaves.size() + d.passthrough.size())
        return false;
    for (std::size_t i = 0; i < d.leaves.size(); ++i)
        if (state[i] >= d.leaves[i].states())
            return false;
    for (const PassthroughMoves& p : d.passthrough)
        if (state[p.column] >= p.states.size())
            return false;
    return true;
}

void interface_moves(const ProductComposer::Data& d, ProductRow row, ProductScratch::Data& s) {
    s.move_recs.clear();
    s.modal_recs.clear();
    s.move_labels.clear();
    s.modal_keys.clear();
    s.moves.clear();
    auto add = [&](std::vector<MoveRec>& into, std::uint32_t leaf, std::uint32_t key,
                   std::initializer_list<std::span<const LabelId>> lead,
                   std::span<const LabelId> tail, bool skip) -> MoveRec& {
        MoveRec m;
        m.leaf = leaf;
        m.key = key;
        m.lead = static_cast<std::uint32_t>(s.move_labels.size());
        for (std::span<const LabelId> part : lead)
            s.move_labels.insert(s.move_labels.end(), part.begin(), part.end());
        m.lead_count = static_cast<std::uint32_t>(s.move_labels.size() - m.lead);
        m.tail = static_cast<std::uint32_t>(s.move_labels.size());
        s.move_labels.insert(s.move_labels.end(), tail.begin(), tail.end());
        m.tail_count = static_cast<std::uint32_t>(tail.size());
        m.skip = skip;
        into.push_back(m);
        return into.back();
    };
    auto one = [](const LabelId& l) { return std::span<const LabelId>(&l, 1); };

    // Modal events of ports that lead to foreign components, with the event each opens.
    for (const ForeignModal& fm : d.foreign_modals) {
        const LeafData& l = d.leaves[fm.leaf];
        const LeafStateIndex st = row[fm.leaf];
        if (!(l.bits(st, fm.port) & offers_modal))
            continue;
        for (std::uint32_t e0 : l.out(st, 0)) {
            const LabelId label = l.edge_label[e0];
            const LabelId word = label == fm.inevitable ? fm.sut_inevitable
                                 : label == fm.optional ? fm.sut_optional
                                                        : LabelId{};
            if (label != fm.inevitable && label != fm.optional)
                continue;
            for (std::uint32_t e1 : l.out(st, l.target(e0))) {
                auto f = fm.follow.find(l.edge_label[e1].value);
                if (f == fm.follow.end())
                    continue;
                const std::uint32_t key = f->second.first;
                if (std::find(s.modal_keys.begin(), s.modal_keys.end(), key) != s.modal_keys.end())
                    continue;
                s.modal_keys.push_back(key);
                add(s.modal_recs, fm.leaf, key, {one(word), one(f->second.second)}, {}, true);
            }
        }
    }
    for (const StaticMove& m : d.environment)
        add(s.move_recs, m.leaf, m.key, {m.lead}, m.tail, m.skip);
    for (const RequiresOuter& r : d.requires_outer) {
        const std::uint8_t b = d.leaves[r.leaf].bits(row[r.leaf], r.port);
        if (!(b & offers_modal))
            continue;
        const bool modal = (b & (inevitable_own | optional_own)) != 0;
        const LabelId word = (b & inevitable_own) ? r.inevitable : r.optional;
        for (const auto& [key, label] : r.events)
            add(s.move_recs, r.leaf, key,
                {modal ? one(word) : std::span<const LabelId>(), one(label)}, {}, false);
    }
    const LabelId defer_lead[] = {lts::known_label::tau, lts::known_label::defer};
    const std::span<const LabelId> defer_move =
        std::span(defer_lead).subspan(d.group_product ? 1 : 0);
    for (std::uint32_t i = 0; i < d.leaves.size(); ++i) {
        const LeafData& l = d.leaves[i];
        const LeafStateIndex st = row[i];
        for (const LeafPair& pair : d.leaf_moves[i].pairs) {
            if (pair.peer == no_index) {
                if (std::find(s.modal_keys.begin(), s.modal_keys.end(), pair.key) !=
                    s.modal_keys.end())
                    continue;
            } else if (!(l.bits(st, pair.port) & offers_modal) ||
                       d.leaves[pair.peer].own_defer[row[pair.peer]]) {
                continue;
            }
            add(s.move_recs, i, pair.key, {}, {}, true);
        }
        // An arrival shows as the system's internal step: the queue's later delivery is what
        // the leaf's ports show.
        for (std::uint32_t key : d.leaf_moves[i].arrival_keys) {
            const LabelId arrival = d.keys[key].m1;
            const auto out = l.out(st, 0);
            if (std::any_of(out.begin(), out.end(),
                            [&](std::uint32_t e) { return l.edge_label[e] == arrival; }))
                add(s.move_recs, i, key, {one(lts::known_label::tau)}, {}, true);
        }
        if (l.own_defer[st]) {
            // A composite's waiting blocks each a step of its own, as each member's is on the
            // default road.
            const std::vector<std::uint32_t>& keys = d.leaf_moves[i].defer_keys;
            std::uint32_t k = 0;
            for (std::uint32_t e : l.out(st, 0))
                if (l.edge_label[e] == d.defer_label && k < keys.size() &&
                    (keys.size() > 1 || k == 0))
                    add(s.move_recs, i, keys[k++], {defer_move}, {}, true);
        }
    }
    s.move_recs.insert(s.move_recs.end(), s.modal_recs.begin(), s.modal_recs.end());
    // Each passthrough port's steps from the idle state it stands in.
    for (const PassthroughMoves& p : d.passthrough)
        for (const StaticMove& m : p.states[row[p.column]]) {
            MoveRec& rec = add(s.move_recs, m.leaf, m.key, {m.lead}, m.tail, m.skip);
            rec.operand = m.operand;
            rec.operand_target = m.operand_target;
            rec.verdict = m.verdict;
        }
    for (const StaticMove& m : d.foreign_calls)
        add(s.move_recs, m.leaf, m.key, {m.lead}, m.tail, m.skip);

    for (const MoveRec& m : s.move_recs)
        s.moves.push_back({m.leaf, m.key, std::span(s.move_labels).subspan(m.lead, m.lead_count),
                           std::span(s.move_labels).subspan(m.tail, m.tail_count), m.skip,
                           m.operand, m.operand_target, m.verdict});
}

// The entries of each node of the scratch's step graph, in the order the paths ran.
void order_step_entries(ProductScratch::Data& s) {
    lts::build_rows(
        s.step_nodes.size(), s.step_entries.size(),
        [&](std::size_t e) { return std::uint64_t{s.step_entries[e].owner}; }, s.step_first,
        [&](std::size_t total) { s.step_order.resize(total); },
        [&](std::size_t k, std::size_t e) { s.step_order[k] = static_cast<std::uint32_t>(e); });
}

std::span<const std::uint32_t> step_entries_of(const ProductScratch::Data& s, std::uint32_t node) {
    return std::span(s.step_order)
        .subspan(s.step_first[node], s.step_first[node + 1] - s.step_first[node]);
}

// Calls `chain(labels, outcome)` for every chain of the step graph, in the order the paths ran.
template <typename OnChain> void for_each_step_chain(ProductScratch::Data& s, OnChain&& chain) {
    if (s.step_nodes.size() == 1) {
        // Every path ended in the step's start: its outcomes, in order.
        for (std::uint32_t i = 0; i < s.outcomes.size(); ++i) {
            const OutcomeRec& o = s.outcomes[i];
            chain(std::span<const LabelId>(s.outcome_labels).subspan(o.labels, o.label_count), o,
                  i);
        }
        return;
    }
    order_step_entries(s);
    std::vector<LabelId> labels;
    auto walk = [&](auto&& self, std::uint32_t node) -> void {
        for (std::uint32_t e : step_entries_of(s, node)) {
            const StepEntry& entry = s.step_entries[e];
            const std::size_t mark = labels.size();
            if (entry.outcome != no_index) {
                const OutcomeRec& o = s.outcomes[entry.outcome];
                labels.insert(labels.end(), s.outcome_labels.begin() + o.labels,
                              s.outcome_labels.begin() + o.labels + o.label_count);
                chain(std::span<const LabelId>(labels), o, entry.outcome);
            } else {
                labels.insert(labels.end(), s.outcome_labels.begin() + entry.labels,
                              s.outcome_labels.begin() + entry.labels + entry.label_count);
                self(self, entry.node);
            }
            labels.resize(mark);
        }
    };
    walk(walk, 0);
}

// An outcome's target when the silent self-loop rule dropped it.
constexpr std::uint32_t dropped_outcome = no_index - 1;

// What the kept chains of a step node show: any visible, any silent, the first visible.
enum StepKind : std::uint8_t {
    kind_known = 1,
    kind_visible = 2,
    kind_silent = 4,
    kind_first_visible = 8
};
// Which chains of a node a group node stands for.
enum StepFilter : std::uint8_t { filter_all = 0, filter_visible = 1, filter_silent = 2 };

std::uint8_t step_kind(ProductScratch::Data& s, std::uint32_t node) {
    if (s.step_kinds[node] & kind_known)
        return s.step_kinds[node];
    std::uint8_t k = kind_known;
    for (std::uint32_t e : step_entries_of(s, node)) {
        const StepEntry& entry = s.step_entries[e];
        std::uint8_t here = 0;
        if (entry.outcome != no_index) {
            if (s.outcome_target[entry.outcome] != dropped_outcome)
                here = s.outcomes[entry.outcome].silent ? kind_silent : kind_visible;
        } else {
            const std::uint8_t below = step_kind(s, entry.node);
            here = below & (kind_visible | kind_silent);
            if (here && !(k & (kind_visible | kind_silent)) && (below & kind_first_visible))
                k |= kind_first_visible;
        }
        if (here == kind_visible && !(k & (kind_visible | kind_silent)))
            k |= kind_first_visible;
        k |= here;
    }
    s.step_kinds[node] = k;
    return k;
}

bool passes(std::uint8_t kind, StepFilter f) {
    return f == filter_all ? (kind & (kind_visible | kind_silent)) != 0
                           : (kind & (f == filter_visible ? kind_visible : kind_silent)) != 0;
}

// Reads a group of the scratch as the chains it spells out.
class GroupReader {
  public:
    GroupReader(ProductScratch::Data& s, const GroupRec& g) : s_(s), g_(g) {}

    std::span<const ChainRec> roots() const {
        return std::span(s_.chains).subspan(g_.begin, g_.roots);
    }
    std::span<const ChainRec> node(std::uint32_t n) const {
        const std::uint32_t b = g_.begin + s_.group_nodes[g_.nodes + n];
        const std::uint32_t e =
            n + 1 < g_.node_count ? g_.begin + s_.group_nodes[g_.nodes + n + 1] : g_.end;
        return std::span(s_.chains).subspan(b, e - b);
    }
    std::span<const LabelId> labels(const ChainRec& c) const {
        return std::span(s_.chain_labels).subspan(c.labels, c.label_count);
    }
    static bool link(const ChainRec& c) { return c.node != no_index; }
    static bool marker(const ChainRec& c) { return !link(c) && c.target == no_index; }

    // Some chain that does not end in a verdict shows no label or a first label other than "tau".
    bool visible_first() {
        reset_memo();
        for (const ChainRec& c : roots())
            if (visible_first(c))
                return true;
        return false;
    }
    // Some chain begins with the labels `want`.
    bool begins_with(std::span<const LabelId> want) const {
        for (const ChainRec& c : roots())
            if (begins_with(c, want))
                return true;
        return false;
    }
    // Among the chains that begin with `prefix` (the labels of one entry of the group's own),
    // the most labels for which `counts` holds, at most 2.
    template <typename Counts> std::uint32_t most(const ChainRec& c, Counts&& counts) {
        reset_memo();
        return most_from(c, counts);
    }
    // Appends to `key` the first chain's labels up to and with its first modal label; false
    // (and `key` as it was) when it has none.
    bool modal_key(std::vector<LabelId>& key) const {
        const std::size_t mark = key.size();
        const ChainRec* c = roots().empty() ? nullptr : &roots()[0];
        while (c) {
            for (LabelId l : labels(*c)) {
                key.push_back(l);
                if (is_modal_text(lts::label_text(l)))
                    return true;
            }
            c = link(*c) ? &node(c->node)[0] : nullptr;
        }
        key.resize(mark);
        return false;
    }
    // Every chain runs past `key` and begins with it.
    bool all_begin_with(std::span<const LabelId> key) {
        reset_memo(key.size() + 2);
        for (const ChainRec& c : roots())
            if (!all_begin_with(c, key, 0))
                return false;
        return true;
    }

  private:
    void reset_memo(std::size_t per_node = 1) {
        per_node_ = per_node;
        s_.walk_memo.assign(static_cast<std::size_t>(g_.node_count) * per_node, -1);
    }
    bool non_marker(const ChainRec& c) {
        if (!link(c))
            return !marker(c);
        if (non_marker_.empty())
            non_marker_.assign(g_.node_count, -1);
        std::int8_t& m = non_marker_[c.node];
        if (m < 0) {
            m = 0;
            for (const ChainRec& x : node(c.node))
                if (non_marker(x)) {
                    m = 1;
                    break;
                }
        }
        return m == 1;
    }
    bool visible_first(const ChainRec& c) {
        if (c.label_count > 0)
            return labels(c)[0] != lts::known_label::tau && non_marker(c);
        if (!link(c))
            return !marker(c);
        std::int8_t& m = s_.walk_memo[c.node];
        if (m < 0) {
            m = 0;
            for (const ChainRec& x : node(c.node))
                if (visible_first(x)) {
                    m = 1;
                    break;
                }
        }
        return m == 1;
    }
    bool begins_with(const ChainRec& c, std::span<const LabelId> want) const {
        const auto ls = labels(c);
        const std::size_t n = std::min(ls.size(), want.size());
        if (!std::equal(ls.begin(), ls.begin() + static_cast<std::ptrdiff_t>(n), want.begin()))
            return false;
        if (n == want.size())
            return true;
        if (!link(c))
            return false;
        for (const ChainRec& x : node(c.node))
            if (begins_with(x, want.subspan(n)))
                return true;
        return false;
    }
    template <typename Counts> std::uint32_t most_from(const ChainRec& c, Counts& counts) {
        std::uint32_t here = 0;
        for (LabelId l : labels(c))
            here += counts(l) ? 1 : 0;
        if (link(c)) {
            std::int8_t& m = s_.walk_memo[c.node];
            if (m < 0) {
                std::uint32_t best = 0;
                for (const ChainRec& x : node(c.node))
                    best = std::max(best, most_from(x, counts));
                m = static_cast<std::int8_t>(std::min<std::uint32_t>(best, 2));
            }
            here += static_cast<std::uint32_t>(m);
        }
        return std::min<std::uint32_t>(here, 2);
    }
    bool all_begin_with(const ChainRec& c, std::span<const LabelId> key, std::size_t matched) {
        for (LabelId l : labels(c)) {
            if (matched < key.size() && l != key[matched])
                return false;
            if (++matched > key.size())
                return true;
        }
        if (!link(c))
            return false; // no label beyond the key
        std::int8_t& m = s_.walk_memo[c.node * per_node_ + matched];
        if (m < 0) {
            m = 1;
            for (const ChainRec& x : node(c.node))
                if (!all_begin_with(x, key, matched)) {
                    m = 0;
                    break;
                }
        }
        return m == 1;
    }

    ProductScratch::Data& s_;
    const GroupRec& g_;
    std::size_t per_node_ = 1;
    std::vector<std::int8_t> non_marker_;
};

bool all_tau(std::span<const LabelId> ls) {
    return std::all_of(ls.begin(), ls.end(), [](LabelId l) { return l == lts::known_label::tau; });
}

// The groups of chains of one product state, built into the scratch step by step: the state's
// own verdict, one group per interface move (its chains in the order the step's paths ran, or a
// graph of its nodes where they joined), then the groups rewritten as a whole.
class SuccessorGroups {
  public:
    SuccessorGroups(const ProductComposer::Data& d, ProductRow row, ProductScratch::Data& s)
        : d_(d), row_(row), s_(s) {}

    // False when the state cannot be composed (the scratch's failure says why).
    bool build();

  private:
    static constexpr LabelId tau = lts::known_label::tau;
    static constexpr LabelId lead_tau_label[] = {tau};

    // The steps, in the order `build` takes them. Those run once per move are inlined into its
    // loop: they are the product search's hot path, and out of line cost it measurably.
    bool range_error();
    void move_without_leaf(const InterfaceMove& mv);
    [[gnu::always_inline]] bool move_with_leaf(const InterfaceMove& mv);
    bool modal_tau_rule(const InterfaceMove& mv) const;
    [[gnu::always_inline]] void outcome_targets(const InterfaceMove& mv);
    void chains_in_path_order(GroupRec& g);
    void chains_as_graph(GroupRec& g);
    void graph_roots();
    void graph_nodes(GroupRec& g);
    void strip_defer_tau();
    void merge_modal_prefixes();
    void invariant_verdict();

    GroupRec open_group() const {
        GroupRec g;
        g.begin = static_cast<std::uint32_t>(s_.chains.size());
        g.nodes = static_cast<std::uint32_t>(s_.group_nodes.size());
        return g;
    }
    void add_chain(std::initializer_list<std::span<const LabelId>> parts, std::uint32_t target,
                   std::uint32_t node, std::uint32_t loop = 0) {
        ChainRec c;
        c.labels = static_cast<std::uint32_t>(s_.chain_labels.size());
        for (const auto& part : parts)
            s_.chain_labels.insert(s_.chain_labels.end(), part.begin(), part.end());
        c.label_count = static_cast<std::uint32_t>(s_.chain_labels.size() - c.labels);
        c.target = target;
        c.node = node;
        c.loop = loop;
        s_.chains.push_back(c);
    }
    // The state's own verdict, a group of its own after those before it.
    void verdict_group(LabelId verdict) {
        const LabelId labels[] = {verdict};
        GroupRec g = open_group();
        add_chain({labels}, no_index, no_index);
        g.roots = 1;
        g.end = g.begin + 1;
        s_.merged_into.push_back(static_cast<std::uint32_t>(s_.groups.size()));
        s_.groups.push_back(g);
    }
    // The leading "tau" of the move under way, for a visible outcome when the modal tau rule
    // fired.
    std::span<const LabelId> lead_tau(bool visible) const {
        return std::span<const LabelId>(lead_tau_label, modal_lead_ && visible ? 1 : 0);
    }
    std::span<const LabelId> outcome_labels(const OutcomeRec& o) const {
        return std::span<const LabelId>(s_.outcome_labels).subspan(o.labels, o.label_count);
    }
    std::span<const LabelId> link_labels(const StepEntry& e) const {
        return std::span<const LabelId>(s_.outcome_labels).subspan(e.labels, e.label_count);
    }
    [[gnu::always_inline]] void add_root_outcome(std::span<const LabelId> labels,
                                                 const OutcomeRec& o, std::uint32_t target);
    // The group node that stands for the chains `f` of step node `n`, made once.
    std::uint32_t group_node(std::uint32_t n, StepFilter f) {
        std::uint32_t& m = s_.step_made[n * 3 + f];
        if (m == no_index) {
            m = static_cast<std::uint32_t>(s_.step_todo.size());
            s_.step_todo.emplace_back(n, f);
        }
        return m;
    }

    const ProductComposer::Data& d_;
    const ProductRow row_;
    ProductScratch::Data& s_;
    // The move whose group is under way, and whether the modal tau rule fired for it.
    const InterfaceMove* move_ = nullptr;
    bool modal_lead_ = false;
};

bool SuccessorGroups::build() {
    s_.failure = StepFailure::None;
    s_.chains.clear();
    s_.chain_labels.clear();
    s_.chain_targets.clear();
    s_.groups.clear();
    s_.group_nodes.clear();
    if (!valid_row(d_, row_)) {
        s_.failure = StepFailure::MissingExpansion;
        return false;
    }
    if (range_error())
        return true;
    interface_moves(d_, row_, s_);
    for (const InterfaceMove& mv : s_.moves) {
        if (mv.leaf == InterfaceMove::no_leaf)
            move_without_leaf(mv);
        else if (!move_with_leaf(mv))
            return false;
    }
    strip_defer_tau();
    merge_modal_prefixes();
    invariant_verdict();
    return true;
}

// A leaf that starts with a variable out of its range goes no further, and neither does the
// system (a step that brings a leaf there ends with the verdict, so only the initial state can
// hold one): the verdict is the state's only group.
bool SuccessorGroups::range_error() {
    for (std::uint32_t i = 0; i < d_.leaves.size(); ++i)
        if (d_.leaves[i].range_error[row_[i]]) {
            s_.merged_into.clear();
            verdict_group(lts::known_label::range_error);
            return true;
        }
    return false;
}

// A move without a leaf: one chain of its lead and tail labels, to its verdict or back to the
// state (a passthrough port's step leaves the port in the idle state it ends in).
void SuccessorGroups::move_without_leaf(const InterfaceMove& mv) {
    if (mv.lead.empty() && mv.tail.empty())
        return;
    GroupRec g = open_group();
    if (mv.verdict) {
        add_chain({mv.lead, mv.tail}, no_index, no_index);
    } else {
        const auto target = static_cast<std::uint32_t>(s_.chain_targets.size());
        s_.chain_targets.insert(s_.chain_targets.end(), row_.begin(), row_.end());
        if (mv.operand != InterfaceMove::no_leaf)
            s_.chain_targets[target + mv.operand] = mv.operand_target;
        add_chain({mv.lead, mv.tail}, target, no_index);
    }
    g.roots = 1;
    g.end = g.begin + 1;
    s_.groups.push_back(g);
}

// A move that starts in a leaf: the synchronised step, and its outcomes as one group; false when
// the step cannot be composed.
inline bool SuccessorGroups::move_with_leaf(const InterfaceMove& mv) {
    GroupRec g = open_group();
    if (!run_sync_step(d_, mv.leaf, mv.start, row_, s_))
        return false;
    move_ = &mv;
    modal_lead_ = modal_tau_rule(mv);
    outcome_targets(mv);
    if (s_.step_joins == 0)
        chains_in_path_order(g);
    else
        chains_as_graph(g);
    g.end = static_cast<std::uint32_t>(s_.chains.size());
    if (g.roots > 0)
        s_.groups.push_back(g);
    else
        s_.group_nodes.resize(g.nodes);
    return true;
}

// The modal tau rule: a modal event the leaf offers only in some states, on a port whose reply
// words go beyond its interface, shows an internal step before the move's visible outcomes.
bool SuccessorGroups::modal_tau_rule(const InterfaceMove& mv) const {
    const EventKey& key = d_.keys[mv.start];
    return !mv.lead.empty() && is_modal_text(lts::label_text(mv.lead[0])) &&
           !lts::label_text(mv.lead[0]).starts_with("sut.") && key.port != no_index &&
           d_.leaves[mv.leaf].modal_tau[key.port] && !d_.group_product;
}

// Each outcome's target among the chain targets (`no_index` for a marker), or `dropped_outcome`
// by the silent self-loop rule.
inline void SuccessorGroups::outcome_targets(const InterfaceMove& mv) {
    s_.outcome_target.resize(s_.outcomes.size());
    for (std::size_t i = 0; i < s_.outcomes.size(); ++i) {
        const OutcomeRec& o = s_.outcomes[i];
        s_.outcome_target[i] = no_index;
        if (o.marker)
            continue;
        const auto target = static_cast<std::uint32_t>(s_.chain_targets.size());
        s_.chain_targets.insert(s_.chain_targets.end(), row_.begin(), row_.end());
        for (std::uint32_t u = 0; u < o.update_count; ++u) {
            const auto [leaf, state] = s_.outcome_updates[o.updates + u];
            if (leaf < row_.size())
                s_.chain_targets[target + leaf] = state;
        }
        const bool same = std::equal(row_.begin(), row_.end(), s_.chain_targets.begin() + target);
        // Only a move that shows nothing at all may be dropped: a visible trigger that leaves
        // the state as it was is still a step of the system.
        if (mv.skip_silent_loops && same && o.silent && all_tau(mv.lead) && all_tau(mv.tail)) {
            s_.chain_targets.resize(target);
            s_.outcome_target[i] = dropped_outcome;
            continue;
        }
        s_.outcome_target[i] = target;
    }
}

// An outcome as a chain of the group's own. A run that never completes shows no tail: its chain
// ends in the step back to the start of its round. A round that starts where the step does, with
// nothing shown before it, starts after a "tau" for the starting move, so that it goes back into
// the step and not to the state the step leaves.
inline void SuccessorGroups::add_root_outcome(std::span<const LabelId> labels, const OutcomeRec& o,
                                              std::uint32_t target) {
    const InterfaceMove& mv = *move_;
    const auto lead_tau_labels = lead_tau(!o.silent);
    if (o.loop == 0) {
        add_chain({lead_tau_labels, mv.lead, labels, mv.tail}, target, no_index);
        return;
    }
    const bool start = lead_tau_labels.empty() && mv.lead.empty() && labels.size() == o.loop;
    add_chain(
        {std::span<const LabelId>(lead_tau_label, start ? 1 : 0), lead_tau_labels, mv.lead, labels},
        target, no_index, o.loop);
}

// No two paths of the step met: the chains one by one, as the step's paths ran.
void SuccessorGroups::chains_in_path_order(GroupRec& g) {
    for_each_step_chain(s_,
                        [&](std::span<const LabelId> labels, const OutcomeRec& o, std::uint32_t i) {
                            if (s_.outcome_target[i] != dropped_outcome)
                                add_root_outcome(labels, o, s_.outcome_target[i]);
                        });
    g.roots = static_cast<std::uint32_t>(s_.chains.size()) - g.begin;
}

// The paths of the step joined: the group is a graph of the step's nodes, each made once per
// kind of chains it stands for.
void SuccessorGroups::chains_as_graph(GroupRec& g) {
    order_step_entries(s_);
    s_.step_kinds.assign(s_.step_nodes.size(), 0);
    s_.step_made.assign(s_.step_nodes.size() * 3, no_index);
    s_.step_todo.clear();
    graph_roots();
    g.roots = static_cast<std::uint32_t>(s_.chains.size()) - g.begin;
    graph_nodes(g);
    g.node_count = static_cast<std::uint32_t>(s_.step_todo.size());
}

// The group's own entries: the entries of the step's start, with the move's lead labels (and
// the modal tau rule's "tau" before the links whose chains show something).
void SuccessorGroups::graph_roots() {
    const InterfaceMove& mv = *move_;
    for (std::uint32_t e : step_entries_of(s_, 0)) {
        const StepEntry& entry = s_.step_entries[e];
        if (entry.outcome != no_index) {
            const OutcomeRec& o = s_.outcomes[entry.outcome];
            if (s_.outcome_target[entry.outcome] != dropped_outcome)
                add_root_outcome(outcome_labels(o), o, s_.outcome_target[entry.outcome]);
            continue;
        }
        const std::uint8_t kind = step_kind(s_, entry.node);
        if (!modal_lead_) {
            if (passes(kind, filter_all))
                add_chain({mv.lead, link_labels(entry)}, no_index,
                          group_node(entry.node, filter_all));
            continue;
        }
        const bool visible_first = (kind & kind_first_visible) != 0;
        for (const bool visible : {visible_first, !visible_first}) {
            const StepFilter f = visible ? filter_visible : filter_silent;
            if (passes(kind, f))
                add_chain({lead_tau(visible), mv.lead, link_labels(entry)}, no_index,
                          group_node(entry.node, f));
        }
    }
}

// The group's nodes, in the order they were first linked: each the entries of its step node
// that show the kind of chains it stands for, the outcomes with the move's tail labels.
void SuccessorGroups::graph_nodes(GroupRec& g) {
    const InterfaceMove& mv = *move_;
    for (std::size_t i = 0; i < s_.step_todo.size(); ++i) {
        const auto [n, f] = s_.step_todo[i];
        s_.group_nodes.push_back(static_cast<std::uint32_t>(s_.chains.size()) - g.begin);
        for (std::uint32_t e : step_entries_of(s_, n)) {
            const StepEntry& entry = s_.step_entries[e];
            if (entry.outcome != no_index) {
                const OutcomeRec& o = s_.outcomes[entry.outcome];
                const std::uint32_t target = s_.outcome_target[entry.outcome];
                const bool keep = target != dropped_outcome &&
                                  (f == filter_all || (f == filter_silent) == o.silent);
                if (keep && o.loop != 0)
                    add_chain({outcome_labels(o)}, target, no_index, o.loop);
                else if (keep)
                    add_chain({outcome_labels(o), mv.tail}, target, no_index);
                continue;
            }
            if (passes(step_kind(s_, entry.node), static_cast<StepFilter>(f)))
                add_chain({link_labels(entry)}, no_index,
                          group_node(entry.node, static_cast<StepFilter>(f)));
        }
    }
}

// Defer tau stripping: a deferred block's leading "tau" goes where it would only repeat what the
// other moves show.
void SuccessorGroups::strip_defer_tau() {
    const LabelId defer_lead[] = {tau, d_.defer_label};
    bool visible_first = false;
    for (const GroupRec& g : s_.groups)
        if (GroupReader(s_, g).visible_first())
            visible_first = true;
    bool defer_everywhere = true;
    for (const GroupRec& g : s_.groups)
        if (!GroupReader(s_, g).begins_with(defer_lead))
            defer_everywhere = false;
    for (const GroupRec& g : s_.groups) {
        GroupReader reader(s_, g);
        auto defer_chain = [&](const ChainRec& c) {
            const auto l = reader.labels(c);
            return l.size() >= 2 && l[0] == tau && l[1] == d_.defer_label;
        };
        bool has = false, many = false;
        for (const ChainRec& c : reader.roots()) {
            if (!defer_chain(c))
                continue;
            has = true;
            if (reader.most(c, [&](LabelId x) { return x != tau && x != d_.defer_label; }) >= 2)
                many = true;
        }
        if (!has || !(defer_everywhere || (visible_first && (d_.members >= 3 || many))))
            continue;
        for (std::uint32_t c = g.begin; c < g.begin + g.roots; ++c)
            if (defer_chain(s_.chains[c])) {
                ++s_.chains[c].labels;
                --s_.chains[c].label_count;
            }
    }
}

// Modal prefix merge: groups that begin with the same modal prefix become one, so that they
// share it.
void SuccessorGroups::merge_modal_prefixes() {
    const std::size_t gs = s_.groups.size();
    s_.merged_into.assign(gs, no_index);
    s_.key_length.assign(gs, 0);
    s_.key_labels.clear();
    s_.key_begin.assign(gs, 0);
    for (std::size_t x = 0; x < gs; ++x) {
        GroupReader reader(s_, s_.groups[x]);
        const auto begin = static_cast<std::uint32_t>(s_.key_labels.size());
        if (!reader.modal_key(s_.key_labels))
            continue;
        const auto key = std::span(s_.key_labels).subspan(begin);
        if (!reader.all_begin_with(key)) {
            s_.key_labels.resize(begin);
            continue;
        }
        s_.key_length[x] = static_cast<std::uint32_t>(key.size());
        s_.key_begin[x] = begin;
    }
    for (std::size_t x = 0; x < gs; ++x) {
        s_.merged_into[x] = static_cast<std::uint32_t>(x);
        if (s_.key_length[x] == 0)
            continue;
        const auto mine = std::span(s_.key_labels).subspan(s_.key_begin[x], s_.key_length[x]);
        for (std::size_t y = 0; y < x; ++y) {
            if (s_.merged_into[y] != y || s_.key_length[y] != s_.key_length[x])
                continue;
            const auto theirs = std::span(s_.key_labels).subspan(s_.key_begin[y], s_.key_length[y]);
            if (std::equal(mine.begin(), mine.end(), theirs.begin())) {
                s_.merged_into[x] = static_cast<std::uint32_t>(y);
                break;
            }
        }
    }
}

// A leaf whose state breaks its invariant makes the system's state say so, once, after its
// moves, which go on as the leaf's own do.
void SuccessorGroups::invariant_verdict() {
    for (std::uint32_t i = 0; i < d_.leaves.size(); ++i)
        if (d_.leaves[i].invariant_broken[row_[i]]) {
            verdict_group(lts::known_label::invariant);
            return;
        }
}

// Calls `on_group()` for the kept groups in order, then `on_entry(chain record, first node)` for
// each group's own entries and those of the groups merged into it, then, for their nodes in the
// same order, `on_node()` and `on_entry` for each entry of the node; `first node` is what the
// group's node numbers count from in the kept group.
template <typename OnGroup, typename OnEntry, typename OnNode>
void walk_groups(const ProductScratch::Data& s, OnGroup&& on_group, OnEntry&& on_entry,
                 OnNode&& on_node) {
    for (std::size_t x = 0; x < s.groups.size(); ++x) {
        if (s.merged_into[x] != x)
            continue;
        on_group();
        std::uint32_t first = 0;
        for (std::size_t y = x; y < s.groups.size(); ++y)
            if (s.merged_into[y] == x) {
                const GroupRec& g = s.groups[y];
                for (std::uint32_t c = g.begin; c < g.begin + g.roots; ++c)
                    on_entry(s.chains[c], first);
                first += g.node_count;
            }
        first = 0;
        for (std::size_t y = x; y < s.groups.size(); ++y)
            if (s.merged_into[y] == x) {
                const GroupRec& g = s.groups[y];
                for (std::uint32_t n = 0; n < g.node_count; ++n) {
                    on_node();
                    const std::uint32_t b = g.begin + s.group_nodes[g.nodes + n];
                    const std::uint32_t e =
                        n + 1 < g.node_count ? g.begin + s.group_nodes[g.nodes + n + 1] : g.end;
                    for (std::uint32_t c = b; c < e; ++c)
                        on_entry(s.chains[c], first);
                }
                first += g.node_count;
            }
    }
}

} // namespace

std::span<const InterfaceMove>
ProductComposer::product_interface_step(ProductRow state, ProductScratch& scratch) const {
    ProductScratch::Data& s = *scratch.d_;
    if (!valid_row(*d_, state)) {
        s.moves.clear();
        return {};
    }
    interface_moves(*d_, state, s);
    return s.moves;
}

std::optional<std::vector<SyncOutcome>>
ProductComposer::product_sync_step(std::uint32_t leaf, std::string_view port,
                                   std::string_view event, ProductRow state,
                                   ProductScratch& scratch) const {
    auto it = d_->key_index.find(std::tuple(leaf, std::string(port), std::string(event)));
    if (it == d_->key_index.end())
        lib::internal_error("no starting event {}.{} of leaf {}", port, event, leaf);
    const std::uint32_t key = it->second;
    ProductScratch::Data& s = *scratch.d_;
    if (!run_sync_step(*d_, leaf, key, state, s))
        return std::nullopt;
    std::vector<SyncOutcome> out;
    for_each_step_chain(
        s, [&](std::span<const LabelId> labels, const OutcomeRec& o, std::uint32_t) {
            SyncOutcome r;
            r.labels.assign(labels.begin(), labels.end());
            r.leaf_updates.assign(s.outcome_updates.begin() + o.updates,
                                  s.outcome_updates.begin() + o.updates + o.update_count);
            std::sort(r.leaf_updates.begin(), r.leaf_updates.end());
            r.is_marker = o.marker;
            r.loop = o.loop;
            out.push_back(std::move(r));
        });
    return out;
}

bool ProductComposer::product_successors(ProductRow state, ProductScratch& scratch,
                                         ProductMoves& out) const {
    ProductScratch::Data& s = *scratch.d_;
    if (!SuccessorGroups(*d_, state, s).build())
        return false;
    walk_groups(
        s, [&] { out.begin_group(); },
        [&](const ChainRec& c, std::uint32_t first) {
            const auto labels = std::span(s.chain_labels).subspan(c.labels, c.label_count);
            if (c.node != no_index)
                out.add_link(labels, first + c.node);
            else if (c.target == no_index)
                out.add_marker_chain(labels, c.loop);
            else
                out.add_chain(labels, std::span(s.chain_targets).subspan(c.target, state.size()));
        },
        [&] { out.begin_node(); });
    if (d_->tau_loop)
        out.set_tau_loop();
    return true;
}

std::optional<SuccessorRecord> ProductComposer::successor_record(ProductRow state,
                                                                 ProductScratch& scratch) const {
    ProductScratch::Data& s = *scratch.d_;
    if (!SuccessorGroups(*d_, state, s).build())
        return std::nullopt;
    // Each group's chains spelt out, one by one.
    SuccessorRecord record;
    std::vector<std::pair<ChainRec, std::uint32_t>> roots;
    std::vector<std::vector<ChainRec>> nodes;
    auto flush = [&] {
        if (roots.empty())
            return;
        std::vector<LabelId> labels;
        auto walk = [&](auto&& self, const ChainRec& c) -> void {
            const std::size_t mark = labels.size();
            labels.insert(labels.end(), s.chain_labels.begin() + c.labels,
                          s.chain_labels.begin() + c.labels + c.label_count);
            if (c.node != no_index) {
                for (const ChainRec& x : nodes[c.node])
                    self(self, x);
            } else {
                SuccessorChain chain;
                chain.labels = labels;
                chain.is_marker = c.target == no_index;
                chain.loop = c.loop;
                if (!chain.is_marker)
                    chain.target.assign(s.chain_targets.begin() + c.target,
                                        s.chain_targets.begin() + c.target + state.size());
                record.groups.back().push_back(std::move(chain));
            }
            labels.resize(mark);
        };
        for (const auto& [c, first] : roots) {
            ChainRec r = c;
            if (r.node != no_index)
                r.node += first;
            walk(walk, r);
        }
        roots.clear();
        nodes.clear();
    };
    bool in_nodes = false;
    walk_groups(
        s,
        [&] {
            flush();
            record.groups.emplace_back();
            in_nodes = false;
        },
        [&](const ChainRec& c, std::uint32_t first) {
            if (!in_nodes) {
                roots.emplace_back(c, first);
                return;
            }
            ChainRec r = c;
            if (r.node != no_index)
                r.node += first;
            nodes.back().push_back(r);
        },
        [&] {
            in_nodes = true;
            nodes.emplace_back();
        });
    flush();
    record.tau_loop = d_->tau_loop;
    return record;
}

namespace {

class ComposerStep final : public ProductStep {
  public:
    explicit ComposerStep(const ProductComposer& composer) : composer_(composer) {}
    std::unique_ptr<ProductStep> clone() const override {
        return std::make_unique<ComposerStep>(composer_);
    }
    bool successors(ProductRow state, ProductMoves& out) override {
        return composer_.product_successors(state, scratch_, out);
    }

  private:
    const ProductComposer& composer_;
    ProductScratch scratch_;
};

} // namespace

std::unique_ptr<ProductStep> make_product_step(const ProductComposer& composer) {
    return std::make_unique<ComposerStep>(composer);
}

} // namespace corvane::compose::detail
