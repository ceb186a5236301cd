// Stored states: the packed record against a literal four-list capture, restore round trips on
// random contexts, a restored defer queue read lazily, and the canonical form's edge cases.
#include "model/detail/build_steps.h"
#include "model/state.h"
#include "model/state.h"
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace corvane::model::testing {
namespace {

// The value a variable takes in a capture when nothing relevant reads it. The kind is kept, and an
// enumeration also keeps its type, so values of two enumeration types stay different after the
// reset. Other kinds are returned unchanged.
ModelValue reset_of(const ModelValue& v) {
    switch (v.kind()) {
    case ValueKind::Bool:
        return ModelValue::boolean(false);
    case ValueKind::Int:
        return ModelValue::integer(0);
    case ValueKind::Enum:
        return ModelValue::enumeration(v.enum_type(), kEmptyText);
    default:
        return v;
    }
}

// The capture written out step by step on the context's lists (without predicate domains); the
// raw snapshot when `exact`.
DecodedState literal_capture(const ModelContext& ctx, bool exact) {
    const ModelCore& core = *ctx.core;
    DecodedState out;
    for (std::size_t p = 0; p < core.ports.size(); ++p) {
        std::uint64_t s = ctx.port_states[p];
        // The table gives for each state the representative of its class: with [0,1,1,3] state 2
        // is stored as 1. A port without a table, or a state beyond its end, keeps its number.
        const auto& reps = core.port_minimisation[p];
        if (!exact && reps && s < reps->size())
            s = (*reps)[s];
        out.port_states.push_back(s);
    }
    for (SlotIndex s = 0; s < core.slots.size(); ++s) {
        auto& list = out.slot_values.emplace_back();
        for (Binding b : ctx.slot_variables(s)) {
            // Extern values are left out in the exact form too, so a snapshot is not a full copy
            // of the slots.
            if (b.value.is_extern())
                continue;
            const std::string name(core.text(b.name));
            // An absent set means that no relevance is known and every value is kept; a set that
            // is present but empty resets them all.
            if (!exact && core.relevant_vars && !core.relevant_vars->contains(name))
                b.value = reset_of(b.value);
            list.push_back(b);
        }
    }
    for (DeferredBlock d : ctx.defer_queue.decoded()) {
        // Captured variables follow the rule of the slots: extern values are not stored. The block
        // is a copy, so the context's queue stays whole.
        std::erase_if(d.captured, [](const Binding& b) { return b.value.is_extern(); });
        out.defer_queue.push_back(std::move(d));
    }
    out.queues = ctx.queues;
    return out;
}

// Fills a context's mutable state from a small domain, so that random contexts often agree.
void randomize(ModelContext& ctx, std::mt19937& rng) {
    // Draws from 0 to k - 1, so k must be at least 1; with 0 the upper bound would wrap around.
    auto pick = [&](std::size_t k) {
        return std::uniform_int_distribution<std::size_t>(0, k - 1)(rng);
    };
    const ModelCore& core = *ctx.core;
    auto id = [&](const char* s) { return core.intern(s); };
    // Two integers need more than 32 bits, while the record consists of 32-bit words. The absent
    // value has to stay last, because the captures below leave it out by drawing from one entry
    // fewer.
    const ModelValue values[] = {
        ModelValue::boolean(false),
        ModelValue::boolean(true),
        ModelValue::integer(0),
        ModelValue::integer(-3),
        ModelValue::integer(std::int64_t(1) << 40),
        ModelValue::integer(INT64_MIN),
        ModelValue::enumeration(id("Color"), id("Red")),
        ModelValue::enumeration(id("Colour"), id("Blue")),
        ModelValue(),
        ModelValue::external(id("$0$")),
        ModelValue::absent(),
    };
    // A port without an automaton keeps the state it was built with, as there is no state count to
    // draw from.
    for (std::size_t p = 0; p < core.ports.size(); ++p)
        if (const InterfaceLts* lts = core.ports[p].automaton.get())
            ctx.port_states[p] = static_cast<std::uint32_t>(pick(lts->state_count()));
    for (ModelValue& v : ctx.slot_values)
        v = values[pick(std::size(values))];
    ctx.defer_queue.clear();
    for (std::size_t k = pick(3); k > 0; --k) {
        DeferredBlock d;
        d.body = static_cast<std::uint32_t>(pick(2));
        for (std::size_t c = pick(3); c > 0; --c)
            d.captured.push_back({id(pick(2) ? "x" : "y"), values[pick(std::size(values) - 1)]});
        if (pick(2))
            d.own_names = {id("x")};
        // Gives three cases: no list at all, an empty list and a list with y. The record has to
        // keep the first two apart.
        if (pick(2))
            d.restore_names = std::vector<TextId>(pick(2), id("y"));
        // The larger index lies above 32 bits, so a record that cut it to one word would fail the
        // round trip.
        d.comp_idx = pick(2) ? 1 : (std::uint64_t(1) << 35);
        ctx.defer_queue.push_back(std::move(d));
    }
    // Sets up the queues anew before they are filled, so that entries of an earlier state do not
    // add to the drawn ones.
    reset_queues(ctx);
    for (PortQueue& q : ctx.queues)
        for (std::size_t k = pick(3); k > 0; --k)
            q.entries.push_back({q.port_name, id(pick(2) ? "e" : "f")});
}

// Contexts of different shapes, from a component to an interface's own model. The tests copy them
// before changing anything, so each round starts from a context as it was built.
struct Models {
    std::vector<ModelContext> contexts;
    Models() {
        contexts.push_back(build_file(fixture("state.tvn"), "S"));
        contexts.push_back(build_file(source_path("tests/model/goldens/alarm.tvn"), "House"));
        contexts.push_back(
            build_file(source_path("tests/model/goldens/automata.tvn"), "Harness", {}, true));
        contexts.push_back(build_file(source_path("tests/model/goldens/alarm.tvn"), "IAlarm"));
    }
};

// The fixed seed makes each run draw the same sequence, so a failing round can be reproduced. The
// decoded record is compared with the lists written out by hand, then restored and captured again.
TEST(StateRecord, CaptureMatchesTheLiteralStepsAndRoundTrips) {
    Models m;
    std::mt19937 rng(7);
    for (ModelContext& base : m.contexts) {
        for (int round = 0; round < 300; ++round) {
            ModelContext ctx = base;
            randomize(ctx, rng);
            // Every fifth round, 60 of the 300 for each model, uses the raw snapshot in place of
            // the canonical capture.
            const bool exact = round % 5 == 0;
            auto capture = [exact](const ModelContext& c) {
                return exact ? snapshot_model_state(c) : capture_model_state(c);
            };
            StateRecord first = capture(ctx);
            ASSERT_EQ(decode_state(*ctx.core, first.words), literal_capture(ctx, exact));
            // Restores into a fresh copy of the base and not into ctx, so a part that the restore
            // forgets to write shows up as a difference in the second capture.
            ModelContext other = base;
            restore_model_state(other, first.words);
            EXPECT_EQ(capture(other), first);
            // A restored variable that held Extern is gone from the slot.
            for (SlotIndex s = 0; s < other.core->slots.size(); ++s)
                for (const Binding& b : other.slot_variables(s))
                    EXPECT_FALSE(b.value.is_extern());
        }
    }
}

// A restored queue of deferred blocks stays as words until read: its first block, its blocks,
// and the captures after a try's edits (the first block leaves, a block joins, both) are those of
// the same queue held decoded.
TEST(StateRecord, RestoredDeferQueueReadsAsTheBlocksDecoded) {
    Models m;
    std::mt19937 rng(11);
    for (ModelContext& base : m.contexts) {
        for (int round = 0; round < 300; ++round) {
            ModelContext ctx = base;
            randomize(ctx, rng);
            const StateRecord record = capture_model_state(ctx);
            const std::vector<DeferredBlock> blocks =
                decode_state(*ctx.core, record.words).defer_queue;
            ModelContext lazy = base;
            restore_model_state(lazy, record.words);
            // The size is asked for before anything reads the blocks, so it has to come right from
            // the restored words.
            ASSERT_EQ(lazy.defer_queue.size(), blocks.size());
            EXPECT_EQ(lazy.defer_queue.decoded(), blocks);
            EXPECT_EQ(capture_model_state(lazy), record);
            // The first block is read and removed below, which needs a queue that is not empty.
            if (blocks.empty())
                continue;
            EXPECT_EQ(lazy.defer_queue.front(), blocks.front());
            // Copied from lazy, so the two contexts differ only in how the queue is held.
            ModelContext eager = lazy;
            eager.defer_queue = blocks;
            DeferredBlock joined;
            joined.body = 1;
            joined.captured = {{ctx.core->intern("x"), ModelValue::integer(5)}};
            // The remainder of the round by 3 picks the edit: 0 removes the first block, 1 adds a
            // block, 2 does both.
            for (ModelContext* c : {&lazy, &eager}) {
                if (round % 3 != 1)
                    c->defer_queue.pop_front();
                if (round % 3 != 0)
                    c->defer_queue.push_back(joined);
            }
            EXPECT_EQ(capture_model_state(lazy), capture_model_state(eager));
            EXPECT_EQ(lazy.defer_queue.blocks(), eager.defer_queue.blocks());
            // Captured once more after blocks() has read both queues, since reading must not
            // change what is stored.
            EXPECT_EQ(capture_model_state(lazy), capture_model_state(eager));
        }
    }
}

// Compares each pair of 60 records per model, in both orders. Equal words must mean equal lists
// and the reverse, and equal records must have equal hashes; different records may share a hash.
TEST(StateRecord, PackedEqualityIsFourListEquality) {
    Models m;
    std::mt19937 rng(11);
    std::size_t equal_pairs = 0;
    for (ModelContext& base : m.contexts) {
        std::vector<StateRecord> records;
        for (int i = 0; i < 60; ++i) {
            ModelContext ctx = base;
            randomize(ctx, rng);
            records.push_back(capture_model_state(ctx));
        }
        for (const StateRecord& a : records)
            for (const StateRecord& b : records) {
                const bool packed = a == b;
                EXPECT_EQ(packed,
                          decode_state(*base.core, a.words) == decode_state(*base.core, b.words));
                EXPECT_TRUE(!packed || state_hash(a.words) == state_hash(b.words));
                equal_pairs += packed && &a != &b;
            }
    }
    // A record always equals itself, so only pairs of separate records are counted. Without one
    // such pair the hash check would have shown nothing beyond a record against itself.
    EXPECT_GT(equal_pairs, 0u);
}

// Works on one context of the component S. Tests change its values through var, change analysis
// results through with_core, and read the outcome back from a real capture with captured.
class Canonical : public ::testing::Test {
  protected:
    void SetUp() override { ctx_ = build_file(fixture("state.tvn"), "S"); }

    // A copy of the core with other analysis results.
    void with_core(const std::function<void(ModelCore&)>& change) {
        auto core = std::make_shared<ModelCore>(*ctx_.core);
        change(*core);
        // Compiles the core again after the change, so that what is derived from the analysis
        // results agrees with them. Only the core is exchanged afterwards, so the values set in
        // the context stay.
        detail::compile_core(*core);
        ctx_.core = std::move(core);
    }
    // Returns a reference into the context, so assigning to it changes the state. The name must be
    // a variable of slot 0, because the lookup is not checked.
    ModelValue& var(const char* name) {
        return ctx_.slot_vars(0)[*ctx_.core->slot_var_index(0, ctx_.core->intern(name))];
    }
    // Captures, decodes and searches slot 0 by name id. A variable that the record does not hold
    // gives "(absent)", and so does a misspelt name.
    std::string captured(const char* name) {
        const DecodedState state = decode_state(*ctx_.core, capture_model_state(ctx_).words);
        for (const Binding& b : state.slot_values[0])
            if (b.name == ctx_.core->intern(name))
                return value_debug_text(*ctx_.core->pool, b.value);
        return "(absent)";
    }
    ModelValue colour(const char* literal) {
        return ModelValue::enumeration(ctx_.core->intern("S.Color"), ctx_.core->intern(literal));
    }

    ModelContext ctx_;
};

TEST_F(Canonical, RelevanceResetsOnlyUnreadVariables) {
    // Read: b, n, c. An unread bool is reset; an int is relevant by its type alone.
    var("quiet") = ModelValue::boolean(true);
    EXPECT_EQ(captured("quiet"), "Bool(false)");
    EXPECT_EQ(captured("b"), "Bool(true)");
    EXPECT_EQ(captured("unset"), "(absent)");
    ModelContext other = ctx_;
    other.slot_vars(0)[*ctx_.core->slot_var_index(0, ctx_.core->intern("quiet"))] =
        ModelValue::boolean(false);
    // quiet is true in one context and false in the other, and the captures are still equal:
    // states that differ in unread variables alone count as one.
    EXPECT_EQ(capture_model_state(other), capture_model_state(ctx_));

    // With an empty set even n is reset to 0. The exception for integers is therefore made when
    // the set is computed, not when a state is captured.
    with_core([](ModelCore& c) { c.relevant_vars = NameSet{}; });
    EXPECT_EQ(captured("b"), "Bool(false)");
    EXPECT_EQ(captured("n"), "Int(0)");
    EXPECT_EQ(captured("c"), "Enum(\"S.Color\", \"\")");
    with_core([](ModelCore& c) { c.relevant_vars.reset(); });
    EXPECT_EQ(captured("quiet"), "Bool(true)");
    // The exact form keeps every value.
    with_core([](ModelCore& c) { c.relevant_vars = NameSet{}; });
    const DecodedState raw = decode_state(*ctx_.core, snapshot_model_state(ctx_).words);
    const TextId b = ctx_.core->intern("b");
    EXPECT_TRUE(std::ranges::any_of(raw.slot_values[0], [&](const Binding& x) {
        return x.name == b && value_debug_text(*ctx_.core->pool, x.value) == "Bool(true)";
    }));
}

TEST_F(Canonical, PredicateDomainsCollapseToARepresentative) {
    // Relevance is switched off first, so that a changed value can come from the domains alone.
    with_core([&](ModelCore& c) {
        c.relevant_vars.reset();
        c.predicate_domains.emplace();
        (*c.predicate_domains)["c"] = {colour("Red")};
        (*c.predicate_domains)["b"] = {};
        (*c.predicate_domains)["n"] = {};
        (*c.predicate_domains)["top"] = {};
    });
    struct Row {
        ModelValue c;
        const char* want;
    };
    // The domain holds only Red. Green and Blue lie outside it and both become Blue, while Red is
    // kept, so the capture has two values for c in place of three.
    for (const Row& r : {Row{colour("Green"), "Enum(\"S.Color\", \"Blue\")"},
                         Row{colour("Blue"), "Enum(\"S.Color\", \"Blue\")"},
                         Row{colour("Red"), "Enum(\"S.Color\", \"Red\")"}}) {
        var("c") = r.c;
        EXPECT_EQ(captured("c"), r.want);
    }
    // An empty domain: Bool becomes true, Int is never collapsed, and an enumeration whose
    // type only the top level declares stays.
    var("b") = ModelValue::boolean(false);
    EXPECT_EQ(captured("b"), "Bool(true)");
    EXPECT_EQ(captured("n"), "Int(3)");
    EXPECT_EQ(captured("top"), "Enum(\"Colour\", \"Green\")");
    // Builds on the core changed above, so the other domains remain. c still holds Red from the
    // last row, and with its domain empty Red now lies outside too and becomes Blue.
    with_core([&](ModelCore& c) { (*c.predicate_domains)["c"] = {}; });
    EXPECT_EQ(captured("c"), "Enum(\"S.Color\", \"Blue\")");
    var("c") = colour("Red");
    EXPECT_EQ(captured("c"), "Enum(\"S.Color\", \"Blue\")");
}

TEST(StateRecord, PortStatesCaptureTheirClassRepresentative) {
    ModelContext ctx =
        build_file(source_path("tests/model/goldens/automata.tvn"), "Harness", {}, true);
    // Port 1 (ISpontaneous) merges its two transient states: minimised [0,1,1,3].
    ctx.port_states[1] = 2;
    StateRecord r = capture_model_state(ctx);
    EXPECT_EQ(decode_state(*ctx.core, r.words).port_states[1], 1u);
    ModelContext other = ctx;
    // Starts from a state other than the expected one, so the 1 found afterwards must come from
    // the restore.
    other.port_states[1] = 0;
    restore_model_state(other, r.words);
    EXPECT_EQ(other.port_states[1], 1u);
    auto want = ctx.core->ports[1].automaton->vars(1);
    // The restore also loads the port's variables from its automaton, here those of state 1, the
    // representative, and not those of state 2 that was set before the capture.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), other.port_vars(1).begin()));
}

// The record is taken before the caches are filled. Restoring it drops the stored reply, while the
// cursor map still holds the entry written here.
TEST(StateRecord, RestoreClearsTheStoredReply) {
    ModelContext ctx = build_file(fixture("state.tvn"), "S");
    StateRecord r = capture_model_state(ctx);
    ctx.eval_caches.reply_value = ModelValue::integer(1);
    ctx.eval_caches.announced_out_cursor[1] = 2;
    restore_model_state(ctx, r.words);
    EXPECT_FALSE(ctx.eval_caches.reply_value);
    EXPECT_EQ(ctx.eval_caches.announced_out_cursor.size(), 1u);
}

TEST(SlotLists, QueuesAndPendingCallsSaveAndLoad) {
    ModelContext ctx = build_file(fixture("state.tvn"), "S");
    reset_queues(ctx);
    ASSERT_EQ(ctx.queues.size(), 1u); // only the external requires port
    EXPECT_EQ(ctx.core->text(ctx.queues[0].port_name), "ext");
    ModelContext none = build_file(source_path("tests/model/goldens/alarm.tvn"), "Controller");
    reset_queues(none);
    EXPECT_TRUE(none.queues.empty());

    const TextId e = ctx.core->intern("e");
    // Lists without entries are not saved at all, so the saved form is empty here although the
    // context has a queue.
    SavedSlotLists empty = save_slot_lists(ctx);
    EXPECT_TRUE(empty.slots.empty() && empty.queues.empty());
    ctx.queues[0].entries.push_back({ctx.queues[0].port_name, e});
    ctx.pending[0].push_back({e, e, std::nullopt});
    SavedSlotLists saved = save_slot_lists(ctx);
    ctx.queues[0].entries.push_back({ctx.queues[0].port_name, e});
    ctx.pending[0].clear();
    // Undoes both later edits: the second queue entry goes, and the cleared pending call comes
    // back.
    load_slot_lists(ctx, saved);
    EXPECT_EQ(ctx.queues[0].entries.size(), 1u);
    EXPECT_EQ(ctx.pending[0].size(), 1u);
    // The saved form names no list, so loading must also clear the lists it does not mention;
    // otherwise the entries of the previous load would remain.
    load_slot_lists(ctx, empty);
    EXPECT_TRUE(ctx.queues[0].entries.empty());
    EXPECT_TRUE(ctx.pending[0].empty());
}

// An insert returns the record's number and whether it was new. Numbers count up from 0, and
// inserting equal words again gives back the first number.
TEST(StateTable, NumbersRecordsInOrderOfFirstInsertion) {
    StateTable t;
    std::vector<std::vector<std::uint32_t>> records;
    // The first word takes only seven values, so records must be told apart by the words after it.
    for (std::uint32_t i = 0; i < 5000; ++i)
        records.push_back({i % 7, i, i * 3});
    for (std::uint32_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(t.insert(records[i]), std::make_pair(i, true));
    // The second pass runs with all 5000 records in the table, which shows that later inserts
    // changed neither the numbers nor the stored words.
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(t.insert(records[i]), std::make_pair(i, false));
        EXPECT_TRUE(std::ranges::equal(t.get(i), records[i]));
    }
    EXPECT_FALSE(t.find(std::vector<std::uint32_t>{1, 2}));
    // A record without words is valid and gets the next free number. That it is 5000 also shows
    // that the failed find added nothing.
    EXPECT_EQ(t.insert(std::vector<std::uint32_t>{}), std::make_pair(5000u, true));
}

} // namespace
} // namespace corvane::model::testing
