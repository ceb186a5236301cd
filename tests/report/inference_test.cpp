// Finding the model of a failed run in its logs: the log fields, the logged argument line read
// back exactly as it was written, the walk over the arguments, and the order of the logs.
#include "report/detail/inference.h"

#include "lib/run_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::report::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A field counts only when the whole key stands first on its line and a colon follows it, with
// white space allowed around both. The value is what comes after the first colon, trimmed, so
// "argv : a: b" gives "a: b". A field that is there but empty gives "", which differs from the
// std::nullopt of a missing field. The first matching line wins, and lines that merely resemble
// one ("argvx : a") are stepped over without ending the search.
TEST(LogFieldValueTest, Cases) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"argv    : a b", "a b"},
        {"argv: a b", "a b"},
        {"  \targv : a b \r", "a b"},
        {"argvx : a", std::nullopt},
        {"argv", std::nullopt},
        {"argv x", std::nullopt}, // no colon
        {"argv : ", ""},
        {"argv :", ""},
        {"argv\u00A0: x", "x"}, // Unicode white space after the key
        {"x\nargv : first\nargv : second", "first"},
        {"argvx : a\nargv : b", "b"},
        {"no\nfields\n", std::nullopt},
        {"", std::nullopt},
        {"argv : a: b", "a: b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_field_value(c.text, "argv"), c.want) << c.text;
    }
    // A later field is found past other fields, and its value stops at the line's end, without the
    // newline.
    EXPECT_EQ(log_field_value("argv : x\ncwd     : /w\n", "cwd"), "/w");
}

// Whatever the arguments, the line the logs write reads back into the same arguments.
TEST(SplitLoggedArgvTest, ReadsBackWhatTheLogsWrite) {
    // Each list aims at what quoting could lose: blanks, empty arguments, quotes, backslashes,
    // control characters, and Unicode characters that are invisible or combine with the one
    // before. The NUL case gives its length of 5, since a string made from the bare literal would
    // end at "nul".
    const std::vector<std::vector<std::string>> argument_lists = {
        {"corvane", "verify", "m.tvn"},
        {"corvane", "verify", "/w/my model.tvn"},
        {"corvane", "-I", "lib dir", "parse", "C:\\w\\x y.tvn"},
        {"corvane", "", "a", ""},
        {"corvane", "it's", "say \"hi\"", "tab\there", "nl\nx", "cr\rx", std::string("nul\0x", 5)},
        {"corvane", "back\\slash", "\"", "'", "\\\"", "\u00A0", "e\u0301 x", "\u200Bz y"},
        {"corvane", "verify", "\u00e9t\u00e9 mod\u00e8le.tvn", "\x7f x"},
    };
    for (const auto& args : argument_lists) {
        std::string line;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // The blank goes between arguments, not after the last one. Empty arguments, as in the
            // fourth list, therefore survive only if quote_arg writes something visible for them.
            line += (i > 0 ? " " : "") + lib::quote_arg(args[i]);
        }
        EXPECT_EQ(split_logged_argv(line), args) << line;
    }
    EXPECT_THAT(split_logged_argv(""), IsEmpty());
    // Lines no writer makes are still read without loss.
    EXPECT_THAT(split_logged_argv("\"unterminated a b"), ElementsAre("unterminated a b"));
    // A closing quote does not end the argument, only the blank does: "a" and the b touching it
    // join to ab, and c is the next argument.
    EXPECT_THAT(split_logged_argv("\"a\"b c"), ElementsAre("ab", "c"));
    // Escapes that stand for no character stay as they were written: an unknown letter, digits
    // that are not hexadecimal, and d800, which is a surrogate and so no character by itself.
    EXPECT_THAT(split_logged_argv("\"\\q\\u{zz}\\u{d800}\""), ElementsAre("\\q\\u{zz}\\u{d800}"));
}

// The model is the first word after the subcommand that ends in .tvn, has no leading dash and is
// not the value of an option. Import folders are gathered over the whole walk, so those after the
// model count too. When no word is a subcommand, the walk begins at the front of the list.
TEST(ModelFromArgumentsTest, Walk) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> model;
        std::vector<std::string> imports;
    };
    // In "each skipped option" every option's value ends in .tvn, so forgetting to skip any one of
    // them would yield that value, such as a.tvn after -t, in place of m.tvn. A trailing -I has no
    // value to take and adds no folder.
    const Case cases[] = {
        {"skipped value of -m",
         {"corvane", "verify", "-I", "lib", "-m", "Top", "sys.tvn"},
         "sys.tvn",
         {"lib"}},
        {"no subcommand word: walk from the start",
         {"corvane", "traces", "model.tvn", "-o", "out"},
         "model.tvn",
         {}},
        {"flag before the model", {"corvane", "lts", "--full-lts", "m.tvn"}, "m.tvn", {}},
        {"values of -q and --trail never the model",
         {"corvane", "simulate", "-q", "4", "--trail", "t.tvn", "m.tvn"},
         "m.tvn",
         {}},
        {"each skipped option",
         {"corvane", "lts", "-t", "a.tvn", "--model", "b.tvn", "--threads", "c.tvn", "--queue-size",
          "d.tvn", "--queue-size-defer", "e.tvn", "--queue-size-external", "f.tvn", "-m", "g.tvn",
          "m.tvn"},
         "m.tvn",
         {}},
        {"imports after the model count",
         {"corvane", "parse", "m.tvn", "--import", "a", "-I", "b"},
         "m.tvn",
         {"a", "b"}},
        {"first model wins", {"corvane", "lts-walk", "a.tvn", "b.tvn"}, "a.tvn", {}},
        {"global option values before the subcommand are not read",
         {"corvane", "-I", "g", "verify", "m.tvn"},
         "m.tvn",
         {}},
        {"joined forms passed over",
         {"corvane", "verify", "--model=x.tvn", "-Idir", "m.tvn"},
         "m.tvn",
         {}},
        {"dash word ending in .tvn is no model", {"corvane", "verify", "-x.tvn"}, std::nullopt, {}},
        {"suffix is case-sensitive", {"corvane", "verify", "m.TVN"}, std::nullopt, {}},
        {"no model", {"corvane", "verify", "-I", "lib"}, std::nullopt, {}},
        {"-I at the end", {"corvane", "verify", "m.tvn", "-I"}, "m.tvn", {}},
        {"empty argument is no model", {"corvane", "verify", "", "m.tvn"}, "m.tvn", {}},
        {"path with blanks", {"corvane", "verify", "/w/my model.tvn"}, "/w/my model.tvn", {}},
        {"subcommand word as the first matching word only",
         {"corvane", "verify", "lts", "m.tvn"},
         "m.tvn",
         {}},
    };
    for (const Case& c : cases) {
        std::optional<ArgvModel> got = model_from_arguments(c.args);
        // ASSERT ends the test on a mismatch, because the lines below dereference c.model whenever
        // a model was found.
        ASSERT_EQ(got.has_value(), c.model.has_value()) << c.what;
        // Without a model there is no result to hold folders, so in the case with "-I lib" alone
        // the folder is lost along with it.
        if (got) {
            EXPECT_EQ(got->model, *c.model) << c.what;
            EXPECT_EQ(got->import_dirs, c.imports) << c.what;
        }
    }
}

// A std::nullopt text stands for a log that exists but could not be read. The path is made up from
// the label; the tests recognise a source by its label, which comes back in the origin.
LogSource log(const std::string& label, std::optional<std::string> text) {
    return LogSource{"/logs/" + label, label, std::move(text)};
}

TEST(InferModelSourceTest, JoinsRelativePathsToTheLoggedFolder) {
    // Lines without a known field come first, as in a real log. With cwd /w the relative lib and
    // sys.tvn become /w/lib and /w/sys.tvn, while /abs/inc stays as it is.
    const std::vector<LogSource> with_cwd = {
        log("auto (last-run.log)",
            "=== corvane last run ===\n\n=== corvane diagnostic context ===\n"
            "cwd     : /w\nargv    : corvane verify -I lib -I /abs/inc -m Top sys.tvn\n")};
    const std::optional<ModelSource> got = infer_model_source(with_cwd);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->model_path, "/w/sys.tvn");
    EXPECT_THAT(got->import_dirs, ElementsAre("/w/lib", "/abs/inc"));
    EXPECT_EQ(got->origin, "inferred from auto (last-run.log)");

    // With no cwd line there is nothing to join to, so relative paths come back as they were
    // logged. The quotes keep the blank inside one path.
    const std::vector<LogSource> without_cwd = {
        log("--capture-output", "argv    : corvane verify -I lib \"my dir/sys.tvn\"\n")};
    const std::optional<ModelSource> bare = infer_model_source(without_cwd);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->model_path, "my dir/sys.tvn");
    EXPECT_THAT(bare->import_dirs, ElementsAre("lib"));
    EXPECT_EQ(bare->origin, "inferred from --capture-output");

    // An absolute model ignores the logged folder, and the last line needs no newline.
    const std::vector<LogSource> absolute = {
        log("x", "cwd : /w\nargv : corvane lts \"/m d/a.tvn\"")};
    EXPECT_EQ(infer_model_source(absolute)->model_path, "/m d/a.tvn");
}

// Sources are tried in the order given. One is passed over when it has no text, no argv line or no
// model in that line, and the origin names the source that was really used.
TEST(InferModelSourceTest, FirstUsableSourceWins) {
    const std::string run = "argv : corvane verify run.tvn\n";
    const std::string panic = "argv : corvane lts panic.tvn\n";
    // Model and origin are folded into one string, with "none" for no result, so that each check
    // below compares both at once.
    auto model = [](const std::vector<LogSource>& sources) {
        auto got = infer_model_source(sources);
        return got ? got->model_path.string() + " / " + got->origin : std::string("none");
    };
    EXPECT_EQ(model({log("panic", panic), log("run", run)}), "panic.tvn / inferred from panic");
    EXPECT_EQ(model({log("panic", "no argv line\n"), log("run", run)}),
              "run.tvn / inferred from run");
    EXPECT_EQ(model({log("panic", std::nullopt), log("run", run)}), "run.tvn / inferred from run");
    // Import folders alone do not make a source usable: the walk over this line finds no model, so
    // the next log is asked.
    EXPECT_EQ(model({log("panic", "argv : corvane verify -I x\n"), log("run", run)}),
              "run.tvn / inferred from run");
    EXPECT_EQ(model({log("panic", "argv : corvane verify\n")}), "none");
    EXPECT_EQ(model({}), "none");
}

TEST(FlattenedSourceFilesTest, Cases) {
    EXPECT_THAT(flattened_source_files("#imported \"/l/a.tvn\"\nx\n#file \"/w/m.tvn\"\ny\n"),
                ElementsAre("/w/m.tvn"));
    // Blanks before and after the directive word and a carriage return at the line's end are
    // ignored. The second "a" is dropped, and files stay in the order they were first seen.
    EXPECT_THAT(flattened_source_files("#file \"a\"\r\n  #file   \"b\"\n#file \"a\"\n"),
                ElementsAre("a", "b"));
    // A name needs both quotes on its line, and the directive word must be exactly #file, which
    // rules out #filex. A blank before the quote is optional, so only "d" is listed.
    EXPECT_THAT(flattened_source_files("#file \"unclosed\n#file noquote\n#filex \"c\"\n#file\"d\""),
                ElementsAre("d"));
    EXPECT_THAT(flattened_source_files("#file \"my dir/m.tvn\" trailing"),
                ElementsAre("my dir/m.tvn"));
    EXPECT_THAT(flattened_source_files(""), IsEmpty());
    // The same reading for the other directive: #file lines are left out, and the repeated
    // /l/a.tvn is listed once.
    EXPECT_THAT(flattened_imported_files("#imported \"/l/a.tvn\"\nx\n#imported \"/l/b.tvn\"\n"
                                         "#imported \"/l/a.tvn\"\n#file \"/w/m.tvn\"\ny\n"),
                ElementsAre("/l/a.tvn", "/l/b.tvn"));
}

// The lines a filter keeps of a text given in pieces list the same files as the whole text,
// wherever the pieces are cut.
TEST(FlattenedSourceFilesTest, FromTheLinesAFilterKeeps) {
    // The texts hold places where a cut could mislead: after the q of q#file, where the second
    // piece looks like a line starting with a directive, inside the two bytes of a non-ASCII
    // character, between \r and \n, and in a last line that has no newline.
    const std::string texts[] = {
        "#imported \"/l/a.tvn\"\nx # y\n#file \"/w/m.tvn\"\ny\n",
        "#file \"a\"\r\n  #file   \"b\"\n\t #file \"a\"\nq#file \"n\"\n",
        "\u00a0#file \"nbsp\"\n\u00e9#file \"no\"\n#file\"d\"",
        "#file \"my dir/m.tvn\" trailing",
    };
    for (const std::string& text : texts) {
        // The first and last cuts give an empty piece, which must change nothing.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            DirectiveLineFilter filter;
            filter.feed(std::string_view(text).substr(0, cut));
            filter.feed(std::string_view(text).substr(cut));
            // The lists are compared and not the kept text, so the filter may keep lines that name
            // no file.
            EXPECT_EQ(flattened_source_files(filter.take()), flattened_source_files(text))
                << text << " cut at " << cut;
        }
    }
}

} // namespace
} // namespace corvane::report::detail
