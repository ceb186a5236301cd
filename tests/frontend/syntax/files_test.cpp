// Model files on disk: imports, the visited set, lookup order, flattening and reading a
// flattened model back.
#include "frontend/support/tree_dump.h"
#include "frontend/syntax/files.h"
#include "frontend/syntax/parser.h"
#include "frontend/syntax/source_text.h"
#include "frontend/syntax/traverse.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace corvane::frontend {
namespace {

namespace fs = std::filesystem;

// A fresh folder that is also the current folder while the test runs.
class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("corvane-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    void write(const std::string& path, const std::string& text) {
        fs::path p(path);
        if (p.has_parent_path())
            fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path dir_, old_;
};

syntax::File load_ok(const std::string& path, std::vector<std::string> folders = {}) {
    auto r = syntax::load_model_files(path, folders);
    if (auto* e = std::get_if<syntax::FileError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<syntax::File>(std::move(r));
}

std::string load_error(const std::string& path, std::vector<std::string> folders = {}) {
    auto r = syntax::load_model_files(path, folders);
    if (auto* e = std::get_if<syntax::FileError>(&r))
        return e->message;
    return "(loaded)";
}

// "name@file" of every top-level interface, in order.
std::vector<std::string> interfaces(const syntax::File& f) {
    std::vector<std::string> out;
    for (const syntax::Decl& d : f.decls)
        if (const auto* i = std::get_if<syntax::InterfaceDecl>(&d.kind))
            out.push_back(i->name + "@" + i->loc.file);
    return out;
}

TEST_F(FilesTest, CyclesAndDiamondsLoadEveryFileOnceDepthFirst) {
    write("m.tvn", "import a.tvn; import b.tvn; import m.tvn; interface M { }\n");
    write("a.tvn", "import c.tvn; interface A { }\n");
    write("b.tvn", "import c.tvn; import ./a.tvn; import b.tvn; interface B { }\n");
    write("c.tvn", "import m.tvn; interface C { }\n");
    syntax::File f = load_ok("m.tvn");
    EXPECT_EQ(interfaces(f),
              (std::vector<std::string>{"C@c.tvn", "A@a.tvn", "B@b.tvn", "M@m.tvn"}));
    EXPECT_EQ(f.imports, (std::vector<std::string>{"a.tvn", "b.tvn", "m.tvn"}));

    // The same file by an absolute path is the same file.
    write("abs.tvn", "import " + (dir_ / "c.tvn").string() + "; import c.tvn;\n");
    EXPECT_EQ(interfaces(load_ok("abs.tvn")).size(), 4u);
}

// The ids are the load's own: a second load in the process numbers its declarations and
// statements as the first did, and the files of one load never share an id (the symbol table
// keys the declarations; a model holds the statements of every file), nor reach the count the
// passes after the parse go on from.
TEST_F(FilesTest, EveryLoadNumbersItsDeclarationsAlikeAndApartAcrossItsFiles) {
    write("m.tvn", "import a.tvn; interface M { in void e(); behaviour { bool b = true; "
                   "on e: { b = false; b = true; } } }\n");
    write("a.tvn", "interface A { in void f(); behaviour { on f: { } } }\n");
    const syntax::File first = load_ok("m.tvn");
    const syntax::File second = load_ok("m.tvn");
    ASSERT_EQ(first.decls.size(), 2u);
    EXPECT_EQ(syntax::debug_text(first), syntax::debug_text(second));
    EXPECT_EQ(first.next_stmt_id, second.next_stmt_id);
    std::set<syntax::AstId> statements;
    std::size_t drawn = 0;
    for (const syntax::Decl& d : first.decls)
        if (const auto& behaviour = d.as<syntax::InterfaceDecl>().behavior)
            for (const syntax::BehaviorMember& m : behaviour->members)
                if (const auto* on = std::get_if<syntax::OnClause>(&m.kind))
                    syntax::walk_stmts(*on->body, [&](const syntax::Stmt& s) {
                        ++drawn;
                        statements.insert(s.id);
                    });
    EXPECT_GE(drawn, 4u); // two blocks, two assignments
    EXPECT_EQ(statements.size(), drawn);
    EXPECT_FALSE(statements.contains(0));
    EXPECT_LT(*statements.rbegin(), first.next_stmt_id);
    const syntax::AstId a = first.decls[0].as<syntax::InterfaceDecl>().id;
    const syntax::AstId m = first.decls[1].as<syntax::InterfaceDecl>().id;
    EXPECT_NE(a, 0u);
    EXPECT_NE(m, 0u);
    EXPECT_NE(a, m);
    // A parse of the text alone is a session of its own too.
    EXPECT_EQ(
        syntax::debug_text(syntax::parse_model("interface A { in void f(); }\n", "a.tvn").file),
        syntax::debug_text(syntax::parse_model("interface A { in void f(); }\n", "a.tvn").file));
}

TEST_F(FilesTest, ImportsAreFoundBesideTheImporterThenInTheFoldersInOrder) {
    write("src/main.tvn", "import lib/x.tvn; import y.tvn;\n");
    write("src/lib/x.tvn", "import z.tvn; interface X { }\n");
    write("src/lib/z.tvn", "interface Z { }\n");
    write("one/y.tvn", "interface Y1 { }\n");
    write("two/y.tvn", "interface Y2 { }\n");
    write("two/lib/x.tvn", "interface WrongX { }\n");
    EXPECT_EQ(interfaces(load_ok("src/main.tvn", {"two", "one"})),
              (std::vector<std::string>{"Z@src/lib/z.tvn", "X@src/lib/x.tvn", "Y2@two/y.tvn"}));
    EXPECT_EQ(interfaces(load_ok("src/main.tvn", {"one", "two"})).back(), "Y1@one/y.tvn");

    EXPECT_EQ(load_error("src/main.tvn", {"nowhere"}),
              "No such file: y.tvn found in: src, nowhere;\nimported from src/main.tvn");
    write("bare.tvn", "import no/such.tvn;\n");
    EXPECT_EQ(load_error("bare.tvn"), "No such file: no/such.tvn found in: .;\nimported from "
                                      "bare.tvn");
    EXPECT_EQ(load_error("missing.tvn"), "No such file or directory: missing.tvn");
}

TEST_F(FilesTest, UnreadableFilesAreRefusedWithoutBeingRead) {
    ASSERT_EQ(::mkfifo("pipe.tvn", 0600), 0);
    fs::create_directories("folder.tvn");
    write("bad.tvn", std::string("interface I { }\n// \xff\xfe\n"));
    struct Case {
        const char* import;
        const char* error;
    };
    const Case cases[] = {
        {"pipe.tvn", "Cannot read pipe.tvn: not a regular file"},
        {"/dev/zero", "Cannot read /dev/zero: not a regular file"},
        {"folder.tvn", "Cannot read folder.tvn: Is a directory (os error 21)"},
        {"bad.tvn", "Cannot read bad.tvn: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        write("m.tvn", std::string("import ") + c.import + ";\n");
        EXPECT_EQ(load_error("m.tvn"), c.error);
    }
    EXPECT_EQ(load_error("pipe.tvn"), "Cannot read pipe.tvn: not a regular file");
}

TEST_F(FilesTest, FlattenedTextsAreNotFollowedAgain) {
    write("flat.tvn", "#imported \"gone/a.tvn\"\ninterface A { }\n#file \"m.tvn\"\n"
                      "import gone/a.tvn;\ninterface M { }\n");
    syntax::File f = load_ok("flat.tvn");
    EXPECT_TRUE(f.imports.empty());
    EXPECT_EQ(interfaces(f), (std::vector<std::string>{"A@gone/a.tvn", "M@m.tvn"}));
}

TEST_F(FilesTest, FlatteningOrderAndLineBreaks) {
    write("m.tvn", "import a.tvn;\nimport b.tvn;\ninterface M { }");
    write("a.tvn", "import c.tvn;\n");
    write("b.tvn", "");
    write("c.tvn", "interface C { }\n");
    auto flat = syntax::flatten_source("m.tvn", {}, false);
    ASSERT_TRUE(std::holds_alternative<std::string>(flat));
    EXPECT_EQ(std::get<std::string>(flat), "#imported \"c.tvn\"\ninterface C { }\n"
                                           "#imported \"a.tvn\"\nimport c.tvn;\n"
                                           "#imported \"b.tvn\"\n\n"
                                           "#file \"m.tvn\"\nimport a.tvn;\nimport b.tvn;\n"
                                           "interface M { }\n");
    auto bare = syntax::flatten_source("m.tvn", {}, true);
    EXPECT_EQ(std::get<std::string>(bare), "interface C { }\nimport c.tvn;\n\nimport a.tvn;\n"
                                           "import b.tvn;\ninterface M { }\n");
    // In pieces, the same text, each file's text as read (b.tvn has none) and every cut next to a
    // line feed.
    for (const bool no_directives : {false, true}) {
        auto pieces = syntax::flatten_source_pieces("m.tvn", {}, no_directives);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(pieces));
        std::string joined;
        for (const std::string& piece : std::get<std::vector<std::string>>(pieces)) {
            EXPECT_FALSE(piece.empty());
            EXPECT_TRUE(joined.empty() || joined.back() == '\n' || piece.front() == '\n')
                << "cut after: " << joined;
            joined += piece;
        }
        EXPECT_EQ(joined, std::get<std::string>(no_directives ? bare : flat));
        const auto& list = std::get<std::vector<std::string>>(pieces);
        EXPECT_NE(
            std::find(list.begin(), list.end(), "import a.tvn;\nimport b.tvn;\ninterface M { }"),
            list.end());
    }
}

// Every model that loads gives the same declarations, at the same places in the original files,
// when its flattened text is loaded instead.
TEST_F(FilesTest, FlattenedModelsLoadLikeTheirOriginals) {
    std::vector<fs::path> mains;
    for (const char* root : {"examples", "tests/e2e/cases/parse"}) {
        fs::path base = fs::path(CORVANE_SOURCE_DIR) / root;
        if (!fs::exists(base))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (entry.is_regular_file() && entry.path().extension() == ".tvn")
                mains.push_back(entry.path());
    }
    std::sort(mains.begin(), mains.end());
    int compared = 0;
    for (const fs::path& main : mains) {
        // Absolute paths, so that the directive names read back to the same files.
        std::string path = fs::absolute(main).string();
        auto original = syntax::load_model_files(path, {});
        if (!std::holds_alternative<syntax::File>(original))
            continue; // fixtures of failures
        if (syntax::is_flattened_text(std::get<std::string>(syntax::read_text_file(path))))
            continue; // already flattened: its imports are not part of what it loads
        auto flat = syntax::flatten_source(path, {}, false);
        ASSERT_TRUE(std::holds_alternative<std::string>(flat)) << path;
        write("flat.tvn", std::get<std::string>(flat));
        syntax::File again = load_ok("flat.tvn");
        EXPECT_EQ(testing::dump(again.decls), testing::dump(std::get<syntax::File>(original).decls))
            << path;
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

} // namespace
} // namespace corvane::frontend
