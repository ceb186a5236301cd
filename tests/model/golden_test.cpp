// Golden dumps of built contexts: every model of each fixture file under goldens/ (or the models
// its first line names as "// models: A B") is built and dumped; the dump must equal the file's
// .txt (UPDATE_GOLDEN=1 rewrites it). A file with a line "// unchecked: why" is loaded without the
// checks (construction must stand shapes that the checks refuse).
#include "context_dump.h"
#include "lib/golden.h"
#include "model_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvane::model::testing {
namespace {

using corvane::test::expect_golden;
using corvane::test::read_text;

namespace fs = std::filesystem;

// The developer's switch, read once from the process's environment.
using corvane::test::update_goldens;

class GoldenDump : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenDump, MatchesFile) {
    const fs::path model = source_path("tests/model/goldens/" + GetParam() + ".tvn");
    const fs::path golden = fs::path(model).replace_extension(".txt");
    const std::string text = read_text(model);
    const bool unchecked = text.find("\n// unchecked:") != std::string::npos;
    load::LoadedModel loaded = load_file(model.string(), unchecked);
    std::vector<std::string> names = model_names(loaded);
    const std::string first_line = text.substr(0, text.find('\n'));
    if (first_line.starts_with("// models:")) {
        std::istringstream words(first_line.substr(10));
        names.assign(std::istream_iterator<std::string>(words), {});
    }
    std::string dump;
    for (const std::string& name : names) {
        auto built = build_model_context(loaded.file, name, BuildOptions{});
        if (!built) {
            dump += "== " + name + "\n" + built.error().message + "\n";
            continue;
        }
        dump += "== " + name + "\n" + dump_context(built.value());
    }
    expect_golden(golden, dump, update_goldens);
}

INSTANTIATE_TEST_SUITE_P(
    Models, GoldenDump,
    ::testing::ValuesIn(corvane::test::model_fixtures(source_path("tests/model/goldens"))),
    [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
} // namespace corvane::model::testing
