// parse_command_line: which command lines are accepted, with which records, and which are
// refused (exit code 2, nothing on standard output).
#include "cli/parse_command_line.h"
#include "lib/version.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// The expected records name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane::cli {
namespace {

using Args = std::vector<std::string>;

// Builds the argument vector the parser expects, program name first, so the tables and tests list
// only what follows it. Because the name is put in front here, run({}) parses the one-element
// vector {"corvane"}; a vector without even a program name has to go to parse_command_line
// directly, as the test of the bare invocation does.
ParseOutcome run(Args args, const std::string& program = "corvane") {
    // The parameter is a copy, so this insertion leaves the shared static case tables as they
    // were; taking it by reference would let one run alter the row that the failure message prints
    // afterwards.
    args.insert(args.begin(), program);
    return parse_command_line(std::move(args));
}

// Renders a command line for failure messages, each argument in single quotes so that empty
// arguments and embedded spaces stay visible: {"lts", "-m", ""} becomes 'lts' '-m' ''. Nothing is
// escaped, so a quote or a byte such as \xff inside an argument is copied as it is.
std::string joined(const Args& args) {
    std::string out;
    for (const auto& a : args) {
        // The inner parentheses make the right-hand operand a std::string first; without them the
        // expression would start by adding two C strings, which does not compile. An empty first
        // argument still gets its separator, since its two quotes already make `out` non-empty.
        out += (out.empty() ? "" : " ") + ("'" + a + "'");
    }
    return out;
}

// Expected record for a line that gives a subcommand and no global option: each field of Cli but
// `command` keeps its default. Rows that also expect a global value, such as a thread count or
// JSON output, spell out Cli{...} instead.
Cli with(CliCommand command) {
    Cli cli;
    cli.command = std::move(command);
    return cli;
}

// ---------------------------------------------------------------------------------------------
// Refused command lines

struct Refused {
    // Given without the program name, which run() adds.
    Args args;
    // Looked up anywhere in the usage text, so the wording around it may change freely. It need
    // not repeat the spelling that was typed: `-v -v` must produce a message holding --verbose,
    // and a repeated `-q` one holding --queue-size.
    std::string message; // a part of the message that must appear
};

// The table is a function-local static, built on the first call and alive until the program ends,
// so the returned reference stays valid for the whole loop over it. Each row is parsed on its own;
// their order matters only to the reader.
const std::vector<Refused>& refused_cases() {
    // Several rows mark an exact boundary. 18446744073709551616 is 2^64, one more than a 64-bit
    // unsigned number can hold, so it must be "too large", while the accepted table takes the
    // number just below it. The same bad value may be reported in two ways: `--threads=-1` must
    // quote the value, `--threads -1` need only name the option. In "\xc3\x28" the first byte
    // opens a two-byte UTF-8 sequence that the second does not continue. A hex escape swallows
    // each hex digit that follows it, so in "\xff.tvn" the dot is what ends it.
    static const std::vector<Refused> cases = {
        // Global options.
        {{"-v", "-v"}, "--verbose"},
        {{"-vv"}, "--verbose"},
        {{"-p", "--skip-wfc"}, "--skip-wfc"},
        {{"--no-compress", "--no-compress"}, "--no-compress"},
        {{"--verbose=true"}, "--verbose"},
        {{"--verbose="}, "--verbose"},
        {{"-v=1"}, "-v"},
        {{"-d=5"}, "-d"},
        {{"--threads", "0x10"}, "invalid value '0x10'"},
        {{"--threads=-1"}, "invalid value '-1'"},
        {{"--threads", "-1"}, "--threads"},
        {{"--threads", "18446744073709551616"}, "too large"},
        {{"--threads", "1.5"}, "invalid digit"},
        {{"--threads="}, "empty string"},
        {{"--threads"}, "--threads"},
        {{"--threads", "1", "--threads", "2"}, "--threads"},
        {{"--output", "JSON"}, "possible values: text, json"},
        {{"--output", "Text"}, "'Text'"},
        {{"--output", " json"}, "' json'"},
        {{"--output", "\xff"}, "--output"},
        {{"--output"}, "--output"},
        {{"--output", "json", "--output", "text"}, "--output"},
        {{"--license", "-v"}, "--license"},
        {{"--license", "--output", "json"}, "--license"},
        {{"--license", "--threads", "2", "parse", "m.tvn"}, "--license"},
        {{"--bogus"}, "--bogus"},
        {{"-x"}, "-x"},
        // Subcommand names.
        {{"help"}, "Unrecognized subcommand: help"},
        {{"Parse", "m.tvn"}, "Unrecognized subcommand: Parse"},
        {{"lts_walk", "m.tvn"}, "Did you mean 'lts-walk'?"},
        {{"simulat", "m.tvn"}, "Did you mean 'simulate'?"},
        {{"lts", "m.tvn", "verify"}, "verify"},
        {{"parse", "m.tvn", "lts", "n.tvn"}, "lts"},
        // Only the top level has -V, and only --output is global.
        {{"lts", "-V"}, "-V"},
        {{"lts", "--version"}, "--version"},
        {{"verify", "m.tvn", "-v"}, "-v"},
        {{"lts", "m.tvn", "--threads", "2"}, "--threads"},
        {{"lts", "m.tvn", "--license"}, "--license"},
        {{"lts", "m.tvn", "--output", "xml"}, "'xml'"},
        {{"lts", "m.tvn", "--output", "json", "--output", "json"}, "--output"},
        // Shared model options (lts).
        {{"lts", "-m", "x"}, "MODEL_PATH is required"},
        {{"lts", "m.tvn", "-q", "2", "-q", "4"}, "--queue-size"},
        {{"lts", "m.tvn", "-q", "-1"}, "--queue-size"},
        {{"lts", "m.tvn", "-q", "x"}, "invalid value 'x'"},
        {{"lts", "m.tvn", "-q", ""}, "empty string"},
        {{"lts", "m.tvn", "--queue-size="}, "empty string"},
        {{"lts", "m.tvn", "-q", "18446744073709551616"}, "too large"},
        {{"lts", "m.tvn", "--queue-size-defer", "+"}, "--queue-size-defer"},
        {{"lts", "m.tvn", "--queue-size-external", "0x1"}, "--queue-size-external"},
        {{"lts", "m.tvn", "--full-lts", "--full-lts"}, "--full-lts"},
        {{"lts", "m.tvn", "--full-lts=yes"}, "--full-lts"},
        {{"lts", "m.tvn", "--trail", "t"}, "--trail"},
        {{"lts", "m.tvn", "--keep-going"}, "--keep-going"},
        {{"lts", "m.tvn", "--output-dir", "d"}, "--output-dir"},
        {{"lts", "m.tvn", "--modle", "x"}, "Did you mean '--model'?"},
        {{"lts", "m.tvn", "-m"}, "--model"},
        {{"lts", "m.tvn", "-m", "--full-lts"}, "--model"},
        {{"lts", "m.tvn", "-1"}, "-1"},
        {{"lts", "m.tvn", "n.tvn"}, "n.tvn"},
        {{"lts", "m.tvn", "-m", "\xc3\x28"}, "UTF-8"},
        {{"lts", "\xff.tvn"}, "UTF-8"},
        // parse, inspect-ports, trace.
        {{"parse", "-D", "m.tvn"}, "--preprocess"},
        {{"parse", "-E", "-E", "m.tvn"}, "--preprocess"},
        {{"parse", "-m", "x", "m.tvn"}, "-m"},
        {{"parse", "m.tvn", "-q", "2"}, "-q"},
        {{"parse", "m.tvn", "other.tvn"}, "other.tvn"},
        {{"parse", "m.tvn", "-I"}, "--import"},
        {{"parse", "-E"}, "MODEL_PATH is required"},
        {{"inspect-ports", "m.tvn", "--full-lts"}, "--full-lts"},
        {{"inspect-ports", "m.tvn", "-m", "a", "-m", "b"}, "--model"},
        {{"trace", "a.txt", "b.txt"}, "b.txt"},
        {{"trace", "-f", "json"}, "-f"},
        // lts-diagnose.
        {{"lts-diagnose", "m.tvn"}, "--state is required"},
        {{"lts-diagnose", "--state", "4"}, "MODEL_PATH is required"},
        {{"lts-diagnose", "m.tvn", "--state", "4", "--state", "5"}, "--state"},
        {{"lts-diagnose", "m.tvn", "--state", "-1"}, "--state"},
        {{"lts-diagnose", "m.tvn", "--state", "x"}, "invalid value 'x'"},
        {{"lts-diagnose", "m.tvn", "--state="}, "empty string"},
        {{"lts-diagnose", "m.tvn", "--state", "18446744073709551616"}, "too large"},
        {{"lts-diagnose", "m.tvn", "--state", "1", "--full-lts"}, "--full-lts"},
        {{"lts-diagnose", "m.tvn", "--state", "1", "--defer-origin"}, "--defer-origin"},
        // traces, verify.
        {{"traces", "-f"}, "MODEL_PATH is required"},
        {{"traces", "m.tvn", "--full-lts"}, "--full-lts"},
        {{"traces", "m.tvn", "-o", "a", "-o", "b"}, "--output-dir"},
        {{"traces", "m.tvn", "-f", "-f"}, "--flush"},
        {{"verify", "m.tvn", "--defer-origin"}, "--defer-origin"},
        {{"verify", "m.tvn", "--output-dir", "d"}, "--output-dir"},
        {{"verify", "m.tvn", "--illegal"}, "--illegal"},
        {{"verify", "m.tvn", "-k", "-k"}, "--keep-going"},
        {{"verify", "m.tvn", "-q", "-4"}, "--queue-size"},
        // lts-walk, simulate.
        {{"lts-walk", "-q", "3"}, "MODEL_PATH is required"},
        {{"simulate", "-q", "3"}, "MODEL_PATH is required"},
        {{"lts-walk", "m.tvn", "--full-lts"}, "--full-lts"},
        {{"lts-walk", "m.tvn", "--defer-origin"}, "--defer-origin"},
        {{"lts-walk", "m.tvn", "-f"}, "-f"},
        {{"simulate", "m.tvn", "--compare-aut", "a.aut"}, "--compare-aut"},
        {{"simulate", "m.tvn", "--full-lts"}, "--full-lts"},
        {{"simulate", "m.tvn", "-t", "a", "-t", "b"}, "--trail"},
        {{"simulate", "m.tvn", "--repl", "--repl"}, "--repl"},
        // anonymize, sim-judge.
        {{"anonymize", "a.tvn", "b.tvn"}, "b.tvn"},
        {{"anonymize", "a.tvn", "-m", "x"}, "-m"},
        {{"sim-judge", "g.out", "o.out", "x.out"}, "x.out"},
        {{"sim-judge", "--class"}, "--class"},
        {{"sim-judge", "--class", "a", "--class", "b"}, "--class"},
        {{"sim-judge", "--emit-doc", "--emit-doc"}, "--emit-doc"},
        {{"sim-judge", "-e"}, "-e"},
        // bug-report.
        {{"bug-report", "--anonymize", "--no-anonymize"}, "--anonymize"},
        {{"bug-report", "--model", "m.tvn", "--include-source"}, "--include-source"},
        {{"bug-report", "--yes", "--yes"}, "--yes"},
        {{"bug-report", "-y", "--yes"}, "--yes"},
        {{"bug-report", "-o", "a.zip", "--out", "b.zip"}, "--out"},
        {{"bug-report", "--out="}, "--out"},
        {{"bug-report", "--out", ""}, "--out"},
        {{"bug-report", "--model="}, "--model"},
        {{"bug-report", "-I", ""}, "--import"},
        {{"bug-report", "--panic-log", ""}, "--panic-log"},
        {{"bug-report", "--capture-output="}, "--capture-output"},
        {{"bug-report", "--imports", "a"}, "Did you mean '--import'?"},
        {{"bug-report", "--description", "\xff"}, "UTF-8"},
        {{"bug-report", "extra"}, "extra"},
    };
    return cases;
}

// Besides the row's own message, each refusal must have the same frame: the program name as
// prefix, a usage line and the hint about --help. The checks are EXPECT rather than ASSERT so that
// one run reports each failing row, and each names its command line or prints the text, since the
// loop gives no other clue to the row.
TEST(ParseCommandLine, RefusedCommandLinesEndWithExitCode2OnStandardError) {
    for (const auto& c : refused_cases()) {
        auto outcome = run(c.args);
        // Yields a null pointer when the parser accepted the line and returned a Cli. The pointer
        // refers into `outcome`, which therefore has to be a named variable that lives as long as
        // `usage` is used.
        const auto* usage = std::get_if<UsageOutcome>(&outcome);
        if (usage == nullptr) {
            ADD_FAILURE() << "accepted: " << joined(c.args);
            // Goes on to the next row, because the checks below dereference `usage`, which is null
            // here.
            continue;
        }
        EXPECT_EQ(usage->exit_code, 2) << joined(c.args);
        EXPECT_EQ(usage->stream, Stream::Stderr) << joined(c.args);
        EXPECT_NE(usage->text.find(c.message), std::string::npos) << joined(c.args) << "\n"
                                                                  << usage->text;
        // Searching backwards from position 0 can match only at position 0, so this is a
        // starts-with test: it gives 0 for the prefix and npos for anything else.
        EXPECT_EQ(usage->text.rfind("corvane: ", 0), 0u) << usage->text;
        // The leading newline demands that the usage begins a line of its own. The pattern stops
        // after the program name because a row may fail at the top level ("Usage: corvane
        // [OPTIONS]") or inside a subcommand ("Usage: corvane lts").
        EXPECT_NE(usage->text.find("\nUsage: corvane"), std::string::npos) << usage->text;
        EXPECT_NE(usage->text.find("Run with --help for more information.\n"), std::string::npos)
            << usage->text;
    }
}

// The level is that of the option at fault, not of the last word on the line. std::get throws if
// the parser accepts one of these lines, which ends the test as a failure.
TEST(ParseCommandLine, AnErrorShowsTheUsageLineOfTheLevelThatFailed) {
    auto top = std::get<UsageOutcome>(run({"--bogus"}));
    EXPECT_NE(top.text.find("Usage: corvane [OPTIONS] [SUBCOMMAND]\n"), std::string::npos);
    auto sub = std::get<UsageOutcome>(run({"lts", "m.tvn", "--bogus"}));
    EXPECT_NE(sub.text.find("Usage: corvane lts [OPTIONS] MODEL_PATH\n"), std::string::npos);
    // The subcommand is named here too, but the bad value belongs to a global option, so the
    // top-level usage line is expected.
    auto global = std::get<UsageOutcome>(run({"--threads", "0x10", "lts", "m.tvn"}));
    EXPECT_NE(global.text.find("Usage: corvane [OPTIONS] [SUBCOMMAND]\n"), std::string::npos);
    // Nothing on this line is wrong in itself; the required --state is absent. That, too, is
    // reported with the usage line of the subcommand and not of the top level.
    auto fill = std::get<UsageOutcome>(run({"lts-diagnose", "m.tvn"}));
    EXPECT_NE(fill.text.find("Usage: corvane lts-diagnose [OPTIONS] MODEL_PATH\n"),
              std::string::npos);
}

// Only the last component of the path is shown: /opt/tools/corv2 must appear as "corv2" in the
// error prefix as well as in the usage lines of errors and help.
TEST(ParseCommandLine, MessagesNameTheProgramByTheFileNameItWasStartedUnder) {
    auto err = std::get<UsageOutcome>(run({"lts", "--bogus"}, "/opt/tools/corv2"));
    EXPECT_EQ(err.text.rfind("corv2: ", 0), 0u) << err.text;
    EXPECT_NE(err.text.find("Usage: corv2 lts [OPTIONS] MODEL_PATH"), std::string::npos);
    auto help = std::get<UsageOutcome>(run({"-h"}, "/opt/tools/corv2"));
    EXPECT_NE(help.text.find("Usage: corv2 [OPTIONS]"), std::string::npos);
    // The fixed list "corvane", "--help" that main parses when only global options are given.
    auto fixed = std::get<UsageOutcome>(parse_command_line({"corvane", "--help"}));
    // Help that was asked for is a success, so it goes to standard output with code 0, although it
    // arrives in the same UsageOutcome type as a refusal.
    EXPECT_EQ(fixed.stream, Stream::Stdout);
    EXPECT_EQ(fixed.exit_code, 0);
    EXPECT_NE(fixed.text.find("Usage: corvane [OPTIONS] [SUBCOMMAND]"), std::string::npos);
    // The version names the command, whatever the file name.
    auto version = std::get<UsageOutcome>(run({"-V"}, "/opt/tools/corv2"));
    // The program was started as corv2, yet the text must begin with the literal "corvane " and
    // the library's version line.
    EXPECT_EQ(version.text.rfind("corvane " + std::string(lib::version_text) + "\n", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Accepted command lines

struct Accepted {
    // As in Refused, without the program name.
    Args args;
    // The complete expected result. It is compared as a whole, so a field left at its default
    // states that the option must not have been set.
    Cli cli;
};

// Companion of refused_cases(), with the same lifetime. A change to an option's rules often
// touches both tables: a second `--output` is refused when both stand on the same side of the
// subcommand name, but accepted here when one stands before it and one after. Likewise `--license
// --output json` is refused, while `--license parse m.tvn --output json` is accepted.
const std::vector<Accepted>& accepted_cases() {

    // Designated initializers have to follow the declaration order of the record, whatever the
    // order on the command line. Numbers are decimal with an optional plus sign: "010" is 10, not
    // octal 8, and "+8" is 8. Debug flags add up across clusters, so `-dd -d` gives 3. When
    // --output stands on both sides of the subcommand, the later one wins: json and then text
    // yields the default format, which is why that row names no output. "[a,b]" stays one import
    // path, and after `lts` the word "verify" is a model path.
    static const std::vector<Accepted> cases = {
        // Global options only.
        {{"-v"}, Cli{.verbose = true}},
        {{"-d"}, Cli{.debug = 1}},
        {{"-dd", "-d"}, Cli{.debug = 3}},
        {{"--debug", "-dd"}, Cli{.debug = 3}},
        {{"-vpd"}, Cli{.verbose = true, .debug = 1, .skip_wfc = true}},
        {{"--threads", "0"}, Cli{.threads = 0}},
        {{"--threads", "+8"}, Cli{.threads = 8}},
        {{"--threads=4"}, Cli{.threads = 4}},
        {{"--threads", "010"}, Cli{.threads = 10}},
        {{"--threads", "18446744073709551615"},
         Cli{.threads = std::numeric_limits<std::uint64_t>::max()}},
        {{"--threads", "5000"}, Cli{.threads = 5000}},
        {{"--no-compress"}, Cli{.no_compress = true}},
        {{"--license"}, Cli{.license = true}},
        {{"--output", "json"}, Cli{.output = OutputFormat::Json}},
        {{"--output=json"}, Cli{.output = OutputFormat::Json}},
        {{"--output", "text"}, Cli{}},
        // --license with a subcommand: the parser accepts it; main prints only the licence.
        {{"--license", "parse", "m.tvn"},
         Cli{.license = true, .command = ParseArgs{.model_path = "m.tvn"}}},
        {{"--license", "parse", "m.tvn", "--output", "json"},
         Cli{.license = true,
             .output = OutputFormat::Json,
             .command = ParseArgs{.model_path = "m.tvn"}}},
        {{"-p", "--no-compress", "--threads", "2", "lts", "m.tvn"},
         Cli{.skip_wfc = true,
             .threads = 2,
             .no_compress = true,
             .command = LtsArgs{.model_path = "m.tvn"}}},
        // --output before and after the subcommand name.
        {{"--output", "json", "verify", "m.tvn"},
         Cli{.output = OutputFormat::Json, .command = VerifyArgs{.model_path = "m.tvn"}}},
        {{"verify", "m.tvn", "--output", "json"},
         Cli{.output = OutputFormat::Json, .command = VerifyArgs{.model_path = "m.tvn"}}},
        {{"verify", "--output=json", "m.tvn"},
         Cli{.output = OutputFormat::Json, .command = VerifyArgs{.model_path = "m.tvn"}}},
        {{"--output", "json", "verify", "m.tvn", "--output", "text"},
         Cli{.command = VerifyArgs{.model_path = "m.tvn"}}},
        {{"--output", "text", "traces", "m.tvn", "--output", "json"},
         Cli{.output = OutputFormat::Json, .command = TracesArgs{.model_path = "m.tvn"}}},
        {{"-v", "verify", "m.tvn"},
         Cli{.verbose = true, .command = VerifyArgs{.model_path = "m.tvn"}}},
        // lts and the shared model options.
        {{"lts", "m.tvn"}, with(LtsArgs{.model_path = "m.tvn"})},
        {{"lts", "m.tvn", "-I", "a", "--import", "b", "-I", "c"},
         with(LtsArgs{.model_path = "m.tvn", .import_paths = {"a", "b", "c"}})},
        {{"lts", "m.tvn", "-Ia", "--import=b"},
         with(LtsArgs{.model_path = "m.tvn", .import_paths = {"a", "b"}})},
        {{"lts", "m.tvn", "-I", "[a,b]"},
         with(LtsArgs{.model_path = "m.tvn", .import_paths = {"[a,b]"}})},
        {{"lts", "m.tvn", "-q", "+4", "--queue-size-defer", "0", "--queue-size-external",
          "18446744073709551615"},
         with(LtsArgs{.model_path = "m.tvn",
                      .queue_size = 4,
                      .queue_size_defer = 0,
                      .queue_size_external = std::numeric_limits<std::uint64_t>::max()})},
        {{"lts", "m.tvn", "-q4"}, with(LtsArgs{.model_path = "m.tvn", .queue_size = 4})},
        {{"lts", "m.tvn", "-m", ""}, with(LtsArgs{.model_path = "m.tvn", .model_name = ""})},
        {{"lts", "m.tvn", "--model="}, with(LtsArgs{.model_path = "m.tvn", .model_name = ""})},
        {{"lts", "m.tvn", "-m="}, with(LtsArgs{.model_path = "m.tvn", .model_name = ""})},
        {{"lts", "m.tvn", "-m=a.b"}, with(LtsArgs{.model_path = "m.tvn", .model_name = "a.b"})},
        {{"lts", "--model", "x=y", "m.tvn"},
         with(LtsArgs{.model_path = "m.tvn", .model_name = "x=y"})},
        {{"lts", "--full-lts", "m.tvn", "--defer-origin"},
         with(LtsArgs{.model_path = "m.tvn", .full_lts = true, .defer_origin = true})},
        {{"lts", "--", "-odd.tvn"}, with(LtsArgs{.model_path = "-odd.tvn"})},
        {{"lts", ""}, with(LtsArgs{.model_path = ""})},
        {{"lts", "verify"}, with(LtsArgs{.model_path = "verify"})},
        // parse, inspect-ports, trace.
        {{"parse", "m.tvn"}, with(ParseArgs{.model_path = "m.tvn"})},
        {{"parse", "m.tvn", "-I", "a", "--import", "b", "-I", "c"},
         with(ParseArgs{.model_path = "m.tvn", .import_paths = {"a", "b", "c"}})},
        {{"parse", "-E", "-D", "m.tvn"},
         with(ParseArgs{.model_path = "m.tvn", .preprocess = true, .no_directives = true})},
        {{"parse", "-ED", "m.tvn"},
         with(ParseArgs{.model_path = "m.tvn", .preprocess = true, .no_directives = true})},
        {{"parse", "-E", "-l", "m.tvn"},
         with(ParseArgs{.model_path = "m.tvn", .preprocess = true, .list_models = true})},
        {{"parse", "--list-models", "m.tvn"},
         with(ParseArgs{.model_path = "m.tvn", .list_models = true})},
        {{"inspect-ports", "m.tvn"}, with(InspectPortsArgs{.model_path = "m.tvn"})},
        {{"inspect-ports", "m.tvn", "-m", "", "-I", "d"},
         with(InspectPortsArgs{.model_path = "m.tvn", .model_name = "", .import_paths = {"d"}})},
        {{"trace"}, with(TraceArgs{})},
        {{"trace", "out.txt"}, with(TraceArgs{.file = "out.txt"})},
        {{"trace", "-"}, with(TraceArgs{.file = "-"})},
        // lts-diagnose.
        {{"lts-diagnose", "m.tvn", "--state", "17"},
         with(LtsDiagnoseArgs{.model_path = "m.tvn", .state = 17})},
        {{"lts-diagnose", "m.tvn", "--state=+5", "-m", "", "-I", "a", "-I", "b", "-q", "0"},
         with(LtsDiagnoseArgs{.model_path = "m.tvn",
                              .model_name = "",
                              .import_paths = {"a", "b"},
                              .state = 5,
                              .queue_size = 0})},
        {{"lts-diagnose", "m.tvn", "--state", "0"},
         with(LtsDiagnoseArgs{.model_path = "m.tvn", .state = 0})},
        // traces, verify.
        {{"traces", "m.tvn"}, with(TracesArgs{.model_path = "m.tvn"})},
        {{"traces", "m.tvn", "-o", "-"},
         with(TracesArgs{.model_path = "m.tvn", .output_dir = "-"})},
        {{"traces", "m.tvn", "--output-dir=-"},
         with(TracesArgs{.model_path = "m.tvn", .output_dir = "-"})},
        {{"traces", "-f", "m.tvn", "-i", "-I", "a", "--defer-origin", "-q", "2"},
         with(TracesArgs{.model_path = "m.tvn",
                         .import_paths = {"a"},
                         .flush = true,
                         .illegal = true,
                         .queue_size = 2,
                         .defer_origin = true})},
        {{"verify", "m.tvn"}, with(VerifyArgs{.model_path = "m.tvn"})},
        {{"verify", "m.tvn", "-m", "Foo", "-k", "-U", "--no-interfaces", "--full-lts"},
         with(VerifyArgs{.model_path = "m.tvn",
                         .model_name = "Foo",
                         .keep_going = true,
                         .no_interfaces = true,
                         .no_unreachable = true,
                         .full_lts = true})},
        {{"verify", "-k", "m.tvn", "-q", "+4"},
         with(VerifyArgs{.model_path = "m.tvn", .keep_going = true, .queue_size = 4})},
        // lts-walk, simulate.
        {{"lts-walk", "m.tvn"}, with(LtsWalkArgs{.model_path = "m.tvn"})},
        {{"lts-walk", "--show-eligible", "m.tvn", "--state-as-tau", "-t", "t.txt", "--compare-aut",
          "r.aut", "-I", "a", "-I", "b"},
         with(LtsWalkArgs{.model_path = "m.tvn",
                          .import_paths = {"a", "b"},
                          .trail = "t.txt",
                          .show_eligible = true,
                          .state_as_tau = true,
                          .compare_aut = "r.aut"})},
        {{"simulate", "m.tvn", "--check-trace", "g.txt"},
         with(SimulateArgs{.model_path = "m.tvn", .check_trace = "g.txt"})},
        {{"simulate", "m.tvn", "--repl", "--defer-any-order", "--defer-origin", "-f", "-t", "-"},
         with(SimulateArgs{.model_path = "m.tvn",
                           .trail = "-",
                           .repl = true,
                           .defer_any_order = true,
                           .defer_origin = true,
                           .flush = true})},
        // anonymize, sim-judge.
        {{"anonymize", "m.tvn"}, with(AnonymizeArgs{.model_path = "m.tvn"})},
        {{"anonymize", "-"}, with(AnonymizeArgs{.model_path = "-"})},
        {{"sim-judge"}, with(SimJudgeArgs{})},
        {{"sim-judge", "g.out"}, with(SimJudgeArgs{.golden = "g.out"})},
        {{"sim-judge", "g.out", "o.out", "--class", "NonDet"},
         with(SimJudgeArgs{.golden = "g.out", .ours = "o.out", .class_ = "NonDet"})},
        {{"sim-judge", "--emit-doc"}, with(SimJudgeArgs{.emit_doc = true})},
        {{"sim-judge", "g.out", "o.out", "--emit-doc"},
         with(SimJudgeArgs{.golden = "g.out", .ours = "o.out", .emit_doc = true})},
        {{"sim-judge", "--class="}, with(SimJudgeArgs{.class_ = ""})},
        // bug-report.
        {{"bug-report"}, with(BugReportArgs{})},
        {{"bug-report", "--panic-log", "p.txt", "--no-last-panic", "--capture-output", "o.txt",
          "--no-last-run"},
         with(BugReportArgs{.panic_log = "p.txt",
                            .no_last_panic = true,
                            .capture_output = "o.txt",
                            .no_last_run = true})},
        {{"bug-report", "-I", "a", "-I", "b", "--import", "c"},
         with(BugReportArgs{.imports = {"a", "b", "c"}})},
        {{"bug-report", "--description="}, with(BugReportArgs{.description = ""})},
        {{"bug-report", "-o", "x.tgz", "--model", "m.tvn", "--anonymize", "--no-infer", "--no-env",
          "-y", "--description", "it broke"},
         with(BugReportArgs{.out = "x.tgz",
                            .model = "m.tvn",
                            .anonymize = true,
                            .no_infer = true,
                            .description = "it broke",
                            .no_env = true,
                            .yes = true})},
        {{"bug-report", "--no-anonymize", "--include-source", "--out=\xff.zip"},
         with(BugReportArgs{.out = "\xff.zip", .no_anonymize = true, .include_source = true})},
    };
    return cases;
}

// Counterpart of the test of refused lines: each row must give a Cli equal to the expected one, so
// an option that sets an extra field fails just as one that sets too little.
TEST(ParseCommandLine, AcceptedCommandLinesYieldTheirRecords) {
    for (const auto& c : accepted_cases()) {
        auto outcome = run(c.args);
        // A refusal prints the parser's own message, which tells why the line was turned down. The
        // `continue` is needed because std::get<Cli> below would throw and end the loop, leaving
        // the remaining rows unchecked.
        if (const auto* usage = std::get_if<UsageOutcome>(&outcome)) {
            ADD_FAILURE() << "refused: " << joined(c.args) << "\n" << usage->text;
            continue;
        }
        // EXPECT_TRUE over == asks nothing of Cli but equality. In return, a failure shows the
        // command line and not which field differs.
        EXPECT_TRUE(std::get<Cli>(outcome) == c.cli) << joined(c.args);
    }
}

TEST(ParseCommandLine, TheDebugCountSaturatesAt255) {
    // 300 is past the limit on purpose: a counter that wrapped at 256 would end at 44, so 255
    // shows that the count stops there. The flags are separate arguments here and a single cluster
    // in the next check.
    Args args(300, "-d");
    EXPECT_EQ(std::get<Cli>(run(args)).debug, 255);
    // One argument made of a dash and 254 letters d. It stops one short of the limit, so the count
    // must still be exact there and not capped early.
    EXPECT_EQ(std::get<Cli>(run({std::string(254, 'd').insert(0, "-")})).debug, 254);
}

// Absence has to stay distinguishable from a given zero: `--threads 0` yields a record holding 0
// in the accepted table, whereas here the optional must be empty.
TEST(ParseCommandLine, ThreadsAbsentWhenNotGiven) {
    EXPECT_FALSE(std::get<Cli>(run({"lts", "m.tvn"})).threads.has_value());
}

// ---------------------------------------------------------------------------------------------
// Help, version, bare invocations

TEST(ParseCommandLine, NoArgumentAtAllIsTheTopLevelHelpAsAnError) {
    // The vector handed to the parser still holds the program name; the case without even that is
    // the last check of this test.
    auto bare = std::get<UsageOutcome>(run({}));
    auto help = std::get<UsageOutcome>(run({"--help"}));
    EXPECT_EQ(bare.stream, Stream::Stderr);
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_EQ(help.stream, Stream::Stdout);
    EXPECT_EQ(help.exit_code, 0);
    // The text is the same in both cases; only the stream and the exit code tell a bare start from
    // a request for help.
    EXPECT_EQ(bare.text, help.text);
    // An entirely empty vector must be handled like a bare start, so the parser may not assume
    // that a first element exists.
    EXPECT_EQ(std::get<UsageOutcome>(parse_command_line({})).exit_code, 2);
}

TEST(ParseCommandLine, SubcommandsMarkedSoShowTheirHelpWhenBare) {
    // Nine of the twelve subcommands. The other three, bug-report, trace and sim-judge, are valid
    // without arguments and stand bare in the accepted table; a new subcommand belongs either here
    // or there.
    for (const char* name : {"anonymize", "parse", "inspect-ports", "lts", "traces", "lts-walk",
                             "lts-diagnose", "verify", "simulate"}) {
        auto bare = std::get<UsageOutcome>(run({name}));
        auto help = std::get<UsageOutcome>(run({name, "--help"}));
        EXPECT_EQ(bare.stream, Stream::Stderr) << name;
        EXPECT_EQ(bare.exit_code, 2) << name;
        // Comparing with the text of --help, rather than with a copy of it, keeps the test valid
        // when the options of a subcommand change.
        EXPECT_EQ(bare.text, help.text) << name;
        EXPECT_NE(bare.text.find(std::string("Usage: corvane ") + name), std::string::npos);
    }
    // Global options before the name do not count as arguments of the subcommand.
    EXPECT_EQ(std::get<UsageOutcome>(run({"-v", "lts"})).exit_code, 2);
    // An invalid global value before a bare subcommand is reported as what it is.
    auto bad = std::get<UsageOutcome>(run({"--threads", "x", "lts"}));
    // The line has two faults, a bad thread count and a subcommand without arguments. The bad
    // value must win, or the user would see a help page that does not mention it.
    EXPECT_NE(bad.text.find("invalid value 'x'"), std::string::npos) << bad.text;
}

// The rows also fix how help and version rank against other faults. An unknown option after --help
// is not reported, `lts-diagnose --help` does not complain about the required --state, and `-vV`
// shows that the version flag also works at the end of a cluster.
TEST(ParseCommandLine, HelpAndVersionGoToStandardOutputWithExitCode0) {
    for (const Args& args : std::vector<Args>{{"-h"},
                                              {"--help"},
                                              {"-v", "--help"},
                                              {"--help", "--bogus"},
                                              {"-h", "lts"},
                                              {"lts", "-h"},
                                              {"lts", "m.tvn", "--help", "--bogus"},
                                              {"lts-diagnose", "--help"},
                                              {"sim-judge", "-h"},
                                              {"-V"},
                                              {"--version"},
                                              {"-vV"}}) {
        // std::get throws if a line is taken as a normal command, so each row also shows that a
        // request for help or version never yields a Cli.
        auto outcome = std::get<UsageOutcome>(run(args));
        EXPECT_EQ(outcome.stream, Stream::Stdout) << joined(args);
        EXPECT_EQ(outcome.exit_code, 0) << joined(args);
    }
    // The position of -h selects the page: before the subcommand name it is the top-level help,
    // after it that of the subcommand.
    EXPECT_NE(std::get<UsageOutcome>(run({"-h", "lts"})).text.find("Usage: corvane [OPTIONS]"),
              std::string::npos);
    EXPECT_NE(std::get<UsageOutcome>(run({"lts", "-h"})).text.find("Usage: corvane lts"),
              std::string::npos);
}

// Two similar names are in play: version_text() is a function that returns the whole text without
// its final newline, and lib::version_text is a value that forms only the first line after the
// name.
TEST(ParseCommandLine, VersionIsTheNameAndTheFourLineVersionText) {
    auto v = std::get<UsageOutcome>(run({"-V"}));
    // Compares the whole outcome, stream and exit code included, so the short and the long option
    // cannot drift apart.
    EXPECT_EQ(v, std::get<UsageOutcome>(run({"--version"})));
    EXPECT_EQ(v.text, "corvane " + version_text() + "\n");
    EXPECT_EQ(v.text.rfind("corvane " + std::string(lib::version_text) + "\n", 0), 0u);
    // One of the four newlines is the one appended after version_text(), so the function itself
    // must return text with exactly three.
    EXPECT_EQ(std::count(v.text.begin(), v.text.end(), '\n'), 4);
    EXPECT_NE(v.text.find("the corvane authors"), std::string::npos);
    EXPECT_NE(v.text.find("corvane --license"), std::string::npos);
}

TEST(LicenseText, NineteenLinesEachEndedByCrLf) {
    std::string_view text = license_text();
    // An ASSERT, since going on would be wrong with a shorter text: size() - 2 is unsigned and
    // would wrap to a huge position, at which substr throws.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lines;
            // Checked at each newline and not only at the end, so a single line ended by a bare LF
            // is found, and the running count in the message tells which one.
            EXPECT_EQ(text[i - 1], '\r') << "line " << lines;
        }
    }
    // Counts line ends. Together with the check that the text finishes with CR LF, this means
    // nineteen complete lines and no unfinished one after them.
    EXPECT_EQ(lines, 19u);
    EXPECT_NE(text.find("PROPRIETARY"), std::string_view::npos);
}

TEST(SubcommandTable, NamesInTableOrderAndExactMatchOnly) {
    // Vector equality depends on the order, so moving an entry of the subcommand table fails this
    // check just as adding or renaming one does.
    EXPECT_EQ(subcommand_names(),
              (std::vector<std::string>{"anonymize", "bug-report", "parse", "inspect-ports", "lts",
                                        "traces", "lts-walk", "lts-diagnose", "verify", "simulate",
                                        "trace", "sim-judge"}));
    // Ties the two functions together: each name that is listed must also be recognised.
    for (const auto& name : subcommand_names()) {
        EXPECT_TRUE(is_subcommand_name(name));
    }
    // Near misses of several kinds: another case, an underscore for a hyphen, a missing last
    // letter, a bare prefix of "verify" and the empty string. For "lts_walk" and "simulat" the
    // parser's error suggests the right name, but this lookup must still say no, so neither
    // abbreviations nor suggestions count as matches.
    for (const char* name : {"help", "Parse", "lts_walk", "simulat", "ver", ""}) {
        EXPECT_FALSE(is_subcommand_name(name)) << name;
    }
}

} // namespace
} // namespace corvane::cli
