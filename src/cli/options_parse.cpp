// the arguments of `parse`, `inspect-ports` and `trace`.
#include "cli/options.h"

namespace corvane::cli {

// Declares and fills the arguments of `parse`, `inspect-ports` and `trace`. The first two take a
// required model path and import directories from the shared helpers, while `trace` takes a single
// optional file and uses none of them. Each declaring function hands back the command it was
// given, and the fill function later reads the parse result by the same ids.
Command& augment_parse_args(Command& cmd) {
    declare_model_path(cmd);
    declare_import_paths(cmd);
    CLI::Option& preprocess =
        cmd.flag("preprocess", "-E,--preprocess",
                 "Resolve imports and write the flattened source to stdout (gcc-style "
                 "preprocessor mode). Skips WFC");
    // In CLI11 a need runs one way only: `-D` without `-E` is a usage error, while `-E` alone is
    // accepted.
    cmd.flag("no_directives", "-D,--no-directives",
             "With `-E`: omit the `#file`/`#imported` directive lines, emitting only the "
             "concatenated source. Re-parsing such output loses the per-file (line, col) tracking "
             "\u2014 locations report against the flattened stream instead of the original sources")
        .needs(&preprocess);
    // No exclusion ties this to `-E`, so both fields can be true at once and the handler decides
    // which one wins.
    cmd.flag("list_models", "-l,--list-models",
             "Print `<name> <type>` for each model declared in FILE \u2014 one per line, in source "
             "order \u2014 then exit. `<type>` is one of `interface`, `component`, `foreign`, "
             "`system`. Only models declared in FILE are listed (imports are not resolved), "
             "mirroring `tvn parse --list-models`");
    cmd.set_help_when_bare(true);
    return cmd;
}

ParseArgs parse_args_from_matches(const Matches& m) {
    ParseArgs a;
    a.model_path = m.text("model_path");
    a.import_paths = m.texts("import_paths");
    a.preprocess = m.flag("preprocess");
    a.no_directives = m.flag("no_directives");
    a.list_models = m.flag("list_models");
    return a;
}

Command& augment_inspect_ports_args(Command& cmd) {
    declare_model_path(cmd);
    declare_model_name(cmd,
                       "Restrict introspection to model MODEL (e.g. `-m hello_bool`). When omitted "
                       "the subcommand picks a default the same way `verify` does (the file's "
                       "main-component / iface)");
    declare_import_paths(cmd);
    cmd.set_help_when_bare(true);
    return cmd;
}

InspectPortsArgs inspect_ports_args_from_matches(const Matches& m) {
    InspectPortsArgs a;
    a.model_path = m.text("model_path");
    a.model_name = m.optional_text("model_name");
    a.import_paths = m.texts("import_paths");
    return a;
}

// The file may be left out, so a bare `trace` is a complete call that reads stdin; hence no
// set_help_when_bare here, unlike the two subcommands above.
Command& augment_trace_args(Command& cmd) {
    cmd.positional("file", "FILE", "Trace input FILE (default: stdin)", false, ValueType::Text);
    return cmd;
}

TraceArgs trace_args_from_matches(const Matches& m) {
    TraceArgs a;
    a.file = m.optional_text("file");
    return a;
}

} // namespace corvane::cli
