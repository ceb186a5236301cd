#include "replay/cascade/cascade_main.h"

#include "lib/debug_text.h"
#include "lib/failure.h"
#include "lib/utf8.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "model/event_names.h"
#include "model/state.h"
#include "replay/cascade/detail/assertions.h"
#include "replay/cascade/detail/boundary.h"
#include "replay/cascade/detail/cascade_helpers.h"
#include "replay/cascade/detail/helpers.h"
#include "replay/cascade/detail/leaf_checks.h"
#include "replay/cascade/detail/post_pass.h"
#include "replay/cascade/detail/routes.h"
#include "replay/cascade/detail/run_close.h"
#include "replay/cascade/detail/snapshots.h"
#include "replay/cascade/detail/system_deadlock.h"
#include "replay/cascade/detail/walks.h"
#include "replay/cascade/entry.h"
#include "replay/cascade/system_leaves.h"
#include "replay/labels.h"
#include "replay/lifelines.h"
#include "replay/searches.h"
#include "replay/sexpr.h"
#include "replay/verdict_locations.h"
#include "replay/verdict_order.h"
#include "replay/verdicts.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

namespace corvane::replay::cascade {

namespace {

// One closed round: the number of records at its close and its trail.
using GroupBound = std::pair<std::size_t, std::vector<std::string>>;

// What the next round drives: (leaf, inner port, event); port and event empty for a hop that
// only runs the leaf.
struct Hop {
    std::string leaf;
    std::string port;
    std::string event;
    // The run takes an event that entered an external queue: its entry is taken already.
    bool arrival = false;
};

// Owned copies of (port, event): the parts outlive the trace entry they come from.
std::optional<std::pair<std::string, std::string>> split_first_dot(std::string_view label) {
    auto parts = split_at_first_dot(label);
    if (!parts)
        return std::nullopt;
    return std::pair{std::string(parts->first), std::string(parts->second)};
}

std::optional<model::PortIndex> index_in(const model::TextMap<model::PortIndex>& map,
                                         std::string_view name) {
    auto it = map.find(std::string(name));
    return it == map.end() ? std::nullopt : std::optional(it->second);
}

// The system's port of that name: the alias map first, then the port-name map (or the other way
// round with `names_first`).
std::optional<model::PortIndex> system_port(const model::ModelContext& system,
                                            std::string_view name, bool names_first = false) {
    const model::ModelCore& core = system.model();
    const auto& first = names_first ? core.port_index : core.outer_port_index;
    const auto& second = names_first ? core.outer_port_index : core.port_index;
    if (auto p = index_in(first, name))
        return p;
    return index_in(second, name);
}

// Whether the events of the system's port `port` (index `p`) wait in an external queue: the
// system's port says so, or the leaf's port it is bound to does (as the composer reads it).
bool queued_externally(const model::ModelContext& system, const CascadeState& state,
                       model::PortIndex p, const std::string& port) {
    if (system.model().ports[p].external)
        return true;
    const model::ModelPort* inner =
        detail::bound_leaf_port(state.leaf_contexts, state.outer_ports, port);
    return inner && inner->external;
}

// Where findings about the system as a whole point.
frontend::syntax::SrcLoc system_location(const model::ModelContext& system) {
    return system.model().model_decl.loc;
}

StepRecord half_arrow(model::HalfArrowLine line) {
    return StepRecord::from_half_arrow(std::move(line));
}

// A replay that ends inside a run shows the state it stops in, which a longer trail's replay
// does not show there (it shows the queue as the run goes on): an open session holds that last
// state line back, as it holds a single component's.
void mark_open_end(engine::ReplayResult& result, bool open_at_end) {
    auto* trace = std::get_if<RenderedTrace>(&result);
    if (!open_at_end || !trace || trace->steps.empty())
        return;
    RenderedStep& last = trace->steps.back();
    last.queue_at_trail_end = !last.lines.empty() && last.lines.back().kind == StepLineKind::State;
}

// The records before the last bound and the bounds' trails move into the steps: a replay ends
// with them, and a long trail's records are most of what it holds.
std::vector<RenderedStep> cut_records(StepRecords& records, std::vector<GroupBound>& bounds) {
    std::vector<RenderedStep> steps;
    steps.reserve(bounds.size());
    const std::size_t total = records.size();
    std::size_t from = 0;
    for (auto& [count, trail] : bounds) {
        if (count < from || count > total)
            lib::internal_error(fmt::format("round bound {} outside {}..{}", count, from, total));
        RenderedStep step;
        step.lines.reserve(count - from);
        for (; from < count; ++from) {
            step.lines.push_back(std::move(records.front()));
            records.pop_front();
        }
        step.state = detail::last_snapshot_record(step.lines);
        step.trail = std::move(trail);
        steps.push_back(std::move(step));
    }
    return steps;
}

// The steps cut at the bounds, and one more of the records after the last bound.
std::vector<RenderedStep> steps_with_tail(CascadeState& state, std::vector<GroupBound>& bounds,
                                          std::vector<StateEntry> tail_state,
                                          std::vector<std::string> tail_trail, std::string note) {
    // The cut leaves the records after the last bound.
    std::vector<RenderedStep> steps = cut_records(state.records, bounds);
    RenderedStep tail;
    tail.lines.assign(std::make_move_iterator(state.records.begin()),
                      std::make_move_iterator(state.records.end()));
    state.records.clear();
    tail.state = std::move(tail_state);
    tail.trail = std::move(tail_trail);
    tail.note = std::move(note);
    steps.push_back(std::move(tail));
    return steps;
}

// Where a replay stood right after a round closed while all it had read lay inside its trail:
// a replay of a longer trail that begins with that one passes the same rounds alike and goes on
// from here. It holds the state as that round left it, but of the records and event marks only
// the round's own (every later look back at them stops at the last state line, and the round
// shows one), and the leaf parts of the trace as the whole replay sifted them.
struct CascadePoint final : engine::detail::SystemResumePoint {
    // What it serves.
    model::ModelContext switches;
    engine::CascadeOptions options;
    std::size_t offset = 0; // entries before the replayed part (a leading state entry)
    std::size_t trail_size = 0;
    std::string last_entry;
    // The call's state.
    std::vector<Lifeline> header;
    std::vector<StateEntry> initial_snapshot;
    bool has_inevitable = false;
    Hop hop;
    std::string defer_marker;
    bool defer_ambiguous = false;
    std::uint64_t choice_count = 0;
    std::vector<std::uint64_t> choice_widths;
    // End-of-trace hops counted before the point.
    std::uint64_t hops = 0;
    CascadeState state;
    // The kept round's trail, and how many steps came before it.
    std::vector<std::string> round_trail;
    std::size_t kept = 0;
    std::map<std::string, LeafTraceLabels> leaf_traces;
    std::size_t sifted = 0;
    // The steps before the kept round, once the trace is handed back.
    std::vector<RenderedStep> steps;
    bool given_back = false;
    bool spoiled = false;

    void give_back(RenderedTrace trace) override {
        if (given_back || trace.steps.size() < kept) {
            spoiled = true;
            return;
        }
        steps = std::move(trace.steps);
        steps.resize(kept);
        given_back = true;
    }
};

// The state of one call between its phases.
struct Run {
    model::ModelContext& system;
    const LeafDrive& drive;
    const engine::CascadeOptions& options;
    std::FILE* debug_out;
    bool& defer_ambiguous;
    CascadeState state;
    std::vector<Lifeline> header;
    std::vector<StateEntry> initial_snapshot;
    bool has_inevitable = false;
    Hop hop;
    // "<defer>" for a round a deferred-block step opened.
    std::string defer_marker;
    std::vector<GroupBound> bounds;
    // Resuming (all unused without a `ReplayResume`): where to keep the point, the hop counter
    // at the replay's start, the point kept so far, and the steps before the resumed round.
    engine::ReplayResume* resume = nullptr;
    std::uint64_t hops_at_start = 0;
    std::unique_ptr<CascadePoint> point;
    std::vector<RenderedStep> earlier;
    // The verdict the trail claims at its end, if any.
    std::optional<std::string> claim;

    RenderedTrace result(std::vector<RenderedStep> steps, std::vector<std::string> labels,
                         std::vector<std::string> eligible, std::vector<std::string> diagnostics) {
        if (!earlier.empty()) {
            earlier.insert(earlier.end(), std::make_move_iterator(steps.begin()),
                           std::make_move_iterator(steps.end()));
            steps = std::move(earlier);
        }
        // The cascade leaves both trailing texts absent.
        return {header,
                initial_snapshot,
                std::move(steps),
                std::move(labels),
                std::move(eligible),
                std::move(diagnostics),
                std::nullopt,
                std::nullopt};
    }

    void close_round() {
        bounds.emplace_back(state.records.size(), std::move(state.trail));
        state.trail.clear();
    }

    // Opening.
    void take_leaves(LeafMaps leaves, ChoiceRun& choices, const exec::ExecOptions& exec_options);
    engine::ReplayResult without_events(std::vector<detail::StateGroup> groups, std::FILE* warn_to);
    std::optional<RenderFailure> first_hop(const std::string& first, const std::string& port,
                                           const std::string& event);
    std::optional<RenderFailure> open(std::span<const std::string> proper,
                                      std::vector<detail::StateGroup> groups, std::FILE* warn_to);

    engine::ReplayResult run_rounds();
    std::optional<engine::ReplayResult> next_round();
    void keep_point();
    std::optional<engine::ReplayResult> drive_failure(RenderFailure failure,
                                                      std::uint64_t round_cursor);
    engine::ReplayResult unexpected_reply_end(RenderFailure failure, std::uint64_t round_cursor);
    void answer_waiting_call();
    std::vector<std::string> match_labels() const;
    engine::ReplayResult illegal_hit(const VerdictHit& hit);

    // The next hop.
    std::optional<engine::ReplayResult> next_hop();
    bool system_out_event(std::string_view name, std::string_view event) const;
    std::optional<engine::ReplayResult> defer_step(const std::string& label);
    std::optional<std::string> defer_block_ahead() const;
    std::optional<engine::ReplayResult>
    routed_event(const std::string& label, const std::string& port, const std::string& event);
    engine::ReplayResult finish();
    std::optional<std::string> event_left() const;
    std::optional<std::string> event_past_full_queue() const;
    bool environment_reply(std::string_view label) const;
    std::string system_label(const std::string& leaf, std::string_view label) const;
    engine::ReplayResult illegal_end();
    engine::ReplayResult worded_end();
    engine::ReplayResult verdict_step(const std::string& marker, const std::string& line,
                                      std::vector<std::string> diagnostics);
    engine::ReplayResult plain_end();
    void external_out_event(const std::string& outer, const std::string& event,
                            const std::string& leaf, const std::string& inner);
    void device_event(const std::string& label);
};

// A label of a port's modal step ("p.optional", "sut.f.p.inevitable").
bool is_modal_step_label(std::string_view label) {
    return label.ends_with(lts::text::optional_suffix) ||
           label.ends_with(lts::text::inevitable_suffix);
}

// A trail event the model does not take where the replay stands.
RenderFailure off_trail_failure(const std::string& event) {
    return render_failure_mid_rtc(
        fmt::format("trace event {} not reachable in this RTC (mid-RTC split or off-LTS)",
                    lib::debug_quoted(event)));
}

std::string verdict_marker(const LeafVerdict& verdict);

// ---- opening ----

bool has_guarded_inevitable(const model::ModelContext& ctx) {
    for (const model::ModelPort& port : ctx.model().ports)
        for (const model::PortArm& arm : port.arms)
            if (arm.event == lts::text::inevitable && arm.guard)
                return true;
    return false;
}

std::vector<Lifeline> shown_lifelines(const model::ModelContext& system, const LeafMaps& leaves) {
    std::vector<Lifeline> out;
    for (Lifeline& line : trace_lifelines(system)) {
        bool hidden = false;
        if (line.path.size() == 3 && line.path[0] == "sut") {
            const std::string& inst = line.path[1];
            const std::string& port = line.path[2];
            bool rerouted = false;
            if (auto route = leaves.routes.find({inst, port}); route != leaves.routes.end()) {
                if (route->second.leaf())
                    rerouted = true;
                else if (const Route::External* ext = route->second.external())
                    rerouted = ext->outer_port.starts_with("sut.") &&
                               ext->outer_port != fmt::format("sut.{}.{}", inst, port);
            }
            bool injected = false;
            if (auto leaf = leaves.leaf_contexts.find(inst); leaf != leaves.leaf_contexts.end())
                for (const frontend::syntax::Port& decl : leaf->second.model().model_decl.ports)
                    if (decl.name == port && decl.injected)
                        injected = true;
            hidden = rerouted && injected;
        }
        if (!hidden)
            out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::vector<std::string>>
state_line_paths(const std::vector<Lifeline>& lines,
                 const std::map<std::string, model::ModelContext>& leaves) {
    std::vector<std::vector<std::string>> paths;
    for (const Lifeline& line : lines)
        if (line.role == LifelineRole::Provides)
            paths.push_back(line.path);
    for (const Lifeline& line : lines)
        if (line.path.size() >= 2 && line.path[0] == "sut" &&
            leaves.contains(fmt::format("{}", fmt::join(std::span(line.path).subspan(1), "."))))
            paths.push_back(line.path);
    for (const Lifeline& line : lines)
        if (line.role == LifelineRole::Requires)
            paths.push_back(line.path);
    return paths;
}

std::string path_debug(const std::vector<std::string>& path) {
    std::string out = "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            out += ", ";
        lib::append_debug_quoted(out, path[i]);
    }
    return out + "]";
}

// The groups of a "(state ...)" entry, classified by their paths.
std::variant<std::vector<detail::StateGroup>, RenderFailure>
read_state_groups(std::string_view entry,
                  const std::map<std::string, model::ModelContext>& leaves) {
    SexprReader reader;
    const SexprNode* tree = reader.read_trail_entry(entry);
    const auto is_list = [](const SexprNode& n) { return n.kind == SExpr::Kind::List; };
    if (!tree || !is_list(*tree))
        return render_failure_from_str("state assertion: unparsable s-expression");
    std::vector<detail::StateGroup> groups;
    for (const SexprNode& element : reader.elements(*tree).subspan(tree->count == 0 ? 0 : 1)) {
        const std::span<const SexprNode> parts = reader.elements(element);
        if (!is_list(element) || parts.empty() || !is_list(parts[0]))
            continue;
        std::vector<std::string> path;
        for (const SexprNode& seg : reader.elements(parts[0]))
            if (!is_list(seg))
                path.emplace_back(seg.text);
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const SexprNode& pair : parts.subspan(1)) {
            const std::span<const SexprNode> items = reader.elements(pair);
            if (is_list(pair) && items.size() == 3 &&
                std::none_of(items.begin(), items.end(), is_list) && items[1].text == ".")
                pairs.emplace_back(items[0].text, items[2].text);
        }
        const std::size_t n = path.size();
        if (n >= 2 && path[0] == "sut" &&
            leaves.contains(fmt::format("{}", fmt::join(std::span(path).subspan(1), "."))))
            groups.push_back(
                {fmt::format("{}", fmt::join(std::span(path).subspan(1), ".")), std::move(pairs)});
        else if (n >= 3 && path[0] == "sut" && !pairs.empty())
            groups.push_back(
                {"@port:" + fmt::format("{}", fmt::join(path, ".")), std::move(pairs)});
        else if (n == 1 && !pairs.empty())
            groups.push_back({"@port:" + path[0], std::move(pairs)});
        else if (!pairs.empty())
            return render_failure_from_string(
                fmt::format("state assertion: non-leaf group {} carries values", path_debug(path)));
    }
    return groups;
}

void load_initial_leaves(CascadeState& state) {
    for (auto& [leaf, ctx] : state.leaf_contexts) {
        auto record = state.leaf_states.find(leaf);
        if (record == state.leaf_states.end())
            lib::internal_error(fmt::format("leaf {} has no initial state", leaf));
        model::restore_model_state(ctx, record->second.view());
        state.leaf_visible[leaf] = visible_state(ctx);
    }
}

std::optional<std::string> first_queue_full_line(const CascadeState& state) {
    std::vector<std::string> leaves;
    for (const auto& [leaf, ctx] : state.leaf_contexts)
        leaves.push_back(leaf);
    std::vector<std::string> lines = detail::queue_full_lines(leaves, state.leaf_contexts);
    if (lines.empty())
        return std::nullopt;
    return lines.front();
}

// ---- rounds ----

engine::ReplayResult Run::run_rounds() {
    for (;;) {
        const std::uint64_t round_cursor = state.cursor;
        const bool arrival = hop.arrival;
        state.walks.clear();
        state.run_verdicts.clear();
        if (std::optional<RenderFailure> failure =
                drive(state, hop.leaf, {hop.port, hop.event}, true)) {
            if (std::optional<engine::ReplayResult> end =
                    drive_failure(std::move(*failure), round_cursor))
                return std::move(*end);
        }
        if (std::optional<VerdictHit> hit = std::exchange(state.verdict_hit, std::nullopt))
            return illegal_hit(*hit);
        for (;;) {
            if (state.end_verdict)
                return finish();
            if (state.end_request || state.leaf_queue.empty())
                break;
            const std::string leaf = state.leaf_queue.front();
            state.leaf_queue.pop_front();
            auto walk = state.walks.find(leaf);
            auto parked = state.parked.find(leaf);
            const bool has_parked = parked != state.parked.end() && !parked->second.empty();
            const bool exhausted =
                walk == state.walks.end() || walk->second.pos >= walk->second.hops.size();
            if (exhausted && has_parked) {
                state.pending_external[leaf] = parked->second;
            } else {
                if (walk == state.walks.end())
                    lib::internal_error(fmt::format("queued leaf {} has no walk", leaf));
                const LeafWalk& w = walk->second;
                const bool untied =
                    exhausted || w.pos >= w.hop_positions.size() || !w.hop_positions[w.pos];
                // A dispatch the leaf's own next hop shows is not shown twice.
                const bool own_dispatch = !exhausted && w.hops[w.pos].kind.as_dispatch();
                if (untied && has_parked && !own_dispatch) {
                    const auto [port, event] = parked->second.front();
                    detail::cascade_dispatch_event(state, leaf, port, event);
                    detail::push_snapshot_record(state);
                }
            }
            if (std::optional<RenderFailure> failure = drive(state, leaf, {}, false))
                return std::move(*failure);
        }
        if (!state.end_request && defer_marker.empty() && state.cursor == round_cursor &&
            !arrival && trace_has(state, state.cursor))
            return render_failure_from_str(
                "multi-leaf: RTC consumed no trace events (drive stalled)");
        detail::log_cascade_event(state, CascadeEvent::Kind::RoundClose, {});
        close_round();
        keep_point();
        if (std::optional<engine::ReplayResult> end = next_round())
            return std::move(*end);
    }
}

// After a round closed: the end, or the hop the next round drives.
std::optional<engine::ReplayResult> Run::next_round() {
    if (state.end_request || !trace_has(state, state.cursor))
        return finish();
    state.driver.round_scratch.clear();
    return next_hop();
}

void Run::keep_point() {
    if (!resume || state.trace_reach > state.trace.size())
        return;
    // Counts of records in these would point before the kept round.
    if (state.checkpoint || state.driver.open_rtc || state.keep_event_log ||
        !state.leaf_queue.empty())
        return;
    const std::size_t base = bounds.size() >= 2 ? bounds[bounds.size() - 2].first : 0;
    const auto round_begin = state.records.begin() + static_cast<std::ptrdiff_t>(base);
    if (std::none_of(round_begin, state.records.end(),
                     [](const StepRecord& r) { return r.kind == StepLineKind::State; }))
        return;
    auto first_mark = state.event_marks.end();
    while (first_mark != state.event_marks.begin() && std::prev(first_mark)->step >= base)
        --first_mark;
    // A mark whose floor lies before the round stands for an event the kept records lose.
    if (std::any_of(first_mark, state.event_marks.end(),
                    [&](const CascadeState::EventMark& m) { return m.floor < base; }))
        return;
    if (!point) {
        point = std::make_unique<CascadePoint>();
        point->switches = system;
        point->options = options;
        point->header = header;
        point->initial_snapshot = initial_snapshot;
        point->has_inevitable = has_inevitable;
    }
    // The state without what grows with the trail, then the round's records and marks.
    StepRecords records = std::move(state.records);
    std::deque<CascadeState::EventMark> marks = std::move(state.event_marks);
    std::map<std::string, LeafTraceLabels> traces = std::move(state.leaf_traces);
    // Only shares the copies of equal states: a resumed run starts its own table.
    auto distinct = std::move(state.distinct_states);
    state.distinct_states.clear();
    point->state = state;
    state.records = std::move(records);
    state.event_marks = std::move(marks);
    state.leaf_traces = std::move(traces);
    state.distinct_states = std::move(distinct);
    point->state.trace = {};
    point->state.records.assign(state.records.begin() + static_cast<std::ptrdiff_t>(base),
                                state.records.end());
    for (auto m = first_mark; m != state.event_marks.end(); ++m)
        point->state.event_marks.push_back({m->step - base, m->floor - base, m->kind, m->leaf});
    point->round_trail = bounds.back().second;
    point->kept = earlier.size() + bounds.size() - 1;
    point->hop = hop;
    point->defer_marker = defer_marker;
    point->defer_ambiguous = defer_ambiguous;
    point->choice_count = *state.choice_count;
    point->choice_widths = *state.choice_widths;
    point->hops = system.extension_hops->load() - hops_at_start;
}

std::optional<engine::ReplayResult> Run::drive_failure(RenderFailure failure,
                                                       std::uint64_t round_cursor) {
    std::optional<std::string> text = std::exchange(state.checkpoint_text, std::nullopt);
    std::optional<Checkpoint> checkpoint = std::exchange(state.checkpoint, std::nullopt);
    if (!text || !checkpoint)
        return unexpected_reply_end(std::move(failure), round_cursor);

    // Roll back to the checkpoint and report its verdict.
    if (state.records.size() > checkpoint->records)
        state.records.resize(checkpoint->records);
    if (state.trail.size() > checkpoint->trail)
        state.trail.resize(checkpoint->trail);
    auto& queue = state.parked[checkpoint->leaf];
    queue.insert(queue.begin(), {checkpoint->port, checkpoint->event});
    answer_waiting_call();
    close_round();
    std::vector<StateEntry> shown = detail::last_snapshot_record(state.records);
    if (std::none_of(state.records.begin(), state.records.end(),
                     [](const StepRecord& r) { return r.kind == StepLineKind::State; }))
        shown = initial_snapshot;
    const std::string line = model::error_line_text(system_location(system), *text);
    state.records.push_back(StepRecord::line(StepLineKind::Text, std::string(lts::text::match)));
    state.records.push_back(StepRecord::state_line(shown));
    std::vector<std::string> labels = match_labels();
    return result(
        steps_with_tail(state, bounds, std::move(shown), {std::string(lts::text::match)}, line),
        std::move(labels), {}, {line});
}

// A reply the trace shows where the component performs an event on the port of the round's
// first label: a non-compliance. Any other failure ends the replay as it is.
engine::ReplayResult Run::unexpected_reply_end(RenderFailure failure, std::uint64_t round_cursor) {
    std::optional<std::pair<std::string, std::string>> parts;
    if (trace_has(state, round_cursor))
        parts = split_first_dot(trace_at(state, round_cursor));
    if (!std::holds_alternative<UnexpectedReply>(failure.detail) || !parts)
        return failure;
    const auto& [port, event] = *parts;
    const std::optional<model::PortIndex> p = system_port(system, port);
    std::string reply(lts::text::reply);
    if (p)
        if (auto r = detail::port_event_reply_text(system, event, *p))
            reply = *r;
    const frontend::syntax::SrcLoc here = system_location(system);
    const std::string line = model::error_line_text(here, "non-compliance");
    std::vector<std::string> diagnostics = {
        line, fmt::format("{}: component performs: {}.{}",
                          model::location_text(here), port, event)};
    if (p)
        if (auto loc =
                find_named_decl_entry(system, detail::port_interface_name(system, *p), event))
            diagnostics.push_back(fmt::format("{}: port expects: {}",
                                              model::location_text(*loc), reply));
    RenderedStep step;
    step.lines.push_back(half_arrow(model::external_right_send_line(port, event)));
    step.lines.push_back(half_arrow(model::external_left_receive_line(port, reply)));
    step.lines.push_back(
        StepRecord::line(StepLineKind::Text, std::string(lts::text::non_compliance)));
    std::vector<StateEntry> latest = detail::cascade_state_snapshot(state);
    step.lines.push_back(StepRecord::state_line(latest));
    step.state = std::move(latest);
    step.trail = {std::string(lts::text::non_compliance)};
    step.note = line;
    earlier.clear(); // the replay ends with this step alone
    return result({std::move(step)}, port_event_labels(system), {}, std::move(diagnostics));
}

// The first leaf waiting on a requires call shows the reply its callee gives next.
void Run::answer_waiting_call() {
    std::vector<detail::PendingRequiresStep> waiting =
        detail::pending_requires_out_steps(state.walks, state.leaf_contexts);
    if (waiting.empty())
        return;
    const detail::PendingRequiresStep& w = waiting.front();
    auto route = detail::route_of_port(state, w.leaf, w.port);
    const Route* found = std::get_if<Route>(&route);
    const Route::Leaf* target = found ? found->leaf() : nullptr;
    auto callee = target ? state.walks.find(target->inst) : state.walks.end();
    std::optional<std::size_t> i;
    if (callee != state.walks.end())
        i = detail::next_provides_reply_step(state.leaf_contexts, target->inst, target->inner_port,
                                             callee->second);
    if (!i)
        return;
    const LeafWalk& cw = callee->second;
    state.records.push_back(StepRecord::line(
        StepLineKind::BackFrom, fmt::format("sut.{}.{}", target->inst, cw.hops[*i].label)));
    state.records.push_back(
        StepRecord::line(StepLineKind::BackTo, detail::leaf_step_label(w.leaf, w.port, w.event)));
    detail::set_pending_count(state, target->inst, cw.hops[*i].state);
    if (*i < cw.hop_states.size())
        state.leaf_visible[target->inst] = cw.hop_states[*i];
    if (auto caller = state.walks.find(w.leaf); caller != state.walks.end())
        if (caller->second.pos < caller->second.hop_states.size())
            state.leaf_visible[w.leaf] = caller->second.hop_states[caller->second.pos];
    detail::push_snapshot_record(state);
}

// The labels of a match: the system's, and the out events of the leaves' external requires
// ports, in lifeline order.
std::vector<std::string> Run::match_labels() const {
    std::vector<std::string> labels = port_event_labels(system);
    for (const Lifeline& lifeline : header) {
        if (lifeline.role != LifelineRole::Requires || lifeline.path.size() < 3 ||
            lifeline.path[0] != "sut")
            continue;
        const std::string j = fmt::format("{}", fmt::join(lifeline.path, "."));
        std::optional<RouteKey> key = detail::find_external_route(state.routes, j);
        if (!key)
            continue;
        auto leaf = state.leaf_contexts.find(key->first);
        if (leaf == state.leaf_contexts.end())
            continue;
        auto p = index_in(leaf->second.model().port_index, key->second);
        if (!p)
            continue;
        for (const frontend::syntax::Event& e : leaf->second.model().ports[*p].events)
            if (e.direction == frontend::syntax::EventDirection::Out) {
                std::string label = fmt::format("{}.{}", j, e.name);
                if (std::find(labels.begin(), labels.end(), label) == labels.end())
                    labels.push_back(std::move(label));
            }
    }
    const detail::PortOrder order = detail::index_ports_by_name(header);
    std::stable_sort(labels.begin(), labels.end(), [&](const std::string& a, const std::string& b) {
        return detail::port_order_key(order, a) < detail::port_order_key(order, b);
    });
    return labels;
}

engine::ReplayResult Run::illegal_hit(const VerdictHit& hit) {
    const std::string text = state.hit_text.value_or("");
    std::optional<frontend::syntax::SrcLoc> loc;
    const model::ModelContext& leaf_ctx = required_entry(state.leaf_contexts, hit.leaf);
    if (!leaf_ctx.model().is_system)
        loc = detail::first_call_loc_in_members(hit.event, leaf_ctx.model().model_clauses);
    const std::string line =
        model::error_line_text(loc.value_or(frontend::syntax::SrcLoc{}), text);
    for (auto& [leaf, ctx] : state.leaf_contexts) {
        auto start = state.leaf_states.find(leaf);
        if (start == state.leaf_states.end())
            lib::internal_error(fmt::format("leaf {} has no start state", leaf));
        const model::StateRecord record = start->second;
        std::optional<std::pair<std::string, std::string>> emitted;
        if (auto walk = state.walks.find(leaf); walk != state.walks.end()) {
            const LeafWalk& w = walk->second;
            for (std::size_t i = std::min<std::size_t>(w.pos, w.hops.size());
                 i-- > 0 && !emitted;) {
                if (i < w.hop_positions.size() && w.hop_positions[i])
                    continue;
                auto parts = split_first_dot(w.hops[i].label);
                if (!parts)
                    lib::internal_error(
                        fmt::format("hop {} of leaf {} has no port", w.hops[i].label, leaf));
                if (classify_hop(ctx, parts->first, parts->second) == HopKind::ProvidesOut)
                    emitted = std::move(parts);
            }
        }
        model::restore_model_state(ctx, record.view());
        if (emitted) {
            const model::ModelCore& core = ctx.model();
            if (auto p = index_in(core.port_index, emitted->first); p && core.ports[*p].automaton) {
                const model::InterfaceLts& lts = *core.ports[*p].automaton;
                if (auto t = model::iface_transition_with_name(lts, ctx.port_states[*p],
                                                               core.intern(emitted->second))) {
                    ctx.port_states[*p] = t->target;
                    auto values = lts.vars(t->target);
                    std::copy(values.begin(), values.end(), ctx.port_vars(*p).begin());
                }
            }
        }
        state.leaf_visible[leaf] = visible_state(ctx);
    }
    std::vector<StateEntry> shown = detail::cascade_state_snapshot(state);
    system.match_label.reset();
    for (auto it = state.trail.rbegin(); it != state.trail.rend(); ++it)
        if (!lts::is_special_label(*it)) {
            system.match_label = detail::last_two_segments(*it);
            break;
        }
    state.records.push_back(StepRecord::line(StepLineKind::Text, std::string(lts::text::match)));
    state.records.push_back(StepRecord::state_line(shown));
    state.trail.emplace_back(lts::text::match);
    return result(steps_with_tail(state, bounds, std::move(shown), state.trail, line),
                  port_event_labels(system), {}, {line});
}

// ---- next hop ----

void Run::external_out_event(const std::string& outer, const std::string& event,
                             const std::string& leaf, const std::string& inner) {
    state.records.push_back(half_arrow(model::external_right_send_line(outer, event)));
    state.records.push_back(
        StepRecord::line(StepLineKind::IntoQueue, detail::leaf_queue_label(leaf)));
    detail::cascade_record_event(state, leaf, inner, event);
    model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    if (auto moved = detail::port_state_after_event(ctx, inner, state.leaf_states, leaf, event)) {
        model::StateRecord& record = required_entry(state.leaf_states, leaf);
        if (moved->first < record.words.size())
            detail::set_record_port_state(record, moved->first, moved->second);
    }
    state.trail.push_back(fmt::format("{}.{}", outer, event));
    detail::push_snapshot_record(state);
    state.pending_external[leaf] = {{inner, event}};
    ++state.cursor;
    hop = {leaf, {}, {}, true};
}

std::optional<engine::ReplayResult> Run::next_hop() {
    // A modal step opens no run of its own: the leaf's run passes through it to the label after.
    while (trace_has(state, state.cursor) && is_modal_step_label(trace_at(state, state.cursor)))
        ++state.cursor;
    if (!trace_has(state, state.cursor))
        return finish();
    const std::string& label = trace_at(state, state.cursor);
    if (lts::is_defer_label(label))
        return defer_step(label);

    auto parts = split_first_dot(label);
    if (!parts)
        return detail::no_port_failure();
    const std::string port = parts->first;
    const std::string event = parts->second;
    const model::ModelCore& sys = system.model();
    const bool requires_decl = std::any_of(
        sys.model_decl.ports.begin(), sys.model_decl.ports.end(),
        [&](const frontend::syntax::Port& p) {
            return p.name == port && p.direction == frontend::syntax::PortDirection::Requires;
        });
    if (requires_decl && system_out_event(port, event)) {
        auto queued = system_port(system, port, true);
        auto bound = state.outer_ports.find(port);
        if (queued && bound != state.outer_ports.end() &&
            queued_externally(system, state, *queued, port)) {
            external_out_event(port, event, bound->second.first, bound->second.second);
            defer_marker.clear();
            return std::nullopt;
        }
    }
    device_event(label);
    // Every other event goes to the leaf its port is bound or routed to: what the leaf makes of
    // it, a verdict included, is its run's to show. (Read off the trace alone, a requires port's
    // out events answered by the system's own took valid paths for a non-compliance.)
    return routed_event(label, port, event);
}

// The delivery of a device's out event, where the device is bound to a leaf's external port (an
// instance without behaviour): its label in the trail stands for the event leaving the port's
// queue. Where the queue holds nothing of the port, the device sent it first: the port's own
// silent step at rest, which puts it there, is taken before the leaf's run takes the label.
void Run::device_event(const std::string& label) {
    const std::optional<detail::SutPrefixedRoute> r = detail::find_sut_prefixed(state.routes, label);
    if (!r)
        return;
    const auto& [leaf, inner] = r->key;
    const model::ModelContext& ctx = required_entry(state.leaf_contexts, leaf);
    const model::ModelCore& core = ctx.model();
    const auto p = core.port_index.find(inner);
    const std::string event = label.substr(r->length + 1);
    if (p == core.port_index.end() || !core.ports[p->second].external ||
        classify_hop(ctx, inner, event) != HopKind::RequiresOut)
        return;
    if (std::optional<model::StateRecord> arrived =
            detail::device_arrival(state, leaf, inner, event))
        state.leaf_states.insert_or_assign(leaf, std::move(*arrived));
}

bool Run::system_out_event(std::string_view name, std::string_view event) const {
    auto p = system_port(system, name);
    return p && detail::port_has_out_event(event, system.model().ports[*p].events);
}

// A deferred-block step: the block it names, or the one the pending blocks leave.
std::optional<engine::ReplayResult> Run::defer_step(const std::string& label) {
    std::optional<std::string> block;
    if (const std::optional<std::string_view> origin = lts::defer_origin_leaf(label)) {
        block = std::string(*origin);
    } else {
        std::set<std::string> distinct(state.pending_defers.begin(), state.pending_defers.end());
        if (distinct.size() > 1)
            defer_ambiguous = true;
        if (state.defer_lookahead && defer_ambiguous)
            block = defer_block_ahead();
        if (!block && !state.pending_defers.empty())
            block = state.pending_defers.front();
        if (!block)
            for (const auto& [leaf, record] : state.leaf_states)
                if (detail::pending_block_count(state, leaf, record) > 0) {
                    block = leaf;
                    break;
                }
        if (!block)
            return render_failure_from_str("multi-leaf: <defer> with no pending deferred block");
    }
    ++state.cursor;
    state.trail.emplace_back(lts::text::defer);
    state.records.push_back(StepRecord::line(StepLineKind::Text, std::string(lts::text::defer)));
    hop = {*block, std::string(lts::text::defer), {}};
    defer_marker = lts::text::defer;
    return std::nullopt;
}

// The look-ahead: the pending block of the leaf the next event after the deferred-block steps
// is routed to.
std::optional<std::string> Run::defer_block_ahead() const {
    for (std::size_t i = state.cursor + 1; trace_has(state, i); ++i) {
        const std::string& ahead = trace_at(state, i);
        if (lts::is_defer_label(ahead))
            continue;
        if (auto parts = split_first_dot(ahead))
            if (std::optional<RouteKey> key =
                    detail::find_external_route(state.routes, parts->first)) {
                const std::string& leaf = key->first;
                for (const std::string& pending : state.pending_defers)
                    if (pending == leaf || pending.starts_with(leaf + "."))
                        return pending;
            }
        return std::nullopt;
    }
    return std::nullopt;
}

// A routed event: the next round runs the leaf its port is bound or routed to.
std::optional<engine::ReplayResult>
Run::routed_event(const std::string& label, const std::string& port, const std::string& event) {
    if (auto bound = state.outer_ports.find(port); bound != state.outer_ports.end()) {
        hop = {bound->second.first, bound->second.second, event};
    } else if (std::optional<detail::SutPrefixedRoute> r =
                   detail::find_sut_prefixed(state.routes, label)) {
        hop = {r->key.first, r->key.second, label.substr(r->length + 1)};
    } else {
        return render_failure_from_string(
            fmt::format("multi-leaf: trace continues on unbound outer port {}", port));
    }
    defer_marker.clear();
    return std::nullopt;
}

// ---- end ----

// The trail's first event from the cursor on that no run took (flush and modal steps aside).
std::optional<std::string> Run::event_left() const {
    for (std::uint64_t i = state.cursor; trace_has(state, i); ++i) {
        const std::string& rest = trace_at(state, i);
        if (!rest.ends_with(lts::text::flush_suffix) && !is_modal_step_label(rest))
            return rest;
    }
    return std::nullopt;
}

// A queue overflow a leaf's own run shows on an external port another leaf serves: the
// port's interface filled the queue, which may send what the serving leaf never does (that
// leaf's own sends are judged where they enter the queue). The replay does not follow it.
bool served_port_overflow(const CascadeState& state, const LeafVerdict& verdict) {
    if (verdict.label != lts::text::queue_full || !verdict.worded || verdict.chain.empty())
        return false;
    const auto leaf = state.leaf_contexts.find(verdict.leaf);
    if (leaf == state.leaf_contexts.end())
        return false;
    for (const model::ModelPort& port : leaf->second.model().ports) {
        if (!port.external)
            continue;
        const auto route = state.routes.find(RouteKey{verdict.leaf, port.name});
        if (route != state.routes.end() && route->second.external())
            continue;
        if (verdict.worded->line.ends_with("queue-full in component " + port.name))
            return true;
    }
    return false;
}

// Whether `label` is the environment's reply on one of the system's requires ports (no event
// of the port's interface): the end of a call the system's run waits in.
bool Run::environment_reply(std::string_view label) const {
    const auto parts = split_at_first_dot(label);
    if (!parts)
        return false;
    const std::optional<model::PortIndex> p = system_port(system, parts->first, true);
    if (!p)
        return false;
    const model::ModelPort& port = system.model().ports[*p];
    if (port.direction != frontend::syntax::PortDirection::Requires)
        return false;
    return std::none_of(port.events.begin(), port.events.end(),
                        [&](const frontend::syntax::Event& e) { return e.name == parts->second; });
}

// The trail's first event past a full queue that the model does not take there. A queue that
// overflows inside a call to the environment leaves the call waiting for its reply, which the
// model still takes (the overflow shows again where it lands); nothing else follows it.
std::optional<std::string> Run::event_past_full_queue() const {
    // A full queue of deferred blocks that an order of several leaves' blocks led to: the
    // system's LTS keeps no such order, and one of its ways may go on.
    const LeafVerdict& verdict = *state.end_verdict;
    if (const auto leaf = state.leaf_contexts.find(verdict.leaf);
        defer_ambiguous && leaf != state.leaf_contexts.end() && !verdict.state.words.empty() &&
        detail::pending_block_count(state, verdict.leaf, verdict.state) >=
            leaf->second.queue_size_defer)
        return std::nullopt;
    bool replied = false;
    for (std::uint64_t i = state.cursor; trace_has(state, i); ++i) {
        const std::string& rest = trace_at(state, i);
        if (rest.ends_with(lts::text::flush_suffix) || is_modal_step_label(rest))
            continue;
        if (!replied && environment_reply(rest)) {
            replied = true;
            continue;
        }
        return rest;
    }
    return std::nullopt;
}

engine::ReplayResult Run::finish() {
    if (state.end_verdict && served_port_overflow(state, *state.end_verdict))
        return render_failure_from_str(
            "multi-leaf: queue overflow of an external port that a leaf serves, by the port's "
            "own steps");
    // A verdict ends the system's run: a trail that goes on past it is no path of the model,
    // which offers only the verdict there (past a full queue, see `event_past_full_queue`).
    if (state.end_verdict) {
        const std::optional<std::string> rest =
            lts::in_label_list(lts::LabelList::QueueFullStop, state.end_verdict->label)
                ? event_past_full_queue()
                : event_left();
        if (!rest)
            return illegal_end();
        RenderFailure f = off_trail_failure(*rest);
        f.offered = std::vector<std::string>{verdict_marker(*state.end_verdict)};
        return f;
    }
    if (state.end_request) {
        // The display stops where the model waits for one of the requested labels: a trail
        // that goes on with another is refused there.
        if (const std::optional<std::string> rest = event_left())
            return off_trail_failure(*rest);
        return result(cut_records(state.records, bounds), port_event_labels(system),
                      state.end_request->labels, {});
    }
    return plain_end();
}

std::optional<frontend::syntax::SrcLoc> first_illegal_in_handlers(const model::ModelContext& ctx) {
    for (const model::VariableSlot& slot : ctx.model().slots)
        for (const model::HandlerArm& arm : slot.arms)
            if (auto loc = arm.sites.first_illegal())
                return loc;
    return std::nullopt;
}

// A leaf's label as the system's trace names it: on the outer port the leaf's port is bound
// to, else the leaf's own step label.
std::string Run::system_label(const std::string& leaf, std::string_view label) const {
    const auto parts = split_at_first_dot(label);
    if (!parts)
        return std::string(label);
    auto route = state.routes.find(RouteKey{leaf, std::string(parts->first)});
    if (route != state.routes.end())
        if (const Route::External* out = route->second.external())
            return fmt::format("{}.{}", out->outer_port, parts->second);
    return detail::leaf_step_label(leaf, parts->first, parts->second);
}

// Where a leaf's run goes round for ever: the handler of the last event it dispatched, else of
// the last it queued (the run takes it next), else the arm of a port's own step that sends
// nothing where the leaf's state allows one.
std::optional<frontend::syntax::SrcLoc> loop_location(model::ModelContext& ctx,
                                                      const LeafVerdict& verdict) {
    for (auto hop = verdict.chain.rbegin(); hop != verdict.chain.rend(); ++hop)
        if (const auto* d = hop->kind.as_dispatch())
            return trigger_handler_loc(ctx, verdict.state, owned_hop(d->port, d->event));
    for (auto hop = verdict.chain.rbegin(); hop != verdict.chain.rend(); ++hop)
        if (hop->kind.is_queue_in())
            if (auto parts = split_label(ctx, hop->label))
                return trigger_handler_loc(ctx, verdict.state,
                                           owned_hop(parts->first, parts->second));
    return silent_port_step_loc(ctx);
}

// The marker a leaf's verdict ends the trail with: every kind of illegal action as one.
std::string verdict_marker(const LeafVerdict& verdict) {
    if (verdict.worded)
        return verdict.worded->marker;
    // A trail names the three illegal actions by the one verdict.
    if (lts::in_label_list(lts::LabelList::IllegalLoop, verdict.label))
        return std::string(lts::text::illegal);
    return verdict.label;
}

engine::ReplayResult Run::illegal_end() {
    if (state.end_verdict->worded)
        return worded_end();
    const LeafVerdict& verdict = *state.end_verdict;
    const std::string trail_label = verdict_marker(verdict);
    const std::string name = trail_label.substr(1, trail_label.size() - 2);
    auto leaf = state.leaf_contexts.find(verdict.leaf);
    if (leaf == state.leaf_contexts.end())
        lib::internal_error(fmt::format("verdict of unknown leaf {}", verdict.leaf));
    model::ModelContext& ctx = leaf->second;
    model::restore_model_state(ctx, verdict.state.view());
    std::optional<std::string> port;
    if (!verdict.chain.empty())
        if (auto parts = split_label(ctx, verdict.chain.back().label))
            port = std::string(parts->first);
    std::optional<frontend::syntax::SrcLoc> loc;
    if (verdict.label == lts::text::declarative_illegal) {
        if (!ctx.model().is_system)
            loc = ctx.model().model_decl.loc;
    } else if (verdict.label == lts::text::livelock) {
        loc = loop_location(ctx, verdict);
    } else {
        loc = first_illegal_in_handlers(ctx);
    }
    if (!loc)
        loc = port_verdict_location(ctx,
                                    port ? std::optional<std::string_view>(*port) : std::nullopt);
    const std::string line = model::error_line_text(loc.value_or(frontend::syntax::SrcLoc{}), name);
    return verdict_step(trail_label, line, {line});
}

// The last step of a leaf's verdict: its last state line gives way to the marker and the
// system's state now. A step with none (a deferred block that runs into its verdict at once)
// keeps the rounds' before it whole.
engine::ReplayResult Run::verdict_step(const std::string& marker, const std::string& line,
                                       std::vector<std::string> diagnostics) {
    std::vector<StateEntry> shown = detail::cascade_state_snapshot(state);
    const std::size_t round_start = bounds.empty() ? 0 : bounds.back().first;
    for (std::size_t i = state.records.size(); i-- > round_start;)
        if (state.records[i].kind == StepLineKind::State) {
            state.records.erase(state.records.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    state.records.push_back(StepRecord::line(StepLineKind::Text, marker));
    state.records.push_back(StepRecord::state_line(shown));
    state.trail.push_back(marker);
    return result(steps_with_tail(state, bounds, std::move(shown), state.trail, line),
                  port_event_labels(system), {}, std::move(diagnostics));
}

// A verdict the replay engine worded: its marker, line and the leaf's state as a replay of the
// leaf alone shows them, and what the leaf performed named as the system's trace names it.
engine::ReplayResult Run::worded_end() {
    const LeafVerdict& verdict = *state.end_verdict;
    const engine::LeafRunVerdict& worded = *verdict.worded;
    state.leaf_visible[verdict.leaf] = worded.state;
    // The event that overflowed the queue never got in.
    if (verdict.label == lts::text::queue_full && verdict.overflow_parked)
        if (auto parked = state.parked.find(verdict.leaf);
            parked != state.parked.end() && !parked->second.empty())
            parked->second.pop_back();
    std::vector<std::string> diagnostics = worded.diagnostics;
    constexpr std::string_view performs = ": component performs: ";
    for (std::string& line : diagnostics)
        if (const std::size_t at = line.find(performs); at != std::string::npos) {
            const std::size_t from = at + performs.size();
            line = line.substr(0, from) + system_label(verdict.leaf, line.substr(from));
        }
    // The leaf's own wording names a port or the leaf's own context; the system's names the
    // instance whose queue it is.
    if (verdict.label == lts::text::queue_full) {
        for (std::string& line : diagnostics)
            line = detail::queue_owner_named(std::move(line), verdict.leaf);
        return verdict_step(worded.marker, detail::queue_owner_named(worded.line, verdict.leaf),
                            std::move(diagnostics));
    }
    return verdict_step(worded.marker, worded.line, std::move(diagnostics));
}

engine::ReplayResult Run::plain_end() {
    // A trail that claims an overflow where the system rests: a device's step at rest overflows
    // its leaf's queue.
    if (claim == lts::text::queue_full)
        for (const auto& [leaf, ctx] : state.leaf_contexts)
            if (std::optional<LeafVerdict> overflow = detail::device_overflow_at_rest(state, leaf)) {
                state.end_verdict = std::move(*overflow);
                return illegal_end();
            }
    std::vector<StateEntry> last = detail::last_snapshot_record(state.records);
    std::vector<std::string> vocabulary = port_event_labels(system);
    bool deadlocked = false;
    if (has_inevitable)
        for (const auto& [leaf, ctx] : state.leaf_contexts)
            if (detail::cascade_assertion_check(state, leaf)) {
                deadlocked = true;
                break;
            }
    std::vector<RenderedStep> steps = cut_records(state.records, bounds);
    const auto conclude = [&](std::string_view label, const std::string& line) {
        steps.push_back(engine::make_label_list_entry({std::string(label)}, std::move(last), line));
        return result(std::move(steps), std::move(vocabulary), {}, {line});
    };
    if (std::optional<std::string> line = first_queue_full_line(state))
        return conclude(lts::text::queue_full, *line);
    // A leaf that breaks an invariant where the trail ends is judged as a component's end state
    // is, before a deadlock, unless the trail claims the deadlock. Only where the trail ends: a
    // turn of a session or a trace check has more to come.
    if (detail::plain_replay(state) && !(deadlocked && claim == lts::text::deadlock))
        if (std::optional<std::string> line = detail::broken_invariant_line(state))
            return conclude(lts::text::invariant, *line);
    if (deadlocked)
        return conclude(lts::text::deadlock,
                        model::error_line_text(system_location(system), "deadlock"));
    std::vector<std::string> eligible = detail::cascade_post_pass(
        state, system, header, vocabulary, options.event_log ? debug_out : nullptr);
    std::vector<std::string> leaves;
    for (const auto& [leaf, ctx] : state.leaf_contexts)
        leaves.push_back(leaf);
    system.defer_queue = detail::matching_pending_entries(leaves, state.latest_states,
                                                          state.leaf_states, state.leaf_contexts);
    return result(std::move(steps), std::move(vocabulary), std::move(eligible), {});
}

// A leading "(state ...)" entry: its groups, and the trace after it.
std::optional<RenderFailure> leading_state_groups(const model::ModelContext& system,
                                                  const LeafMaps& leaves,
                                                  std::span<const std::string> trace,
                                                  std::vector<detail::StateGroup>& groups,
                                                  std::span<const std::string>& proper) {
    if (trace.empty() || !lib::trim_white_space_start(trace.front()).starts_with("(state"))
        return std::nullopt;
    auto read = read_state_groups(trace.front(), leaves.leaf_contexts);
    if (auto* failure = std::get_if<RenderFailure>(&read))
        return std::move(*failure);
    groups = std::move(std::get<std::vector<detail::StateGroup>>(read));
    proper = trace.subspan(1);
    if (proper.empty() && system.extend_mode == 0)
        return render_failure_from_str("multi-leaf: state-assertion-only trace");
    return std::nullopt;
}

// The cascade state takes over the leaves and the run's switches.
void Run::take_leaves(LeafMaps leaves, ChoiceRun& choices, const exec::ExecOptions& exec_options) {
    state.lifeline_paths = state_line_paths(header, leaves.leaf_contexts);
    state.leaf_contexts = std::move(leaves.leaf_contexts);
    state.leaf_states = std::move(leaves.leaf_states);
    state.routes = std::move(leaves.routes);
    state.outer_ports = std::move(leaves.outer_ports);
    state.choices = choices.choices;
    state.choice_count = &choices.count;
    state.choice_widths = &choices.widths;
    state.exec_options = exec_options;
    // The leaves run as the composer explores them.
    state.exec_options.calls_hold_other_ports = false;
    state.defer_lookahead = system.defer_any_order;
    state.quiet_mode = system.extend_mode == 1;
    state.keep_event_log = options.event_log;
    state.claim = claim;
    state.driver.options = {options.obs_debug, options.casc_debug, debug_out};
}

// A trace of state assertions only: the initial state, judged.
engine::ReplayResult Run::without_events(std::vector<detail::StateGroup> groups,
                                         std::FILE* warn_to) {
    load_initial_leaves(state);
    std::optional<std::string> queue_full;
    if (system.extend_mode != 0)
        queue_full = first_queue_full_line(state);
    initial_snapshot = detail::cascade_state_snapshot(state);
    if (!groups.empty())
        if (auto failure = detail::state_assertions(state, std::move(groups), warn_to))
            return std::move(*failure);
    std::vector<std::string> labels = port_event_labels(system);
    if (queue_full) {
        RenderedStep step = engine::make_label_list_entry({std::string(lts::text::queue_full)},
                                                  initial_snapshot, *queue_full);
        return result({std::move(step)}, std::move(labels), {}, {*queue_full});
    }
    // What the system takes first, a plain replay's as much as an open session's.
    std::vector<std::string> eligible = detail::cascade_post_pass(
        state, system, header, labels, options.event_log ? debug_out : nullptr);
    return result({}, std::move(labels), std::move(eligible), {});
}

// The hop of the first event: the leaf its outer port is bound or routed to.
std::optional<RenderFailure> Run::first_hop(const std::string& first, const std::string& port,
                                            const std::string& event) {
    if (auto bound = state.outer_ports.find(port); bound != state.outer_ports.end()) {
        hop = {bound->second.first, bound->second.second, event};
        return std::nullopt;
    }
    for (const auto& [k, route] : state.routes) {
        const Route::External* ext = route.external();
        if (!ext || ext->outer_port.size() < 4 || !ext->outer_port.starts_with("sut.") ||
            !first.starts_with(ext->outer_port) || first.size() <= ext->outer_port.size() ||
            first[ext->outer_port.size()] != '.')
            continue;
        hop = {k.first, k.second, first.substr(ext->outer_port.size() + 1)};
        return std::nullopt;
    }
    return render_failure_from_string(
        fmt::format("multi-leaf: trace opens on unbound outer port {}", port));
}

// The opening of a trace with events: the first hop, the leaves' initial states, the state
// assertions, and an out event on an external requires port taken at once.
std::optional<RenderFailure> Run::open(std::span<const std::string> proper,
                                       std::vector<detail::StateGroup> groups, std::FILE* warn_to) {
    // Modal steps ahead of the first event are passed through by the run that event opens.
    std::size_t opening = 0;
    while (opening + 1 < proper.size() && is_modal_step_label(proper[opening]))
        ++opening;
    // Whether an entry follows the opening decided where the loop stopped.
    note_trace_read(state, opening + 1);
    const std::string& first = proper[opening];
    auto parts = split_first_dot(first);
    if (!parts)
        return render_failure_from_str("multi-leaf: first trace event has no port");
    const std::string port = parts->first;
    const std::string event = parts->second;
    if (auto failure = first_hop(first, port, event))
        return failure;

    load_initial_leaves(state);
    state.trace = proper;
    state.cursor = opening;
    initial_snapshot = detail::cascade_state_snapshot(state);
    if (!groups.empty())
        if (auto failure = detail::state_assertions(state, std::move(groups), warn_to))
            return failure;

    const model::ModelCore& sys = system.model();
    if (auto p = system_port(system, port, true); p && state.outer_ports.contains(port)) {
        const model::ModelPort& sp = sys.ports[*p];
        if (sp.direction == frontend::syntax::PortDirection::Requires &&
            queued_externally(system, state, *p, port) &&
            detail::port_has_out_event(event, sp.events)) {
            const auto [leaf, inner] = required_entry(state.outer_ports, port);
            external_out_event(port, event, leaf, inner);
        }
    }
    return std::nullopt;
}

// A rendered replay hands its point on to the next, with the leaf parts of the trace it sifted.
void hand_over_point(Run& run, std::unique_ptr<CascadePoint> point,
                     std::span<const std::string> trace, const engine::ReplayResult& result) {
    if (!point || !std::holds_alternative<RenderedTrace>(result))
        return;
    point->offset = trace.size() - run.state.trace.size();
    point->trail_size = trace.size();
    point->last_entry = trace.back();
    point->leaf_traces = std::move(run.state.leaf_traces);
    point->sifted = run.state.trace.size();
    // The leaves' interpreter sessions are scratch: the next replay need not build them again.
    point->state.leaf_sessions = std::move(run.state.leaf_sessions);
    run.resume->system_point = std::move(point);
}

// The verdict a replay concluded with: the marker that ends its last step.
std::optional<std::string> concluded_verdict(const RenderedTrace& trace) {
    if (trace.steps.empty() || trace.steps.back().trail.empty() ||
        !is_verdict_label(trace.steps.back().trail.back()))
        return std::nullopt;
    return trace.steps.back().trail.back();
}

// Whether the replay shows every event of `events` (modal steps aside, which a replay passes
// through): a way that reached a verdict before the trail's end took less than the trail. One
// that `goes_on` may show the steps the model takes by itself after them.
bool shows_every_event(const RenderedTrace& trace, std::span<const std::string> events,
                       bool goes_on) {
    std::vector<std::string_view> shown;
    for (const auto& step : trace.steps)
        for (const std::string& label : step.trail)
            if (!is_verdict_label(label) && !is_modal_step_label(label) &&
                label != lts::text::match)
                shown.push_back(label);
    std::vector<std::string_view> wanted;
    for (const std::string& label : events)
        if (!is_modal_step_label(label))
            wanted.push_back(label);
    if (goes_on && shown.size() > wanted.size())
        shown.resize(wanted.size());
    return shown == wanted;
}

// A trail that ends claiming a verdict holds a path of the model only where the replay of its
// events concludes with that verdict (an illegal action of either kind shows as the one).
engine::ReplayResult judge_claimed_verdict(engine::ReplayResult result,
                                           const std::string& claimed) {
    const auto* trace = std::get_if<RenderedTrace>(&result);
    if (!trace)
        return result;
    const std::optional<std::string> shown = concluded_verdict(*trace);
    if (!shown) {
        RenderFailure f = render_failure_from_string(fmt::format(
            "trace asserts {} but verdict not deducible at end of trace (M5, §6.5)", claimed));
        f.offered = trace->eligible;
        return f;
    }
    const auto illegal = [](std::string_view l) {
        return lts::in_label_list(lts::LabelList::IllegalLoop, l);
    };
    if (*shown != claimed && !(illegal(*shown) && illegal(claimed))) {
        RenderFailure f = render_failure_from_string(
            fmt::format("deduced verdict [{}] disagrees with trace-asserted {} (M5, §6.5)",
                        lib::debug_quoted(*shown), claimed));
        f.offered = std::vector<std::string>{*shown};
        return f;
    }
    return result;
}

// The replay of the events of a trace, which claims `claim` after them (none: no verdict). On a
// failure, `refused_at` is the position in `trace` of the label the replay stood at.
engine::ReplayResult cascade_events(const load::LoadedModel& program, model::ModelContext& system,
                                    LeafMaps leaves, std::span<const std::string> trace,
                                    bool& defer_ambiguous, ChoiceRun& choices,
                                    const LeafDrive& drive, const engine::CascadeOptions& options,
                                    std::FILE* debug_out, const exec::ExecOptions& exec_options,
                                    engine::ReplayResume* resume, std::size_t& refused_at,
                                    std::optional<std::string> claim = std::nullopt) {
    Run run{system, drive, options, debug_out, defer_ambiguous, {}, {}, {},
            false,  {},    {},      {},        nullptr,         0,  {}, {}, std::move(claim)};
    // Debug lines of the rounds before a point would not be written again.
    if (resume) {
        resume->reused_steps = 0;
        if (options == engine::CascadeOptions{}) {
            run.resume = resume;
            run.hops_at_start = system.extension_hops->load();
        }
    }
    run.has_inevitable = has_guarded_inevitable(system);
    for (const auto& [leaf, ctx] : leaves.leaf_contexts)
        run.has_inevitable = run.has_inevitable || has_guarded_inevitable(ctx);
    run.header = shown_lifelines(system, leaves);

    std::vector<detail::StateGroup> groups;
    std::span<const std::string> proper = trace;
    if (auto failure = leading_state_groups(system, leaves, trace, groups, proper))
        return std::move(*failure);
    run.take_leaves(std::move(leaves), choices, exec_options);
    run.state.decls = program.file.decls;
    std::FILE* warn_to = options.assert_warn ? debug_out : nullptr;
    refused_at = trace.size() - proper.size();
    if (proper.empty())
        return run.without_events(std::move(groups), warn_to);
    if (auto failure = run.open(proper, std::move(groups), warn_to))
        return std::move(*failure);
    engine::ReplayResult result = run.run_rounds();
    refused_at += std::min<std::size_t>(run.state.cursor, proper.size());
    choices.open_at_end = run.state.end_request.has_value() && !run.state.end_verdict;
    mark_open_end(result, choices.open_at_end);
    if (run.resume)
        hand_over_point(run, std::move(run.point), trace, result);
    return result;
}

} // namespace

engine::ReplayResult cascade_main(const load::LoadedModel& program, model::ModelContext& system,
                                  LeafMaps leaves, std::span<const std::string> trace,
                                  bool& defer_ambiguous, ChoiceRun& choices, const LeafDrive& drive,
                                  const engine::CascadeOptions& options, std::FILE* debug_out,
                                  const exec::ExecOptions& exec_options,
                                  engine::ReplayResume* resume) {
    // A refused label is followed by what the model offers there: what a replay of the trace
    // up to it leaves eligible, on the leaves and the system as they are now.
    const LeafMaps spare_leaves = leaves;
    const model::ModelContext spare_system = system;
    const auto offered_at = [&](std::size_t position) {
        model::ModelContext copy = spare_system;
        copy.extension_hops = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The empty trace offers what the system takes first, as an open session's does.
        if (position == 0)
            copy.extend_mode = 1;
        bool ambiguous = false;
        ChoiceRun run;
        std::size_t ignored = 0;
        // Quiet: its debug lines and warnings were written by the replay it explains.
        const engine::ReplayResult prefix =
            cascade_events(program, copy, spare_leaves, trace.first(position), ambiguous, run,
                           drive, engine::CascadeOptions{.assert_warn = options.assert_warn},
                           nullptr, exec_options, nullptr, ignored);
        if (const auto* shown = std::get_if<RenderedTrace>(&prefix))
            return std::optional(shown->eligible);
        // Where a leaf's arms part and the trail up to the label does not tell them apart,
        // the model offers what any way through the choices that holds it offers.
        const auto* failure = std::get_if<RenderFailure>(&prefix);
        if (!failure || !parts_at_a_leaf_choice(*failure))
            return std::optional<std::vector<std::string>>();
        std::vector<std::string> offered;
        bool held = false;
        enumerate_defer_orders([&](ChoiceRun& way_run, bool& way_ambiguous) {
            model::ModelContext way_copy = copy;
            way_copy.defer_any_order = true;
            std::size_t unused = 0;
            const engine::ReplayResult way = cascade_events(
                program, way_copy, spare_leaves, trace.first(position), way_ambiguous, way_run,
                drive, engine::CascadeOptions{.assert_warn = options.assert_warn}, nullptr,
                exec_options, nullptr, unused);
            way_ambiguous = false;
            if (const auto* shown = std::get_if<RenderedTrace>(&way);
                shown &&
                shows_every_event(*shown, trace.first(position), way_copy.extend_mode != 0)) {
                held = true;
                for (const std::string& label : shown->eligible)
                    if (std::find(offered.begin(), offered.end(), label) == offered.end())
                        offered.push_back(label);
            }
            return engine::ReplayResult(render_failure_from_str("every way is looked at"));
        });
        return held ? std::optional(std::move(offered)) : std::nullopt;
    };
    const auto refused = [&](engine::ReplayResult result, std::size_t position) {
        if (auto* failure = std::get_if<RenderFailure>(&result);
            failure && !failure->ends_run && !failure->offered && position < trace.size())
            failure->offered = offered_at(position);
        return result;
    };

    // Verdict labels may end the trace: the verdict it claims its events conclude with.
    std::size_t events_end = trace.size();
    while (events_end > 0 && is_verdict_label(trace[events_end - 1]))
        --events_end;
    for (std::size_t i = 0; i < events_end; ++i)
        if (is_verdict_label(trace[i]))
            return refused(render_failure_from_str(
                               "multi-leaf: trace asserts a verdict (M5, not in this cut)"),
                           i);
    // Each way through the leaves' choices, replayed quietly and on copies of the system, for
    // the first whose replay of `events` `judge` accepts (a failure it returns stands for the
    // way it judged); none when no way is accepted.
    const auto by_arms =
        [&](std::span<const std::string> events,
            const std::function<engine::ReplayResult(engine::ReplayResult,
                                                     const model::ModelContext&)>& judge,
            std::optional<std::string> claim = std::nullopt)
        -> std::optional<engine::ReplayResult> {
        std::optional<model::ModelContext> concluded;
        engine::ReplayResult r = enumerate_defer_orders([&](ChoiceRun& run, bool& ambiguous) {
            model::ModelContext copy = spare_system;
            copy.defer_any_order = true;
            std::size_t ignored = 0;
            engine::ReplayResult way =
                cascade_events(program, copy, spare_leaves, events, ambiguous, run, drive,
                               engine::CascadeOptions{.assert_warn = options.assert_warn},
                               nullptr, exec_options, nullptr, ignored, claim);
            // A failure here is no defer-order artifact: the first replay's failure stands.
            ambiguous = false;
            if (const auto* shown = std::get_if<RenderedTrace>(&way);
                !shown || !shows_every_event(*shown, events, copy.extend_mode != 0))
                return shown ? engine::ReplayResult(render_failure_from_str(
                                   "a verdict before the trail's end"))
                             : way;
            way = judge(std::move(way), copy);
            if (std::holds_alternative<RenderedTrace>(way))
                concluded = std::move(copy);
            return way;
        });
        if (!concluded)
            return std::nullopt;
        system = std::move(*concluded);
        return r;
    };

    std::size_t refused_at = 0;
    if (events_end == trace.size()) {
        engine::ReplayResult result =
            cascade_events(program, system, std::move(leaves), trace, defer_ambiguous, choices,
                           drive, options, debug_out, exec_options, resume, refused_at);
        // Where a leaf's arms part and the trail does not tell them apart, the replay goes on
        // with the ways through the choices that hold the whole trail: some on into a verdict in
        // another leaf's run end in it, as a component's trail ends in the verdict its replay
        // reaches past a choice (where they reach different ones, the one `verify` reports
        // first); without a verdict, a way that is the only one holds. Every way is looked at:
        // several without a verdict leave the choice open. A trail that may still go on (an
        // open session's, a turn of the trace check) only takes the one way that holds it, and
        // none into a verdict: the next event may well be the other way's.
        if (const auto* failure = std::get_if<RenderFailure>(&result);
            failure && parts_at_a_leaf_choice(*failure)) {
            std::optional<std::pair<engine::ReplayResult, model::ModelContext>> to_verdict;
            std::optional<std::pair<engine::ReplayResult, model::ModelContext>> plain;
            std::optional<std::string> first_verdict; // the verdict `to_verdict` ends in
            std::size_t plain_ways = 0;
            by_arms(trace, [&](engine::ReplayResult way, const model::ModelContext& copy) {
                const std::optional<std::string> verdict =
                    concluded_verdict(std::get<RenderedTrace>(way));
                if (!verdict) {
                    if (++plain_ways == 1)
                        plain.emplace(std::move(way), copy);
                } else if (!first_verdict || reported_before(*verdict, *first_verdict)) {
                    to_verdict.emplace(std::move(way), copy);
                    first_verdict = verdict;
                }
                return engine::ReplayResult(render_failure_from_str("every way is looked at"));
            });
            const bool may_go_on = spare_system.extend_mode != 0;
            const bool one_verdict = !may_go_on && first_verdict.has_value();
            if (one_verdict || (!first_verdict && plain_ways == 1)) {
                // No longer trail resumes from the point the failed replay kept.
                if (resume) {
                    if (!resume->leave_point)
                        resume->clear();
                    resume->reused_steps = 0;
                }
                auto& taken = one_verdict ? to_verdict : plain;
                system = std::move(taken->second);
                return std::move(taken->first);
            }
        }
        return refused(std::move(result), refused_at);
    }
    // A point kept on the events alone would serve a longer trail that claims nothing.
    if (resume)
        resume->reused_steps = 0;
    engine::ReplayResult events =
        cascade_events(program, system, std::move(leaves), trace.first(events_end), defer_ambiguous,
                       choices, drive, options, debug_out, exec_options, nullptr, refused_at,
                       trace[events_end]);
    // The events' replay where it stands at rest, for a deadlock the system's LTS may show there.
    std::optional<RenderedTrace> at_rest;
    if (const auto* shown = std::get_if<RenderedTrace>(&events);
        shown && trace[events_end] == lts::text::deadlock)
        at_rest = *shown;
    engine::ReplayResult judged = std::holds_alternative<RenderFailure>(events)
                                      ? refused(std::move(events), refused_at)
                                      : judge_claimed_verdict(std::move(events), trace[events_end]);
    if (std::holds_alternative<RenderedTrace>(judged))
        return judged;
    // The claim tells apart arms of a leaf's choice that the events alone leave open (one of
    // them runs into the verdict in another leaf's run).
    std::optional<engine::ReplayResult> concluded =
        by_arms(trace.first(events_end), [&](engine::ReplayResult way, const model::ModelContext&) {
            return judge_claimed_verdict(std::move(way), trace[events_end]);
        }, trace[events_end]);
    if (concluded)
        return std::move(*concluded);
    if (at_rest)
        if (std::optional<RenderedTrace> deadlocked = detail::deadlock_at_rest(
                program, spare_system, trace.first(events_end), std::move(*at_rest)))
            return std::move(*deadlocked);
    // A claim at the start is refused with what the system takes first, as an open session
    // offers it.
    if (auto* failure = std::get_if<RenderFailure>(&judged); failure && events_end == 0)
        failure->offered = offered_at(0);
    return judged;
}

std::optional<engine::ReplayResult>
resumed_cascade(model::ModelContext& system, std::span<const std::string> trace,
                bool& defer_ambiguous, ChoiceRun& choices, const LeafDrive& drive,
                const engine::CascadeOptions& options, std::FILE* debug_out,
                engine::ReplayResume& resume) {
    std::unique_ptr<CascadePoint> p(static_cast<CascadePoint*>(resume.system_point.release()));
    resume.reused_steps = 0;
    if (!p || !p->given_back || p->spoiled || !(p->options == options) ||
        !engine::same_switches(p->switches, system) || p->trail_size > trace.size() ||
        trace[p->trail_size - 1] != p->last_entry)
        return std::nullopt;
    for (const std::string& entry : trace.subspan(p->trail_size))
        if (is_verdict_label(entry))
            return std::nullopt;

    // A copy: when no later round keeps a point, this one serves the next trail as well.
    Run run{system,
            drive,
            options,
            debug_out,
            defer_ambiguous,
            p->state,
            p->header,
            p->initial_snapshot,
            p->has_inevitable,
            p->hop,
            p->defer_marker,
            {},
            &resume,
            0,
            {},
            std::move(p->steps),
            std::nullopt};
    p->given_back = false;
    run.bounds.emplace_back(run.state.records.size(), p->round_trail);
    run.state.trace = trace.subspan(p->offset);
    run.state.leaf_traces = std::move(p->leaf_traces);
    run.state.leaf_sessions = std::move(p->state.leaf_sessions);
    detail::extend_leaf_traces(run.state, p->sifted);
    run.state.choice_count = &choices.count;
    run.state.choice_widths = &choices.widths;
    choices.count = p->choice_count;
    choices.widths = p->choice_widths;
    defer_ambiguous = defer_ambiguous || p->defer_ambiguous;
    // The leaves count this replay's end-of-trace hops, from the point's count on.
    for (auto& [leaf, ctx] : run.state.leaf_contexts)
        ctx.extension_hops = system.extension_hops;
    run.hops_at_start = system.extension_hops->load();
    system.extension_hops->fetch_add(p->hops);

    std::optional<engine::ReplayResult> end = run.next_round();
    engine::ReplayResult result = end ? std::move(*end) : run.run_rounds();
    choices.open_at_end = run.state.end_request.has_value() && !run.state.end_verdict;
    mark_open_end(result, choices.open_at_end);
    resume.reused_steps = p->kept;
    hand_over_point(run, run.point ? std::move(run.point) : std::move(p), trace, result);
    return result;
}

} // namespace corvane::replay::cascade
