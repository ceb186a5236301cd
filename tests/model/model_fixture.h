/*
 * Takes a test from a model file to a built context: the file is loaded, a model in it is picked
 * by name or by default, and its context is built from the loaded declarations. A refused load or
 * a failed build is recorded as a test failure and yields an empty value, so the calling test
 * keeps running and may see follow-up failures. The listing helpers supply file paths and model
 * names for tests that run over many models.
 */
#pragma once
// Loading fixture models and building their contexts in tests.
#include "lib/golden.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::model::testing {

using corvane::test::source_path;

inline std::string fixture(const std::string& name) {
    return source_path("tests/model/models/" + name);
}

// Every model file of examples/ and tests/, sorted.
inline std::vector<std::string> all_model_files() {
    std::vector<std::string> out;
    for (const char* root : {"examples", "tests"})
        for (const auto& e : std::filesystem::recursive_directory_iterator(source_path(root)))
            if (e.is_regular_file() && e.path().extension() == ".tvn")
                out.push_back(e.path().string());
    // Directory iteration has no specified order, so sorting keeps runs comparable between
    // machines.
    std::sort(out.begin(), out.end());
    return out;
}

// Loads (and checks, unless `skip_checks`) a model file; a refused model fails the test.
inline load::LoadedModel load_file(const std::string& path, bool skip_checks = false) {
    load::LoadOptions options;
    options.model_path = path;
    options.skip_checks = skip_checks;
    auto loaded = load::load_model(options);
    if (!loaded) {
        ADD_FAILURE() << "model refused: " << loaded.error().message;
        return {};
    }
    return std::move(loaded).value();
}

inline ModelContext build_file(const std::string& path, const std::string& name = "",
                               BuildOptions options = {}, bool skip_checks = false) {
    load::LoadedModel m = load_file(path, skip_checks);
    // An empty name asks for the file's default model. If there is none, the empty name goes on to
    // the build.
    std::string chosen = name.empty() ? load::default_model_name(m, path).value_or("") : name;
    auto built = build_model_context(m.file, chosen, options);
    if (!built) {
        ADD_FAILURE() << "model not built: " << built.error().message;
        return {};
    }
    return std::move(built).value();
}

// The names of every component, then every interface, each in declaration order (namespaces at
// their place).
template <class D>
void model_names_of(const std::vector<frontend::syntax::Decl>& decls,
                    std::vector<std::string>& out) {
    for (const frontend::syntax::Decl& d : decls) {
        // Names inside a namespace are added without a prefix, at the place where the namespace
        // stands.
        if (const auto* ns = std::get_if<frontend::syntax::NamespaceDecl>(&d.kind))
            model_names_of<D>(ns->decls, out);
        else if (const auto* x = std::get_if<D>(&d.kind))
            out.push_back(x->name);
    }
}

inline std::vector<std::string> model_names(const load::LoadedModel& m) {
    std::vector<std::string> out;
    model_names_of<frontend::syntax::ComponentDecl>(m.file.decls, out);
    model_names_of<frontend::syntax::InterfaceDecl>(m.file.decls, out);
    return out;
}

} // namespace corvane::model::testing
