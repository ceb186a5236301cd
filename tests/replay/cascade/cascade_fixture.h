#pragma once
// Loading and flattening the systems of the cascade tests.
#include "compose/flatten.h"
#include "load/loader.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::replay::cascade::testing {

inline std::string fixture_path(const std::string& file) {
    return (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/replay/cascade/fixtures" / file)
        .string();
}

// A loaded model, its selected context and, for a system, its flattening (which borrows both).
struct LoadedSystem {
    load::LoadedModel loaded;
    std::optional<model::ModelContext> system;
    std::optional<compose::FlatSystem> flat;
};

inline std::unique_ptr<LoadedSystem> load_system(const std::string& path, const std::string& name) {
    auto out = std::make_unique<LoadedSystem>();
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << "model refused: " << loaded.error().message;
        return out;
    }
    out->loaded = std::move(loaded).value();
    auto selected = model::select_model(out->loaded, name, path, {});
    if (!selected) {
        ADD_FAILURE() << "model not selected: " << selected.error().message;
        return out;
    }
    out->system = std::move(selected).value();
    auto flat = compose::flatten_system(*out->system, out->loaded.file, model::BuildOptions{});
    if (!flat) {
        ADD_FAILURE() << "not flattened: " << flat.error().message;
        return out;
    }
    out->flat = std::move(flat).value();
    return out;
}

} // namespace corvane::replay::cascade::testing
