/*
 * Lets the engine be driven with outcomes the test chooses instead of what the real walker would
 * find. A test loads a model and its selected context, builds a session on that context, sets the
 * script's answer, replays a trail and then reads the script's recorded calls. The answer has to
 * be in place before the replay starts, and the session is built on the same context the replay is
 * given.
 */
#pragma once
// What the engine's tests share: fixture models loaded and selected, sessions whose walks a
// script answers, and walk outcomes made up of given hops.
#include "replay/cascade/entry.h"
#include "replay/engine/engine.h"

#include "exec/program.h"
#include "exec/session.h"
#include "model/state.h"
#include "replay/engine/detail/walk_script.h"
#include "replay/support_fixture.h"
#include "walk_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::replay::testing {

struct Loaded {
    load::LoadedModel model;
    model::ModelContext ctx;
};

inline Loaded load_fixture(const std::string& file, const std::string& name = "") {
    load::LoadOptions options;
    options.model_path = source_path("tests/replay/engine/fixtures/" + file);
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
    lib::Result<model::ModelContext> ctx =
        model::select_model(*loaded, name, options.model_path, {});
    EXPECT_TRUE(ctx.ok()) << (ctx.ok() ? "" : ctx.error().message);
    return Loaded{std::move(*loaded), std::move(*ctx)};
}

inline std::string failure_text(const engine::ReplayResult& r) {
    const RenderFailure* f = std::get_if<RenderFailure>(&r);
    return f ? f->message : std::string("(a rendered trace)");
}

// The reference points into `r`, so the caller keeps the result in a named variable while using
// it. For a failure, the shared empty trace is returned after the expectation has reported the
// text, so later size checks fail in an orderly way.
inline const RenderedTrace& trace_of(const engine::ReplayResult& r) {
    EXPECT_TRUE(std::holds_alternative<RenderedTrace>(r)) << failure_text(r);
    static const RenderedTrace none;
    const RenderedTrace* t = std::get_if<RenderedTrace>(&r);
    return t ? *t : none;
}

// A session whose walks the script answers (or the walker, where the script gives none).
struct Scripted {
    engine::ReplaySession rs;
    // Test and session hold the same script object, so an answer set after construction still
    // reaches the session.
    std::shared_ptr<engine::detail::WalkScript> script =
        std::make_shared<engine::detail::WalkScript>();
    explicit Scripted(const model::ModelContext& ctx) : rs(ctx) { rs.script = script; }
    std::vector<std::size_t> cursors() const {
        std::vector<std::size_t> out;
        for (const engine::detail::WalkCall& c : script->calls)
            out.push_back(c.cursor);
        return out;
    }
};

inline RenderFailure stuck_on_event(const std::string& label) {
    RenderFailure f = render_failure_mid_rtc("trace event \"" + label + "\" not reachable");
    f.detail = StuckOnEvent{};
    return f;
}

inline walk::WalkOutcome one_step(const model::ModelContext& ctx, std::vector<walk::WalkStep> hops,
                                  std::size_t consumed) {
    walk::WalkOutcome o;
    o.hops = std::move(hops);
    o.state = replay_start_state(ctx);
    // Only hops without state words get the start state; a hop given its own state keeps it.
    for (walk::WalkStep& h : o.hops)
        if (h.state.words.empty())
            h.state = o.state;
    o.consumed = consumed;
    return o;
}

// The result of replaying `trail` with every walk answered by `outcome`.
inline std::string replay_answered(Loaded& loaded, const std::vector<std::string>& trail,
                                   const std::function<walk::WalkOutcome()>& outcome) {
    // This changes the caller's context, not a copy.
    loaded.ctx.skip_reachability_trial = true;
    Scripted s(loaded.ctx);
    s.script->answer = [&](const engine::detail::WalkCall&) { return std::optional(outcome()); };
    return failure_text(cascade::render_trace_entry(s.rs, loaded.model, loaded.ctx, trail));
}

} // namespace corvane::replay::testing
