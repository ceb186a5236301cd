/*
 * Describes the command line of corvane and turns a parsed one into a `Cli`. One static table
 * feeds the declaration of the subcommands, the list of their names and the name check, so these
 * stay in step. A parse builds the command tree, runs the parser over it, then reads the values
 * back out of that same tree by string id, so an id must be spelled alike where it is declared and
 * where it is read. Help, version and parser errors leave as a `UsageOutcome` instead of a `Cli`.
 */
#include "cli/detail/cli_command.h"

#include "cli/detail/options.h"
#include "lib/version.h"

namespace corvane::cli {

const char* const detail::about_text =
    "Talvyn model parser, LTS generator, verifier and simulator.";

// Begins with the bare version; augment_cli_args puts the program name in front of it for
// `--version`.
std::string version_text() {
    // Appended rather than joined with `+`: gcc 12 misreads the inlined copy of a joined
    // temporary as out of bounds (-Warray-bounds).
    std::string text(lib::version_text);
    text.append("\n"
                "Copyright (c) the corvane authors. All rights reserved.\n"
                "Proprietary software: run `corvane --license` for the licence terms.\n"
                "Written by the corvane authors.");
    return text;
}

std::string_view license_text() {
    // Static storage keeps the returned view valid after the function ends.
    static const char text[] =
        "CORVANE PROPRIETARY SOFTWARE LICENCE\r\n"
        "Copyright (c) the corvane authors. All rights reserved.\r\n"
        "\r\n"
        "1. This software and its documentation are the property of the corvane authors;\r\n"
        "   they are licensed, not sold, and no ownership passes to the licensee.\r\n"
        "2. The licensee may install and run the software only as agreed in writing with\r\n"
        "   the corvane authors, and only for the licensee's own internal purposes.\r\n"
        "3. The licensee may not copy, modify, translate, decompile, disassemble or\r\n"
        "   reverse-engineer the software, except where applicable law expressly allows.\r\n"
        "4. The licensee may not distribute, sublicense, rent, lend or otherwise make the\r\n"
        "   software available to any third party.\r\n"
        "5. Every notice of copyright and ownership must be kept on each permitted copy.\r\n"
        "6. THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\r\n"
        "   IMPLIED, INCLUDING FITNESS FOR A PARTICULAR PURPOSE AND NON-INFRINGEMENT.\r\n"
        "7. IN NO EVENT SHALL THE CORVANE AUTHORS BE LIABLE FOR ANY CLAIM, DAMAGES OR\r\n"
        "   OTHER LIABILITY ARISING FROM THE SOFTWARE OR ITS USE.\r\n"
        "8. This licence ends at once when any of its terms is broken; the licensee must\r\n"
        "   then stop using the software and destroy every copy of it.\r\n"
        "Any use beyond these terms needs a separate written agreement.\r\n";
    // sizeof also counts the terminating NUL of the literal; the minus one keeps it out of the
    // view.
    return std::string_view(text, sizeof(text) - 1);
}

namespace {

// One row declares one subcommand. A new row also needs a branch in commands_from_matches: without
// it the name would pass is_subcommand_name and parse, then be refused as unrecognized while the
// `Cli` is filled.
struct SubcommandRow {
    const char* name;
    bool hidden;
    const char* about;
    // Declares the subcommand's own arguments on the new Command; `--output` and the description
    // are added by augment_subcommands.
    detail::Command& (*augment)(detail::Command&);
};

// The subcommand table, in table order (also the order of the help and of `CliCommand`).
const SubcommandRow subcommand_table[] = {
    {"anonymize", false,
     "Rewrite a .tvn source file with identifiers replaced by `_<N>` and comments stripped",
     detail::augment_anonymize_args},
    {"bug-report", false,
     "Bundle diagnostic info into a .zip / .tar.gz archive for a support ticket",
     detail::augment_bug_report_args},
    {"parse", false, "Parse a Talvyn file and run well-formedness checks",
     detail::augment_parse_args},
    {"inspect-ports", false,
     "Emit JSON describing the ports of a component / interface: names, directions "
     "(provides/requires), iface in/out events, param signatures. Read-only; no LTS, no "
     "simulation",
     detail::augment_inspect_ports_args},
    {"lts", false,
     "Generate an LTS for a Talvyn model (a component, an interface or a system) in `.aut` "
     "format",
     detail::augment_lts_args},
    {"traces", false,
     "Generate an exhaustive set of traces for a Talvyn model (each trace ends at an RTC node)",
     detail::augment_traces_args},
    {"lts-walk", false,
     "Replay a trace through the generated LTS, dumping state vectors at each step",
     detail::augment_lts_walk_args},
    {"lts-diagnose", true,
     "(dev) Stream a verbose `[dbg]` trace of one handler's LTS exploration (emitted edges, "
     "requires-call replies, external- spontaneous fire/no-fire, dedup NEW/MERGE) for a target "
     "post-trigger state \u2014 for localising weak-failures divergences",
     detail::augment_lts_diagnose_args},
    {"verify", false,
     "Check a Talvyn model for verification errors (deadlock, livelock, illegal, ...)",
     detail::augment_verify_args},
    {"simulate", false, "Simulate a Talvyn model against a trace", detail::augment_simulate_args},
    {"trace", true,
     "(dev) Convert `simulate` textual output to sequence-diagram JSON. Reads stdin or FILE; "
     "output is always JSON (no `-f`). Backs the IDE trace view",
     detail::augment_trace_args},
    {"sim-judge", true,
     "(dev) Judge a simulate/repl output against a golden under the L4 shape-regression policy "
     "(`--emit-doc` prints its rules). Prints the verdict; exit 0 Pass/Excused, 1 Fail. "
     "Advisory shape check \u2014 NOT correctness",
     detail::augment_sim_judge_args},
};

const char* const output_help = "Output format: `text` (default) or `json`";

// The global `--output`, declared on the top level and on every subcommand.
void declare_output(detail::Command& cmd) {
    // The default is what Matches::choice answers when the option is absent, while Matches::given
    // still says false; cli_from_matches depends on that difference.
    cmd.choice("output", "--output", "OUTPUT", output_help, {"text", "json"}, "text");
}

// The validator of the choice has already refused other names, so whatever is not "json" here is
// "text".
OutputFormat output_format(const std::string& name) {
    return name == "json" ? OutputFormat::Json : OutputFormat::Text;
}

} // namespace

const std::vector<std::string>& subcommand_names() {
    // Built on the first call and kept until the process ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& row : subcommand_table) {
            out.emplace_back(row.name);
        }
        return out;
    }();
    return names;
}

bool is_subcommand_name(std::string_view name) {
    for (const auto& row : subcommand_table) {
        // Comparing with a string_view compares characters, not pointers, and needs equal length:
        // `lts` does not match the row `lts-walk`.
        if (name == row.name) {
            return true;
        }
    }
    return false;
}

detail::Command& detail::augment_subcommands(detail::Command& cmd) {
    for (const auto& row : subcommand_table) {
        // The parent owns the new Command through a pointer, so this reference stays good while
        // later rows are added.
        detail::Command& sub = cmd.add_subcommand(row.name, row.hidden);
        row.augment(sub);
        // The scan looks an option up on the current level alone, so without this declaration
        // `corvane lts --output json` would be refused as unexpected.
        declare_output(sub);
        sub.set_description(row.about);
    }
    return cmd;
}

detail::Command& detail::augment_cli_args(detail::Command& cmd) {
    detail::augment_global_args(cmd);
    declare_output(cmd);
    detail::augment_subcommands(cmd);
    // The scan recognizes this flag by the long name `--version` on the top level and drops the
    // arguments after it; renaming it would lose that.
    cmd.set_version_flag("-V,--version", "corvane " + version_text());
    cmd.set_description(about_text);
    // With no arguments, run_parser then answers with the top-level help on standard error and
    // exit code 2, before it scans anything.
    cmd.set_help_when_bare(true);
    return cmd;
}

std::unique_ptr<detail::Command> detail::cli_command() {
    auto cmd = std::make_unique<detail::Command>("corvane");
    detail::augment_cli_args(*cmd);
    return cmd;
}

// Picks the reader by name and hands it the matches of the subcommand's level, not of the top
// level. Each reader returns its own record, which converts to the matching alternative of the
// variant.
CliCommand detail::commands_from_matches(const detail::Matches& top) {
    auto chosen = top.subcommand();
    if (!chosen) {
        detail::throw_missing_subcommand();
    }
    // Both references point into `chosen`, which must therefore live until the return.
    const std::string& name = chosen->first;
    const detail::Matches& m = chosen->second;
    if (name == "anonymize") {
        return detail::anonymize_args_from_matches(m);
    }
    if (name == "bug-report") {
        return detail::bug_report_args_from_matches(m);
    }
    if (name == "parse") {
        return detail::parse_args_from_matches(m);
    }
    if (name == "inspect-ports") {
        return detail::inspect_ports_args_from_matches(m);
    }
    if (name == "lts") {
        return detail::lts_args_from_matches(m);
    }
    if (name == "traces") {
        return detail::traces_args_from_matches(m);
    }
    if (name == "lts-walk") {
        return detail::lts_walk_args_from_matches(m);
    }
    if (name == "lts-diagnose") {
        return detail::lts_diagnose_args_from_matches(m);
    }
    if (name == "verify") {
        return detail::verify_args_from_matches(m);
    }
    if (name == "simulate") {
        return detail::simulate_args_from_matches(m);
    }
    if (name == "trace") {
        return detail::trace_args_from_matches(m);
    }
    if (name == "sim-judge") {
        return detail::sim_judge_args_from_matches(m);
    }
    // Reached when no branch knows the name; the call throws, so no value is needed after it.
    detail::throw_unrecognized_subcommand(name);
}

// Fills the global options first, then the subcommand. With global options alone, `command` stays
// empty and no error is raised here.
Cli detail::cli_from_matches(const detail::Matches& top) {
    Cli cli;
    detail::global_args_from_matches(top, cli);
    cli.output = output_format(top.choice("output"));
    auto chosen = top.subcommand();
    if (chosen && is_subcommand_name(chosen->first)) {
        // The global `--output` given after the subcommand name wins over one given before.
        if (chosen->second.given("output")) {
            // The check with `given` is needed because an absent choice reads as its default: for
            // `corvane --output json lts M`, reading the subcommand's value unconditionally would
            // turn Json back into Text. Repeats are counted per level, so `--output` may stand
            // once before the name and once after it.
            cli.output = output_format(chosen->second.choice("output"));
        }
        cli.command = detail::commands_from_matches(top);
    }
    return cli;
}

// The order is fixed: run_parser stores the results in the tree that the filling step reads, and
// `top` must outlive the Matches that points to it.
ParseOutcome parse_command_line(std::vector<std::string> args) {
    auto top = detail::cli_command();
    // A value here is a finished answer, such as help or a refusal; an empty result means the tree
    // is ready to be read.
    if (auto outcome = detail::run_parser(*top, args)) {
        return std::move(*outcome);
    }
    Cli cli;
    // The callback returns nothing, so it assigns to the outer `cli`. A CLI11 parse error thrown
    // while filling becomes a usage error with exit code 2; other exceptions pass through to the
    // caller.
    if (auto refused = detail::fill_or_usage_error(
            *top, [&] { cli = detail::cli_from_matches(detail::Matches(*top)); }))
        return std::move(*refused);
    return cli;
}

} // namespace corvane::cli
