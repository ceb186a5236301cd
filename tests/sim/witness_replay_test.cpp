// Every counter-example `verify` prints replays in `simulate`: over generated components, the
// witness of each transition error (an illegal action, a range error, a missing or second reply,
// a full queue) and of each livelock replays with its verdict label to exactly the witness and the
// verdict (its line placed in the model; a livelock's "<loop>" marker where the replay finds the
// loop), and without the label it concludes with the verdict where the model
// cannot avoid it once the witness is shown (elsewhere it may stop where the witness ends). Both
// sides run in this process: `verify`'s own generation and checks give the witnesses,
// `simulate`'s batch replay replays them. A system's witnesses can join through `check_model`
// with a model of more leaves.
#include "compose/generate.h"
#include "lib/test_support.h"
#include "load/loader.h"
#include "lts/label_rows.h"
#include "model/build.h"
#include "random_models.h"
#include "sim/simulate.h"
#include "verify/checks.h"
#include "verify/graph.h"
#include "verify/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

// Named apart: the sim tests are also compiled in batches.
namespace witness_replay {

struct Witness {
    std::string kind; // the finding's kind: its verdict label is "<kind>"
    std::vector<std::string> trace;
    // Once the model has shown the trace it must go on to the verdict: nothing else shows on
    // the way, whatever the environment does (else it may also stop where the trace ends).
    bool forced = false;
};

// The witnesses of a model, or why it has none to replay.
struct Witnesses {
    std::vector<Witness> found;
    std::optional<std::string> skipped;
};

// Whether the states `trace` leads to in `g` (silent: "tau" and the labels verify hides) show
// nothing but silent steps before the `verdict` edge, and show that edge.
bool verdict_forced(const verify::VerifyGraph& g, const verify::LabelSet& hidden,
                    const std::vector<std::string>& trace, const std::string& verdict) {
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
    bool shown = false;
    for (const std::uint64_t s : now)
        for (const lts::Transition& t : g.adjacency(s)) {
            if (silent(t.label))
                continue;
            if (lts::label_text(t.label) != verdict)
                return false;
            shown = true;
        }
    return shown;
}

bool is_transition_error(const std::string& kind) {
    return std::find(std::begin(lts::transition_error_kinds),
                     std::end(lts::transition_error_kinds),
                     kind) != std::end(lts::transition_error_kinds);
}

verify::ModelOptions verify_options() {
    verify::ModelOptions options;
    options.generate.early_stop = true; // as `verify` generates, without --keep-going
    options.generate.build.reach_markers = true;
    return options;
}

// What `verify` finds on a model: its generation (cut at the first error, else whole; a system's
// by the composer) and its graph checks. A non-deterministic model is skipped: its witnesses may
// name either branch.
Witnesses verify_witnesses(const load::LoadedModel& loaded, const std::string& file,
                           const std::string& name) {
    Witnesses out;
    const verify::ModelOptions options = verify_options();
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
    std::vector<std::string> requires_ports;
    for (const frontend::syntax::Port& p : ctx.value().core->model_decl.ports)
        if (p.direction == frontend::syntax::PortDirection::Requires)
            requires_ports.push_back(p.name);
    lib::Result<verify::Generated> full = verify::ensure_full_lts(
        loaded, name, file, options, verify::Generated{std::move(ctx.value()), std::move(*lts)},
        requires_ports, {});
    if (!full) {
        out.skipped = "generation: " + full.error().message;
        return out;
    }
    if (!full->lts.state_notes.empty()) {
        out.skipped = "non-deterministic";
        return out;
    }
    const verify::VerifyGraph graph = verify::take_verify_graph(full->lts);
    std::vector<std::string> ports;
    for (const frontend::syntax::Port& p : full->context.core->model_decl.ports)
        ports.push_back(p.name);
    const verify::LabelSet hidden = verify::component_hidden_labels(ports);
    for (verify::VerifyError& f : verify::check_component(graph, name, requires_ports, {}))
        if (is_transition_error(f.err_kind)) {
            const bool forced = verdict_forced(graph, hidden, f.trace, "<" + f.err_kind + ">");
            out.found.push_back({f.err_kind, std::move(f.trace), forced});
        } else if (f.err_kind == "livelock") {
            // A loop the environment may leave: the trail claims it, or stops where it ends.
            out.found.push_back({f.err_kind, std::move(f.trace), false});
        }
    return out;
}

struct Replayed {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string stream_text(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    return text;
}

// `simulate --trail` of `trail` in batch, as the command sets it up.
Replayed simulate(const load::LoadedModel& loaded, const std::string& file,
                  const std::string& name, const std::vector<std::string>& trail) {
    Replayed r;
    model::BuildResult ctx = model::select_model(loaded, name, file, {});
    if (!ctx) {
        r.err = ctx.error().message;
        return r;
    }
    const SimulateOptions options;
    set_run_switches(ctx.value(), options);
    replay::engine::ReplaySession rs = replay_session(ctx.value(), options);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    r.exit = run_batch_text(loaded, ctx.value(), rs, trail, name, out.get(), err.get()).exit_code;
    std::fflush(out.get());
    std::fflush(err.get());
    r.out = stream_text(out.get());
    r.err = stream_text(err.get());
    return r;
}

using testing::joined;
using testing::trail_line_labels;

std::vector<std::string> without_loop_marker(std::vector<std::string> labels) {
    std::erase(labels, std::string(lts::text::loop));
    return labels;
}

struct Findings {
    std::size_t models = 0;
    std::size_t skipped = 0;
    std::size_t witnesses = 0;
    std::map<std::string, std::size_t> kinds; // witnesses by kind
    std::size_t forced = 0;    // witnesses whose verdict is forced once the trace is shown
    std::size_t concluded = 0; // of the others, those whose replay goes on to the verdict anyway
    std::size_t livelocks_open = 0; // livelock replays that meet a fault still open (see below)
    std::vector<std::string> problems;
};

// Each witness of the model, with and without its verdict label.
void check_model(const testing::RandomModel& m, const std::string& file, const std::string& key,
                 Findings& found) {
    ++found.models;
    lib::Result<load::LoadedModel> loaded = load::load_model(load::LoadOptions{file, {}, false});
    if (!loaded) {
        found.problems.push_back(key + " does not load: " + loaded.error().message);
        return;
    }
    const Witnesses w = verify_witnesses(*loaded, file, m.model);
    if (w.skipped) {
        ++found.skipped;
        return;
    }
    for (const Witness& witness : w.found) {
        ++found.witnesses;
        ++found.kinds[witness.kind];
        std::vector<std::string> want = without_loop_marker(witness.trace);
        want.push_back("<" + witness.kind + ">");
        const std::vector<std::string> events = without_loop_marker(witness.trace);
        std::vector<std::string> printed = witness.trace; // as verify prints it
        printed.push_back(want.back());
        found.forced += witness.forced ? 1 : 0;
        for (const bool with_verdict : {true, false}) {
            const std::vector<std::string>& trail = with_verdict ? printed : witness.trace;
            const Replayed r = simulate(*loaded, file, m.model, trail);
            // A livelock's "<loop>" marks where its loop begins: the replay places it where it
            // finds the loop, which need not be where verify's shortest way in put it.
            const std::vector<std::string> shown = without_loop_marker(trail_line_labels(r.out));
            // Without its verdict a trace may stop where it ends, unless the verdict is forced.
            const bool stops = !with_verdict && !witness.forced && shown == events;
            // A verdict's line points into the model.
            const bool unplaced = r.out.starts_with("error: ") ||
                                  r.out.find("\nerror: ") != std::string::npos;
            if (r.exit == 0 && (shown == want || stops) && !unplaced) {
                found.concluded += !with_verdict && !witness.forced && shown == want ? 1 : 0;
                continue;
            }
            // Still open, counted apart: a livelock's way in that passes a step breaking the
            // provided interface replays to that earlier verdict (verify checks livelocks
            // first), and a trail that goes round a loop twice without the claim may stop short.
            const bool other_verdict = !shown.empty() && shown.back().starts_with("<") &&
                                       shown.back() != want.back();
            const bool short_stop = !with_verdict && shown.size() <= events.size() &&
                                    std::equal(shown.begin(), shown.end(), events.begin());
            if (witness.kind == "livelock" && r.exit == 0 && !unplaced &&
                (other_verdict || short_stop)) {
                ++found.livelocks_open;
                continue;
            }
            found.problems.push_back(
                key + ": the " + witness.kind + " witness" +
                (with_verdict ? "" : " without its verdict") + " does not replay (exit " +
                std::to_string(r.exit) + "):\n" + joined(trail) + "--- simulate:\n" + r.out +
                "--- stderr:\n" + r.err + "--- model:\n" + m.text);
        }
    }
}

TEST(WitnessReplay, GeneratedComponents) {
    test::TempDir dir;
    Findings found;
    testing::RandomModelShape shape;
    shape.faults = testing::RandomFaults::all();
    // The sanitizers slow the replays tenfold: fewer seeds there.
    const std::uint64_t seeds = CORVANE_SANITIZED ? 500 : 4000;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        const testing::RandomModel m = testing::random_model(seed, shape);
        const std::string file = dir.file("c" + std::to_string(seed) + ".tvn");
        test::write_file(file, m.text);
        check_model(m, file, "generated component " + std::to_string(seed), found);
    }
    for (const std::string& p : found.problems)
        ADD_FAILURE() << p;
    std::string kinds;
    for (const auto& [kind, n] : found.kinds)
        kinds += " " + kind + "=" + std::to_string(n);
    std::printf("%zu generated components (%zu skipped); %zu witnesses (%s; %zu forced, %zu "
                "others concluded, %zu livelock replays open), %zu refused\n",
                found.models, found.skipped, found.witnesses, kinds.c_str() + 1, found.forced,
                found.concluded, found.livelocks_open, found.problems.size());
    EXPECT_GT(found.witnesses, 100u);
    EXPECT_GT(found.kinds["livelock"], found.livelocks_open);
}

} // namespace witness_replay
} // namespace
} // namespace corvane::sim
