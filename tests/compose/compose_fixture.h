#pragma once
// Models for the composer's tests: loading a fixture file or a generated text, selecting a model
// and flattening it.
#include "compose/flatten.h"
#include "lib/golden.h"
#include "lib/test_support.h"
#include "load/loader.h"
#include "model/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace corvane::compose::testing {

// A loaded model with its selected context and flattened system, kept together because the
// flattened system borrows both.
struct Flattened {
    load::LoadedModel loaded;
    std::optional<model::ModelContext> system;
    std::optional<FlatSystem> flat;
};

inline std::unique_ptr<Flattened> flatten_file(const std::string& path, const std::string& name,
                                               const load::ContextSettings& settings = {}) {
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
    std::ofstream(path) << text;
    return flatten_file(path, name);
}

// A counter of `values` states that wraps around at both ends, as component `name` with the
// provides port `counter` (its event `down` declared before `up` when `down_first`).
inline std::string counter_component(const std::string& name, unsigned values,
                                     bool down_first = false) {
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
