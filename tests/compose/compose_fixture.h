/*
 * Turns model text or a model file into the inputs the composer's tests run on, generates texts of
 * wrapping counters to feed in, and compares two LTSs by their weak traces. The text loaders write
 * a file into the test's temporary directory and hand over to the file loaders, which load, select
 * and, for the flattened form, flatten. A step that is refused records a test failure and returns
 * the holder filled up to that step, so the pointer is set but the later optionals are empty.
 * Tests therefore check the last optional before they dereference it.
 */
#pragma once
// Models for the composer's tests: loading a fixture file or a generated text, selecting a model
// and flattening it.
#include "compose/flatten.h"
#include "lib/golden.h"
#include "lib/test_support.h"
#include "load/loader.h"
#include "lts/lts.h"
#include "ltskit/bisimilar.h"
#include "model/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::compose::testing {

// A loaded model with its selected context and flattened system, kept together because the
// flattened system borrows both.
struct Flattened {
    // Members are destroyed in reverse order of declaration, so `flat` goes before the `system`
    // and `loaded` it borrows from. Keep this order when adding fields.
    load::LoadedModel loaded;
    std::optional<model::ModelContext> system;
    std::optional<FlatSystem> flat;
};

inline std::unique_ptr<Flattened> flatten_file(const std::string& path, const std::string& name,
                                               const load::ContextSettings& settings = {}) {
    // The holder is on the heap from the start, so its members keep their addresses when the
    // pointer is returned or moved.
    auto out = std::make_unique<Flattened>();
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << "model refused: " << loaded.error().message;
        return out;
    }
    out->loaded = std::move(loaded).value();
    auto selected = model::select_model(out->loaded, name, path, settings);
    if (!selected) {
        ADD_FAILURE() << "model not selected: " << selected.error().message;
        return out;
    }
    out->system = std::move(selected).value();
    // Flattening reads the holder's own members, not the locals they were moved from, since the
    // result goes on borrowing them after this function returns.
    auto flat = flatten_system(*out->system, out->loaded.file, model::BuildOptions{});
    if (!flat) {
        ADD_FAILURE() << "not flattened: " << flat.error().message;
        return out;
    }
    out->flat = std::move(flat).value();
    return out;
}

// Writes `text` into `dir` and flattens its model `name`.
inline std::unique_ptr<Flattened> flatten_text(const corvane::test::TempDir& dir,
                                               const std::string& text, const std::string& name) {
    const std::string path = dir.file(name + ".tvn");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded. A second text with the same `name` in the same directory
    // overwrites the first.
    std::ofstream(path) << text;
    return flatten_file(path, name);
}

// A loaded model and its selected context.
struct Loaded {
    load::LoadedModel model;
    std::optional<model::ModelContext> selection;
};

// Stops after selection, for tests that call the composer themselves; `selection` stays empty when
// loading or selecting is refused.
inline std::unique_ptr<Loaded> load_file(const std::string& path, const std::string& name,
                                         const load::ContextSettings& settings = {}) {
    auto out = std::make_unique<Loaded>();
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().message;
        return out;
    }
    out->model = std::move(loaded).value();
    auto selected = model::select_model(out->model, name, path, settings);
    if (!selected) {
        ADD_FAILURE() << selected.error().message;
        return out;
    }
    out->selection = std::move(selected).value();
    return out;
}

inline std::unique_ptr<Loaded> load_text(const corvane::test::TempDir& dir, const std::string& text,
                                         const std::string& name,
                                         const load::ContextSettings& settings = {}) {
    const std::string path = dir.file(name + ".tvn");
    std::ofstream(path) << text;
    return load_file(path, name, settings);
}

using ltskit::test::bisimilar;
using ltskit::test::HiddenLabel;

// A weak trace of `a` (labels `hidden` picks read as "tau") that `b` cannot follow, as its
// labels; nothing when every weak trace of `a` is one of `b`'s.
inline std::optional<std::vector<std::string>>
weak_trace_outside(const lts::Lts& a, const lts::Lts& b, const HiddenLabel& hidden) {
    using States = std::set<std::uint64_t>;
    // An empty `hidden` is tested before it is called, and then "tau" alone counts as silent.
    auto silent = [&](lts::LabelId l) {
        const std::string_view text = lts::label_text(l);
        return text == "tau" || (hidden && hidden(text));
    };
    // Adds the states reachable by silent steps. A state is pushed only when its insertion is new,
    // so tau cycles end.
    auto closure = [&](const lts::Lts& g, States s) {
        std::vector<std::uint64_t> stack(s.begin(), s.end());
        while (!stack.empty()) {
            const std::uint64_t u = stack.back();
            stack.pop_back();
            for (const lts::Transition& t : g.transitions)
                if (t.source == u && silent(t.label) && s.insert(t.target).second)
                    stack.push_back(t.target);
        }
        return s;
    };
    // Expects `s` to be closed under silent steps already and closes its result again; it is empty
    // when no state of `s` offers `label`.
    auto after = [&](const lts::Lts& g, const States& s, std::string_view label) {
        States out;
        for (const lts::Transition& t : g.transitions)
            if (s.contains(t.source) && !silent(t.label) && lts::label_text(t.label) == label)
                out.insert(t.target);
        return closure(g, out);
    };
    // The states each LTS may be in after the same visible `trace`, both sets closed under silent
    // steps.
    struct Node {
        States in_a, in_b;
        std::vector<std::string> trace;
    };
    std::vector<Node> queue{{closure(a, {a.initial}), closure(b, {b.initial}), {}}};
    // Pairs of state sets are finite in number, so skipping known pairs ends the search even when
    // the LTSs have cycles.
    std::set<std::pair<States, States>> seen{{queue[0].in_a, queue[0].in_b}};
    // Indexes rather than iterators, because `push_back` may reallocate the queue. Nodes come out
    // in order of trace length, so the trace returned is one of the shortest.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        std::set<std::string, std::less<>> offered;
        for (const lts::Transition& t : a.transitions)
            if (queue[next].in_a.contains(t.source) && !silent(t.label))
                offered.emplace(lts::label_text(t.label));
        for (const std::string& label : offered) {
            Node node{after(a, queue[next].in_a, label), after(b, queue[next].in_b, label),
                      queue[next].trace};
            node.trace.push_back(label);
            // `a` offered this label, so an empty set here means `b` alone is stuck. If `a` does x
            // then y and `b` only x, the pair after x is queued and y then returns {x, y}.
            if (node.in_b.empty())
                return node.trace;
            if (seen.emplace(node.in_a, node.in_b).second)
                queue.push_back(std::move(node));
        }
    }
    // Inclusion is shown in one direction only; equal traces need a second call with `a` and `b`
    // swapped.
    return std::nullopt;
}

// A counter of `values` states that wraps around at both ends, as component `name` with the
// provides port `counter` (its event `down` declared before `up` when `down_first`).
inline std::string counter_component(const std::string& name, unsigned values,
                                     bool down_first = false) {
    // `values` must be at least 1, as 0 would wrap to the largest unsigned number. With 3 the
    // range is 0..2: `up` takes 2 to 0 and `down` takes 0 to 2.
    const unsigned top = values - 1;
    const std::string up = fmt::format(
        "    on counter.up(): {{ if (v == {0}) v = 0; else v = v + 1; }}\n", top);
    const std::string down = fmt::format(
        "    on counter.down(): {{ if (v == 0) v = {0}; else v = v - 1; }}\n", top);
    return fmt::format("component {} {{\n"
                       "  provides ICounter counter;\n"
                       "  behaviour {{\n"
                       "    subint Value {{ 0..{} }};\n"
                       "    Value v = 0;\n"
                       "{}{}"
                       "  }}\n"
                       "}}\n",
                       name, top, down_first ? down : up, down_first ? up : down);
}

// `down_first` swaps the event declarations alone; the behaviour accepts both events at any time
// either way.
inline std::string counter_interface(bool down_first = false) {
    return fmt::format("interface ICounter {{\n"
                       "  {}\n  {}\n"
                       "  behaviour {{ on up: {{}} on down: {{}} }}\n"
                       "}}\n",
                       down_first ? "in void down();" : "in void up();",
                       down_first ? "in void up();" : "in void down();");
}

// A system `name` of counters: each (instance, values) pair behind an outer port of its own
// named after the instance.
inline std::string counter_system(const std::string& name,
                                  const std::vector<std::pair<std::string, unsigned>>& counters,
                                  bool down_first = false) {
    // The interface is written once and shared by the counters. Instance names must differ, since
    // component, port and binding names are built from them: "c" gives `Counter_c`, `c_api` and
    // `c_api <=> c.counter`. No counter is bound to another, so their values combine freely:
    // counters of 2 and 3 values have 6 combinations.
    std::string text = counter_interface(down_first);
    std::string ports, instances, bindings;
    for (const auto& [instance, values] : counters) {
        const std::string component = fmt::format("Counter_{}", instance);
        text += counter_component(component, values, down_first);
        ports += fmt::format("  provides ICounter {}_api;\n", instance);
        instances += fmt::format("    {} {};\n", component, instance);
        bindings += fmt::format("    {0}_api <=> {0}.counter;\n", instance);
    }
    text += fmt::format("component {} {{\n{}  system {{\n{}{}  }}\n}}\n", name, ports, instances,
                        bindings);
    return text;
}

} // namespace corvane::compose::testing
