// A leaf's next run found in the leaf's own exploration of its status: the prune of stale
// pending blocks, the deferred-block opener, the trace positions the run ties its hops to, and
// the callback re-walk that leaves everything as it was when the new run does not fit.
#include "model/context.h"
#include "model/core.h"
#include "model/state.h"
#include "replay/cascade/detail/boundary.h"
#include "replay/support_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::replay::cascade {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Result = std::variant<detail::LeafWalkBody, RenderFailure>;
using Positions = std::vector<std::optional<std::int64_t>>;

model::ModelContext boundary_model() {
    return replay::testing::load_model("tests/replay/cascade/fixtures/boundary.tvn", "Boundary");
}

// Leaf "a" at its initial status, alone in the cascade.
struct LeafAtBoundary {
    CascadeState state;
    model::StateRecord initial;

    LeafAtBoundary() {
        model::ModelContext ctx = boundary_model();
        model::reset_queues(ctx);
        initial = model::snapshot_model_state(ctx);
        state.leaf_states.emplace("a", initial);
        state.leaf_contexts.emplace("a", std::move(ctx));
    }
    Result run(const std::string& opener) {
        return detail::handle_defer_boundary(state, "a", opener);
    }
    const model::ModelCore& core() const { return state.leaf_contexts.at("a").model(); }
};

detail::LeafWalkBody ok(Result r) {
    if (auto* f = std::get_if<RenderFailure>(&r)) {
        ADD_FAILURE() << f->message;
        return {};
    }
    return std::get<detail::LeafWalkBody>(std::move(r));
}

RenderFailure failed(Result r) {
    auto* f = std::get_if<RenderFailure>(&r);
    EXPECT_TRUE(f != nullptr) << "the run did not fail";
    return f ? std::move(*f) : RenderFailure{};
}

std::vector<std::string> labels(const std::vector<RtcStep>& hops) {
    std::vector<std::string> out;
    for (const RtcStep& h : hops)
        out.push_back(h.label);
    return out;
}

// The status the leaf stands in after `ask`: one deferred block pending.
model::StateRecord after_ask() {
    LeafAtBoundary a;
    return ok(a.run("p.ask")).end_state;
}

TEST(DeferBoundary, TiesHopsToTheLeafsPartOfTheTrace) {
    struct Case {
        const char* name;
        RouteMap routes;
        std::vector<std::string> trace;
        std::uint64_t cursor;
        Positions positions;
    };
    const Route api{Route::External{"api"}};
    const Route dev{Route::External{"dev"}};
    const Route peer{Route::Leaf{"b", "x"}};
    const std::vector<std::string> whole{"api.req", "dev.call", "dev.return", "api.return"};
    const std::vector<Case> cases{
        {"both ports outside", {{{"a", "p"}, api}, {{"a", "r"}, dev}}, whole, 0, {0, 1, 2, 3}},
        // Counted from the cursor, over the labels of the leaf's outer names only.
        {"from the cursor",
         {{{"a", "p"}, api}, {{"a", "r"}, dev}},
         {"api.req", "api.req", "other.go", "dev.call", "dev.return", "api.return"},
         1,
         {0, 1, 2, 3}},
        {"one port outside", {{{"a", "p"}, api}}, {"api.req", "api.return"}, 0,
         {0, std::nullopt, std::nullopt, 1}},
        // A port beyond the end of the trace still moves the position.
        {"trace used up", {{{"a", "p"}, api}}, {"api.req"}, 0, {0, std::nullopt, std::nullopt, 1}},
        {"bound to a leaf only", {{{"a", "p"}, peer}, {{"b", "x"}, Route{Route::Leaf{"a", "p"}}}},
         whole, 0, Positions(4)},
        {"no routes", {}, whole, 0, Positions(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeafAtBoundary a;
        a.state.routes = c.routes;
        a.state.trace = c.trace;
        a.state.cursor = c.cursor;
        const detail::LeafWalkBody body = ok(a.run("p.req"));
        EXPECT_THAT(labels(body.hops), ElementsAre("p.req", "r.call", "r.return", "p.return"));
        EXPECT_THAT(body.hop_positions, ElementsAreArray(c.positions));
        EXPECT_EQ(body.hop_states.size(), body.hops.size());
        EXPECT_EQ(body.end_state, body.hops.back().state);
        // A run that ends at a boundary becomes the leaf's latest state; the status stays.
        EXPECT_EQ(a.state.latest_states.at("a"), body.end_state);
        EXPECT_EQ(a.state.leaf_states.at("a"), a.initial);
        EXPECT_FALSE(a.state.driver.only_leaf);
        EXPECT_FALSE(a.state.end_verdict);
    }
}

TEST(DeferBoundary, DeferredOpenerStartsBehindTheFirstDeferEdge) {
    const model::StateRecord pending = after_ask();
    struct Case {
        const char* opener;
        bool with_block;
        std::optional<std::vector<std::string>> hops; // none: fails
        const char* failure;
    };
    const std::vector<Case> cases{
        {"<defer>", false, std::nullopt, "multi-leaf: no Defer edge at the boundary"},
        // Only the seven bytes "<defer>" open a deferred block; anything else is an opener
        // label the leaf must show first.
        {"<defer:a>", false, std::nullopt, "leaf RTC stuck"},
        {"<defer:a>", true, std::nullopt, "leaf RTC stuck"},
        {"<defer", true, std::nullopt, "leaf RTC stuck"},
        {"<defer>", true, std::vector<std::string>{"r.call", "r.return"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opener) + (c.with_block ? " with a block" : ""));
        LeafAtBoundary a;
        if (c.with_block)
            a.state.leaf_states["a"] = pending;
        Result r = a.run(c.opener);
        if (c.hops) {
            const detail::LeafWalkBody body = ok(std::move(r));
            EXPECT_THAT(labels(body.hops), ElementsAreArray(*c.hops));
        } else {
            const RenderFailure f = failed(std::move(r));
            EXPECT_THAT(f.message, HasSubstr(c.failure));
            EXPECT_FALSE(f.mid_rtc);
            EXPECT_FALSE(a.state.latest_states.contains("a"));
        }
    }
}

// The slot of the leaf's own variables and the index of `called` in it.
std::pair<model::SlotIndex, std::size_t> called_var(const model::ModelCore& core) {
    const model::TextId called = core.intern("called");
    for (std::size_t s = 0; s < core.slots.size(); ++s)
        for (std::size_t k = 0; k < core.slots[s].var_names.size(); ++k)
            if (core.slots[s].var_names[k] == called)
                return {static_cast<model::SlotIndex>(s), k};
    ADD_FAILURE() << "no variable called";
    return {};
}

TEST(DeferBoundary, PrunesOnlyBlocksWhoseValuesChanged) {
    LeafAtBoundary probe;
    const model::ModelCore& core = probe.core();
    const model::DecodedState asked = model::decode_state(core, after_ask().view());
    ASSERT_EQ(asked.defer_queue.size(), 1u);
    const model::DeferredBlock block = asked.defer_queue.front();
    const auto [slot, var] = called_var(core);
    ASSERT_EQ(block.comp_idx, slot);

    // The same block recorded with `called` true (stale while it is false), and one that sets
    // `called` itself (never stale through it).
    model::DeferredBlock stale = block;
    stale.captured = {{core.intern("called"), model::ModelValue::boolean(true)}};
    model::DeferredBlock own = block;
    own.captured = {{core.intern("called"), model::ModelValue::boolean(true)}};
    own.own_names = {core.intern("called")};

    struct Case {
        const char* name;
        std::vector<model::DeferredBlock> blocks;
        std::vector<model::DeferredBlock> kept;
        std::vector<std::string> pending_after;
    };
    const std::vector<Case> cases{
        {"all still match", {block, own, block}, {block, own, block}, {"a", "b", "a", "a"}},
        {"one stale of three", {block, stale, own}, {block, own}, {"b", "a", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeafAtBoundary a;
        model::ModelContext& ctx = a.state.leaf_contexts.at("a");
        model::restore_model_state(ctx, a.initial.view());
        ASSERT_FALSE(ctx.slot_vars(slot)[var] == model::ModelValue::boolean(true));
        ctx.defer_queue = c.blocks;
        const model::StateRecord status = model::snapshot_model_state(ctx);
        a.state.leaf_states["a"] = status;
        a.state.pending_defers = {"a", "b", "a", "a"};

        static_cast<void>(a.run("p.req"));
        const model::DecodedState after =
            model::decode_state(core, a.state.leaf_states.at("a").view());
        EXPECT_EQ(after.defer_queue, c.kept);
        EXPECT_EQ(a.state.pending_defers, c.pending_after);
        if (c.kept.size() == c.blocks.size()) {
            EXPECT_EQ(a.state.leaf_states.at("a"), status);
        } else {
            const model::DecodedState before = model::decode_state(core, status.view());
            EXPECT_EQ(after.slot_values, before.slot_values);
            EXPECT_EQ(after.port_states, before.port_states);
        }
    }
}

// Leaf "a" with a walk of its `req` run standing at `pos`, and driver fields set apart.
struct Rewalk {
    LeafAtBoundary a;
    LeafWalk walk;

    explicit Rewalk(std::uint64_t pos) {
        detail::LeafWalkBody body = ok(a.run("p.req"));
        walk = LeafWalk{
            body.hops, body.hop_positions, body.hop_states, body.end_state, a.initial, pos, {}};
        a.state.walks["a"] = walk;
        a.state.driver.pending_event = "before";
        a.state.driver.only_leaf = OnlyLeaf{"b", {"api.x", "api.y"}};
    }
    void expect_walk_kept() const {
        const LeafWalk& now = a.state.walks.at("a");
        EXPECT_EQ(labels(now.hops), labels(walk.hops));
        EXPECT_EQ(now.hop_positions, walk.hop_positions);
        EXPECT_EQ(now.end_state, walk.end_state);
        EXPECT_EQ(now.start_state, walk.start_state);
        EXPECT_EQ(now.pos, walk.pos);
        EXPECT_EQ(a.state.driver.pending_event, std::optional<std::string>("before"));
        EXPECT_EQ(a.state.driver.only_leaf, (OnlyLeaf{"b", {"api.x", "api.y"}}));
    }
};

TEST(CallbackRewalk, LeavesEverythingAsItWasWhenTheRunDoesNotFit) {
    // The re-run's hop at the position is r.call, not a queued r.note.
    Rewalk with_status(1);
    const model::StateRecord elsewhere = after_ask();
    with_status.a.state.leaf_states["a"] = elsewhere;
    detail::rewalk_for_callback(with_status.a.state, "a", "r", "note");
    with_status.expect_walk_kept();
    EXPECT_EQ(with_status.a.state.leaf_states.at("a"), elsewhere);

    // The right label at another position does not count.
    Rewalk other_pos(2);
    detail::rewalk_for_callback(other_pos.a.state, "a", "r", "call");
    other_pos.expect_walk_kept();

    // Without a status the walk's start state stays as the leaf's status.
    Rewalk without(1);
    without.a.state.leaf_states.erase("a");
    detail::rewalk_for_callback(without.a.state, "a", "r", "note");
    without.expect_walk_kept();
    EXPECT_EQ(without.a.state.leaf_states.at("a"), without.walk.start_state);

    // A re-run that fails is swallowed.
    Rewalk broken(0);
    broken.a.state.walks["a"].hops.front().label = "p.none";
    broken.walk.hops.front().label = "p.none";
    broken.a.state.leaf_states["a"] = elsewhere;
    detail::rewalk_for_callback(broken.a.state, "a", "r", "note");
    broken.expect_walk_kept();
    EXPECT_EQ(broken.a.state.leaf_states.at("a"), elsewhere);

    // No walk: nothing happens.
    LeafAtBoundary idle;
    detail::rewalk_for_callback(idle.state, "a", "r", "note");
    EXPECT_FALSE(idle.state.walks.contains("a"));
    EXPECT_EQ(idle.state.leaf_states.at("a"), idle.initial);
}

} // namespace
} // namespace corvane::replay::cascade
