#include "search/generate.h"

#include "lts/aut.h"

#include "lib/test_support.h"
#include "search/detail/sharded.h"

#include "lib/failure.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <limits>

namespace corvane::search {
namespace {

load::LoadedModel load_example(const char* path) {
    load::LoadOptions options;
    options.model_path = (std::filesystem::path(CORVANE_SOURCE_DIR) / path).string();
    lib::Result<load::LoadedModel> model = load::load_model(options);
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
    return std::move(model.value());
}

model::ModelContext select(const load::LoadedModel& model, const std::string& name) {
    lib::Result<model::ModelContext> s = model::select_model(model, name, "m.tvn", {});
    EXPECT_TRUE(s.ok());
    return s.value();
}

// The vector generator only when chosen: the search's states are numbered in its own order
// (the chain states of a run after its successor), the vector generator's in discovery order.
TEST(GenerationEntry, TheVectorGeneratorOnlyWhenChosen) {
    const load::LoadedModel model = load_example("examples/alarm/controller.tvn");
    const model::ModelContext alarm = select(model, "IAlarm");
    EXPECT_EQ(model_name_of(alarm), "IAlarm");
    EXPECT_FALSE(is_system(alarm));
    GenerateOptions options;
    lib::Result<SearchLts> searched = select_lts_generator(model, alarm, options);
    ASSERT_TRUE(searched.ok()) << searched.error().message;
    options.vector_generator = true;
    lib::Result<SearchLts> vector = select_lts_generator(model, alarm, options);
    ASSERT_TRUE(vector.ok()) << vector.error().message;
    EXPECT_NE(aut_text(*vector, lts::AutLabels::verbatim),
              aut_text(*searched, lts::AutLabels::verbatim));
    EXPECT_FALSE(vector->stopped_early);
}

// Only the composer generates a system, from the syntax tree: here it is a broken invariant.
TEST(GenerationEntry, ASystemIsNotTheSearchs) {
    const load::LoadedModel model = load_example("examples/alarm/house.tvn");
    const model::ModelContext house = select(model, "House");
    ASSERT_TRUE(is_system(house));
    GenerateOptions options;
    options.vector_generator = true;
    EXPECT_EXIT(
        {
            lib::install_panic_hook(false);
            (void)generate_lts(model, house, options);
        },
        testing::ExitedWithCode(101), "system LTS generation requires the AST File");
}

std::string aut_of(const load::LoadedModel& model, const model::ModelContext& selection,
                   const GenerateOptions& options) {
    lib::Result<SearchLts> lts = select_lts_generator(model, selection, options);
    EXPECT_TRUE(lts.ok()) << (lts.ok() ? "" : lts.error().message);
    return lts.ok() ? aut_text(*lts, lts::AutLabels::as_generated) : "";
}

GenerateOptions pooled(std::uint64_t workers) {
    GenerateOptions options;
    options.workers = workers;
    options.search.progress = false;
    options.search.least_pooled_work_ns = 0; // every batch of two or more to the pool
    return options;
}

// Each generation has its own sessions and its own task arena: two of different models at once,
// on the process's one thread pool, give the bytes each gives alone.
TEST(Generations, TwoModelsAtOnceGiveTheirBytesAlone) {
    const load::LoadedModel alarm = load_example("examples/alarm/controller.tvn");
    const load::LoadedModel across = load_example("tests/search/fixtures/cross_step_across.tvn");
    const model::ModelContext controller = select(alarm, "Controller");
    const model::ModelContext component = select(across, "Across");
    const std::string alone_a = aut_of(alarm, controller, pooled(4));
    const std::string alone_b = aut_of(across, component, pooled(3));
    ASSERT_TRUE(alone_a.starts_with("des (0,"));
    ASSERT_TRUE(alone_b.starts_with("des (0,"));
    for (int round = 0; round < 4; ++round) {
        std::string a, b;
        std::thread ta([&] { a = aut_of(alarm, controller, pooled(4)); });
        std::thread tb([&] { b = aut_of(across, component, pooled(3)); });
        ta.join();
        tb.join();
        EXPECT_EQ(a, alone_a) << "round " << round;
        EXPECT_EQ(b, alone_b) << "round " << round;
    }
}

// Children merged across the enumerations of one state expansion only (never with an earlier
// expansion's states, whose ids mean nothing to this one): the same LTS with and without the
// merge, at every worker count.
TEST(Generations, CrossStepMergesKeepTheLts) {
    for (const auto& [path, name] :
         {std::pair{"tests/search/fixtures/cross_step_across.tvn", "Across"},
          std::pair{"examples/alarm/controller.tvn", "Controller"},
          std::pair{"tests/exec/cases/cross-step.tvn", "Cross"}}) {
        const load::LoadedModel model = load_example(path);
        const model::ModelContext selection = select(model, name);
        const std::string plain = aut_of(model, selection, pooled(1));
        for (std::uint64_t workers : {1, 8}) {
            GenerateOptions options = pooled(workers);
            options.exec.cross_step_dedup = true;
            EXPECT_EQ(aut_of(model, selection, options), plain) << name << " " << workers;
        }
    }
}

// A bound beyond a second still sleeps at most a second per state, so that a run ends: the
// largest bound (which has no bound + 1) included.
TEST(Jitter, DelaysStayWithinTheBoundAndASecond) {
    EXPECT_EQ(detail::jitter_delay(0, 3, 7), 0u);
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t bound : {std::uint64_t{3000}, std::uint64_t{1'000'000},
                                std::uint64_t{1'000'000'000'000}, top - 1, top})
        for (std::uint64_t id = 0; id < 100; ++id)
            EXPECT_LE(detail::jitter_delay(bound, id % 8, id),
                      std::min(bound, std::uint64_t{1'000'000}))
                << bound;
}

} // namespace
} // namespace corvane::search
