#include "search/generate.h"

#include "lib/test_support.h"
#include "search/detail/sharded.h"

#include "lib/failure.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace corvane::lts {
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

// The vector generator's choice turns a component or interface away (it is not in this build);
// without it the search runs over the executor's expansion. (Which texts of CRV_LPS2LTS choose
// it is the command line's table.)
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
    ASSERT_FALSE(vector.ok());
    EXPECT_EQ(vector.error().message,
              "the vector state-space generator is not available in this build yet");
}

TEST(GenerationEntry, SystemsGoToTheComposerWhateverTheChoice) {
    const load::LoadedModel model = load_example("examples/alarm/house.tvn");
    const model::ModelContext house = select(model, "House");
    ASSERT_TRUE(is_system(house));
    GenerateOptions options;
    options.vector_generator = true;
    lib::Result<SearchLts> lts = generate_lts_for_system(model, house, options);
    ASSERT_FALSE(lts.ok());
    EXPECT_EQ(lts.error().message, "the composition of systems is not available in this build yet");
    EXPECT_EXIT(
        {
            lib::install_panic_hook(false);
            (void)generate_lts(model, house, false, options);
        },
        testing::ExitedWithCode(101), "system LTS generation requires the AST File");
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
} // namespace corvane::lts
