// `lts` and `simulate` tell the same story: random paths of a model's LTS replay through
// `simulate` to their end, and a path followed by a label the LTS does not offer there is refused
// at that label. Over generated systems and over every model of the tree that `verify` accepts,
// with fixed seeds; the program itself is run, as a user would. Every such model (foreign
// components too) also replays its empty trail, and both interactive modes start and end in order
// on an empty input. Over generated components and systems of two and three leaves, every mode
// of `simulate` tells the story of a path: batch, standard input, check-trace, the text REPL, and
// the path with a label swapped.
#include "compose/random_systems.h"
#include "lib/test_support.h"
#include "random_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

// Named apart: the sim tests are also compiled in batches.
namespace paths_replay {

// As the generated systems draw their numbers.
using PathRng = test::SplitMix;

struct AutEdge {
    std::size_t target = 0;
    std::string label;
};

// The `.aut` text `lts` prints, as adjacency lists.
struct AutGraph {
    std::size_t initial = 0;
    std::vector<std::vector<AutEdge>> out;
    std::set<std::string> alphabet; // the visible labels a trail may hold
};

// A flush ends a run without a label the trail holds.
// A port's flush too: the replay takes it where it stands and its trail does not show it.
bool is_silent(const std::string& label) {
    return label == "tau" || label == "<flush>" || label.ends_with(".<flush>");
}
// Verdicts and the other markers end a path: a trail does not assert them.
bool is_marker(const std::string& label) {
    return !label.empty() && label.front() == '<';
}
// A port's modal step: the replay passes it through and its trail does not show it.
bool is_modal(const std::string& label) {
    return label == "optional" || label == "inevitable" || label.ends_with(".optional") ||
           label.ends_with(".inevitable");
}
// A delivery from an external port's queue: the replay shows it as the step of the event before
// it, and its trail does not show it either.
bool is_delivery(const std::string& label) {
    return label.ends_with(".<external>");
}
std::vector<std::string> without_modal(std::vector<std::string> labels) {
    std::erase_if(labels, [](const std::string& l) { return is_modal(l) || is_delivery(l); });
    return labels;
}

std::optional<AutGraph> read_aut(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || !line.starts_with("des ("))
        return std::nullopt;
    AutGraph g;
    std::size_t transitions = 0, states = 0;
    if (std::sscanf(line.c_str(), "des (%zu,%zu,%zu)", &g.initial, &transitions, &states) != 3)
        return std::nullopt;
    g.out.resize(states);
    while (std::getline(in, line)) {
        // (source,"label",target); a label may hold commas, never a double quote.
        const auto open = line.find('"');
        const auto close = line.rfind('"');
        if (line.empty() || open == std::string::npos || close <= open)
            return std::nullopt;
        const std::size_t source = std::stoul(line.substr(1, open - 1));
        const std::size_t target = std::stoul(line.substr(close + 2));
        std::string label = line.substr(open + 1, close - open - 1);
        if (source >= states || target >= states)
            return std::nullopt;
        if (!is_silent(label) && !is_marker(label))
            g.alphabet.insert(label);
        g.out[source].push_back({target, std::move(label)});
    }
    return g;
}

// The states reachable from `from` by silent edges and modal steps (which the replay passes
// through whether the trail shows them or not).
std::set<std::size_t> silent_closure(const AutGraph& g, std::set<std::size_t> from) {
    std::vector<std::size_t> todo(from.begin(), from.end());
    while (!todo.empty()) {
        const std::size_t s = todo.back();
        todo.pop_back();
        for (const AutEdge& e : g.out[s])
            if ((is_silent(e.label) || is_modal(e.label)) && from.insert(e.target).second)
                todo.push_back(e.target);
    }
    return from;
}

// A random path from the initial state: up to `length` visible labels, silent edges taken as
// they come; it ends early at a marker or where no edge leaves.
std::vector<std::string> random_path(const AutGraph& g, PathRng& rng, std::size_t length) {
    std::vector<std::string> path;
    std::size_t state = g.initial;
    for (std::size_t moves = 0; path.size() < length && moves < 8 * length + 8; ++moves) {
        const std::vector<AutEdge>& out = g.out[state];
        if (out.empty())
            break;
        const AutEdge& e = out[rng.below(out.size())];
        if (is_marker(e.label))
            break;
        if (!is_silent(e.label))
            path.push_back(e.label);
        state = e.target;
    }
    return path;
}

// The states `path` may lead to.
std::set<std::size_t> states_after(const AutGraph& g, const std::vector<std::string>& path) {
    std::set<std::size_t> now = silent_closure(g, {g.initial});
    for (const std::string& label : without_modal(path)) {
        std::set<std::size_t> next;
        for (const std::size_t s : now)
            for (const AutEdge& e : g.out[s])
                if (e.label == label)
                    next.insert(e.target);
        now = silent_closure(g, std::move(next));
    }
    return now;
}

// The visible labels offered after `path`, over every state the path may lead to.
std::set<std::string> offered_after(const AutGraph& g, const std::vector<std::string>& path) {
    std::set<std::string> offered;
    for (const std::size_t s : states_after(g, path))
        for (const AutEdge& e : g.out[s])
            offered.insert(e.label);
    return offered;
}

// Of `states`, those where a run can rest or show a label: the states with a visible edge or
// with none. A silent step into the loop's first state is not a state of its own.
std::set<std::size_t> resting_states(const AutGraph& g, const std::set<std::size_t>& states) {
    std::set<std::size_t> out;
    for (const std::size_t s : states)
        if (g.out[s].empty() || std::any_of(g.out[s].begin(), g.out[s].end(),
                                            [](const AutEdge& e) { return !is_silent(e.label); }))
            out.insert(s);
    return out;
}

// `shown` is `path` cut where the model, on its own since the environment's last event in it,
// has come back to where it stood: it runs round that loop for ever, and a session shows it once
// round. Every state `shown` leads to where a run rests is one an earlier cut of that stretch
// led to.
bool once_round_a_loop_of_its_own(const AutGraph& g, const std::vector<std::string>& path,
                                  const std::vector<std::string>& shown,
                                  const std::vector<testing::RandomModelPort>& ports) {
    if (shown.size() >= path.size() || !std::equal(shown.begin(), shown.end(), path.begin()))
        return false;
    std::size_t own_from = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (testing::is_environment_label(ports, path[i]))
            own_from = i + 1;
    if (shown.size() <= own_from)
        return false;
    const std::set<std::size_t> end = resting_states(g, states_after(g, shown));
    for (std::size_t cut = own_from; cut < shown.size(); ++cut) {
        const std::set<std::size_t> earlier = resting_states(
            g,
            states_after(g, std::vector<std::string>(
                                shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(cut))));
        if (!end.empty() && std::includes(earlier.begin(), earlier.end(), end.begin(), end.end()))
            return true;
    }
    return false;
}

using test::ProgramRun;
using test::run_program;

// The runs of one model's checks that read their trail from standard input, by arguments and
// input: the program prints the same bytes for the same command and input, so a road the checks
// take twice (the batch replay of the trail a session took, when that is the path already given
// on standard input; a random path drawn twice) runs once. A run that reads a file is not kept:
// the file's text is no part of its key.
class StdinRuns {
  public:
    explicit StdinRuns(std::filesystem::path scratch) : scratch_(std::move(scratch)) {}
    const ProgramRun& run(const std::string& args, const std::string& input) {
        auto [at, fresh] = done_.try_emplace({args, input});
        if (fresh)
            at->second = run_program(args, input, scratch_);
        return at->second;
    }

  private:
    std::filesystem::path scratch_;
    std::map<std::pair<std::string, std::string>, ProgramRun> done_;
};

using testing::joined;
using testing::trail_line_labels;

std::vector<std::string> without_markers(std::vector<std::string> labels) {
    std::erase_if(labels, is_marker);
    return labels;
}

// The labels the replay took: those of the "(trail ...)" lines that are no markers.
std::vector<std::string> replayed_labels(const std::string& out) {
    return without_markers(trail_line_labels(out));
}

bool has_error_line(const ProgramRun& r) {
    return r.out.find(": error: ") != std::string::npos;
}


struct Model {
    std::string file;
    std::string name;
    // How the test names it: the file relative to the source root and the model
    // ("examples/alarm/house.tvn -m House"), or "generated sys7".
    std::string key;
    // A component without behaviour: only its empty trail is replayed.
    bool foreign = false;
};

// What one model's check found: lines for the test's failure message.
struct Findings {
    std::size_t accepted = 0;     // by verify
    std::size_t refused_runs = 0; // empty-trail runs of a shape the replay cannot show
    std::size_t paths = 0;
    std::size_t non_paths = 0;
    std::vector<std::string> problems;
};

constexpr std::size_t paths_per_model = 3;
constexpr std::size_t non_paths_per_model = 3;
constexpr std::size_t max_states = 4000;

// The empty trail in batch, in the text REPL and in the JSON-lines REPL: exit 0, and no word that
// the replay could not render the model or failed inside. A model whose shape the replay refuses
// as "not yet supported" is counted apart: the replay cannot show it at all.
void check_empty_trail(const Model& m, const std::string& target, StdinRuns& runs,
                       Findings& found) {
    for (const char* mode : {"simulate ", "simulate --repl ", "--output json simulate --repl "}) {
        const ProgramRun& r = runs.run(mode + target, "");
        const std::string text = r.out + r.err;
        if (r.exit == 2 && text.find(" not yet supported (") != std::string::npos) {
            ++found.refused_runs;
            continue;
        }
        if (r.exit != 0 || text.find("not yet rendered") != std::string::npos ||
            text.find("render bailed") != std::string::npos ||
            text.find("internal error") != std::string::npos)
            found.problems.push_back("empty trail of " + m.key + " in `" + mode + "`: exit " +
                                     std::to_string(r.exit) + ":\n" + text.substr(0, 300));
    }
}

void check_model(const Model& m, std::uint64_t seed, const std::filesystem::path& scratch,
                 Findings& found) {
    const std::string target = "-m " + test::shell_quote(m.name) + " " + test::shell_quote(m.file);
    if (run_program("verify " + target, "", scratch).exit != 0)
        return;
    ++found.accepted;
    StdinRuns runs(scratch);
    check_empty_trail(m, target, runs, found);
    if (m.foreign)
        return;
    const ProgramRun lts = run_program("lts " + target, "", scratch);
    if (lts.exit != 0)
        return;
    const std::optional<AutGraph> g = read_aut(lts.out);
    if (!g || g->out.empty() || g->out.size() > max_states) {
        if (!g)
            found.problems.push_back(m.key + ": unreadable lts output");
        return;
    }
    const std::string& where = m.key;
    PathRng rng(seed);
    for (std::size_t i = 0; i < paths_per_model; ++i) {
        const std::vector<std::string> path = random_path(*g, rng, 1 + rng.below(8));
        const ProgramRun& r = runs.run("simulate " + target, joined(path));
        ++found.paths;
        const std::vector<std::string> took = replayed_labels(r.out);
        // A verdict the LTS holds where the path ends may show; no other.
        const std::set<std::string> next = offered_after(*g, path);
        const bool verdict_ahead = std::any_of(next.begin(), next.end(),
                                               [](const std::string& l) { return is_marker(l); });
        if (r.exit != 0 || (has_error_line(r) && !verdict_ahead) || took != without_modal(path))
            found.problems.push_back("path of " + where + " not replayed to its end (exit " +
                                     std::to_string(r.exit) + "):\n" + joined(path) +
                                     "--- simulate:\n" + r.out + r.err);
    }
    for (std::size_t i = 0; i < non_paths_per_model; ++i) {
        std::vector<std::string> path = random_path(*g, rng, rng.below(7));
        const std::set<std::string> offered = offered_after(*g, path);
        std::vector<std::string> off;
        // A modal step is no event: the replay passes it through wherever it stands.
        for (const std::string& label : g->alphabet)
            if (!offered.contains(label) && !is_modal(label))
                off.push_back(label);
        if (off.empty())
            continue;
        std::vector<std::string> trail = path;
        trail.push_back(off[rng.below(off.size())]);
        const ProgramRun& r = runs.run("simulate " + target, joined(trail));
        ++found.non_paths;
        // Refused: a replay that cannot go on, or a verdict once the path is taken and before
        // the label off the LTS is.
        const bool refused =
            (r.exit == 2 && r.err.starts_with("unsupported: ")) ||
            (r.exit == 0 && has_error_line(r) && replayed_labels(r.out) == without_modal(path));
        if (!refused)
            found.problems.push_back("non-path of " + where +
                                     " not refused at its last label (exit " +
                                     std::to_string(r.exit) + "):\n" + joined(trail) +
                                     "--- simulate:\n" + r.out + r.err);
    }
}

using test::on_four_threads;

// FNV-1a: a model's seed follows from its name alone, so that a model added to the tree leaves
// the paths of the others as they were.
std::uint64_t name_seed(const std::string& name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// The findings of every model, in model order.
std::vector<Findings> check_models(const std::vector<Model>& models) {
    std::vector<Findings> found(models.size());
    on_four_threads(models.size(), [&](std::size_t i, const std::filesystem::path& scratch) {
        check_model(models[i], name_seed(models[i].key), scratch, found[i]);
    });
    return found;
}

void expect_no_problems(const std::vector<Model>& models, std::size_t min_paths) {
    const std::vector<Findings> found = check_models(models);
    std::size_t accepted = 0, refused_runs = 0, paths = 0, non_paths = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        accepted += found[i].accepted;
        refused_runs += found[i].refused_runs;
        paths += found[i].paths;
        non_paths += found[i].non_paths;
        for (const std::string& p : found[i].problems)
            ADD_FAILURE() << p;
    }
    std::printf("%zu models that verify accepts; %zu empty-trail runs refused as not yet "
                "supported; %zu paths, %zu non-paths\n",
                accepted, refused_runs, paths, non_paths);
    EXPECT_GE(paths, min_paths) << "too few models replayed of " << models.size();
    EXPECT_GT(non_paths, 0u);
}

// ---------------------------------------------------------------------------------------------
// Every mode of `simulate` over one path of the LTS, on generated components and systems of two
// and three leaves (see random_models.h): the batch replay replays the path, or concludes it with
// the verdict the LTS reaches next (the printed trail, verdict included, is a path of the LTS);
// the path on standard input gives what `--trail` gives; `--check-trace` prints what the batch
// replay prints; the text REPL fed the environment's events of the path prints a trail that
// begins with the path (from a stable point, the batch replay's text); and the path with one
// label swapped for one the LTS does not offer there is refused at that label.

// Simulate text without its trail lines, verdict texts and eligible line: a session prints a step
// its turns grow in parts, each with its trail line, and a verdict text before the part that
// reaches it; it offers what its own open replays offer.
std::string as_a_session_prints(const std::string& out) {
    std::istringstream in(out);
    std::string kept, line;
    while (std::getline(in, line))
        if (!line.starts_with("(trail ") && !line.starts_with("(eligible") &&
            line.find(": error: ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

bool begins_with(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A verdict a trail shows, against the edge label of the LTS: the same text, or "<illegal>" for
// any kind of illegal.
bool marker_matches(const std::string& shown, const std::string& edge) {
    return shown == edge || (shown == "<illegal>" && edge.ends_with("illegal>"));
}

// `labels` is a path of `g`: silent edges and modal steps pass by themselves; a verdict label
// takes a verdict edge, "<deadlock>" a state without edges, "<livelock>" any state.
bool is_lts_path(const AutGraph& g, const std::vector<std::string>& labels) {
    std::set<std::size_t> now = silent_closure(g, {g.initial});
    for (const std::string& label : without_modal(labels)) {
        std::set<std::size_t> next;
        for (const std::size_t s : now) {
            if (label == "<deadlock>" && g.out[s].empty())
                next.insert(s);
            if (label == "<livelock>")
                next.insert(s);
            for (const AutEdge& e : g.out[s])
                if (e.label == label ||
                    (is_marker(label) && is_marker(e.label) && marker_matches(label, e.label)))
                    next.insert(e.target);
        }
        if (next.empty())
            return false;
        now = silent_closure(g, std::move(next));
    }
    return true;
}

// A random walk of `g`: its visible labels, and whether it stops at a stable point (no call of
// the environment waits for its reply, and every edge left opens a run: a call or a spontaneous
// event of the environment) or inside a run. Half the walks go on from inside a run with what
// does not open one, up to the next stable point.
struct Walk {
    std::vector<std::string> path;
    bool stable = false;
};

Walk random_walk(const AutGraph& g, PathRng& rng, std::size_t length,
                 const std::vector<testing::RandomModelPort>& ports) {
    const auto is_reply = [](const std::string& label) {
        const std::string event = label.substr(label.find('.') + 1);
        return event == "return" || event == "true" || event == "false";
    };
    const auto opens_run = [&](const AutEdge& e) {
        return is_modal(e.label) ||
               (testing::is_environment_label(ports, e.label) && !is_reply(e.label));
    };
    bool in_call = false; // a call of the environment waits for the model's reply
    const auto stable = [&](std::size_t state) {
        return !in_call && std::all_of(g.out[state].begin(), g.out[state].end(), opens_run);
    };
    Walk w;
    std::size_t state = g.initial;
    const bool to_stable = rng.below(2) == 0;
    for (std::size_t moves = 0; moves < 8 * length + 24; ++moves) {
        std::vector<const AutEdge*> next;
        for (const AutEdge& e : g.out[state])
            if (!is_marker(e.label) &&
                (w.path.size() < length || (to_stable && !stable(state) && !opens_run(e))))
                next.push_back(&e);
        if (next.empty())
            break;
        const AutEdge& e = *next[rng.below(next.size())];
        if (!is_silent(e.label)) {
            w.path.push_back(e.label);
            const bool environment = testing::is_environment_label(ports, e.label);
            if (environment && !is_reply(e.label) && !is_modal(e.label) &&
                std::any_of(ports.begin(), ports.end(), [&](const testing::RandomModelPort& p) {
                    return p.provides && e.label.starts_with(p.name + ".");
                }))
                in_call = true;
            else if (!environment && is_reply(e.label))
                in_call = false;
        }
        state = e.target;
    }
    w.stable = stable(state);
    return w;
}

enum class ModeCheck : std::uint8_t { Batch, StandardInput, CheckTrace, TextRepl, Swapped };

std::string_view check_name(ModeCheck c) {
    switch (c) {
    case ModeCheck::Batch:
        return "batch";
    case ModeCheck::StandardInput:
        return "standard input";
    case ModeCheck::CheckTrace:
        return "check-trace";
    case ModeCheck::TextRepl:
        return "text REPL";
    case ModeCheck::Swapped:
        return "swapped label";
    }
    return "";
}

struct Disagreement {
    ModeCheck check;
    std::string trail;
    ProgramRun run;
    std::string also; // more to show: the batch replay of the trail a session took
};

std::string run_text(const ProgramRun& r) {
    return "exit " + std::to_string(r.exit) + "\n" + r.out + "--- stderr:\n" + r.err;
}

struct ModeFindings {
    std::size_t models = 0;
    std::size_t lts_failed = 0; // models whose `lts` fails: nothing to walk
    std::size_t walks = 0;
    std::size_t stable = 0;
    std::size_t swapped = 0;
    std::size_t fed_by_turns = 0; // walks whose session was fed a turn at a time
    std::vector<std::string> problems;
};

// A replay refused at the last label of `prefix` + [label]: it cannot go on (exit 2), or it
// stops at a verdict once `prefix` is taken: at once, or after moves of the model's own that the
// LTS makes before the environment moves again (its trail, verdict included, a path of the LTS).
bool refused_after(const ProgramRun& r, const std::vector<std::string>& prefix, const AutGraph& g,
                   const std::vector<testing::RandomModelPort>& ports) {
    if (r.exit == 2 && r.err.find("unsupported: ") != std::string::npos)
        return true;
    if (r.exit != 0 || !has_error_line(r))
        return false;
    const std::vector<std::string> shown = trail_line_labels(r.out);
    const std::vector<std::string> took = without_markers(shown);
    const std::vector<std::string> before = without_modal(prefix);
    if (took == before)
        return true;
    return !shown.empty() && is_marker(shown.back()) && is_lts_path(g, shown) &&
           begins_with(took, before) &&
           std::none_of(
               took.begin() + static_cast<std::ptrdiff_t>(before.size()), took.end(),
               [&](const std::string& l) { return testing::is_environment_label(ports, l); });
}

void check_walk(const std::string& target, const std::string& key, const AutGraph& g,
                const testing::RandomModel& m, const Walk& w, PathRng& rng,
                const std::filesystem::path& scratch, StdinRuns& runs, ModeFindings& found) {
    const std::vector<std::string> path = without_modal(w.path);
    const std::filesystem::path trail_file = scratch / "trail";
    test::write_file(trail_file, joined(w.path));
    std::vector<Disagreement> disagreements;
    const auto disagree = [&](ModeCheck c, const ProgramRun& r, const std::vector<std::string>& t) {
        disagreements.push_back({c, joined(t), r, {}});
    };

    const ProgramRun batch = run_program(
        "simulate --trail " + test::shell_quote(trail_file.string()) + " " + target, "", scratch);
    const std::vector<std::string> shown = trail_line_labels(batch.out);
    const bool concluded = !shown.empty() && is_marker(shown.back()) && is_lts_path(g, shown) &&
                           begins_with(without_markers(shown), path);
    if (batch.exit != 0 || !(without_markers(shown) == path || concluded) ||
        (has_error_line(batch) && !concluded))
        disagree(ModeCheck::Batch, batch, w.path);

    const ProgramRun& piped = runs.run("simulate " + target, joined(w.path));
    if (piped.exit != batch.exit || piped.out != batch.out || piped.err != batch.err)
        disagree(ModeCheck::StandardInput, piped, w.path);

    const ProgramRun checked = run_program(
        "simulate --check-trace " + test::shell_quote(trail_file.string()) + " " + target, "",
        scratch);
    if (checked.exit != batch.exit || checked.out != batch.out)
        disagree(ModeCheck::CheckTrace, checked, w.path);

    std::vector<std::string> environment;
    for (const std::string& label : path)
        if (testing::is_environment_label(m.ports, label))
            environment.push_back(label);
    // The session prints the batch replay's text for the trail it took, but that its trail
    // lines and verdict texts stand where its turns printed them.
    struct Session {
        ProgramRun run;
        std::vector<std::string> took;
        ProgramRun again; // the batch replay of the trail it took
    };
    const auto session = [&](const std::vector<std::string>& fed) {
        Session s;
        s.run = runs.run("simulate --repl " + target, joined(fed));
        s.took = without_markers(trail_line_labels(s.run.out));
        s.again = runs.run("simulate " + target, joined(s.took));
        return s;
    };
    const auto agrees = [&](const Session& s) {
        return s.run.exit == 0 &&
               (begins_with(s.took, path) ||
                once_round_a_loop_of_its_own(g, path, s.took, m.ports)) &&
               as_a_session_prints(s.run.out) == as_a_session_prints(s.again.out);
    };
    std::vector<std::string> fed = environment;
    Session repl = session(fed);
    if (!agrees(repl)) {
        // A session takes by itself an event of the environment that is the only one possible
        // there (the reply to a void call once the call's arm has sent its out event), and
        // refuses that line when it is fed. Fed all at once, such a line is taken at the next
        // point that offers the same event (the reply to the next call). A user reads the
        // screen before typing: so feed a turn at a time the path's next event of the
        // environment past what the session has taken.
        ++found.fed_by_turns;
        fed.clear();
        repl = session(fed);
        while (!agrees(repl)) {
            const auto [past_path, past_took] =
                std::mismatch(path.begin(), path.end(), repl.took.begin(), repl.took.end());
            if (past_took != repl.took.end())
                break; // the session left the path
            const auto next = std::find_if(past_path, path.end(), [&](const std::string& l) {
                return testing::is_environment_label(m.ports, l);
            });
            if (next == path.end())
                break;
            fed.push_back(*next);
            const std::size_t before = repl.took.size();
            repl = session(fed);
            if (repl.took.size() == before)
                break; // refused
        }
    }
    if (!agrees(repl)) {
        disagree(ModeCheck::TextRepl, repl.run, fed);
        disagreements.back().also =
            "--- the batch replay of the trail it took:\n" + run_text(repl.again);
    }

    if (!path.empty()) {
        const std::size_t at = rng.below(w.path.size());
        const std::vector<std::string> before(w.path.begin(),
                                              w.path.begin() + static_cast<std::ptrdiff_t>(at));
        const std::set<std::string> offered = offered_after(g, before);
        std::vector<std::string> off;
        for (const std::string& label : g.alphabet)
            if (!offered.contains(label) && !is_modal(label))
                off.push_back(label);
        if (!off.empty()) {
            std::vector<std::string> swapped = w.path;
            swapped[at] = off[rng.below(off.size())];
            ++found.swapped;
            const ProgramRun& r = runs.run("simulate " + target, joined(swapped));
            if (!refused_after(r, before, g, m.ports))
                disagree(ModeCheck::Swapped, r, swapped);
        }
    }

    for (const Disagreement& d : disagreements)
        found.problems.push_back(std::string(check_name(d.check)) + " disagrees on " + key +
                                 (d.check == ModeCheck::TextRepl ? ", fed:\n" : ", trail:\n") +
                                 d.trail + "--- path:\n" + joined(w.path) +
                                 "--- shown: " + run_text(d.run) + d.also);
}

void check_generated(const testing::RandomModel& m, const std::string& file, const std::string& key,
                     std::uint64_t seed, const std::filesystem::path& scratch,
                     ModeFindings& found) {
    ++found.models;
    const std::string target = "-m " + m.model + " " + test::shell_quote(file);
    const ProgramRun lts = run_program("lts " + target, "", scratch);
    const std::optional<AutGraph> g = lts.exit == 0 ? read_aut(lts.out) : std::nullopt;
    if (!g || g->out.empty() || g->out.size() > max_states) {
        ++found.lts_failed;
        // Every generated model loads; the composer may refuse a system past its bounds.
        if (lts.err != "the synchronized-product composer must produce an LTS for every "
                       "flattened system\n")
            found.problems.push_back("lts of " + key + ": " + run_text(lts));
        return;
    }
    PathRng rng(seed);
    StdinRuns runs(scratch);
    for (std::size_t i = 0; i < paths_per_model; ++i) {
        const Walk w = random_walk(*g, rng, 1 + rng.below(9), m.ports);
        ++found.walks;
        found.stable += w.stable ? 1 : 0;
        check_walk(target, key, *g, m, w, rng, scratch, runs, found);
    }
}

TEST(LtsPathsReplay, GeneratedModelsInEveryMode) {
    test::TempDir dir;
    struct Job {
        testing::RandomModel model;
        std::string file;
        std::string key;
    };
    std::vector<Job> jobs;
    for (const std::size_t leaves : {1, 2, 3})
        for (std::uint64_t seed = 1; seed <= 72; ++seed) {
            const std::string name = "m" + std::to_string(leaves) + "_" + std::to_string(seed);
            testing::RandomModel m = testing::random_model(seed, {leaves});
            const std::string file = dir.file(name + ".tvn");
            test::write_file(file, m.text);
            jobs.push_back({std::move(m), file, "generated " + name});
        }
    std::vector<ModeFindings> found(jobs.size());
    on_four_threads(jobs.size(), [&](std::size_t i, const std::filesystem::path& scratch) {
        check_generated(jobs[i].model, jobs[i].file, jobs[i].key, name_seed(jobs[i].key), scratch,
                        found[i]);
    });
    ModeFindings all;
    for (const ModeFindings& f : found) {
        all.models += f.models;
        all.lts_failed += f.lts_failed;
        all.walks += f.walks;
        all.stable += f.stable;
        all.swapped += f.swapped;
        all.fed_by_turns += f.fed_by_turns;
        for (const std::string& p : f.problems)
            ADD_FAILURE() << p;
    }
    std::printf("%zu generated models (%zu past the composer's bounds); %zu walks (%zu cut at a "
                "stable point), %zu swapped labels; %zu sessions fed a turn at a time\n",
                all.models, all.lts_failed, all.walks, all.stable, all.swapped, all.fed_by_turns);
    EXPECT_GE(all.walks, 600u);
    EXPECT_GT(all.swapped, 400u);
}

TEST(LtsPathsReplay, GeneratedSystems) {
    test::TempDir dir;
    std::vector<Model> models;
    for (std::uint64_t seed = 1; seed <= 32; ++seed) {
        compose::testing::RandomSystemShape shape;
        shape.max_leaves = 4;
        // Every third system: leaves at any depth ask a service through injected ports.
        shape.injected_users = seed % 3 == 0 ? 2 : 0;
        // The last seeds add an outer port bound straight to a panel without behaviour, whose
        // interface has a state.
        shape.passthrough = seed > 24;
        const compose::testing::RandomSystem sys = compose::testing::random_system(seed, shape);
        const std::string file = dir.file("sys" + std::to_string(seed) + ".tvn");
        test::write_file(file, sys.text);
        models.push_back({file, sys.model, "generated sys" + std::to_string(seed)});
    }
    expect_no_problems(models, 3);
}

TEST(LtsPathsReplay, ModelsOfTheTree) {
    std::vector<Model> models;
    std::vector<std::filesystem::path> files;
    for (const char* root : {"examples", "tests"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(CORVANE_SOURCE_DIR) / root))
            if (entry.is_regular_file() && entry.path().extension() == ".tvn")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    // A file that is a byte-for-byte copy of one before it (a fixture copied into a case's
    // folder) tells nothing new, unless it imports: the files beside it may differ.
    std::set<std::string> texts;
    std::erase_if(files, [&](const std::filesystem::path& f) {
        const std::string text = test::read_file(f).value_or("");
        return text.find("import") == std::string::npos && !texts.insert(text).second;
    });
    std::vector<std::vector<Model>> listed(files.size());
    on_four_threads(files.size(), [&](std::size_t i, const std::filesystem::path& scratch) {
        const ProgramRun list =
            run_program("parse --list-models " + test::shell_quote(files[i].string()), "", scratch);
        if (list.exit != 0)
            return;
        std::istringstream in(list.out);
        std::string name, kind;
        while (in >> name >> kind)
            listed[i].push_back(
                {files[i].string(), name,
                 std::filesystem::relative(files[i], CORVANE_SOURCE_DIR).string() + " -m " + name,
                 kind == "foreign"});
    });
    for (const std::vector<Model>& in_file : listed)
        models.insert(models.end(), in_file.begin(), in_file.end());
    expect_no_problems(models, 100);
}

} // namespace paths_replay
} // namespace
} // namespace corvane::sim
