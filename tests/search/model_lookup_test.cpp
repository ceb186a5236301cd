// The default port's automaton and its LTS, looked up from a model context: which models have
// one, and what the context's values and the variables' ranges make of it.
#include "load/loader.h"
#include "lts/label_table.h"
#include "model/build.h"
#include "search/model_lookup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

namespace corvane::search {
namespace {

// Reads and builds the model from disk on every call, so a caller may change the returned context
// without touching what the next caller gets. The checks are EXPECT, not ASSERT, because ASSERT
// returns without a value and cannot be used in a function that returns one.
model::ModelContext build(const std::string& name) {
    load::LoadOptions options;
    options.model_path =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/search/lookup/lock.tvn").string();
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
    auto built = model::build_model_context(loaded.value().file, name);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return std::move(built).value();
}

// The context with its core changed by `edit`.
void edit_core(model::ModelContext& ctx, const std::function<void(model::ModelCore&)>& edit) {
    // The edit goes to a copy that then replaces the context's core, so whatever else still holds
    // the old core sees no change.
    auto core = std::make_shared<model::ModelCore>(*ctx.core);
    edit(*core);
    ctx.core = std::move(core);
}

// Writes an LTS as one comparable string: a header with the initial state, the state count and the
// end states, then one line per transition. The expected constants below are in this form.
std::string text_of(const model::Lts& l) {
    std::string out = fmt::format("initial {}, {} states, ends", l.initial, l.num_states);
    // End states are copied and sorted so that the order their container yields them in cannot
    // affect the comparison.
    std::vector<std::uint64_t> ends(l.end_states.begin(), l.end_states.end());
    std::sort(ends.begin(), ends.end());
    for (std::uint64_t e : ends)
        out += fmt::format(" {}", e);
    out += "\n";
    // Transitions keep the order in which they were generated, so the constants pin that order and
    // the state numbers too. In kUnbounded, for example, state 2 lists mode before lock while
    // states 0 and 1 list lock first.
    for (const lts::Transition& t : l.transitions)
        out += fmt::format("{} -{}-> {}\n", t.source, label_text(t.label), t.target);
    return out;
}

// ILock from n = 0 with n in 0..1: the second lock leaves the range (its target, n = 2, is a
// dead end that accepts nothing).
const char* const kFromZero = "initial 0, 12 states, ends 0 1 2\n"
                              "0 -lock-> 3\n"
                              "3 -clicked-> 4\n"
                              "4 -return-> 1\n"
                              "0 -mode-> 5\n"
                              "5 -Mode:Fast-> 0\n"
                              "1 -lock-> 6\n"
                              "6 -clicked-> 7\n"
                              "7 -<range-error>-> 8\n"
                              "1 -mode-> 9\n"
                              "9 -Mode:Fast-> 1\n"
                              "2 -lock-> 10\n"
                              "10 -<declarative-illegal>-> 10\n"
                              "2 -mode-> 11\n"
                              "11 -<declarative-illegal>-> 11\n";

// From n = 1: the first lock leaves the range.
const char* const kFromOne = "initial 0, 8 states, ends 0 1\n"
                             "0 -lock-> 2\n"
                             "2 -clicked-> 3\n"
                             "3 -<range-error>-> 4\n"
                             "0 -mode-> 5\n"
                             "5 -Mode:Fast-> 0\n"
                             "1 -lock-> 6\n"
                             "6 -<declarative-illegal>-> 6\n"
                             "1 -mode-> 7\n"
                             "7 -<declarative-illegal>-> 7\n";

// Without a range n reaches 2, where the guard refuses lock.
const char* const kUnbounded = "initial 0, 11 states, ends 0 1 2\n"
                               "0 -lock-> 3\n"
                               "3 -clicked-> 4\n"
                               "4 -return-> 1\n"
                               "0 -mode-> 5\n"
                               "5 -Mode:Fast-> 0\n"
                               "1 -lock-> 6\n"
                               "6 -clicked-> 7\n"
                               "7 -return-> 2\n"
                               "1 -mode-> 8\n"
                               "8 -Mode:Fast-> 1\n"
                               "2 -mode-> 9\n"
                               "9 -Mode:Fast-> 2\n"
                               "2 -lock-> 10\n"
                               "10 -<declarative-illegal>-> 10\n";

// Runs each row through both lookups, the automaton and its labelled LTS. They must agree on
// whether there is a result at all, and where there is one the text of the LTS must match.
TEST(ModelLookup, TheCasesThatChangeTheResult) {
    struct Row {
        const char* what;
        const char* model;
        // Applied to a freshly built context before either lookup runs.
        std::function<void(model::ModelContext&)> edit;
        const char* expected; // null: nothing
    };
    // The second row sets the first variable of slot 0 to 1. The automaton starts from the values
    // the context holds now, so its state 0 is n = 1 and the very first lock runs into the range
    // error, as kFromOne shows.
    const Row rows[] = {
        {"interface model", "ILock", [](model::ModelContext&) {}, kFromZero},
        {"the context's current values", "ILock",
         [](model::ModelContext& ctx) { ctx.slot_vars(0)[0] = model::ModelValue::integer(1); },
         kFromOne},
        {"component: no default port", "User", [](model::ModelContext&) {}, nullptr},
        {"component whose port carries the default name", "User",
         [](model::ModelContext& ctx) {
             // A matching port name is not enough for a component: the expected result is still
             // nothing.
             edit_core(ctx, [](model::ModelCore& core) { core.default_port_name = "p"; });
         },
         nullptr},
        {"no range known for the variable's type", "ILock",
         [](model::ModelContext& ctx) {
             // With no range to check against, n may reach 2 and only the model's guard stops a
             // further lock. The result is the text that the next test gets by passing no ranges.
             edit_core(ctx, [](model::ModelCore& core) { core.int_ranges.clear(); });
         },
         kUnbounded},
        {"default port missing from the map", "ILock",
         [](model::ModelContext& ctx) {
             // No entry of the port map has this name, and that counts as having no automaton, not
             // as an error. An entry with a bad index is treated differently, as the death test
             // below shows.
             edit_core(ctx, [](model::ModelCore& core) { core.default_port_name = "server"; });
         },
         nullptr},
        {"empty port-name map", "ILock",
         [](model::ModelContext& ctx) {
             // Here the default name stays as built and its entry is what goes missing.
             edit_core(ctx, [](model::ModelCore& core) { core.port_index.clear(); });
         },
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Built anew for each row, since the edits of one row must not carry over into the next.
        model::ModelContext ctx = build(row.model);
        row.edit(ctx);
        const std::optional<model::InterfaceLts> automaton = verify_model_lookup(ctx);
        const std::optional<model::Lts> labels = verify_interface_labels(ctx);
        // These are ASSERT because the comparison below dereferences the optional, which must not
        // happen when it is empty. A mismatch therefore also ends the loop, and later rows do not
        // run.
        ASSERT_EQ(automaton.has_value(), row.expected != nullptr);
        ASSERT_EQ(labels.has_value(), row.expected != nullptr);
        if (row.expected) {
            EXPECT_EQ(text_of(*labels), row.expected);
        }
    }
}

// Passes an empty set of ranges to the builder directly, then compares with the lookup that takes
// the ranges from the context, on the same unedited context.
TEST(ModelLookup, RangesComeFromTheCallerAndLocationsFromTheInterface) {
    model::ModelContext ctx = build("ILock");
    std::optional<model::InterfaceLts> unbounded = build_default_port_automaton(ctx, {});
    ASSERT_TRUE(unbounded);
    EXPECT_EQ(text_of(model::interface_transition_labels(*unbounded, *ctx.core->pool,
                                                         ctx.core->ports[0].events)),
              kUnbounded);
    // The client port has no automaton of its own: the interface's behaviour block is the place.
    ASSERT_TRUE(unbounded->behavior_loc && unbounded->behavior_lbrace_loc);
    EXPECT_EQ(unbounded->behavior_loc->line, 8u);
    EXPECT_EQ(unbounded->behavior_lbrace_loc->line, 8u);

    std::optional<model::InterfaceLts> bounded = verify_model_lookup(ctx);
    ASSERT_TRUE(bounded);
    // One entry per variable of the automaton: n is the only one, with the range 0..1 that the
    // builder call above was not given.
    EXPECT_EQ(bounded->ranges,
              (std::vector<std::optional<model::IntRange>>{model::IntRange{0, 1}}));
}

// An index that points past the ports is a broken invariant and must end the process, where a
// missing entry merely gives nothing. The DeathTest suffix makes GoogleTest run this suite ahead
// of the ordinary ones.
TEST(ModelLookupDeathTest, APortIndexOutsideThePortArray) {
    model::ModelContext ctx = build("ILock");
    edit_core(ctx, [](model::ModelCore& core) {
        // The map already has an entry for the default port, so a plain insert would leave its
        // valid index in place and nothing would die.
        core.port_index.insert_or_assign(std::string("client"), 5);
    });
    // The statement runs in a child process, so the context is still usable for the second check.
    // The message is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH((void)verify_model_lookup(ctx), "port index 5 out of range \\(1 ports\\)");
    EXPECT_DEATH((void)verify_interface_labels(ctx), "port index 5 out of range \\(1 ports\\)");
}

} // namespace
} // namespace corvane::search
