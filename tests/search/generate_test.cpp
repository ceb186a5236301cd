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

// Only the exact text "1" chooses the vector generator; everything else goes to the search
// over the executor's expansion.
TEST(GenerationEntry, TheVectorGeneratorOnlyForExactlyOne) {
    const load::LoadedModel model = load_example("examples/alarm/controller.tvn");
    const model::ModelContext alarm = select(model, "IAlarm");
    EXPECT_EQ(model_name_of(alarm), "IAlarm");
    EXPECT_FALSE(is_system(alarm));
    corvane::test::ScopedEnv env(true);
    const std::string vector =
        "the vector state-space generator is not available in this build yet";
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::nullopt, false}, {"1", true},     {"1 ", false},
        {"01", false},         {"true", false}, {"", false}};
    for (const auto& [value, chooses_vector] : cases) {
        if (value)
            env.set("CRV_LPS2LTS", *value);
        else
            env.unset("CRV_LPS2LTS");
        lib::Result<SearchLts> lts = select_lts_generator(model, alarm);
        if (chooses_vector) {
            ASSERT_FALSE(lts.ok());
            EXPECT_EQ(lts.error().message, vector);
        } else {
            ASSERT_TRUE(lts.ok()) << value.value_or("<unset>") << ": " << lts.error().message;
        }
    }
}

TEST(GenerationEntry, SystemsGoToTheComposerWhateverTheVariable) {
    const load::LoadedModel model = load_example("examples/alarm/house.tvn");
    const model::ModelContext house = select(model, "House");
    ASSERT_TRUE(is_system(house));
    corvane::test::ScopedEnv env(true);
    env.set("CRV_LPS2LTS", "1");
    lib::Result<SearchLts> lts = generate_lts_for_system(model, house);
    ASSERT_FALSE(lts.ok());
    EXPECT_EQ(lts.error().message, "the composition of systems is not available in this build yet");
    EXPECT_EXIT(
        {
            lib::install_panic_hook(false);
            (void)generate_lts(model, house, false);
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
