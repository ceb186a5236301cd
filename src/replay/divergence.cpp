/*
 * Explains a non-compliance by setting what the component performed against what the interface of
 * that provides port would have taken. The performed label comes from the last step's trail or,
 * failing that, from the executor's record. When that record concerns the same port, its expected
 * events and reply are used; otherwise the port's automaton is asked what it could emit in its
 * current state. Both ways fill one list of places and texts, which is then sorted by position and
 * printed. A missing port, call or location yields no explanation at all instead of a partial one.
 */
#include "replay/divergence.h"

#include "lts/label_lists.h"
#include "model/core.h"
#include "model/iteration.h"
#include "model/value.h"
#include "replay/detail/lookup.h"
#include "replay/end_verdicts.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace corvane::replay {

namespace {

// One thing the port would have accepted: where its interface produces it, and its text.
struct Expectation {
    // The text is an event name, a reply, or "-" when only a place can be given.
    frontend::syntax::SrcLoc loc;
    std::string text;
};

// An interface arm's location: the `on` keyword's when recorded.
const frontend::syntax::SrcLoc& arm_location(const model::PortArm& arm) {
    return arm.on_kw_loc ? *arm.on_kw_loc : arm.loc;
}

// The (k+1)-th call of `name`, k being how often the name was matched already in this list of
// emissions, else its first call: an interface emitting one event twice points at its two calls
// when it has them.
class CallMatcher {
  public:
    // The matcher keeps a reference and hands out pointers into the list, so the list must outlive
    // both.
    explicit CallMatcher(const std::vector<CalledName>& calls) : calls_(calls) {}
    const CalledName* next(const std::string& name) {
        const std::size_t k = counts_[name]++;
        std::size_t at = 0;
        // The search leaves `at` just after the call it found, hence the step back by one.
        const CalledName* nth = name_eq(calls_, at, k + 1, name) == 0 ? &calls_[at - 1] : nullptr;
        return find_by_name_in_list(nth, calls_, name);
    }
    // An emission that is passed over still uses up its call, so that a second emission of the
    // same name points at the second call.
    void count(const std::string& name) { ++counts_[name]; }

  private:
    const std::vector<CalledName>& calls_;
    std::map<std::string, std::size_t, std::less<>> counts_;
};

// The emissions of `names`, `skip_event` passed over (once, or every time when `every`).
bool append_emissions(const model::ModelCore& core, std::span<const model::TextId> names,
                      const std::vector<CalledName>& calls, std::string_view event, bool skip,
                      bool every, std::vector<Expectation>& out) {
    // The counts start anew for each list of emissions, since every transition is matched on its
    // own.
    CallMatcher match(calls);
    for (model::TextId id : names) {
        const std::string name(core.text(id));
        // For the names a, b, a and the event a, `skip` leaves b and the second a, while `every`
        // leaves only b.
        if ((skip || every) && name == event) {
            match.count(name);
            skip = false;
            continue;
        }
        const CalledName* call = match.next(name);
        if (!call)
            return false;
        out.push_back({call->loc, name});
    }
    return true;
}

// What the port's interface could do on its own in its current state, the performed event
// aside; false when an emission has no call to point at.
bool spontaneous_expectations(const model::ModelContext& ctx, const model::ModelPort& port,
                              model::PortIndex p, const std::vector<CalledName>& calls,
                              std::string_view event, std::vector<Expectation>& out) {
    // The port must have an automaton; the caller checks this before coming here.
    const model::ModelCore& core = ctx.model();
    const model::InterfaceLts& lts = *port.automaton;
    const auto& here = lts.checked_state(ctx.port_states.at(p)).spontaneous;
    // The first transition that emits the performed event is taken as the one that happened, and
    // loses that event once. The others are listed in full: with transitions emitting a and then
    // a, b, and a performed, the first adds nothing and the second adds both a and b.
    if (!here.empty()) {
        bool found = false;
        for (const model::SpontaneousTransition& t : here) {
            bool skip = false;
            if (!found)
                for (model::TextId id : t.emitted)
                    if (core.text(id) == event) {
                        skip = found = true;
                        break;
                    }
            if (!append_emissions(core, t.emitted, calls, event, skip, false, out))
                return false;
        }
        // A system names no expectation of its own: its leaves' interfaces hold them.
        if (found && out.empty() && !ctx.model().is_system) {
            std::optional<frontend::syntax::SrcLoc> decl =
                detail::interface_decl_location(ctx, port);
            if (!decl)
                return false;
            out.push_back({*decl, "-"});
        }
        return true;
    }
    // The current state has nothing spontaneous to offer, so a route through the automaton that
    // emits the event is sought. An unknown name or a missing route is no failure: the list stays
    // empty and the caller falls back to the interface's behaviour.
    const std::optional<model::TextId> id = core.pool->find(event);
    if (!id)
        return true;
    const std::optional<model::SpontaneousTransition> route = model::queue_display_route(
        lts, 0, static_cast<std::uint32_t>(lts.state_count()), *id);
    if (!route)
        return true;
    // Here the performed event is dropped wherever the route emits it, leaving just what
    // accompanies it.
    return append_emissions(core, route->emitted, calls, event, false, true, out);
}

// What the interface expected after the component's last provides trigger; false when an
// expected event or reply has no place to point at.
bool trigger_expectations(const model::ModelContext& ctx, const model::ModelPort& port,
                          const exec::NoncomplianceDetail& expectation,
                          const std::vector<CalledName>& calls, std::vector<Expectation>& out) {
    // An expected event points at the first call of its name among the port's arms.
    for (const std::string& s : expectation.expected_out_events) {
        auto call = std::find_if(calls.begin(), calls.end(),
                                 [&](const CalledName& c) { return c.name == s; });
        if (call == calls.end())
            return false;
        out.push_back({call->loc, s});
    }
    // The arm has to handle the trigger and also contain a reply, as several arms may handle the
    // same event and not all need reply.
    if (expectation.expected_reply) {
        auto arm = std::find_if(port.arms.begin(), port.arms.end(), [&](const model::PortArm& a) {
            return a.event == expectation.event && first_reply_loc(a.sites).has_value();
        });
        if (arm == port.arms.end())
            return false;
        out.push_back({arm_location(*arm),
                       model::value_text(*ctx.model().pool, *expectation.expected_reply)});
    }
    // Neither an event nor a reply value was recorded, so the bare return of the trigger is what
    // the interface expected; it points at the first arm for that event.
    if (out.empty()) {
        auto arm = std::find_if(port.arms.begin(), port.arms.end(), [&](const model::PortArm& a) {
            return a.event == expectation.event;
        });
        if (arm == port.arms.end())
            return false;
        out.push_back({arm_location(*arm), std::string(lts::text::reply)});
    }
    return true;
}

} // namespace

void tree_collect_names(const model::StmtSites& body, std::vector<CalledName>& out) {
    // The first callback decides which statements are entered. The second collects and returns
    // false, so that the search does not stop at the first call.
    body.find_entering(
        [](const model::StmtSite& s) {
            return s.kind == frontend::syntax::StmtKind::Compound ||
                   s.kind == frontend::syntax::StmtKind::If;
        },
        [&](const model::StmtSite& s) {
            if (s.is_call() && !s.last.empty())
                out.push_back({std::string(s.last), s.loc});
            return false;
        });
}

std::optional<std::vector<std::string>>
render_performs_expects(const model::ModelContext& ctx, std::span<const RenderedStep> steps,
                        const exec::NoncomplianceDetail* expectation) {
    if (steps.empty())
        return std::nullopt;
    const RenderedStep& last = steps.back();
    if (std::find(last.trail.begin(), last.trail.end(), lts::text::non_compliance) ==
            last.trail.end() ||
        !last.note)
        return std::nullopt;
    const std::string& error_line = *last.note;
    // The location is the text before ": error:": "f:3:5: error: x" gives "f:3:5". Without that
    // mark the whole line is kept.
    const std::string location = error_line.substr(0, error_line.find(": error:"));

    std::string performed;
    // The trail is read backwards because the last ordinary label is the one that diverged;
    // special labels such as markers are no action of the component.
    auto plain = std::find_if(last.trail.rbegin(), last.trail.rend(),
                              [](const std::string& l) { return !lts::is_special_label(l); });
    if (plain != last.trail.rend())
        performed = *plain;
    else if (expectation)
        performed = expectation->port + "." + expectation->event;
    else
        return std::nullopt;
    // The port ends at the first dot and the event begins after the last: "p.q.e" gives "p" and
    // "e". A label without a dot serves as both.
    const std::string port_part = performed.substr(0, performed.find('.'));
    const std::size_t last_dot = performed.rfind('.');
    const std::string event_part =
        last_dot == std::string::npos ? performed : performed.substr(last_dot + 1);

    const model::ModelCore& core = ctx.model();
    // Only a provides port qualifies, as the expectations come from the interface the component
    // offers.
    auto decl = std::find_if(core.model_decl.ports.begin(), core.model_decl.ports.end(),
                             [&](const frontend::syntax::Port& d) {
                                 return d.direction == frontend::syntax::PortDirection::Provides &&
                                        d.name == port_part;
                             });
    if (decl == core.model_decl.ports.end())
        return std::nullopt;
    const detail::FoundPort found = detail::find_port(ctx, decl->name);
    if (!found)
        return std::nullopt;
    const model::ModelPort& port = *found.port;

    // Calls are gathered over all arms in order, so the n-th call of a name is counted across
    // arms.
    std::vector<CalledName> calls;
    for (const model::PortArm& arm : port.arms)
        tree_collect_names(arm.sites, calls);

    std::vector<Expectation> expected;
    // A record about another port says nothing of this one, so the automaton is used then.
    if (expectation && expectation->port == port_part) {
        if (!trigger_expectations(ctx, port, *expectation, calls, expected))
            return std::nullopt;
        // If the performed event is itself among the expected ones, the record does not explain
        // the divergence.
        if (std::any_of(expected.begin(), expected.end(),
                        [&](const Expectation& e) { return e.text == event_part; }))
            return std::nullopt;
    } else {
        if (!port.automaton)
            return std::nullopt;
        if (!spontaneous_expectations(ctx, port, found.index, calls, event_part, expected))
            return std::nullopt;
    }
    // With nothing to name, the port line points at the interface's behaviour with "-". A system
    // skips this and may end with only the error and the performed line.
    if (expected.empty() && !ctx.model().is_system) {
        if (!port.automaton || !port.automaton->behavior_loc)
            return std::nullopt;
        expected.push_back({*port.automaton->behavior_loc, "-"});
    }
    // Line and column decide; the stable sort keeps expectations at equal positions in the order
    // they were found.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expectation& a, const Expectation& b) {
                         return std::pair(a.loc.line, a.loc.col) <
                                std::pair(b.loc.line, b.loc.col);
                     });

    std::vector<std::string> lines{error_line, location + ": component performs: " + performed};
    for (const Expectation& e : expected)
        lines.push_back(model::location_text(e.loc) + ": port expects: " + e.text);
    return lines;
}

} // namespace corvane::replay
