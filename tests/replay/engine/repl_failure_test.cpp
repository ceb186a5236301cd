// How a JSON-lines session shows a trail the engine cannot render: the walks are scripted, so
// the failure is the engine's own, not a model's.
#include "load/loader.h"
#include "model/build.h"
#include "replay/engine/detail/walk_script.h"
#include "sim/json_repl.h"
#include "sim/simulate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

struct Loaded {
    load::LoadedModel model;
    model::ModelContext ctx;
};

// The lamp example, prepared as `simulate --repl --output json` prepares it.
Loaded session_lamp() {
    load::LoadOptions options;
    options.model_path = (std::filesystem::path(CORVANE_SOURCE_DIR) / "examples/lamp/lamp.tvn").string();
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok());
    lib::Result<model::ModelContext> ctx =
        model::select_model(*loaded, "Lamp", options.model_path, {});
    EXPECT_TRUE(ctx.ok());
    SimulateOptions sim;
    sim.repl = true;
    sim.json = true;
    set_run_switches(*ctx, sim);
    set_extend_mode(*ctx, 1);
    return {std::move(*loaded), std::move(*ctx)};
}

// The replies of a session over `requests`, one string per line.
std::vector<std::string> session_replies(replay::engine::ReplaySession& rs, const Loaded& loaded,
                                         const model::ModelContext& ctx,
                                         const std::string& requests) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(in && out);
    std::fputs(requests.c_str(), in);
    std::rewind(in);
    EXPECT_EQ(json_repl_loop(rs, loaded.model, ctx, {}, in, out), 0);
    std::rewind(out);
    std::vector<std::string> lines;
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = ::getline(&line, &capacity, out)) > 0;)
        lines.emplace_back(line, static_cast<std::size_t>(n));
    std::free(line);
    std::fclose(in);
    std::fclose(out);
    return lines;
}

// An accepted event whose trail then fails outright (not inside a step) is dropped again and
// reported once; the turn shows the trail before it.
TEST(SimJsonRepl, TrailThatCannotBeRenderedLosesItsLastEvent) {
    Loaded lamp = session_lamp();
    replay::engine::ReplaySession rs(lamp.ctx);
    auto script = std::make_shared<replay::engine::detail::WalkScript>();
    rs.script = script;
    script->answer = [](const replay::engine::detail::WalkCall& call)
        -> std::optional<replay::walk::WalkOutcome> {
        if (call.entry == "lamp.switch_on")
            return replay::walk::WalkOutcome::fail(replay::render_failure_from_str("scripted"));
        return std::nullopt;
    };
    const std::vector<std::string> replies =
        session_replies(rs, lamp, lamp.ctx,
                        "{\"op\":\"event\",\"event\":\"lamp.switch_on\"}\n{\"op\":\"back\"}\n");
    ASSERT_EQ(replies.size(), 4u);
    const std::string dropped =
        R"("ok":false,"error":"render::engine: render bailed (scripted); lamp.switch_on dropped")";
    EXPECT_NE(replies[1].find(dropped), std::string::npos) << replies[1];
    // Apart from the error, the start again; and only once: the entry is gone, so there is
    // nothing to undo.
    std::string start = replies[0];
    start.replace(start.find(R"("ok":true,"error":null)"), 22, dropped);
    EXPECT_EQ(replies[1], start);
    EXPECT_NE(replies[2].find(R"("error":"nothing to undo")"), std::string::npos) << replies[2];
    EXPECT_NE(replies[3].find(R"("status":"done","ok":true,"error":null)"), std::string::npos);
}

} // namespace
} // namespace corvane::sim
