/*
 * Keeps the running record of a cascade replay: queue entries being parked and dispatched, and
 * state lines that picture the whole system. Parking and dispatching change `parked` and log an
 * event, and the next snapshot reads the event marks together with `records` to decide how much of
 * each queue to show. store_leaf_state replaces one leaf's visible entries, then builds a snapshot
 * over the lifelines, shares it with an equal earlier one if there is one, and appends it as a
 * record. Event steps are positions in `records`, so the order in which events are logged and
 * records are pushed matters.
 */
#include "replay/cascade/detail/snapshots.h"

#include "lib/debug_text.h"
#include "lib/hash.h"
#include "model/core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>

namespace corvane::replay::cascade::detail {

std::string leaf_step_label(std::string_view leaf, std::string_view port, std::string_view event) {
    return fmt::format("sut.{}.{}.{}", leaf, port, event);
}

std::string leaf_queue_label(std::string_view leaf) { return fmt::format("sut.{}", leaf); }

// The step is the current length of `records`, the index the next record will get. With a state
// line at index 4, an event logged just before it has step 4 and one logged just after it has step
// 5; shown_queue_length tells the two sides apart by this comparison.
void log_cascade_event(CascadeState& state, CascadeEvent::Kind kind, const std::string& leaf,
                       const std::string& port, std::vector<StateVar> vars) {
    CascadeEvent ev;
    ev.step = state.records.size();
    ev.kind = kind;
    ev.leaf = leaf;
    ev.port = port;
    ev.vars = std::move(vars);
    add_cascade_event(state, std::move(ev));
}

// Each mark's floor is the lowest step among its own event and the events added after it, so
// floors rise or stay level from front to back. With floors 4, 7 and 9, an event at step 6 turns
// them into 4, 6 and 6, and the walk stops at the 4. Events of every kind lower floors, even those
// that get no mark of their own.
void add_cascade_event(CascadeState& state, CascadeEvent event) {
    // Steps only fall after a rollback: the walk back stops at once otherwise.
    for (auto mark = state.event_marks.rbegin();
         mark != state.event_marks.rend() && mark->floor > event.step; ++mark)
        mark->floor = event.step;
    // Marks are kept whether or not the full log is, because shown_queue_length counts from them
    // and not from `events`.
    if (event.kind == CascadeEvent::Kind::Park || event.kind == CascadeEvent::Kind::QClear) {
        auto known = std::find(state.event_leaves.begin(), state.event_leaves.end(), event.leaf);
        // A leaf's number is its position in `event_leaves`, so names are added at the end;
        // inserting earlier or reordering would make existing marks point at other leaves.
        if (known == state.event_leaves.end())
            known = state.event_leaves.insert(known, event.leaf);
        // Step and floor start out equal, as no later event has lowered the floor yet.
        state.event_marks.push_back(
            {event.step, event.step, event.kind,
             static_cast<std::uint32_t>(known - state.event_leaves.begin())});
    }
    // The event is moved from here, so this has to stay after the mark that reads its leaf and
    // kind.
    if (state.keep_event_log)
        state.events.push_back(std::move(event));
}

// The pair joins the back of the leaf's queue, which is created on first use. The Park event
// logged with it keeps the pair out of the shown queue until a state line has been passed.
void cascade_record_event(CascadeState& state, const std::string& leaf, const std::string& port,
                          const std::string& event, std::vector<StateVar> vars) {
    state.parked[leaf].emplace_back(port, event);
    log_cascade_event(state, CascadeEvent::Kind::Park, leaf, port, std::move(vars));
}

// Takes the front pair off the leaf's queue without comparing it with `port` and `event`, so the
// caller has to name the pair that is at the front. A leaf with no queue or an empty one still
// gets its event and both records.
void cascade_dispatch_event(CascadeState& state, const std::string& leaf, const std::string& port,
                            const std::string& event) {
    // Logged before the two records, so the event's step is the index of the FromQueue line.
    log_cascade_event(state, CascadeEvent::Kind::Dispatch, leaf, port);
    state.records.push_back(StepRecord::line(StepLineKind::FromQueue, leaf_queue_label(leaf)));
    state.records.push_back(
        StepRecord::line(StepLineKind::BackTo, leaf_step_label(leaf, port, event)));
    auto parked = state.parked.find(leaf);
    if (parked != state.parked.end() && !parked->second.empty())
        parked->second.erase(parked->second.begin());
}

// Looks for an entry whose path is exactly the one segment; the first match wins, and no match
// gives an empty list.
std::vector<StateVar> view_entry_vars(std::span<const StateEntry> view, std::string_view segment) {
    for (const StateEntry& e : view)
        if (e.path.size() == 1 && e.path[0] == segment)
            return e.vars;
    return {};
}

std::vector<StateVar> leaf_entry_vars(const std::map<std::string, std::vector<StateEntry>>& visible,
                                      std::string_view leaf, std::string_view segment) {
    auto it = visible.find(std::string(leaf));
    if (it == visible.end())
        return {};
    return view_entry_vars(it->second, segment);
}

namespace {

// How many of the leaf's parked pairs the next state line shows. Parks since the last state
// line are not shown yet, an external port's queue is shown whole, and a queue cleared since the
// last state line shows nothing.
std::size_t shown_queue_length(const CascadeState& state, const std::string& leaf,
                               const std::vector<std::pair<std::string, std::string>>& queue) {
    // Stays empty when no state line has been recorded, in which case the walk below covers the
    // marks back to the first.
    std::optional<std::size_t> last_state;
    for (std::size_t i = state.records.size(); i-- > 0;)
        if (state.records[i].kind == StepLineKind::State) {
            last_state = i;
            break;
        }
    const auto known = std::find(state.event_leaves.begin(), state.event_leaves.end(), leaf);
    // A leaf that has no mark gets the number one past the end, which matches no mark, so its
    // count of recent parks stays 0.
    const auto leaf_id = static_cast<std::uint32_t>(known - state.event_leaves.begin());
    std::size_t recent_parks = 0;
    for (std::size_t i = state.event_marks.size(); i-- > 0;) {
        const CascadeState::EventMark& ev = state.event_marks[i];
        // A floor at or below the last state line means this mark, or some event after it, was
        // logged before that line. Floors do not rise towards the front, so the marks further back
        // need no look.
        if (last_state && ev.floor <= *last_state)
            break;
        if (ev.leaf != leaf_id)
            continue;
        // Marks are read newest first, so a clear is reached before the parks that preceded it.
        // Returning here also puts the clear ahead of the external port rule below.
        if (ev.kind == CascadeEvent::Kind::QClear)
            return 0;
        if (ev.kind == CascadeEvent::Kind::Park)
            ++recent_parks;
    }
    // The port of the front pair alone decides whether the whole queue counts as external.
    if (!queue.empty()) {
        auto ctx = state.leaf_contexts.find(leaf);
        if (ctx != state.leaf_contexts.end()) {
            const model::ModelCore& core = ctx->second.model();
            auto p = core.port_index.find(queue.front().first);
            if (p != core.port_index.end() && core.ports[p->second].external)
                return queue.size();
        }
    }
    // Recent parks sit at the back, so the shown pairs are the first ones: 3 queued with 1 recent
    // shows 2. Dispatches since the last state line can leave fewer pairs than recent parks, such
    // as 1 against 2, and the unsigned subtraction would then wrap.
    return queue.size() > recent_parks ? queue.size() - recent_parks : 0;
}

// Builds a leaf's line in a fixed order: variables of its other single-segment entries, prefixed
// with the segment, then the leaf's own from its "sut" entry, then the shown part of its queue. A
// binding `x` under segment `p` becomes `p.x`.
std::vector<StateVar> leaf_instance_vars(const CascadeState& state, const std::string& leaf) {
    std::vector<StateVar> own = leaf_entry_vars(state.leaf_visible, leaf, "sut");
    auto parked = state.parked.find(leaf);
    const std::size_t shown =
        parked == state.parked.end() ? 0 : shown_queue_length(state, leaf, parked->second);
    auto visible = state.leaf_visible.find(leaf);
    // Sized at once: a state line keeps its variables for the whole replay.
    std::size_t size = own.size() + shown;
    if (visible != state.leaf_visible.end())
        for (const StateEntry& e : visible->second)
            if (e.path.size() == 1 && e.path[0] != "sut")
                size += e.vars.size();
    // Nothing to add to the leaf's own variables, so they go out without a second vector.
    if (size == own.size())
        return own;
    std::vector<StateVar> vars;
    vars.reserve(size);
    if (visible != state.leaf_visible.end()) {
        for (const StateEntry& e : visible->second) {
            if (e.path.size() != 1 || e.path[0] == "sut")
                continue;
            for (const StateVar& v : e.vars) {
                if (const auto* b = std::get_if<StateBinding>(&v))
                    vars.emplace_back(
                        StateBinding{fmt::format("{}.{}", e.path[0], b->name), b->value});
                else {
                    const auto& q = std::get<StateQueued>(v);
                    vars.emplace_back(
                        StateQueued{fmt::format("{}.{}", e.path[0], q.port), q.event});
                }
            }
        }
    }
    for (StateVar& v : own)
        vars.push_back(std::move(v));
    // `parked` may be the end iterator here, but then `shown` is 0 and the loop body does not run.
    for (std::size_t i = 0; i < shown; ++i)
        vars.emplace_back(StateQueued{parked->second[i].first, parked->second[i].second});
    return vars;
}

} // namespace

// Gives one entry per lifeline path, in the order of `lifeline_paths`; a path that matches nothing
// keeps an entry without variables. One segment is looked up as an outer port. A path such as sut,
// a, b is first tried as leaf "a.b", and if there is no such leaf, as the external route target
// "sut.a.b".
std::vector<StateEntry> cascade_state_snapshot(const CascadeState& state) {
    std::vector<StateEntry> out;
    out.reserve(state.lifeline_paths.size());
    for (const std::vector<std::string>& path : state.lifeline_paths) {
        StateEntry entry{path, {}};
        if (path.size() == 1) {
            auto bound = state.outer_ports.find(path[0]);
            if (bound != state.outer_ports.end())
                entry.vars =
                    leaf_entry_vars(state.leaf_visible, bound->second.first, bound->second.second);
        } else if (path.size() >= 2 && path[0] == "sut" &&
                   state.leaf_contexts.contains(
                       fmt::format("{}", fmt::join(std::span(path).subspan(1), ".")))) {
            entry.vars = leaf_instance_vars(
                state, fmt::format("{}", fmt::join(std::span(path).subspan(1), ".")));
        } else {
            const std::string joined = fmt::format("{}", fmt::join(path, "."));
            // Several inner ports may lead to the same outer port; the first one in the order of
            // `routes` supplies the variables.
            for (const auto& [key, route] : state.routes)
                if (const Route::External* ext = route.external();
                    ext && ext->outer_port == joined) {
                    entry.vars = leaf_entry_vars(state.leaf_visible, key.first, key.second);
                    break;
                }
        }
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {
// Counts and the variant index are hashed along with the texts, so that a binding and a queued
// pair with the same two texts, or the same segments split differently over entries, feed the hash
// differently.
std::uint64_t state_hash(const std::vector<StateEntry>& entries) {
    lib::FastHasher h;
    for (const StateEntry& e : entries) {
        h.add_word(e.path.size());
        for (const std::string& segment : e.path)
            h.add_text(segment);
        h.add_word(e.vars.size());
        for (const StateVar& v : e.vars) {
            h.add_word(v.index());
            if (const auto* b = std::get_if<StateBinding>(&v)) {
                h.add_text(b->name);
                h.add_text(b->value);
            } else {
                const auto& q = std::get<StateQueued>(v);
                h.add_text(q.port);
                h.add_text(q.event);
            }
        }
    }
    return h.finish();
}
} // namespace

// Equal states share one stored copy. The hash only narrows the search: entries under the same
// hash are compared in full, so a collision adds a second state instead of returning a wrong one.
SharedState shared_snapshot(CascadeState& state, std::vector<StateEntry> entries) {
    // Has to be computed before `entries` is moved into the new state.
    const std::uint64_t hash = state_hash(entries);
    const auto same = state.distinct_states.equal_range(hash);
    for (auto it = same.first; it != same.second; ++it)
        if (it->second == entries)
            return it->second;
    SharedState made(std::move(entries));
    state.distinct_states.emplace(hash, made);
    return made;
}

void push_snapshot_record(CascadeState& state) {
    state.records.push_back(
        StepRecord::state_line(shared_snapshot(state, cascade_state_snapshot(state))));
}

// The new entries must be in place before the snapshot is taken, or the state line would show the
// leaf as it was.
void store_leaf_state(CascadeState& state, const std::string& leaf,
                      std::vector<StateEntry> visible) {
    state.leaf_visible[leaf] = std::move(visible);
    push_snapshot_record(state);
}

namespace {
// Searches from the back and gives an empty SharedState when there is no state line; the template
// lets a span and StepRecords use the same walk.
template <class Records> SharedState last_state_line(const Records& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->kind == StepLineKind::State)
            return it->state;
    return {};
}
} // namespace

SharedState last_snapshot_record(std::span<const StepRecord> records) {
    return last_state_line(records);
}

SharedState last_snapshot_record(const StepRecords& records) {
    return last_state_line(records);
}

// Appends to `out` without clearing it, which lets the caller build a list in one string. A
// binding of x to 1 reads Binding { name: "x", value: "1" }.
void append_state_var_debug(std::string& out, const StateVar& v) {
    if (const auto* b = std::get_if<StateBinding>(&v)) {
        out += "Binding { name: ";
        lib::append_debug_quoted(out, b->name);
        out += ", value: ";
        lib::append_debug_quoted(out, b->value);
    } else {
        const auto& q = std::get<StateQueued>(v);
        out += "Queue { port: ";
        lib::append_debug_quoted(out, q.port);
        out += ", event: ";
        lib::append_debug_quoted(out, q.event);
    }
    out += " }";
}

std::string cascade_event_text(const CascadeEvent& event) {
    using K = CascadeEvent::Kind;
    switch (event.kind) {
    case K::Park:
        return fmt::format("Park({}.{})", event.leaf, event.port);
    case K::Dispatch:
        return fmt::format("Dispatch({}.{})", event.leaf, event.port);
    case K::CallOut:
        return fmt::format("CallOut({}.{})", event.leaf, event.port);
    case K::Return:
        return fmt::format("Return({}.{})", event.leaf, event.port);
    case K::Emit:
        return fmt::format("Emit({}.{})", event.leaf, event.port);
    case K::RtcClose: {
        // Each item "{port}={vars}" is quoted as a whole, so the quotes inside it are escaped.
        std::string list = "[";
        for (std::size_t i = 0; i < event.port_states.size(); ++i) {
            if (i)
                list += ", ";
            std::string item = event.port_states[i].first + "=[";
            for (std::size_t k = 0; k < event.port_states[i].second.size(); ++k) {
                if (k)
                    item += ", ";
                append_state_var_debug(item, event.port_states[i].second[k]);
            }
            item += ']';
            lib::append_debug_quoted(list, item);
        }
        list += ']';
        return fmt::format("RtcClose({}) {}", event.leaf, list);
    }
    case K::RoundClose:
        return "RoundClose";
    case K::QClear:
        return fmt::format("QClear({})", event.leaf);
    }
    // Reached only by a kind outside the cases above, which gives an empty text.
    return {};
}

} // namespace corvane::replay::cascade::detail
