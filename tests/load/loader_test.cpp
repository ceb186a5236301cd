// The shared model loader: trails, the default model, the rewrites under a skipped check, and
// the order of the loader's refusals.
#include "load/loader.h"
#include "load/select.h"
#include "load/trail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvane::load {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A descriptor from which `text` can be read to its end, as standard input would be.
int pipe_with(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The whole text is written before anything reads, so it must fit in the pipe's buffer, or
    // this call would block forever. The texts used here are a few bytes long.
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The write end is already closed, which is what lets a reader reach end of file. The caller
    // owns the returned read end and must close it.
    return fds[0];
}

// Folds both outcomes into lines, a failure becoming the single entry "error: ...", so that one
// comparison covers either. The descriptor is closed before the result is looked at, on both
// paths.
Lines trail_from_stdin(const std::string& text) {
    int fd = pipe_with(text);
    auto r = read_trail(std::nullopt, fd);
    ::close(fd);
    if (!r)
        return {"error: " + r.error().message};
    return *r;
}

TEST(Trail, LinesAreTrimmedAndCommentsDropped) {
    struct Case {
        const char* text;
        Lines want;
    };
    // In the first case six lines give two entries: the carriage returns go with the other white
    // space, and "   # y" is dropped although its marker is indented. A marker after other text
    // does not start a comment, as the sixth case shows.
    const Case cases[] = {
        {"  p.a \r\n// note\r\n\r\n#x\r\n   # y\r\nq.b\r\n", {"p.a", "q.b"}},
        {"p.a\nq.b\n", {"p.a", "q.b"}}, // no empty entry after the final line feed
        {"p.a", {"p.a"}},
        {"", {}},
        // Unicode white space: no-break space, em space, ideographic space, next line.
        {"\xc2\xa0p.a\xe2\x80\x83\n\xe3\x80\x80q.b\xc2\x85\n", {"p.a", "q.b"}},
        {"p.a // not a comment\n", {"p.a // not a comment"}},
        {"\tp.\xc3\xa9\t\n", {"p.\xc3\xa9"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trail_from_stdin(c.text), c.want) << c.text;
    }
}

TEST(Trail, UnreadableInputIsAnErrorNotAnEmptyTrail) {
    // The byte 0xff never occurs in UTF-8. The valid line before it must not come back as a
    // partial trail.
    EXPECT_EQ(trail_from_stdin("p.a\n\xff\n"),
              Lines{"error: corvane: --trail: <stdin>: stream did not contain valid UTF-8"});

    auto missing = read_trail(std::string("no/such/trail.txt"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        (lib::Error{"corvane: --trail: no/such/trail.txt: No such file or directory (os error 2)",
                    1}));

    // The root folder exists on any POSIX system, so this reaches the case of a path that is there
    // but cannot be read as a file.
    auto folder = read_trail(std::string("/"));
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "corvane: --trail: /: Is a directory (os error 21)");
}

TEST(Trail, DevicesReadUntilTheyEndWithinABound) {
    auto null = read_trail(std::string("/dev/null"));
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->empty());

    // This device never ends, so only the bound of 1048576 bytes (1 MiB) stops the read. Zero
    // bytes are valid UTF-8, so the encoding error cannot come first.
    auto zero = read_trail(std::string("/dev/zero"));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(),
              (lib::Error{"corvane: --trail: /dev/zero: device input did not end within 1048576 "
                          "bytes",
                          1}));
}

// Runs each test with a fresh scratch folder as the working directory, so models and imports can
// be named by bare file names and the messages contain no machine-dependent path.
class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = fs::current_path();
        // The process id and the test name keep tests running at the same time in separate
        // folders.
        dir_ = fs::temp_directory_path() /
               ("corvane-load-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that died before its clean-up may have left a folder of
        // this name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The working directory belongs to the whole process: it is restored for later tests, and
        // before the folder it points to is removed.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens it. An existing file is replaced.
    void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir_, old_;
};

LoadOptions unchecked(const std::string& path) {
    LoadOptions options{path, {}};
    options.skip_checks = true;
    return options;
}

// Gives one string for three outcomes: the chosen name, "(none)" when no model qualifies, or the
// load error, which then shows up in the failed comparison.
std::string default_of(const std::string& path) {
    auto r = load_model(unchecked(path));
    if (!r)
        return "error: " + r.error().message;
    return default_model_name(*r, path).value_or("(none)");
}

TEST_F(LoaderTest, DefaultModelPrefersTheMainFile) {
    write("lib.tvn", "interface L { }\ncomponent S { system { } }\n");
    struct Case {
        const char* main;
        const char* want;
    };
    // Within the main file a system wins over an earlier component (T over C), and a component
    // over an earlier interface (C over I). Even a lone interface there wins over the imported
    // system S, which is chosen only when the main file declares no model.
    const Case cases[] = {
        {"import lib.tvn;\ninterface I { }\ncomponent C { provides I p; }\n", "C"},
        {"import lib.tvn;\ncomponent C { }\ncomponent T { system { } }\n", "T"},
        {"import lib.tvn;\ninterface I { }\n", "I"},
        {"import lib.tvn;\n", "S"},
        // Declarations carry their qualified names once loaded.
        {"namespace N { interface I { } component C { } }\n", "N.C"},
        {"extern X $x$;\n", "(none)"},
    };
    for (const Case& c : cases) {
        // Each case overwrites m.tvn, while lib.tvn stays in place for those that import it.
        write("m.tvn", c.main);
        EXPECT_EQ(default_of("m.tvn"), c.want) << c.main;
    }
}

// The bare-name and `otherwise` rewrites run also when the checks are skipped.
TEST_F(LoaderTest, SkippedChecksStillRewrite) {
    write("m.tvn", "interface I { in void e(); behaviour { on e: {} } }\n"
                   "component C { provides I p; behaviour { bool a = true;\n"
                   "  [a] on p.e(): f; [otherwise] on p.e(): {} } }\n");
    LoadedModel model = load_model(unchecked("m.tvn")).value();
    // Index 1 is the component, as the interface is declared first. Among its members the variable
    // takes index 0, so the two guarded clauses are at 1 and 2.
    const auto& comp = std::get<frontend::syntax::ComponentDecl>(model.file.decls[1].kind);
    const auto& members = std::get<frontend::syntax::Behavior>(comp.body.kind).members;
    const auto& first = std::get<frontend::syntax::OnClause>(members[1].kind);
    // The source has the bare name `f` with no parentheses; after loading it must be a call.
    EXPECT_TRUE(first.body->is<frontend::syntax::Stmt::Call>());
    const auto& second = std::get<frontend::syntax::OnClause>(members[2].kind);
    ASSERT_TRUE(second.guard.has_value());
    // `otherwise` must have become an ordinary guard expression, here a unary one, beside the
    // clause guarded by `[a]`.
    EXPECT_TRUE(second.guard->is<frontend::syntax::Expr::Unary>());
}

TEST_F(LoaderTest, RefusalsComeBackInOrder) {
    write("blk.tvn", "interface I { in void e(); }\ncomponent C { provides blocking I p; }\n");
    // The blocking refusal holds also when the checks are skipped.
    auto blocked = load_model(unchecked("blk.tvn"));
    ASSERT_FALSE(blocked);
    // Both the text and the number are compared: this refusal carries 2, the missing file below
    // carries 1.
    EXPECT_EQ(blocked.error(), (lib::Error{std::string(kBlockingRefusal), 2}));

    auto missing = load_model({"gone.tvn", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (lib::Error{"No such file or directory: gone.tvn", 1}));
}

} // namespace
} // namespace corvane::load
