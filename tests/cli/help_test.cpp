// The help texts: the subcommand list of the top level (visible and hidden subcommands) and the
// texts every subcommand's help shows, byte for byte.
#include "cli/parse_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cli {
namespace {

// Builds the argument list the parser would see on a real command line and returns the text it
// answers with. An empty list gives {"corvane", "--help"}, the top-level help; {"lts"} gives
// {"corvane", "lts", "--help"}, the help of that subcommand. The tests below get their text here,
// so each of them also checks the stream and the exit code.
std::string help_of(std::vector<std::string> args) {
    // The program name has to sit at index 0, as in argv, and "--help" has to follow the
    // subcommand name so that it asks for that subcommand's help. The vector is taken by value, so
    // these edits stay local.
    args.insert(args.begin(), "corvane");
    args.push_back("--help");
    // std::get throws when the parse ends in anything but a UsageOutcome, so a command line that
    // is rejected or would run something ends the calling test here instead of handing back an
    // empty text.
    auto outcome = std::get<UsageOutcome>(parse_command_line(args));
    // EXPECT and not ASSERT: the ASSERT macros return without a value on failure, which does not
    // compile in a function that returns a string. After a mismatch the text is still returned and
    // the caller's checks run as well.
    EXPECT_EQ(outcome.stream, Stream::Stdout);
    EXPECT_EQ(outcome.exit_code, 0);
    return outcome.text;
}

// The names listed under "Subcommands:" in the top-level help, in order.
std::vector<std::string> listed_subcommands(const std::string& help) {
    std::vector<std::string> names;
    // The newline on both sides makes the match a heading alone on its line, so the same word
    // inside a description is not taken for the list.
    auto at = help.find("\nSubcommands:\n");
    // Without the heading the result is empty, and the caller's comparison then fails showing an
    // empty list beside the expected names.
    if (at == std::string::npos) {
        return names;
    }
    // The heading pattern is 14 characters long: 12 for "Subcommands:" and one for each newline.
    // The position is therefore the first character of the first row, and the number has to change
    // along with the pattern.
    std::size_t pos = at + 14;
    // A row is recognised by its indent of two spaces, so a blank line or an unindented heading
    // ends the list. Each row must stay on one line: a wrapped description would be indented too
    // and would add an empty name to the result.
    while (pos < help.size() && help.compare(pos, 2, "  ") == 0) {
        // The name runs from after the indent to the next space. For a row "  lts  Generate" at
        // position 0, end is 5 and the length is 5 - 0 - 2 = 3, which gives "lts". A name has to
        // be followed by a space for this to hold.
        std::size_t end = help.find(' ', pos + 2);
        names.push_back(help.substr(pos + 2, end - pos - 2));
        // Moves past the newline that ends the row, so the description is skipped whatever it
        // contains.
        pos = help.find('\n', pos) + 1;
    }
    return names;
}

// Compares the whole list, so a subcommand that is added, removed, renamed, reordered or made
// visible fails here. The three hidden ones, lts-diagnose, sim-judge and trace, are then searched
// for in the full text, which also covers the parts of the help outside the list.
TEST(Help, TopLevelListsTheVisibleSubcommandsInTableOrder) {
    std::string help = help_of({});
    EXPECT_EQ(listed_subcommands(help),
              (std::vector<std::string>{"anonymize", "bug-report", "parse", "inspect-ports", "lts",
                                        "traces", "lts-walk", "verify", "simulate"}));
    // "(dev)" opens the description of every hidden subcommand, so its absence shows that no such
    // description leaked in, even under another name.
    for (const char* hidden : {"lts-diagnose", "sim-judge", "(dev)"}) {
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
    }
    // The hidden "trace" needs the shape of a row, with newline, indent and trailing space,
    // because the bare word also occurs in the visible "traces" and would be found there.
    EXPECT_EQ(help.find("\n  trace "), std::string::npos);
    // rfind with position 0 can only match at the very start, so this is a prefix test. The
    // closing newline in the pattern requires the first line to end right there, with nothing
    // added to the sentence.
    EXPECT_EQ(help.rfind("Talvyn model parser, LTS generator, verifier and simulator.\n", 0), 0u);
}

// Looks for each text anywhere in the help, so neither the order of the options nor the padding
// between an option and its description is fixed here, only the wording of each piece.
TEST(Help, TopLevelShowsTheGlobalOptions) {
    std::string help = help_of({});
    // Neighbouring literals without a comma join into one string, so the long description of
    // --no-compress is a single text and must appear in the help as one unbroken line. The space
    // at the end of each fragment is part of it; a comma put between two fragments would turn them
    // into separate, weaker checks.
    for (const char* text :
         {"-v,--verbose", "Verbose: show per-check progress", "-d,--debug",
          "Enable debug output and a full diagnostic backtrace on panic", "-p,--skip-wfc",
          "Skip well-formedness checking", "--threads N", "Parallel BFS threads [1]",
          "--no-compress",
          "Disable leaf-LTS compression when composing a system LTS. By default each leaf is "
          "replaced by its strong-bisimulation quotient (weak-failures-equivalent, much "
          "smaller) before the product BFS, for any leaf above a size threshold; this opts out "
          "(exact serial product, byte-identical to the pre-compression output)",
          "--license", "Print the full proprietary licence text and exit",
          "--output OUTPUT:{text,json}=text", "Output format: `text` (default) or `json`",
          "-V,--version", "-h,--help"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
}

// What one subcommand's help has to contain. The first text is special: it is the description that
// must open the help, while the others may stand anywhere. The list must not be empty, since the
// test calls front() on it.
struct SubcommandHelp {
    std::string name;
    std::vector<std::string> texts;
};

// Wordings shared by several subcommands, kept once so that a change of phrase is made in one
// place for all of them. A subcommand that words the same option differently, such as verify with
// its "Restrict verification to model MODEL", spells its text out in its own row.
const char* const model_path = "Path to the .tvn model file";
const char* const model_name = "Select component/interface by name";
const char* const imports = "Add DIR to import path (repeatable)";

// One row for each subcommand, hidden ones included. The rows are looked up by name, so their
// order is free. The table is built at the first call and lives until the program ends, which
// keeps the returned reference valid.
const std::vector<SubcommandHelp>& subcommand_helps() {
    static const std::vector<SubcommandHelp> cases = {
        {"anonymize",
         {"Rewrite a .tvn source file with identifiers replaced by `_<N>` and comments stripped",
          "Usage: corvane anonymize [OPTIONS] MODEL_PATH",
          "Path to the `.tvn` source file to anonymize. Use `-` to read from stdin (matches the "
          "convention of `parse -E`'s output \u2192 pipeline use)"}},
        {"bug-report",
         {"Bundle diagnostic info into a .zip / .tar.gz archive for a support ticket",
          "-o,--out FILE",
          "Output path; extension picks format (.zip / .tar.gz / .tgz / .tar)",
          "--model TVN",
          "Include this .tvn file (flattened via `parse -E`)",
          "-I,--import DIR",
          "Import directory for --model (repeatable)",
          "--anonymize",
          "Force-anonymize the model (skips the anonymize prompt)",
          "--no-anonymize",
          "Force-DO-NOT-anonymize the model (skips the anonymize prompt)",
          "--panic-log FILE",
          "Include this captured panic stderr (overrides last-panic.log auto-pickup)",
          "--no-last-panic",
          "Skip auto-pickup of last-panic.log",
          "--capture-output FILE",
          "Include this captured run output (overrides last-run.log auto-pickup)",
          "--no-last-run",
          "Skip auto-pickup of last-run.log",
          "--no-infer",
          "Skip argv inference from last-{panic,run}.log",
          "--description TEXT",
          "Free-text \"what went wrong\" note",
          "--no-env",
          "Skip env-var collection (privacy override)",
          "-y,--yes",
          "Non-interactive: skip all prompts, take each default. The \"include source\" default "
          "is NO unless --model was explicit or --include-source was passed, so scripted runs "
          "never bundle source by accident",
          "--include-source",
          "Force \"yes\" to the source-inclusion prompt \u2014 explicitly opts a non-interactive "
          "run into bundling the inferred model. No effect when source is already locked in via "
          "`--model`. Pair with `--yes` for CI use"}},
        {"parse",
         {"Parse a Talvyn file and run well-formedness checks", model_path, imports,
          "-E,--preprocess",
          "Resolve imports and write the flattened source to stdout (gcc-style preprocessor "
          "mode). Skips WFC",
          "-D,--no-directives",
          "With `-E`: omit the `#file`/`#imported` directive lines, emitting only the "
          "concatenated source. Re-parsing such output loses the per-file (line, col) tracking "
          "\u2014 locations report against the flattened stream instead of the original sources",
          "-l,--list-models",
          "Print `<name> <type>` for each model declared in FILE \u2014 one per line, in source "
          "order \u2014 then exit. `<type>` is one of `interface`, `component`, `foreign`, "
          "`system`. Only models declared in FILE are listed (imports are not resolved), "
          "mirroring `tvn parse --list-models`"}},
        {"inspect-ports",
         {"Emit JSON describing the ports of a component / interface: names, directions "
          "(provides/requires), iface in/out events, param signatures. Read-only; no LTS, no "
          "simulation",
          model_path, imports, "-m,--model MODEL",
          "Restrict introspection to model MODEL (e.g. `-m hello_bool`). When omitted the "
          "subcommand picks a default the same way `verify` does (the file's main-component / "
          "iface)"}},
        {"lts",
         {"Generate an LTS for a Talvyn component or interface in `.aut` format", model_path,
          "-m,--model MODEL", model_name, "-I,--import DIR", imports, "-q,--queue-size N",
          "Event queue size [3]", "--queue-size-defer N", "Defer queue size [2]",
          "--queue-size-external N", "External queue size [1]", "--full-lts",
          "Emit the full LTS instead of the fail-fast one. By default `lts` stops exploration on "
          "the first error edge \u2014 the same (possibly truncated) graph `verify` consumes "
          "\u2014 so the two commands agree. `--full-lts` forces a complete exploration of every "
          "reachable state",
          "--defer-origin",
          "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
          "RTC-product system LTS. OFF by default (bare `<defer>`, matching tvn). No effect on "
          "non-system models"}},
        {"traces",
         {"Generate an exhaustive set of traces for a Talvyn model (each trace ends at an RTC "
          "node). Mirrors `tvn traces`",
          model_path, model_name, imports, "-o,--output-dir DIR",
          "Write traces to DIR as `<model>.trace.<N>` (default \".\"); `-` writes all traces to "
          "stdout. (Long form is `--output-dir`; the global `--output` selects the text/json "
          "report mode.)",
          "-f,--flush", "Include `<flush>` events in the traces", "-i,--illegal",
          "Include traces that lead to an illegal", "Event queue size [3]", "Defer queue size [2]",
          "External queue size [1]",
          "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
          "system LTS. OFF by default (bare `<defer>`). Replay such traces with `simulate "
          "--defer-origin`. No effect on non-system models"}},
        {"lts-walk",
         {"Replay a trace through the generated LTS, dumping state vectors at each step",
          model_path, model_name, imports, "-t,--trail FILE",
          "Read trace from FILE (default: stdin)", "Event queue size\n", "Defer queue size\n",
          "External queue size\n", "--show-eligible", "Print weak-outgoing label set at each step",
          "--state-as-tau",
          "Treat `port.<state>(...)` labels as tau when looking for the next step (off by "
          "default \u2014 ltscompare's `--tau` only covers `<flush>`)",
          "--compare-aut FILE",
          "Walk the same trace through a second LTS read from FILE (Aldebaran .aut) and at every "
          "step diff the weak-refusal sets. Halts on the first non-empty diff, dumping the full "
          "state context. Use to localize structural divergence vs. a tvn/golden LTS"}},
        {"lts-diagnose",
         {"(dev) Stream a verbose `[dbg]` trace of one handler's LTS exploration (emitted edges, "
          "requires-call replies, external- spontaneous fire/no-fire, dedup NEW/MERGE) for a "
          "target post-trigger state \u2014 for localising weak-failures divergences",
          model_path, "Select component by name\n", imports, "--state N",
          "Post-trigger LTS state id whose handler exploration to trace verbosely (the state the "
          "trigger event lands on; find it with `lts-walk --compare-aut`). Equivalent to "
          "`CRV_DBG_STATE`",
          "Event queue size\n", "Defer queue size\n", "External queue size\n"}},
        {"verify",
         {"Check a Talvyn model for verification errors (deadlock, livelock, illegal, ...)",
          model_path, "Restrict verification to model MODEL", imports, "-k,--keep-going",
          "Keep verifying after finding an error (default: stop on first)", "--no-interfaces",
          "Skip interface verification", "-U,--no-unreachable", "Skip the unreachable code check",
          "Event queue size [3]", "Defer queue size [2]", "External queue size [1]", "--full-lts",
          "Explore the full LTS instead of stopping at the first error edge. Verify is fail-fast "
          "by default (it stops exploring once a reachable error is found, which is all the "
          "report needs); `--full-lts` forces a complete exploration of every reachable state. "
          "Same flag as `lts`"}},
        {"simulate",
         {"Simulate a Talvyn model against a trace", model_path, model_name, imports,
          "Read trace from FILE (default: stdin)", "Event queue size [3]", "Defer queue size [2]",
          "External queue size [1]", "--repl",
          "REPL mode: stay running, after each RTC print the `(eligible \u2026)` menu (to stderr) "
          "and read the next environment choice from stdin (one event per line); the chosen event "
          "is executed and driven to the end of its RTC (or to a valued requires-call awaiting a "
          "reply value). The canonical simulate output goes to stdout; `quit`/EOF ends the "
          "session. Environment choices in, produced events + verdicts deduced. On a terminal the "
          "prompt offers Tab completion of the eligible events, command history, and a `help` "
          "command",
          "--check-trace FILE",
          "Test the REPL against a golden trace FILE: drive the interactive engine using the "
          "trace as the \"user\" \u2014 at each turn the next env-choosable trace event is "
          "selected (it MUST be eligible), the RTC is executed, and each produced event is "
          "matched against the head of the trace (a mismatch fails with exit 1). The canonical "
          "simulate output is printed to stdout so it can be diffed against the golden "
          "`simulate.N`. Implies `--repl`",
          "--defer-any-order",
          "Follow the trace's defer discharge order instead of assuming a global defer FIFO. The "
          "system LTS is over-approximating (the FIFO is not modelled \u2014 too expensive), so "
          "with this flag every valid LTS-generated trace renders rather than bailing on a "
          "non-FIFO cross-leaf discharge. See docs/global_defer_sync.md",
          "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
          "RTC-product system LTS. OFF by default (bare `<defer>`). A trace generated with this "
          "flag must be replayed with it; selfcheck uses it on both ends. Has no effect on "
          "non-system models",
          "-f,--flush",
          "Explicit-flush mode: the model's traces were cut with `(flush #t)` (tvn META), so the "
          "interactive Extend renderer auto-produces the `p.<flush>` after every queue drain "
          "\u2014 mirroring `tvn traces --flush`. Without it a drain renders silently (batch's "
          "flush-less spelling). See flush_mode"}},
        {"trace",
         {"(dev) Convert `simulate` textual output to sequence-diagram JSON, identical to `tvn "
          "trace -f json`. Reads stdin or FILE; output is always JSON (no `-f`). Backs the IDE "
          "trace view",
          "Usage: corvane trace [OPTIONS] [FILE]", "Trace input FILE (default: stdin)"}},
        {"sim-judge",
         {"(dev) Judge a simulate/repl output against a golden under the L4 shape-regression "
          "policy (docs/sim_judge_design.md). Prints the verdict; exit 0 Pass/Excused, 1 Fail. "
          "Advisory shape check \u2014 NOT correctness",
          "Usage: corvane sim-judge [OPTIONS] [GOLDEN] [OURS]", "Reference (golden) output file",
          "Our output file to judge", "--class CLASS",
          "Classification: shape (default) | exact | goldenartifact | nondet | stateartifact. "
          "When omitted, a `<golden>.judge` sidecar (first non-comment line) supplies the "
          "per-(model,trace) class",
          "--emit-doc",
          "Emit the normative doc sections (\u00a76/\u00a77/\u00a78) from the code, for the drift "
          "check (scripts/check_judge_doc.sh). Ignores golden/ours"}},
    };
    return cases;
}

// Walks the table and checks each help for what it must show and for what belongs to the top level
// alone.
TEST(Help, EverySubcommandShowsItsTextsAndTheGlobalOutput) {
    // A new subcommand without a row fails here: 13 names against 12 rows. Only the counts are
    // compared, and the hidden subcommands have rows, so subcommand_names() has to count them too.
    // ASSERT stops the test, as the checks below would pass over the subcommand that has no row.
    ASSERT_EQ(subcommand_helps().size(), subcommand_names().size());
    for (const auto& c : subcommand_helps()) {
        std::string help = help_of({c.name});
        // The description has to be the whole first line: the position 0 ties it to the start and
        // the added newline to the end. The full help is printed on failure, since a shifted start
        // is hard to judge without it.
        EXPECT_EQ(help.rfind(c.texts.front() + "\n", 0), 0u) << c.name << "\n" << help;
        // The first text is searched again here, which is harmless. EXPECT lets the loop go on, so
        // one run reports every missing text of every subcommand.
        for (const auto& text : c.texts) {
            EXPECT_NE(help.find(text), std::string::npos) << c.name << ": " << text;
        }
        // Of the global options, --output is expected in each subcommand's help as well, with the
        // same choices and default as at the top level.
        EXPECT_NE(help.find("--output OUTPUT:{text,json}=text"), std::string::npos) << c.name;
        // --version is offered by the top level only. The search covers the whole text, so a
        // description that merely mentioned the option would fail too.
        EXPECT_EQ(help.find("--version"), std::string::npos) << c.name;
        // The top-level help has this heading, so its absence also shows that the text is the
        // subcommand's own help and not the general one returned in its place.
        EXPECT_EQ(help.find("Subcommands:"), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace corvane::cli
