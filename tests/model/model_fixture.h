#pragma once
// Loading fixture models and building their contexts in tests.
#include "load/loader.h"
#include "model/build.h"
#include "model/context.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::model::testing {

inline std::string source_path(const std::string& relative) {
    return std::string(CORVANE_SOURCE_DIR) + "/" + relative;
}

inline std::string fixture(const std::string& name) {
    return source_path("tests/model/models/" + name);
}

// Loads (and checks) a model file; a refused model fails the test.
inline load::LoadedModel load_file(const std::string& path) {
    load::LoadOptions options;
    options.model_path = path;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << "model refused: " << loaded.error().message;
        return {};
    }
    return std::move(loaded).value();
}

inline ModelContext build_file(const std::string& path, const std::string& name = "",
                               BuildOptions options = {}) {
    load::LoadedModel m = load_file(path);
    std::string chosen = name.empty() ? load::default_model_name(m, path).value_or("") : name;
    auto built = build_model_context(m.file, chosen, options);
    if (!built) {
        ADD_FAILURE() << "model not built: " << built.error().message;
        return {};
    }
    return std::move(built).value();
}

} // namespace corvane::model::testing
