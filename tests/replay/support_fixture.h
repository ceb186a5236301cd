#pragma once
// Loading the models of the replay support tests, and small edits of a loaded context.
#include "load/loader.h"
#include "model/build.h"
#include "model/core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace corvane::replay::testing {

inline std::string source_path(const std::string& file) {
    return (std::filesystem::path(CORVANE_SOURCE_DIR) / file).string();
}

// The model `name` of `file` (under the source root); `skip_checks` loads as -p does.
inline model::ModelContext load_model(const std::string& file, const std::string& name = "",
                                      bool skip_checks = false) {
    load::LoadOptions options;
    options.model_path = source_path(file);
    options.skip_checks = skip_checks;
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
    lib::Result<model::ModelContext> ctx =
        model::select_model(*loaded, name, options.model_path, {});
    EXPECT_TRUE(ctx.ok()) << (ctx.ok() ? "" : ctx.error().message);
    return std::move(*ctx);
}

// The models the replay-support e2e cases dump, by case name.
inline model::ModelContext case_model(const std::string& name, bool skip_checks = false) {
    return load_model("tests/e2e/cases/replay-support/" + name + "/model.tvn", "", skip_checks);
}

// The context with its core changed by `edit`.
inline void edit_core(model::ModelContext& ctx,
                      const std::function<void(model::ModelCore&)>& edit) {
    auto core = std::make_shared<model::ModelCore>(*ctx.core);
    edit(*core);
    ctx.core = std::move(core);
}

inline model::PortIndex port_of(const model::ModelContext& ctx, const std::string& name) {
    return ctx.model().port_index.at(name);
}

// Sets a variable of port `port` / of the first instance.
inline void set_port_var(model::ModelContext& ctx, const std::string& port,
                         const std::string& var, model::ModelValue value) {
    const model::PortIndex p = port_of(ctx, port);
    auto index = ctx.model().port_var_index(p, ctx.model().intern(var));
    ASSERT_TRUE(index) << var;
    ctx.port_vars(p)[*index] = value;
}
inline void set_slot_var(model::ModelContext& ctx, const std::string& var,
                         model::ModelValue value) {
    auto index = ctx.model().slot_var_index(0, ctx.model().intern(var));
    ASSERT_TRUE(index) << var;
    ctx.slot_vars(0)[*index] = value;
}

inline model::ModelValue literal(const model::ModelContext& ctx, const char* type,
                                 const char* name) {
    return model::ModelValue::enumeration(ctx.model().intern(type), ctx.model().intern(name));
}

} // namespace corvane::replay::testing
