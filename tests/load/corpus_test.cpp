// Every model of the corpus and of the examples must load through the loader without a single
// diagnostic.
#include "frontend/syntax/parser.h"
#include "load/loader.h"

#include "frontend/support/tree_walk.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace corvane::frontend {
namespace {

namespace fs = std::filesystem;

// Gathers the .tvn files under a folder of the source tree and puts them through one of two
// routes: the full loader, for the tests on diagnostics and on resolved names, or the parser
// alone, for the test on ids. In both cases a tree visitor walks the resulting declarations and
// calls back into the test for names and declarations, so an expectation sits in a callback and
// runs once for each node visited.
std::vector<fs::path> model_files(const char* folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(CORVANE_SOURCE_DIR) / folder))
        if (e.is_regular_file() && e.path().extension() == ".tvn")
            out.push_back(e.path());
    // Directory iteration has no specified order; sorting makes failures appear in the same order
    // on every run.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> corpus_files() {
    return model_files("tests/load/corpus");
}

// A failed ASSERT_TRUE returns from this function only, before the result is dereferenced, so the
// caller's loop still goes on to the next file.
void expect_clean_load(const fs::path& path) {
    SCOPED_TRACE(path.string());
    lib::Result<load::LoadedModel> r = load::load_model({path.string(), {}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->file.decls.empty());
    EXPECT_EQ(r->warnings, "");
}

syntax::File parse_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    syntax::ParseResult r = syntax::parse_model(ss.str(), path.string());
    // A fatal assertion needs a function returning void, so a failed parse is recorded here and
    // the file is returned all the same.
    EXPECT_TRUE(r.ok) << r.error;
    return std::move(r.file);
}

TEST(Corpus, EveryModelLoadsWithoutDiagnostics) {
    auto files = corpus_files();
    // Without a minimum, an empty or misplaced folder would let the loop below pass without
    // checking a single model.
    ASSERT_GE(files.size(), 4u);
    for (const fs::path& path : files)
        expect_clean_load(path);
}

TEST(Corpus, EveryExampleLoadsWithoutDiagnostics) {
    auto files = model_files("examples");
    ASSERT_FALSE(files.empty());
    for (const fs::path& path : files)
        expect_clean_load(path);
}

TEST(Corpus, EveryParsedNameAndDeclarationHasAnId) {
    // Resolution silently skips a name with id 0, which would hide its diagnostics.
    for (const fs::path& path : corpus_files()) {
        SCOPED_TRACE(path.filename().string());
        syntax::File f = parse_file(path);
        testing::TreeVisitor v;
        v.on_name = [&](const syntax::CompoundName& n) {
            // The fallback text is needed because back() on an empty vector is undefined.
            EXPECT_NE(n.id, 0u) << (n.segments.empty() ? std::string("?") : n.segments.back());
        };
        v.on_decl = [&](syntax::AstId id, const std::string& what) { EXPECT_NE(id, 0u) << what; };
        v.decls(f.decls);
    }
}

TEST(Corpus, NamesInBodiesAreResolved) {
    // The home model reads a namespace enum literal, a global function and a component
    // variable; each must come out resolved, as the execution model expects.
    const fs::path path = fs::path(CORVANE_SOURCE_DIR) / "tests/load/corpus/home.tvn";
    lib::Result<load::LoadedModel> r = load::load_model({path.string(), {}});
    ASSERT_TRUE(r) << r.error().message;
    syntax::File& f = r->file;
    int enum_literals = 0, functions = 0, comp_vars = 0;
    testing::TreeVisitor v;
    v.on_name = [&](const syntax::CompoundName& n) {
        if (const auto* e = std::get_if<syntax::Resolution::EnumLiteral>(&n.resolved.kind)) {
            ++enum_literals;
            EXPECT_EQ(e->qualified_type, "home.sensors.Level");
        }
        if (const auto* g = std::get_if<syntax::Resolution::GlobalFunction>(&n.resolved.kind)) {
            ++functions;
            EXPECT_EQ(g->fqn, "is_high");
        }
        // The bool counts as 0 or 1.
        comp_vars += std::holds_alternative<syntax::Resolution::CompVarRead>(n.resolved.kind);
    };
    v.decls(f.decls);
    // These two counts are exact and tied to the text of home.tvn, so adding an enum literal or a
    // function call there means changing them here; the variable reads have only a lower bound.
    EXPECT_EQ(enum_literals, 5);
    EXPECT_EQ(functions, 1);
    EXPECT_GE(comp_vars, 5);
}

} // namespace
} // namespace corvane::frontend
