// Every counter-example `verify` prints replays in `simulate`: over generated components, the
// witness of a finding replays with its verdict label to exactly that verdict (the witness and
// the verdict on its "(trail ...)" lines, its line placed in the model; a livelock's "<loop>"
// marker where the replay finds the loop), and without it concludes with the verdict where the
// model cannot avoid it once the witness is shown (elsewhere it may stop where the witness ends);
// the witness with two neighbouring labels swapped, where that is no path of the model's LTS, is
// refused (exit code 2) with the line that names what the model offers. The roads: the batch
// replay, the trace check (`--check-trace`, turn by turn) and the JSON-lines session fed one
// request per label (which never refuses a label of the witness and ends with the verdict it
// claims), and the text session typed one line per label (which takes every line and ends in
// the verdict claimed). Both sides run in this process: `verify`'s own generation and checks
// give the witnesses, `simulate`'s roads replay them.
#include "compose/generate.h"
#include "lib/test_support.h"
#include "load/loader.h"
#include "lts/label_lists.h"
#include "lts/label_rows.h"
#include "model/build.h"
#include "random_models.h"
#include "verify/checks.h"
#include "verify/compliance.h"
#include "verify/graph.h"
#include "verify/run.h"
#include "witness_roads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

// Named apart: the sim tests are also compiled in batches.
namespace witness_replay {

// What a run of the property covers: the counter-examples of `verify --keep-going` (else those
// of a plain `verify`, which stops at a model's first failing check: every transition error and
// livelock), the roads, and the shapes of the models.
struct Scope {
    bool keep_going = true;
    bool all_kinds = true; // else transition errors and livelocks
    bool check_trace = true;
    bool sessions = true;
    bool verdict_shapes = true;
};

struct Witness {
    std::string kind; // the finding's kind: its verdict label is "<kind>"
    std::vector<std::string> trace;
    // Once the model has shown the trace it must go on to the verdict: nothing else shows on
    // the way, whatever the environment does (else it may also stop where the trace ends).
    bool forced = false;
};

// The witnesses of a model and its graph, or why it has none to replay.
struct Witnesses {
    std::vector<Witness> found;
    std::optional<std::string> skipped;
    std::optional<verify::VerifyGraph> graph;
    verify::LabelSet hidden;
    std::optional<model::ModelContext> selected;
    bool nondeterministic = false; // verify found the model non-deterministic
};

// The states `trace` leads to in `g`, each closed under its silent steps ("tau" and the labels
// verify hides); none when the trace is no path.
std::set<std::uint64_t> states_after(const verify::VerifyGraph& g, const verify::LabelSet& hidden,
                                     const std::vector<std::string>& trace) {
    const auto silent = [&](lts::LabelId l) {
        return lts::label_text(l) == "tau" || hidden.contains(l);
    };
    const auto closure = [&](std::set<std::uint64_t> states) {
        std::vector<std::uint64_t> todo(states.begin(), states.end());
        while (!todo.empty()) {
            const std::uint64_t s = todo.back();
            todo.pop_back();
            for (const lts::Transition& t : g.adjacency(s))
                if (silent(t.label) && states.insert(t.target).second)
                    todo.push_back(t.target);
        }
        return states;
    };
    std::set<std::uint64_t> now = closure({g.initial});
    for (const std::string& label : trace) {
        std::set<std::uint64_t> next;
        for (const std::uint64_t s : now)
            for (const lts::Transition& t : g.adjacency(s))
                if (lts::label_text(t.label) == label)
                    next.insert(t.target);
        now = closure(std::move(next));
    }
    return now;
}

// Whether the states `trace` leads to show nothing but silent steps before the `verdict` edge,
// and show that edge.
bool verdict_forced(const verify::VerifyGraph& g, const verify::LabelSet& hidden,
                    const std::vector<std::string>& trace, const std::string& verdict) {
    bool shown = false;
    for (const std::uint64_t s : states_after(g, hidden, trace))
        for (const lts::Transition& t : g.adjacency(s)) {
            if (lts::label_text(t.label) == "tau" || hidden.contains(t.label))
                continue;
            if (lts::label_text(t.label) != verdict)
                return false;
            shown = true;
        }
    return shown;
}

// Whether some state `trace` leads to shows the `verdict` edge.
bool verdict_held(const verify::VerifyGraph& g, const verify::LabelSet& hidden,
                  const std::vector<std::string>& trace, const std::string& verdict) {
    for (const std::uint64_t s : states_after(g, hidden, trace))
        for (const lts::Transition& t : g.adjacency(s))
            if (lts::label_text(t.label) == verdict)
                return true;
    return false;
}

bool is_transition_error(const std::string& kind) {
    return std::find(std::begin(lts::transition_error_kinds),
                     std::end(lts::transition_error_kinds),
                     kind) != std::end(lts::transition_error_kinds);
}

bool one_of(const std::string& kind, std::span<const std::string_view> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// What `verify --keep-going` finds on a model with compliance checked in process: its LTS
// generated whole, the determinism of its generation, the graph checks, and compliance where no
// illegal action and no deadlock was found.
Witnesses verify_witnesses(const load::LoadedModel& loaded, const std::string& file,
                           const std::string& name, const Scope& scope) {
    Witnesses out;
    verify::ModelOptions options;
    options.generate.early_stop = !scope.keep_going;
    options.generate.build.reach_markers = true;
    options.generate.exec.native_compliance = true;
    model::BuildResult ctx = model::select_model(loaded, name, file, options.queues,
                                                 options.generate.build);
    if (!ctx) {
        out.skipped = "selection: " + ctx.error().message;
        return out;
    }
    lib::Result<search::SearchLts> lts =
        compose::generate_model_lts(loaded, ctx.value(), options.generate, options.compose);
    if (!lts) {
        out.skipped = "generation: " + lts.error().message;
        return out;
    }
    std::vector<std::string> ports, requires_ports, provides_ports;
    for (const frontend::syntax::Port& p : ctx.value().core->model_decl.ports) {
        ports.push_back(p.name);
        (p.direction == frontend::syntax::PortDirection::Requires ? requires_ports
                                                                   : provides_ports)
            .push_back(p.name);
    }
    if (!scope.keep_going) {
        lib::Result<verify::Generated> full = verify::ensure_full_lts(
            loaded, name, file, options, verify::Generated{ctx.value(), std::move(*lts)},
            requires_ports, {});
        if (!full) {
            out.skipped = "generation: " + full.error().message;
            return out;
        }
        lts = std::move(full->lts);
    }
    out.graph = verify::build_verify_graph(*lts);
    out.hidden = verify::component_hidden_labels(ports);
    const verify::VerifyGraph& graph = *out.graph;
    std::vector<verify::VerifyError> findings;
    out.nondeterministic = !lts->state_notes.empty();
    if (!lts->state_notes.empty())
        findings.push_back(verify::determinism_finding(graph, lts->state_notes, name,
                                                       requires_ports));
    bool illegal_or_deadlock = false;
    for (verify::VerifyError& f :
         verify::check_component(graph, name, requires_ports, {.native_compliance = true})) {
        illegal_or_deadlock =
            illegal_or_deadlock ||
            one_of(f.err_kind, lts::verify_kinds(lts::VerifyCheck::Illegal,
                                                 lts::VerifiedModel::Component)) ||
            one_of(f.err_kind, lts::verify_kinds(lts::VerifyCheck::Deadlock,
                                                 lts::VerifiedModel::Component));
        findings.push_back(std::move(f));
    }
    if (!illegal_or_deadlock && !provides_ports.empty()) {
        std::optional<std::pair<verify::VerifyGraph, std::vector<std::string>>> interfaces;
        bool composed = false;
        std::optional<verify::VerifyError> nc = verify::check_compliance_native(
            name, graph, provides_ports, [&]() -> const verify::VerifyGraph* {
                if (!std::exchange(composed, true))
                    interfaces = verify::composed_provides_interfaces(
                        loaded, ctx.value(), file, options, [](const auto&, const auto&) {});
                return interfaces ? &interfaces->first : nullptr;
            });
        if (nc)
            findings.push_back(std::move(*nc));
    }
    if (!scope.all_kinds)
        std::erase_if(findings, [](const verify::VerifyError& f) {
            return !is_transition_error(f.err_kind) && f.err_kind != "livelock";
        });
    for (verify::VerifyError& f : findings) {
        const bool forced = is_transition_error(f.err_kind) &&
                            verdict_forced(graph, out.hidden, f.trace, "<" + f.err_kind + ">");
        out.found.push_back({f.err_kind, std::move(f.trace), forced});
    }
    out.selected = std::move(ctx.value());
    return out;
}

using testing::joined;
using testing::Replayed;
using testing::trail_line_labels;

std::vector<std::string> without_loop_marker(std::vector<std::string> labels) {
    std::erase(labels, std::string(lts::text::loop));
    return labels;
}

bool unplaced(const Replayed& r) {
    return r.out.starts_with("error: ") || r.out.find("\nerror: ") != std::string::npos;
}

struct Findings {
    std::size_t models = 0;
    std::size_t skipped = 0;
    std::size_t witnesses = 0;
    std::map<std::string, std::size_t> kinds; // witnesses by kind
    std::size_t forced = 0;    // witnesses whose verdict is forced once the trace is shown
    std::size_t concluded = 0; // of the others, those whose replay goes on to the verdict anyway
    std::size_t sessions = 0;  // witnesses sent request by request
    std::size_t text_sessions = 0; // witnesses typed line by line
    std::size_t non_paths = 0; // swapped witnesses that are no path, all refused
    std::vector<std::string> problems;
};

struct Case {
    const testing::RandomModel& m;
    const load::LoadedModel& loaded;
    const Witnesses& w;
    const std::string& key;
};

// The witness along the batch and check-trace roads, with its verdict label and without.
// Whether verify reports a finding of `verdict` before `witness` (its findings come in the order
// its checks run).
bool reported_earlier(const Witnesses& w, const Witness& witness, const std::string& verdict) {
    for (const Witness& f : w.found) {
        if (&f == &witness)
            return false;
        if ("<" + f.kind + ">" == verdict)
            return true;
    }
    return false;
}

void along_the_roads(const Case& c, const Witness& witness, bool check_traces, Findings& found) {
    const std::vector<std::string> events = without_loop_marker(witness.trace);
    std::vector<std::string> want = events;
    want.push_back("<" + witness.kind + ">");
    std::vector<std::string> printed = witness.trace; // as verify prints it
    printed.push_back(want.back());
    for (const bool check_trace : {false, true})
        for (const bool with_verdict : {true, false}) {
            if (check_trace && !check_traces)
                continue;
            const std::vector<std::string>& trail = with_verdict ? printed : witness.trace;
            const Replayed r =
                check_trace ? testing::check_trace_replay(c.loaded, *c.w.selected, trail)
                            : testing::batch_replay(c.loaded, *c.w.selected, trail);
            // A livelock's "<loop>" marks where its loop begins: the replay places it where it
            // finds the loop, which need not be where verify's shortest way in put it.
            const std::vector<std::string> shown = without_loop_marker(trail_line_labels(r.out));
            // Without its verdict a trace may stop where it ends, unless the verdict is forced;
            // where it ends at a choice between two arms, the model's non-determinism is the
            // verdict `verify` names before any other.
            const bool stops = !with_verdict && !witness.forced && shown == events;
            std::vector<std::string> nondeterministic = events;
            nondeterministic.emplace_back(lts::text::non_deterministic);
            const bool chose = !with_verdict && c.w.nondeterministic && shown == nondeterministic;
            // A trail that also holds a verdict verify reports before this one (whose witness
            // it is only where verify went on past the first) ends in that one.
            const bool earlier = !with_verdict && shown.size() == want.size() &&
                                 std::equal(events.begin(), events.end(), shown.begin()) &&
                                 reported_earlier(c.w, witness, shown.back()) &&
                                 verdict_held(*c.w.graph, c.w.hidden, events, shown.back());
            if (r.exit == 0 && (shown == want || stops || chose || earlier) && !unplaced(r)) {
                found.concluded +=
                    !check_trace && !with_verdict && !witness.forced && shown == want ? 1 : 0;
                continue;
            }
            found.problems.push_back(c.key + ": the " + witness.kind + " witness" +
                                     (with_verdict ? "" : " without its verdict") +
                                     (check_trace ? " in --check-trace" : "") +
                                     " does not replay (exit " + std::to_string(r.exit) + "):\n" +
                                     joined(trail) + "--- simulate:\n" + r.out + "--- stderr:\n" +
                                     r.err + "--- model:\n" + c.m.text);
        }
}

// The witness sent to a JSON-lines session one label at a time, its claim last.
void in_a_session(const Case& c, const Witness& witness, Findings& found) {
    ++found.sessions;
    std::vector<std::string> printed = witness.trace;
    printed.push_back("<" + witness.kind + ">");
    const testing::JsonSession s = testing::json_session(c.loaded, *c.w.selected, printed);
    const std::vector<std::string> events = testing::session_trail(witness.trace);
    if (s.refusals.empty() && s.status == "verdict" && s.trail == events)
        return;
    std::string refused;
    for (const std::string& r : s.refusals)
        refused += "  refused " + r + "\n";
    found.problems.push_back(c.key + ": the " + witness.kind +
                             " witness sent label by label ends with status " + s.status +
                             ", trail " + joined(s.trail) + refused + "--- trail:\n" +
                             joined(printed) + "--- model:\n" + c.m.text);
}

// The witness typed into a text session one line per label, its claim last: every line taken,
// the session ends in the claimed verdict.
void in_a_text_session(const Case& c, const Witness& witness, Findings& found) {
    ++found.text_sessions;
    std::vector<std::string> printed = witness.trace;
    printed.push_back("<" + witness.kind + ">");
    const Replayed r = testing::text_session(c.loaded, *c.w.selected, printed);
    if (testing::text_session_concluded(r, printed.back()))
        return;
    found.problems.push_back(c.key + ": the " + witness.kind +
                             " witness typed line by line (exit " + std::to_string(r.exit) +
                             "):\n" + joined(printed) + "--- simulate:\n" + r.out +
                             "--- stderr:\n" + r.err + "--- model:\n" + c.m.text);
}

// The witness with two neighbouring labels swapped, where that is no path of the LTS: refused,
// with the line naming what the model offers.
void swapped(const Case& c, const Witness& witness, Findings& found) {
    std::vector<std::string> events = without_loop_marker(witness.trace);
    std::erase_if(events, [](const std::string& l) { return l.starts_with("<"); });
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i] == events[i + 1])
            continue;
        std::vector<std::string> trail(events.begin(), events.begin() + i + 2);
        std::swap(trail[i], trail[i + 1]);
        if (!states_after(*c.w.graph, c.w.hidden, trail).empty())
            continue;
        ++found.non_paths;
        const Replayed r = testing::batch_replay(c.loaded, *c.w.selected, trail);
        if (r.exit != 2 || r.err.find("eligible=") == std::string::npos)
            found.problems.push_back(c.key + ": the non-path (exit " + std::to_string(r.exit) +
                                     "):\n" + joined(trail) + "--- simulate:\n" + r.out +
                                     "--- stderr:\n" + r.err + "--- model:\n" + c.m.text);
        return; // one per witness
    }
}

// Each witness of the model along every road; `sessions`: also request by request.
void check_model(const testing::RandomModel& m, const std::string& file, const std::string& key,
                 const Scope& scope, bool sessions, Findings& found) {
    ++found.models;
    lib::Result<load::LoadedModel> loaded = load::load_model(load::LoadOptions{file, {}, false});
    if (!loaded) {
        found.problems.push_back(key + " does not load: " + loaded.error().message);
        return;
    }
    const Witnesses w = verify_witnesses(*loaded, file, m.model, scope);
    if (w.skipped) {
        ++found.skipped;
        return;
    }
    const Case c{m, *loaded, w, key};
    for (const Witness& witness : w.found) {
        ++found.witnesses;
        ++found.kinds[witness.kind];
        found.forced += witness.forced ? 1 : 0;
        along_the_roads(c, witness, scope.check_trace, found);
        if (sessions && scope.sessions) {
            in_a_session(c, witness, found);
            in_a_text_session(c, witness, found);
        }
        swapped(c, witness, found);
    }
}

// The generated components, every second with the shapes behind every kind of verdict.
Findings run_components(const Scope& scope, std::uint64_t seeds) {
    test::TempDir dir;
    Findings found;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        testing::RandomModelShape shape;
        shape.faults = testing::RandomFaults::all();
        shape.variants.verdicts = scope.verdict_shapes && seed % 2 == 0;
        shape.variants.reply_faults = scope.verdict_shapes && seed % 4 == 0;
        const testing::RandomModel m = testing::random_model(seed, shape);
        const std::string file = dir.file("c" + std::to_string(seed) + ".tvn");
        test::write_file(file, m.text);
        check_model(m, file, "generated component " + std::to_string(seed), scope, seed % 3 == 0,
                    found);
    }
    for (const std::string& p : found.problems)
        ADD_FAILURE() << p;
    std::string kinds;
    for (const auto& [kind, n] : found.kinds)
        kinds += " " + kind + "=" + std::to_string(n);
    std::printf("%zu generated components (%zu skipped); %zu witnesses (%s; %zu forced, %zu "
                "others concluded), %zu sent request by request, %zu typed line by line, %zu "
                "swapped non-paths; %zu refused\n",
                found.models, found.skipped, found.witnesses, kinds.c_str() + 1, found.forced,
                found.concluded, found.sessions, found.text_sessions, found.non_paths,
                found.problems.size());
    return found;
}

// The counter-examples a plain `verify` prints (every transition error and livelock) in batch,
// and their swapped non-paths.
TEST(WitnessReplay, GeneratedComponents) {
    // The sanitizers slow the replays tenfold: fewer seeds there.
    const Findings found = run_components(
        {.keep_going = false,
         .all_kinds = false,
         .check_trace = false,
         .sessions = false,
         .verdict_shapes = false},
        CORVANE_SANITIZED ? 400 : 4000);
    EXPECT_GT(found.witnesses, CORVANE_SANITIZED ? 100u : 1000u);
    EXPECT_GT(found.kinds.at("livelock"), 0u);
    EXPECT_GT(found.non_paths, 100u);
}

// Every counter-example `verify --keep-going` prints, on every road (batch, turn by turn, a
// JSON-lines session), with the shapes behind every kind of verdict, and their swapped
// non-paths.
TEST(WitnessReplay, EveryFindingOnEveryRoad) {
    const Findings found = run_components({}, CORVANE_SANITIZED ? 300 : 3000);
    for (const char* kind : {"deadlock", "illegal", "livelock", "non-compliance",
                             "non-deterministic", "queue-full", "second-reply"})
        EXPECT_TRUE(found.kinds.contains(kind)) << kind;
}

} // namespace witness_replay
} // namespace
} // namespace corvane::sim
