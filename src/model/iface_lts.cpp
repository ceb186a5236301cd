#include "model/iface_lts.h"

#include "lib/failure.h"
#include "lts/label_lists.h"
#include "lts/transition.h"
#include "model/fast_hash.h"
#include "model/eval.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::model {

// ---- the idle-state index ----

std::uint64_t InterfaceLts::hash_values(std::span<const ModelValue> values) const {
    detail::FastHasher h;
    h.add_word(values.size());
    for (const ModelValue& v : values) {
        h.add_word(v.word0());
        h.add_word(v.word1());
    }
    return h.finish();
}

std::optional<std::uint32_t>
InterfaceLts::find_idle_state(std::span<const ModelValue> values) const {
    if (index_.empty() || values.size() != var_names.size())
        return std::nullopt;
    const std::size_t mask = index_.size() - 1;
    const int shift = 64 - std::countr_zero(index_.size());
    for (std::size_t i = hash_values(values) >> shift;; i = (i + 1) & mask) {
        std::uint32_t s = index_[i];
        if (s == kNone)
            return std::nullopt;
        auto held = vars(s);
        if (std::equal(held.begin(), held.end(), values.begin()))
            return s;
    }
}

void InterfaceLts::grow_index() {
    std::size_t size = index_.empty() ? 64 : index_.size() * 2;
    std::vector<std::uint32_t> old = std::move(index_);
    index_.assign(size, kNone);
    const std::size_t mask = size - 1;
    const int shift = 64 - std::countr_zero(size);
    for (std::uint32_t s : old) {
        if (s == kNone)
            continue;
        std::size_t i = hash_values(vars(s)) >> shift;
        while (index_[i] != kNone)
            i = (i + 1) & mask;
        index_[i] = s;
    }
}

std::uint32_t InterfaceLts::add_state(std::span<const ModelValue> values, bool idle) {
    const auto s = static_cast<std::uint32_t>(states.size());
    values_.insert(values_.end(), values.begin(), values.end());
    states.push_back(IfaceState{});
    states.back().idle = idle;
    if (idle) {
        if ((indexed_ + 1) * 2 > index_.size())
            grow_index();
        const std::size_t mask = index_.size() - 1;
        const int shift = 64 - std::countr_zero(index_.size());
        std::size_t i = hash_values(values) >> shift;
        while (index_[i] != kNone)
            i = (i + 1) & mask;
        index_[i] = s;
        ++indexed_;
    }
    return s;
}

std::uint32_t InterfaceLts::intern_idle_state(std::span<const ModelValue> values) {
    if (auto s = find_idle_state(values))
        return *s;
    return add_state(values, true);
}

// ---- construction ----

namespace {

struct Outcome {
    std::vector<ModelValue> vars;
    std::vector<TextId> out_events;
    std::vector<OutEventVars> out_event_vars;
    std::vector<OutEventLocals> out_event_locals;
    std::vector<Binding> reply_locals;
    ModelValue reply;
    bool illegal = false;
    bool range_error = false;
    LocRef illegal_loc = kNone;
};

class IfaceBuilder {
  public:
    explicit IfaceBuilder(const IfaceLtsInput& in) : in_(in), p_(*in.program) {
        TextPool& pool = *in.pool;
        optional_ = pool.intern(lts::text::optional);
        inevitable_ = pool.intern(lts::text::inevitable);
        flush_ = pool.intern(lts::text::flush);
        program_locs_.assign(p_.locs.size(), kNone);
    }

    std::variant<InterfaceLts, std::string> build() {
        lts_.var_names = in_.var_names;
        lts_.ranges = in_.ranges;
        lts_.invariants = in_.invariants;
        for (const frontend::syntax::Expr& e : in_.invariants)
            lts_.invariant_codes.push_back(compile_expr(*in_.pool, e));
        for (const IfaceLtsInput::Arm& arm : in_.arms) {
            if (arm.loc) {
                lts_.locs.push_back(*arm.loc);
                arm_locs_.push_back(static_cast<LocRef>(lts_.locs.size() - 1));
            } else {
                arm_locs_.push_back(kNone);
            }
        }
        has_ranges_ = std::any_of(in_.ranges.begin(), in_.ranges.end(),
                                  [](const auto& r) { return r.has_value(); });
        lts_.add_state(in_.initial_values, true);
        std::vector<ModelValue> v;
        for (std::size_t pos = 0; pos < lts_.states.size(); ++pos) {
            auto held = lts_.vars(static_cast<std::uint32_t>(pos));
            v.assign(held.begin(), held.end());
            if (!lts_.states[pos].idle) {
                IfaceTransition flush;
                flush.event = flush_;
                flush.target = intern(v);
                lts_.states[pos].flush = static_cast<std::uint32_t>(lts_.flushes.size());
                lts_.flushes.push_back(std::move(flush));
                if (error_)
                    return *error_;
                continue;
            }
            if (dead_end(v))
                continue;
            std::vector<IfaceTransition> transitions;
            std::vector<SpontaneousTransition> spontaneous;
            const ValueScope scope = ValueScope::of(in_.var_names, v);
            for (const IfaceLtsInput::EventInfo& ev : in_.events) {
                if (ev.direction != frontend::syntax::EventDirection::In)
                    continue;
                for (std::size_t a = 0; a < in_.arms.size(); ++a) {
                    const IfaceLtsInput::Arm& arm = in_.arms[a];
                    if (arm.event != ev.name || (arm.guard && !eval_guard(*arm.guard, scope)))
                        continue;
                    for (Outcome& o : run_arm_body(arm.body, v)) {
                        IfaceTransition t = transition_of(std::move(o), ev.name, a);
                        t.target = intern(last_vars_);
                        transitions.push_back(std::move(t));
                    }
                    if (error_)
                        return *error_;
                }
            }
            for (std::size_t a = 0; a < in_.arms.size(); ++a) {
                const IfaceLtsInput::Arm& arm = in_.arms[a];
                if (arm.event != optional_ && arm.event != inevitable_)
                    continue;
                if (arm.guard && !eval_guard(*arm.guard, scope))
                    continue;
                for (Outcome& o : run_arm_body(arm.body, v)) {
                    SpontaneousTransition st;
                    st.emitted = o.out_events;
                    st.modality =
                        arm.event == inevitable_ ? Modality::Inevitable : Modality::Optional;
                    const bool emits = !o.out_events.empty();
                    st.transition = transition_of(std::move(o), arm.event, a);
                    st.transition.reply = ModelValue();
                    if (emits) {
                        st.transition.target = lts_.add_state(last_vars_, false);
                        check_bound();
                    } else {
                        st.transition.target = intern(last_vars_);
                    }
                    spontaneous.push_back(std::move(st));
                }
                if (error_)
                    return *error_;
            }
            lts_.states[pos].transitions = std::move(transitions);
            lts_.states[pos].spontaneous = std::move(spontaneous);
        }
        lts_.has_spontaneous =
            std::any_of(lts_.states.begin(), lts_.states.end(),
                        [](const IfaceState& s) { return !s.spontaneous.empty(); });
        std::sort(tags_.begin(), tags_.end());
        tags_.erase(std::unique(tags_.begin(), tags_.end()), tags_.end());
        lts_.reached_tags = std::move(tags_);
        return std::move(lts_);
    }

  private:
    bool dead_end(const std::vector<ModelValue>& v) const {
        if (v.empty() || !has_ranges_)
            return false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (out_of_range(i, v[i]))
                return true;
        return false;
    }

    bool out_of_range(std::size_t var, const ModelValue& value) const {
        const auto& r = in_.ranges[var];
        return r && value.is_int() && (value.as_int() < r->lo || value.as_int() > r->hi);
    }

    std::uint32_t intern(std::span<const ModelValue> values) {
        std::uint32_t s = lts_.intern_idle_state(values);
        check_bound();
        return s;
    }

    void check_bound() {
        if (lts_.states.size() > in_.max_states && !error_)
            error_ = fmt::format("error: interface `{}' has more than {} protocol states",
                                 in_.interface_name, in_.max_states);
    }

    // Moves the outcome's lists into a transition; the outcome's values are left in last_vars_.
    IfaceTransition transition_of(Outcome&& o, TextId event, std::size_t arm) {
        IfaceTransition t;
        t.event = event;
        t.out_events = std::move(o.out_events);
        t.reply = o.reply;
        t.illegal = o.illegal;
        t.range_error = o.range_error;
        t.illegal_loc = o.illegal_loc;
        t.loc = arm_locs_[arm];
        t.out_event_vars = std::move(o.out_event_vars);
        t.out_event_locals = std::move(o.out_event_locals);
        t.reply_locals = std::move(o.reply_locals);
        last_vars_ = std::move(o.vars);
        return t;
    }

    std::vector<Outcome> run_arm_body(std::uint32_t body, const std::vector<ModelValue>& vars) {
        std::vector<Outcome> outcomes;
        auto items = p_.list(body);
        enumerate_paths(std::vector<std::uint32_t>(items.begin(), items.end()), vars, outcomes);
        if (outcomes.empty()) {
            Outcome o;
            o.vars = vars;
            outcomes.push_back(std::move(o));
        }
        return outcomes;
    }

    bool holds(const StmtProgram::Node& n, const ValueScope& scope) const {
        return eval_guard(p_.exprs[n.expr], scope);
    }

    static std::vector<std::uint32_t> splice(const std::vector<std::uint32_t>& list,
                                             std::size_t from, std::size_t to,
                                             std::uint32_t insert) {
        std::vector<std::uint32_t> out(list.begin(), list.begin() + static_cast<long>(from));
        if (insert != kNone)
            out.push_back(insert);
        out.insert(out.end(), list.begin() + static_cast<long>(to), list.end());
        return out;
    }

    void enumerate_paths(const std::vector<std::uint32_t>& list,
                         const std::vector<ModelValue>& vars, std::vector<Outcome>& out) {
        const ValueScope scope = ValueScope::of(in_.var_names, vars);
        using K = StmtProgram::Kind;
        auto holding_guard = [&](std::size_t j) {
            const StmtProgram::Node& n = p_.nodes[list[j]];
            return n.kind == K::Guard && holds(n, scope);
        };
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (!holding_guard(j))
                continue;
            std::size_t end = j + 1;
            while (end < list.size() && holding_guard(end))
                ++end;
            if (end - j >= 2) {
                for (std::size_t r = j; r < end; ++r)
                    enumerate_paths(splice(list, j, end, p_.nodes[list[r]].then_node), vars, out);
                return;
            }
        }
        for (std::size_t k = 0; k < list.size(); ++k) {
            const StmtProgram::Node& n = p_.nodes[list[k]];
            if (n.kind != K::If || !n.undecidable)
                continue;
            enumerate_paths(splice(list, k, k + 1, n.then_node), vars, out);
            enumerate_paths(splice(list, k, k + 1, n.else_node), vars, out);
            return;
        }
        Outcome o;
        o.vars = vars;
        std::vector<Binding> locals;
        in_progress_.clear();
        exec(list, o, locals);
        out.push_back(std::move(o));
    }

    LocRef lts_loc(std::uint32_t program_loc) {
        if (program_loc == kNone)
            return kNone;
        if (program_locs_[program_loc] == kNone) {
            lts_.locs.push_back(p_.locs[program_loc]);
            program_locs_[program_loc] = static_cast<LocRef>(lts_.locs.size() - 1);
        }
        return program_locs_[program_loc];
    }

    // The lists entered (a block's, a taken branch) are kept on a stack of their own, each with
    // the locals it started with: an else-if chain nests one list per arm.
    void exec(std::span<const std::uint32_t> list, Outcome& o, std::vector<Binding>& locals) {
        using K = StmtProgram::Kind;
        struct Entered {
            std::span<const std::uint32_t> rest; // of the list that entered it
            std::size_t mark;                    // the locals before it
        };
        std::vector<Entered> entered;
        auto enter = [&](std::span<const std::uint32_t> inner,
                         std::span<const std::uint32_t> rest) {
            entered.push_back(Entered{rest, locals.size()});
            list = inner;
        };
        for (;;) {
            if (list.empty()) {
                if (entered.empty())
                    return;
                locals.resize(entered.back().mark);
                list = entered.back().rest;
                entered.pop_back();
                continue;
            }
            if (o.illegal || o.range_error || error_) {
                if (!entered.empty())
                    locals.resize(entered.front().mark);
                return;
            }
            const std::uint32_t idx = list.front();
            const std::span<const std::uint32_t> rest = list.subspan(1);
            list = rest;
            const StmtProgram::Node& n = p_.nodes[idx];
            if (n.tag)
                tags_.push_back(*n.tag);
            const ValueScope scope = ValueScope::of(in_.var_names, o.vars, locals);
            switch (n.kind) {
            case K::Compound:
                enter(p_.list(n.list), rest);
                break;
            case K::VarDecl: {
                ModelValue v = eval_in_scope(p_.exprs[n.expr], scope);
                auto it = std::find_if(locals.begin(), locals.end(),
                                       [&](const Binding& b) { return b.name == n.name; });
                if (it != locals.end())
                    it->value = v;
                else
                    locals.push_back({n.name, v});
                break;
            }
            case K::Assign: {
                if (n.name == kNoText)
                    break;
                ModelValue v = eval_in_scope(p_.exprs[n.expr], scope);
                auto it = std::find_if(locals.begin(), locals.end(),
                                       [&](const Binding& b) { return b.name == n.name; });
                if (it != locals.end()) {
                    it->value = v;
                } else {
                    auto var = std::find(in_.var_names.begin(), in_.var_names.end(), n.name);
                    if (var != in_.var_names.end())
                        o.vars[static_cast<std::size_t>(var - in_.var_names.begin())] = v;
                }
                for (std::size_t i = 0; i < o.vars.size(); ++i)
                    if (out_of_range(i, o.vars[i]))
                        o.range_error = true;
                break;
            }
            case K::Call:
                call(n, o, locals);
                break;
            case K::If:
                if (holds(n, scope))
                    enter(std::span(&n.then_node, 1), rest);
                else if (n.else_node != kNone)
                    enter(std::span(&n.else_node, 1), rest);
                break;
            case K::Guard:
                if (holds(n, scope))
                    enter(std::span(&n.then_node, 1), rest);
                break;
            case K::Reply:
                o.reply = n.expr == kNone ? ModelValue() : eval_in_scope(p_.exprs[n.expr], scope);
                o.reply_locals = locals;
                break;
            case K::Illegal:
                o.illegal = true;
                o.illegal_loc = lts_loc(n.loc);
                break;
            case K::Other:
                break;
            }
        }
    }

    void call(const StmtProgram::Node& n, Outcome& o, std::vector<Binding>& locals) {
        for (const IfaceLtsInput::EventInfo& ev : in_.events) {
            if (ev.name == n.call_last && ev.direction == frontend::syntax::EventDirection::Out) {
                o.out_events.push_back(ev.name);
                o.out_event_vars.push_back({ev.name, o.vars});
                o.out_event_locals.push_back({ev.name, locals});
                return;
            }
        }
        if (n.call_first == kNoText)
            return;
        auto fn = std::find_if(in_.functions.begin(), in_.functions.end(),
                               [&](const auto& f) { return f.first == n.call_first; });
        if (fn == in_.functions.end())
            return;
        // A call already in progress with the same values would repeat itself: it does nothing.
        for (const auto& [values, name] : in_progress_)
            if (name == n.call_first && values == o.vars)
                return;
        if (in_progress_.size() >= kMaxInterfaceCallDepth) {
            error_ = fmt::format(
                "error: interface `{}': calls of function `{}' nest deeper than {}",
                in_.interface_name, in_.pool->text(n.call_first), kMaxInterfaceCallDepth);
            return;
        }
        in_progress_.emplace_back(o.vars, n.call_first);
        exec(p_.list(fn->second), o, locals);
        in_progress_.pop_back();
    }

    const IfaceLtsInput& in_;
    const StmtProgram& p_;
    InterfaceLts lts_;
    TextId optional_ = kNoText, inevitable_ = kNoText, flush_ = kNoText;
    bool has_ranges_ = false;
    std::vector<LocRef> arm_locs_;
    std::vector<LocRef> program_locs_;
    std::vector<std::uint64_t> tags_;
    std::vector<ModelValue> last_vars_;
    std::vector<std::pair<std::vector<ModelValue>, TextId>> in_progress_;
    std::optional<std::string> error_;
};

} // namespace

std::variant<InterfaceLts, std::string> build_interface_lts(const IfaceLtsInput& input) {
    return IfaceBuilder(input).build();
}

// ---- queries ----

const IfaceState& InterfaceLts::checked_state(std::uint32_t s) const {
    if (s >= states.size())
        lib::internal_error("automaton state {} out of range ({} states)", s, states.size());
    return states[s];
}

namespace {

bool same_names(std::span<const TextId> a, std::span<const TextId> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::vector<IfaceTransition> iface_transitions_on_event(const InterfaceLts& lts,
                                                        std::uint32_t state, TextId event) {
    std::vector<IfaceTransition> out;
    for (const IfaceTransition& t : lts.checked_state(state).transitions)
        if (t.event == event)
            out.push_back(t);
    return out;
}

std::optional<IfaceTransition> iface_transition_with_name(const InterfaceLts& lts,
                                                          std::uint32_t state, TextId out_event) {
    for (const SpontaneousTransition& st : lts.checked_state(state).spontaneous)
        if (std::find(st.emitted.begin(), st.emitted.end(), out_event) != st.emitted.end())
            return st.transition;
    return std::nullopt;
}

EmittedMatch classify_emitted(const InterfaceLts& lts, std::uint32_t state,
                              std::span<const TextId> names) {
    bool exact = false;
    std::size_t continuations = 0;
    for (const SpontaneousTransition& st : lts.checked_state(state).spontaneous) {
        if (st.emitted.size() == names.size() && same_names(st.emitted, names))
            exact = true;
        else if (st.emitted.size() > names.size() &&
                 std::equal(names.begin(), names.end(), st.emitted.begin()))
            ++continuations;
    }
    if (exact)
        return EmittedMatch::Exact;
    return continuations >= 2 ? EmittedMatch::Pending : EmittedMatch::NoMatch;
}

std::vector<Binding> iface_state_vars(const InterfaceLts& lts, std::uint32_t state) {
    lts.checked_state(state);
    std::vector<Binding> out;
    auto values = lts.vars(state);
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out.push_back({lts.var_names[i], values[i]});
    return out;
}

} // namespace corvane::model

// ---- the label graph ----

namespace corvane::model {

namespace {

std::string reply_label(const TextPool& pool, const ModelValue& v) {
    if (v.is_extern())
        return std::string(pool.text(v.extern_text()));
    return value_text(pool, v);
}

} // namespace

IfaceLabelGraph interface_label_graph(const InterfaceLts& lts, const TextPool& pool,
                                      std::span<const frontend::syntax::Event> events) {
    using K = IfaceLabelKind;
    IfaceLabelGraph g;
    g.reached_tags = lts.reached_tags;
    auto n = static_cast<std::uint32_t>(lts.state_count());
    auto fresh = [&] { return n++; };
    auto step = [&](K kind, std::string text, std::uint32_t from, std::uint32_t to) {
        g.steps.push_back({kind, std::move(text), from, to});
    };
    // A transition into a transient state leads on to where its flush leads.
    auto through_flush = [&](std::uint32_t target) {
        if (target >= lts.state_count())
            lib::internal_error("transition target {} out of range ({} states)", target,
                                lts.state_count());
        const IfaceTransition* f = lts.flush(target);
        return f ? f->target : target;
    };
    // first -label-> x0 -o1-> x1 ... -ok-> xk; returns xk.
    auto chain = [&](std::uint32_t from, K kind, std::string label,
                     const std::vector<TextId>& names) {
        std::uint32_t at = fresh();
        step(kind, std::move(label), from, at);
        for (TextId o : names) {
            std::uint32_t next = fresh();
            step(K::Event, std::string(pool.text(o)), at, next);
            at = next;
        }
        return at;
    };
    for (std::uint32_t s = 0; s < lts.state_count(); ++s) {
        const IfaceState& st = lts.states[s];
        if (!st.idle)
            continue;
        g.idle_states.push_back(s);
        std::vector<TextId> accepted;
        for (const IfaceTransition& t : st.transitions) {
            accepted.push_back(t.event);
            const std::string event(pool.text(t.event));
            if (t.illegal) {
                std::uint32_t x = fresh();
                step(K::Event, event, s, x);
                step(K::Verdict, std::string(lts::text::explicit_illegal), x, x);
            } else if (t.range_error) {
                std::uint32_t end = chain(s, K::Event, event, t.out_events);
                step(K::Verdict, std::string(lts::text::range_error), end, fresh());
            } else {
                std::uint32_t end = chain(s, K::Event, event, t.out_events);
                step(K::InternalMarker, reply_label(pool, t.reply), end, through_flush(t.target));
            }
        }
        for (const frontend::syntax::Event& e : events) {
            if (e.direction != frontend::syntax::EventDirection::In)
                continue;
            auto id = pool.find(e.name);
            if (id && std::find(accepted.begin(), accepted.end(), *id) != accepted.end())
                continue;
            std::uint32_t x = fresh();
            step(K::Event, e.name, s, x);
            step(K::Verdict, std::string(lts::text::declarative_illegal), x, x);
        }
        for (const SpontaneousTransition& sp : st.spontaneous) {
            std::uint32_t end =
                chain(s, K::Modal,
                      std::string(sp.modality == Modality::Optional ? lts::text::optional
                                                                    : lts::text::inevitable),
                      sp.emitted);
            step(K::Flush, std::string(lts::text::flush), end, through_flush(sp.transition.target));
        }
        const ValueScope scope = ValueScope::of(lts.var_names, lts.vars(s));
        for (const ExprCode& inv : lts.invariant_codes) {
            if (!eval_guard(inv, scope)) {
                step(K::Verdict, std::string(lts::text::invariant), s, fresh());
                break;
            }
        }
    }
    g.node_count = n;
    return g;
}

Lts interface_transition_labels(const InterfaceLts& lts, const TextPool& pool,
                                std::span<const frontend::syntax::Event> events,
                                std::string_view port) {
    IfaceLabelGraph g = interface_label_graph(lts, pool, events);
    Lts out;
    out.transitions.reserve(g.steps.size());
    std::string text;
    for (const IfaceLabelStep& s : g.steps) {
        std::string_view shown = s.text;
        if (!port.empty() && s.kind != IfaceLabelKind::Verdict) {
            text.assign(port);
            text += '.';
            text += s.text;
            shown = text;
        } else if (!port.empty() && s.text == lts::text::explicit_illegal) {
            // Through a port the interface's `illegal` is a call the client must not make, as a
            // component that provides the port shows it.
            shown = lts::text::declarative_illegal;
        }
        out.transitions.push_back(lts::new_transition(s.source, shown, s.target));
    }
    out.initial = g.initial;
    out.num_states = g.node_count;
    out.stopped_early = false;
    out.reached_statements.insert(g.reached_tags.begin(), g.reached_tags.end());
    out.end_states.insert(g.idle_states.begin(), g.idle_states.end());
    return out;
}

} // namespace corvane::model
