// The outcome cache of provides tries: which handlers qualify, the projection that keys a try,
// the recording of what a try did, and its replay.
#include "exec/detail/provides_cache.h"

#include "exec/session.h"
#include "lts/label_chain.h"

#include "lib/nested_lists.h"

#include <algorithm>

namespace corvane::exec::detail {

using known = lts::known_label;

namespace {

// The ends of a recorded edge: the k-th id the try took, or the expanded state; a handle that
// names neither makes the recording one that cannot be replayed.
constexpr std::uint32_t kSourceHandle = 0xffffffffu;
constexpr std::uint32_t kNoHandle = 0xfffffffeu;
// The cache stops growing at this many words (8 MiB per session); tries beyond it run.
constexpr std::size_t kWordLimit = std::size_t{1} << 21;
// A trigger whose tries find a kept outcome less than once in four after this many tries runs
// them from then on: the projection is as fine as the state.
constexpr std::uint64_t kTrialLookups = 4096;

// The names an expression reads; false when it calls a function or asks for `otherwise`.
bool expression_names(const model::ExprCode& code, std::vector<TextId>& names) {
    for (const model::ExprCode::Node& n : code.nodes) {
        if (n.op == model::ExprCode::Op::Call || n.op == model::ExprCode::Op::Otherwise)
            return false;
        if (n.op != model::ExprCode::Op::Name)
            continue;
        const model::ExprCode::Name& name = code.names[n.a];
        for (TextId t : {name.s0, name.s1, name.s2, name.t1, name.t2, name.t3})
            if (t != kNoText)
                names.push_back(t);
    }
    return true;
}

// Whether every statement of the list only evaluates, assigns a plain name, branches, replies,
// returns or ends in a verdict; collects the names it reads and assigns.
bool plain_statements(const ExecProgram& p, ListId list, std::vector<TextId>& names) {
    // A branch's tag and a tagged Empty statement only mark the statement reached: the tags a
    // try reaches are kept with its outcome and marked again on every replay. Nested lists are
    // walked as lib/nested_lists.h walks them (an else-if chain nests one per arm); the walk
    // stops at the first statement that is not plain.
    const bool other = lib::walk_nested_lists(p.list(list), [&](std::uint32_t node, auto& enter) {
        const StmtNode& n = p.nodes[node];
        auto branch = [&](std::uint32_t b) { enter(p.list(p.branches[b].list)); };
        switch (n.op) {
        case Op::Compound:
            enter(p.list(n.list()));
            return false;
        case Op::VarDecl:
            return n.call() != kNone || n.expr() == kNone ||
                   !expression_names(p.exprs[n.expr()], names);
        case Op::Assign: {
            if (n.call() != kNone || n.expr() == kNone)
                return true;
            const NameInfo& target = p.names[n.target()];
            if (target.seg_count != 1 || !expression_names(p.exprs[n.expr()], names))
                return true;
            names.push_back(target.first);
            return false;
        }
        case Op::If:
            if (!expression_names(p.exprs[n.expr()], names))
                return true;
            branch(n.then_branch());
            if (n.else_branch() != kNone)
                branch(n.else_branch());
            return false;
        case Op::Guard:
            if (!expression_names(p.exprs[n.expr()], names))
                return true;
            branch(n.then_branch());
            return false;
        case Op::Return:
        case Op::Reply:
            return n.expr() != kNone && !expression_names(p.exprs[n.expr()], names);
        case Op::Illegal:
        case Op::DeclarativeIllegal:
        case Op::Empty:
            return false;
        case Op::Call:
        case Op::NameStmt:
        case Op::On:
        case Op::Defer:
        case Op::Blocking:
            return true;
        }
        return false;
    });
    return !other;
}

} // namespace

void apply_completion(Successors& out, std::uint64_t x, bool terminal,
                      std::span<const lts::LabelId> labels, std::span<const std::uint32_t> after) {
    if (terminal) {
        lts::rewrite_special_labels(out.transitions, out.next_id, x, 0, labels);
    } else if (!labels.empty()) {
        const std::uint64_t target = out.intern(after);
        lts::rewrite_special_labels(out.transitions, out.next_id, x, target, labels);
    } else {
        const std::uint64_t h = model::state_hash(after);
        if (auto known_id = out.find_hashed(after, h)) {
            if (*known_id != x)
                out.transitions.push_back(lts::Transition{x, *known_id, known::tau});
        } else {
            out.add_hashed(x, after, h);
        }
    }
}

// ---- the recording ----

std::uint32_t ProvidesRecording::handle(std::uint64_t id) const {
    if (id == source_)
        return kSourceHandle;
    for (std::size_t k = ids_.size(); k-- > 0;)
        if (ids_[k] == id)
            return static_cast<std::uint32_t>(k);
    return kNoHandle;
}

void ProvidesRecording::begin_segment(const Successors& out) {
    open_ = true;
    edges_at_ = out.transitions.size();
    ids_at_ = out.next_id;
}

void ProvidesRecording::end_segment(const Successors& out) {
    if (!open_)
        return;
    open_ = false;
    Step step;
    step.fresh = static_cast<std::uint32_t>(out.next_id - ids_at_);
    for (std::uint64_t id = ids_at_; id < out.next_id; ++id)
        ids_.push_back(id);
    step.begin = static_cast<std::uint32_t>(edges_.size());
    for (std::size_t k = edges_at_; k < out.transitions.size(); ++k) {
        const lts::Transition& t = out.transitions[k];
        const Edge e{handle(t.source), handle(t.target), t.label};
        valid_ = valid_ && e.from != kNoHandle && e.to != kNoHandle;
        edges_.push_back(e);
    }
    step.count = static_cast<std::uint32_t>(edges_.size() - step.begin);
    steps_.push_back(std::move(step));
}

void ProvidesRecording::completion(std::uint64_t x, bool terminal,
                                   std::span<const lts::LabelId> labels,
                                   std::span<const std::uint32_t> after) {
    Step step;
    step.completion = true;
    step.terminal = terminal;
    step.x = handle(x);
    valid_ = valid_ && step.x != kNoHandle;
    step.begin = static_cast<std::uint32_t>(labels_.size());
    labels_.insert(labels_.end(), labels.begin(), labels.end());
    step.count = static_cast<std::uint32_t>(labels.size());
    if (!terminal)
        step.after.assign(after.begin(), after.end());
    steps_.push_back(std::move(step));
}

// ---- the cache ----

bool ProvidesCache::usable(const Session& s, const ModelContext& ctx, const Successors& out) {
    const ExecOptions& o = s.options();
    // In-process compliance needs no exception: the verdicts it adds inside a try are a function
    // of the run's labels (a cached handler sends no out event at all), and its per-state step
    // runs outside the tries.
    if (!o.provides_cache || out.recorder || s.exact_states || s.debugging() || o.traced_state ||
        o.debug_target || o.enumeration_profile || o.try_profile || o.dispatch_profile ||
        o.cross_step_dedup || o.recorder_trace)
        return false;
    const model::ModelCore& core = *ctx.core;
    if (core.is_system || core.is_interface || core.slots.size() != 1)
        return false;
    // A port without automaton keeps its values outside the record.
    return std::all_of(core.ports.begin(), core.ports.end(),
                       [](const model::ModelPort& p) { return p.automaton != nullptr; });
}

bool ProvidesCache::set_state(const model::ModelCore& core, std::span<const std::uint32_t> before) {
    if (core_ != &core) {
        // A session runs one model; a new core is a new cache.
        *this = ProvidesCache();
        core_ = &core;
    }
    before_ = before;
    return model::variable_offsets(core, before, offsets_);
}

std::optional<std::uint32_t> ProvidesCache::trigger(const ExecProgram& program, TextId port,
                                                    TextId event) {
    const std::uint64_t trigger_key = std::uint64_t{port} << 32 | event;
    auto at = trigger_index_.find(trigger_key);
    const bool fresh = at == trigger_index_.end();
    if (fresh)
        at = trigger_index_.emplace(trigger_key, static_cast<std::uint32_t>(triggers_.size()))
                 .first;
    const std::uint32_t k = at->second;
    if (fresh) {
        Trigger t;
        t.port = port;
        t.event = event;
        t.label = program.event_label(port, event);
        // Every arm on the event is looked at (their guards decide which run): all of them must
        // be plain.
        std::vector<TextId> names;
        t.cacheable = true;
        const model::VariableSlot& slot = core_->slots[0];
        for (std::uint32_t a : program.trigger_arms(port, event)) {
            if (!t.cacheable)
                break;
            const model::HandlerArm& arm = slot.arms[a];
            t.cacheable = arm.parameter_ids.empty() &&
                          (!arm.guard_code || expression_names(*arm.guard_code, names)) &&
                          plain_statements(program, program.arm_bodies[0][a], names);
        }
        std::sort(names.begin(), names.end());
        for (std::uint32_t v = 0; v < slot.var_names.size(); ++v)
            if (std::binary_search(names.begin(), names.end(), slot.var_names[v]))
                t.vars.push_back(v);
        triggers_.push_back(std::move(t));
    }
    const Trigger& t = triggers_[k];
    if (!t.cacheable || (t.lookups >= kTrialLookups && t.hits * 4 < t.lookups))
        return std::nullopt;
    return k;
}

void ProvidesCache::build_key(std::uint32_t trigger) {
    const Trigger& t = triggers_[trigger];
    const std::size_t ports = core_->ports.size();
    const std::uint32_t* from = before_.data();
    std::size_t size = 1 + ports + (before_.size() - offsets_.back());
    for (std::uint32_t v : t.vars)
        size += offsets_[v + 1] - offsets_[v];
    key_.resize(size);
    std::uint32_t* to = key_.data();
    *to++ = trigger;
    to = std::copy(from, from + ports, to);
    for (std::uint32_t v : t.vars)
        to = std::copy(from + offsets_[v], from + offsets_[v + 1], to);
    std::copy(from + offsets_.back(), from + before_.size(), to);
}

void ProvidesCache::rebuild(const Trigger& t, std::span<const std::uint32_t> part) {
    const std::size_t ports = core_->ports.size();
    const std::uint32_t* from = before_.data();
    const std::uint32_t* kept = part.data();
    // Most successors keep the layout of the state (every variable as wide as before): the
    // state's words with the kept parts written over them.
    const std::size_t key_words = part.size() - ports - (before_.size() - offsets_.back());
    std::size_t state_words = 0;
    for (std::uint32_t v : t.vars)
        state_words += offsets_[v + 1] - offsets_[v];
    if (key_words == state_words) {
        bool same = true;
        std::size_t at = ports;
        for (std::uint32_t v : t.vars) {
            const std::size_t w = offsets_[v + 1] - offsets_[v];
            same = same && model::value_words(kept[at]) == w;
            at += w;
        }
        if (same && part.size() - at == before_.size() - offsets_.back()) {
            rebuilt_.resize(before_.size());
            std::uint32_t* to = rebuilt_.data();
            std::copy(kept, kept + ports, to);
            std::copy(from + ports, from + offsets_.back(), to + ports);
            at = ports;
            for (std::uint32_t v : t.vars) {
                const std::size_t w = offsets_[v + 1] - offsets_[v];
                std::copy(kept + at, kept + at + w, to + offsets_[v]);
                at += w;
            }
            std::copy(kept + at, kept + part.size(), to + offsets_.back());
            return;
        }
    }
    rebuilt_.clear();
    rebuilt_.insert(rebuilt_.end(), kept, kept + ports);
    std::size_t at = ports;
    std::size_t next = 0;
    const std::size_t vars = offsets_.size() - 1;
    for (std::size_t v = 0; v < vars; ++v) {
        if (next < t.vars.size() && t.vars[next] == v) {
            const std::size_t w = model::value_words(kept[at]);
            rebuilt_.insert(rebuilt_.end(), kept + at, kept + at + w);
            at += w;
            ++next;
        } else {
            rebuilt_.insert(rebuilt_.end(), from + offsets_[v], from + offsets_[v + 1]);
        }
    }
    rebuilt_.insert(rebuilt_.end(), kept + at, kept + part.size());
}

bool ProvidesCache::project(const Trigger& t, std::span<const std::uint32_t> after,
                            std::vector<std::uint32_t>& part) {
    if (!model::variable_offsets(*core_, after, after_offsets_) ||
        after_offsets_.size() != offsets_.size())
        return false;
    part.clear();
    const std::size_t ports = core_->ports.size();
    part.insert(part.end(), after.begin(), after.begin() + static_cast<std::ptrdiff_t>(ports));
    std::size_t next = 0;
    for (std::size_t v = 0; v + 1 < offsets_.size(); ++v) {
        const auto mine = after.subspan(after_offsets_[v], after_offsets_[v + 1] - after_offsets_[v]);
        if (next < t.vars.size() && t.vars[next] == v) {
            part.insert(part.end(), mine.begin(), mine.end());
            ++next;
            continue;
        }
        const auto theirs = before_.subspan(offsets_[v], offsets_[v + 1] - offsets_[v]);
        if (!std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end()))
            return false;
    }
    part.insert(part.end(), after.begin() + after_offsets_.back(), after.end());
    return true;
}

bool ProvidesCache::replay(Session& s, std::uint32_t trigger, std::uint64_t state_id,
                           Successors& out) {
    Trigger& t = triggers_[trigger];
    ++t.lookups;
    build_key(trigger);
    const std::optional<std::uint32_t> found = keys_.find(key_);
    if (!found)
        return false;
    ++t.hits;
    const Entry& e = entries_[*found];
    if (e.ambiguous)
        s.notes.ambiguous_triggers.emplace_back(state_id, std::string(lts::label_text(t.label)));
    for (std::uint32_t k = e.tag_begin; k < e.tag_begin + e.tag_count; ++k)
        s.notes.reached_tags.insert(tags_[k]);
    handles_.clear();
    auto id = [&](std::uint32_t h) { return h == kSourceHandle ? state_id : handles_[h]; };
    for (std::uint32_t k = e.step_begin; k < e.step_begin + e.step_count; ++k) {
        const Step& step = steps_[k];
        if (!step.completion) {
            for (std::uint32_t f = 0; f < step.fresh; ++f)
                handles_.push_back(out.next_id++);
            for (std::uint32_t j = step.begin; j < step.begin + step.count; ++j)
                out.transitions.push_back(
                    lts::Transition{id(edges_[j].from), id(edges_[j].to), edges_[j].label});
            continue;
        }
        const std::span<const lts::LabelId> labels(labels_.data() + step.begin, step.count);
        if (!step.terminal)
            rebuild(t, {words_.data() + step.after_begin, step.after_count});
        apply_completion(out, id(step.x), step.terminal, labels, rebuilt_);
    }
    return true;
}

void ProvidesCache::keep(std::uint32_t trigger, const ProvidesRecording& r) {
    Trigger& t = triggers_[trigger];
    const std::size_t stored = words_.size() + keys_.arena_words() + labels_.size() +
                               2 * tags_.size() +
                               (steps_.size() * sizeof(Step) + edges_.size() * sizeof(r.edges_[0]) +
                                entries_.size() * sizeof(Entry)) /
                                   4;
    if (!r.valid_ || r.open_ || stored > kWordLimit)
        return;
    Entry e;
    e.step_begin = static_cast<std::uint32_t>(steps_.size());
    e.ambiguous = r.ambiguous_;
    const std::size_t words_at = words_.size(), edges_at = edges_.size(),
                      labels_at = labels_.size();
    for (const ProvidesRecording::Step& rs : r.steps_) {
        Step step;
        step.completion = rs.completion;
        step.terminal = rs.terminal;
        step.fresh = rs.fresh;
        step.x = rs.x;
        if (!rs.completion) {
            step.begin = static_cast<std::uint32_t>(edges_.size());
            edges_.insert(edges_.end(), r.edges_.begin() + rs.begin,
                          r.edges_.begin() + rs.begin + rs.count);
        } else {
            step.begin = static_cast<std::uint32_t>(labels_.size());
            labels_.insert(labels_.end(), r.labels_.begin() + rs.begin,
                           r.labels_.begin() + rs.begin + rs.count);
            if (!rs.terminal) {
                if (!project(t, rs.after, part_)) {
                    // The run changed more than its arms name: the trigger is not one the
                    // cache understands; it runs from now on.
                    t.cacheable = false;
                    steps_.resize(e.step_begin);
                    words_.resize(words_at);
                    edges_.resize(edges_at);
                    labels_.resize(labels_at);
                    return;
                }
                step.after_begin = static_cast<std::uint32_t>(words_.size());
                step.after_count = static_cast<std::uint32_t>(part_.size());
                words_.insert(words_.end(), part_.begin(), part_.end());
            }
        }
        step.count = rs.count;
        steps_.push_back(step);
    }
    e.step_count = static_cast<std::uint32_t>(steps_.size() - e.step_begin);
    build_key(trigger);
    if (!keys_.insert(key_).second) {
        steps_.resize(e.step_begin);
        words_.resize(words_at);
        edges_.resize(edges_at);
        labels_.resize(labels_at);
        return;
    }
    e.tag_begin = static_cast<std::uint32_t>(tags_.size());
    e.tag_count = static_cast<std::uint32_t>(r.tags_.size());
    tags_.insert(tags_.end(), r.tags_.begin(), r.tags_.end());
    entries_.push_back(e);
}

} // namespace corvane::exec::detail
