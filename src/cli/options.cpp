// The arguments of every subcommand and the global options. Each record's arguments are bound
// to its fields once, in one `bind_X` list: `augment_X_args` runs the list to declare them on the
// subcommand's description, `X_args_from_matches` runs it again to fill the record from that
// subcommand's parse result. An argument's id is its field's name, and its value type and whether
// it is required follow from the field's type, so declaring and filling cannot disagree.
#include "cli/detail/options.h"

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::cli::detail {

namespace {

// The primary templates answer false and have no `Value` member; the specialisations answer true
// and expose the element type. Code that names `Value` therefore has to test `value` first. Only
// an exact `std::optional` or `std::vector` with the default allocator matches, not a
// const-qualified one.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Value = T; };
template <class T> struct IsList : std::false_type {};
template <class T> struct IsList<std::vector<T>> : std::true_type { using Value = T; };

// The single value a field holds (itself, or the element of its optional or list).
template <class T> auto single_value() {
    // The tests must be `if constexpr`: the branches not taken are discarded uninstantiated, so
    // `IsOptional<T>::Value` is not looked up for a plain `T`, which lacks it. The `auto` return
    // type is deduced from the one branch that remains.
    if constexpr (IsOptional<T>::value)
        return typename IsOptional<T>::Value{};
    else if constexpr (IsList<T>::value)
        return typename IsList<T>::Value{};
    else
        return T{};
}
// The call sits inside `decltype`, so no value is ever made here; just the type counts.
// `std::optional<std::filesystem::path>` gives `std::filesystem::path`, `std::vector<std::string>`
// gives `std::string`, and `std::uint64_t` stays itself. One layer is removed, so an optional list
// would come out as a list and be refused by `value_type_of`.
template <class T> using SingleValue = decltype(single_value<T>());

// Turns a field's C++ type into the check its command-line values undergo. Changing a field from
// `std::string` to `std::filesystem::path` thus also changes what the user may type: the empty
// text passes as Text but is refused as Path.
template <class T> constexpr ValueType value_type_of() {
    using V = SingleValue<T>;
    // The comparison is exact, without conversions, so each supported type needs its own branch
    // here as well as one in `Filling::read`.
    if constexpr (std::is_same_v<V, std::string>)
        return ValueType::Text;
    else if constexpr (std::is_same_v<V, std::filesystem::path>)
        return ValueType::Path;
    else {
        // The condition depends on `T`, so it fires when this branch is instantiated for a field.
        // An `int` or `bool` field bound through `value` stops the build instead of being parsed
        // as something it is not.
        static_assert(std::is_same_v<V, std::uint64_t>, "no value type for this field");
        return ValueType::Unsigned;
    }
}

// A field that is neither optional nor a list: its argument must be given.
template <class T> constexpr bool always_present = !IsOptional<T>::value && !IsList<T>::value;

// Declares the arguments of one record on a description.
template <class R> class Declaring {
  public:
    using Record = R;
    using Handle = CLI::Option*;
    // Holds on to the description by reference, so `cmd` has to outlive this object.
    explicit Declaring(Command& cmd) : cmd_(cmd) {}

    // The member pointer is unnamed because its type is all that is needed: `T` is deduced from
    // it, and no record exists while declaring.
    template <class T>
    Handle positional(T R::*, const char* id, const char* value_name, const char* help) {
        // Being required is passed straight into the declaration. A `std::string` field becomes a
        // required Text argument, a `std::optional<std::string>` field an optional one with the
        // same check.
        return &cmd_.positional(id, value_name, help, always_present<T>, value_type_of<T>());
    }
    template <class T>
    Handle value(T R::*, const char* id, const char* names, const char* value_name,
                 const char* help) {
        // An option declared here may occur at most once, which would cut a list field down to one
        // element; the build stops instead.
        static_assert(!IsList<T>::value, "a list field takes a repeatable argument");
        CLI::Option& option = cmd_.value(id, names, value_name, help, value_type_of<T>());
        // `Command::value` has no parameter for being required, unlike `Command::positional`, so
        // the rule is added afterwards. A `std::uint64_t` field gets it, a
        // `std::optional<std::uint64_t>` field does not.
        if constexpr (always_present<T>)
            cmd_.require(option);
        // The handle is returned so that a binding list can name this option in a later rule such
        // as `needs` or `excludes`.
        return &option;
    }
    // Spelling the parameter as a member pointer to `std::vector<T>` makes a non-list field a
    // compile error. No requirement is added, so the option may be left out entirely.
    template <class T>
    Handle repeatable(std::vector<T> R::*, const char* id, const char* names,
                      const char* value_name, const char* help) {
        // The whole list type is passed on and `value_type_of` unwraps it, so each occurrence is
        // checked as one element.
        return &cmd_.repeatable(id, names, value_name, help, value_type_of<std::vector<T>>());
    }
    // Needs no type derivation: the parameter type admits a `bool` field and nothing else.
    Handle flag(bool R::*, const char* id, const char* names, const char* help) {
        return &cmd_.flag(id, names, help);
    }
    // The field is a `std::uint8_t`, the same type `Matches::count` returns, so filling involves
    // no narrowing.
    Handle counter(std::uint8_t R::*, const char* id, const char* names, const char* help) {
        return &cmd_.counter(id, names, help);
    }

    // The order matters: the first option is the dependent one, the second the one it cannot do
    // without. Handles are made from references, so dereferencing them is valid as long as they
    // come from this description.
    void needs(Handle option, Handle needed) { cmd_.needs(*option, *needed); }
    void excludes(Handle a, Handle b) { cmd_.excludes(*a, *b); }
    // A `Command` stores a single exclusive option, so a second call on the same level would
    // replace the first.
    void exclusive(Handle option) { cmd_.set_exclusive(*option); }
    void help_when_bare() { cmd_.set_help_when_bare(true); }

  private:
    Command& cmd_;
};

// Fills one record from the parse result of its description, field by field in declaration
// order; the rules between arguments were the parser's to check.
template <class R> class Filling {
  public:
    using Record = R;
    struct Handle {};
    // Both arguments are held by reference, so the record and the matches must outlive this
    // object.
    Filling(R& record, const Matches& m) : record_(record), m_(m) {}

    // The names and help texts are unnamed parameters, since filling needs just the field and the
    // id. The field is assigned whether or not the argument was given, so an initial value set in
    // the record does not outlast its binding.
    template <class T> Handle positional(T R::*field, const char* id, const char*, const char*) {
        record_.*field = read<T>(id);
        return {};
    }
    // Works from the field's type exactly as `positional` does. If a read throws, the fields bound
    // earlier are already written and the later ones are not.
    template <class T>
    Handle value(T R::*field, const char* id, const char*, const char*, const char*) {
        record_.*field = read<T>(id);
        return {};
    }
    // Texts and paths are the element types that can be read back. A `std::vector<std::uint64_t>`
    // would pass `value_type_of`, but has no reader and stops at the assertion in `read`.
    template <class T>
    Handle repeatable(std::vector<T> R::*field, const char* id, const char*, const char*,
                      const char*) {
        record_.*field = read<std::vector<T>>(id);
        return {};
    }
    // Reads through the flag accessor, which matches the `Command::flag` declaration made under
    // the same id.
    Handle flag(bool R::*field, const char* id, const char*, const char*) {
        record_.*field = m_.flag(id);
        return {};
    }
    Handle counter(std::uint8_t R::*field, const char* id, const char*, const char*) {
        record_.*field = m_.count(id);
        return {};
    }

    // Empty twins of the rule methods of `Declaring`. They must exist because one binding template
    // is compiled against both binders; a rule method added there needs a twin here.
    void needs(Handle, Handle) {}
    void excludes(Handle, Handle) {}
    void exclusive(Handle) {}
    void help_when_bare() {}

  private:
    // Chooses the accessor of `Matches` at compile time from the exact field type. The choice has
    // to agree with `value_type_of`, because reading an id as another type than it was declared
    // with is an internal error. For `std::optional<std::filesystem::path>`, declaring gives Path
    // and this gives `optional_path`.
    template <class T> T read(const char* id) const {
        if constexpr (std::is_same_v<T, std::string>)
            return m_.text(id);
        else if constexpr (std::is_same_v<T, std::optional<std::string>>)
            return m_.optional_text(id);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            return m_.texts(id);
        else if constexpr (std::is_same_v<T, std::optional<std::filesystem::path>>)
            return m_.optional_path(id);
        else if constexpr (std::is_same_v<T, std::vector<std::filesystem::path>>)
            return m_.paths(id);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return m_.unsigned_value(id);
        else {
            // This set is narrower than the one `value_type_of` accepts: a plain
            // `std::filesystem::path` field can be declared but not filled. Supporting another
            // type takes a branch here and an accessor in `Matches`.
            static_assert(std::is_same_v<T, std::optional<std::uint64_t>>,
                          "no reading for this field");
            return m_.optional_unsigned(id);
        }
    }

    R& record_;
    const Matches& m_;
};

// `R` has to be written out at the call: it cannot be deduced from the name of a binding template,
// but once known it selects the right instantiation. `fill<LtsArgs>(m, bind_lts)` passes
// `bind_lts<Filling<LtsArgs>>`.
template <class R> R fill(const Matches& m, void (*bind)(Filling<R>&)) {
    // Default initialisation leaves a `bool` or number without an initializer of its own
    // indeterminate until its binding assigns it. Every such field therefore has to appear in the
    // binding list.
    R record;
    Filling<R> filling(record, m);
    // An exception from a read leaves through here, and the half-filled record is dropped with it.
    bind(filling);
    return record;
}

// A field of the binder's record and its id, the field's own name.
#define CRV_FIELD(name) &B::Record::name, #name

// ---------------------------------------------------------------------------------------------
// The shared model options: same ids, names, value names and parsers everywhere.

// Their help texts, where a subcommand does not word its own.
constexpr const char* model_path_help = "Path to the .tvn model file";
constexpr const char* model_name_help = "Select component/interface by name";
constexpr const char* import_paths_help = "Add DIR to import path (repeatable)";
// The bracketed numbers in these three texts are help wording. No default is handed to the parser
// with them, so changing a number here changes no behaviour.
constexpr const char* queue_size_help = "Event queue size [3]";
constexpr const char* queue_size_defer_help = "Defer queue size [2]";
constexpr const char* queue_size_external_help = "External queue size [1]";

// Relies on the record having a field of this very name, as do the shared helpers below; a record
// without it fails to compile. Whether the argument is required still follows from that record's
// field type.
template <class B> void bind_model_path(B& b, const char* help = model_path_help) {
    b.positional(CRV_FIELD(model_path), "MODEL_PATH", help);
}

template <class B> void bind_model_name(B& b, const char* help = model_name_help) {
    b.value(CRV_FIELD(model_name), "-m,--model", "MODEL", help);
}

template <class B> void bind_import_paths(B& b) {
    b.repeatable(CRV_FIELD(import_paths), "-I,--import", "DIR", import_paths_help);
}

// The three texts can be replaced, while names and ids stay fixed, so the options remain the same
// on each subcommand that calls this.
template <class B>
void bind_queue_sizes(B& b, const char* event = queue_size_help,
                      const char* defer = queue_size_defer_help,
                      const char* external = queue_size_external_help) {
    b.value(CRV_FIELD(queue_size), "-q,--queue-size", "N", event);
    b.value(CRV_FIELD(queue_size_defer), "--queue-size-defer", "N", defer);
    b.value(CRV_FIELD(queue_size_external), "--queue-size-external", "N", external);
}

// The queue sizes as `lts-walk` and `lts-diagnose` word them.
template <class B> void bind_plain_queue_sizes(B& b) {
    // Leaves out the bracketed numbers that the standard texts show.
    bind_queue_sizes(b, "Event queue size", "Defer queue size", "External queue size");
}

// ---------------------------------------------------------------------------------------------
// The global options, and the arguments of `lts`.

template <class B> void bind_global(B& b) {
    b.flag(CRV_FIELD(verbose), "-v,--verbose", "Verbose: show per-check progress");
    // Counts occurrences instead of recording mere presence: `-d -d` fills the field with 2.
    b.counter(CRV_FIELD(debug), "-d,--debug",
              "Enable debug output and a full diagnostic backtrace on panic");
    b.flag(CRV_FIELD(skip_wfc), "-p,--skip-wfc", "Skip well-formedness checking");
    b.value(CRV_FIELD(threads), "--threads", "N", "Parallel BFS threads [1]");
    b.flag(CRV_FIELD(no_compress), "--no-compress",
           "Disable leaf-LTS compression when composing a system LTS. By default each leaf is "
           "replaced by its strong-bisimulation quotient (weak-failures-equivalent, much "
           "smaller) before the product BFS, for any leaf above a size threshold; this opts out "
           "(exact serial product, byte-identical to the pre-compression output)");
    // The inner call declares or fills the flag and its handle goes straight into the rule.
    // `--license` together with `--verbose` is therefore refused on this level.
    b.exclusive(b.flag(CRV_FIELD(license), "--license",
                       "Print the full proprietary licence text and exit"));
}

template <class B> void bind_lts(B& b) {
    bind_model_path(b);
    bind_model_name(b);
    bind_import_paths(b);
    bind_queue_sizes(b);
    b.flag(CRV_FIELD(full_lts), "--full-lts",
           "Emit the full LTS instead of the fail-fast one. By default `lts` stops exploration "
           "on the first error edge \u2014 the same (possibly truncated) graph `verify` consumes "
           "\u2014 so the two commands agree. `--full-lts` forces a complete exploration of "
           "every reachable state");
    b.flag(CRV_FIELD(defer_origin), "--defer-origin",
           "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
           "RTC-product system LTS. OFF by default (bare `<defer>`). No effect on "
           "non-system models");
    // `corvane lts` with nothing after it is answered with the help text. `corvane lts -q 4` is
    // not bare and goes through the ordinary checks, including the one for a missing model path if
    // that field is required.
    b.help_when_bare();
}

// ---------------------------------------------------------------------------------------------
// The arguments of `parse`, `inspect-ports` and `trace`.

template <class B> void bind_parse(B& b) {
    bind_model_path(b);
    bind_import_paths(b);
    // The handle is kept because the rule further down refers to this flag.
    auto preprocess = b.flag(CRV_FIELD(preprocess), "-E,--preprocess",
                             "Resolve imports and write the flattened source to stdout (gcc-style "
                             "preprocessor mode). Skips WFC");
    auto no_directives = b.flag(
        CRV_FIELD(no_directives), "-D,--no-directives",
        "With `-E`: omit the `#file`/`#imported` directive lines, emitting only the "
        "concatenated source. Re-parsing such output loses the per-file (line, col) tracking "
        "\u2014 locations report against the flattened stream instead of the original sources");
    // `-D` alone is a usage error, whereas `-E` alone is fine.
    b.needs(no_directives, preprocess);
    // No rule links this flag to `-E`, so the parser accepts both together and the handler may
    // find both fields true.
    b.flag(CRV_FIELD(list_models), "-l,--list-models",
           "Print `<name> <type>` for each model declared in FILE \u2014 one per line, in source "
           "order \u2014 then exit. `<type>` is one of `interface`, `component`, `foreign`, "
           "`system`. Only models declared in FILE are listed (imports are not resolved)");
    b.help_when_bare();
}

template <class B> void bind_inspect_ports(B& b) {
    bind_model_path(b);
    bind_model_name(b, "Restrict introspection to model MODEL (e.g. `-m hello_bool`). When omitted "
                       "the subcommand picks a default the same way `verify` does (the file's "
                       "main-component / iface)");
    bind_import_paths(b);
    b.help_when_bare();
}

template <class B> void bind_trace(B& b) {
    // There is no `help_when_bare` in this list, because a bare `trace` is a meaningful call that
    // reads stdin. That works as long as `file` is an optional field; a plain one would make the
    // argument required.
    b.positional(CRV_FIELD(file), "FILE", "Trace input FILE (default: stdin)");
}

// ---------------------------------------------------------------------------------------------
// The arguments of `lts-diagnose`.

template <class B> void bind_lts_diagnose(B& b) {
    bind_model_path(b);
    bind_model_name(b, "Select component by name");
    bind_import_paths(b);
    // Nothing in this call says whether `--state` must be given; the type of the `state` field
    // decides it.
    b.value(CRV_FIELD(state), "--state", "N",
            "Post-trigger LTS state id whose handler exploration to trace verbosely (the state "
            "the trigger event lands on; find it with `lts-walk --compare-aut`). Equivalent to "
            "`CRV_DBG_STATE`");
    bind_plain_queue_sizes(b);
    b.help_when_bare();
}

// ---------------------------------------------------------------------------------------------
// The arguments of `traces` and `verify`.

template <class B> void bind_traces(B& b) {
    bind_model_path(b);
    bind_model_name(b);
    bind_import_paths(b);
    // Each level also declares `--output`, so this option cannot take that long name. The `.`
    // mentioned in the help is not declared as a default here.
    b.value(CRV_FIELD(output_dir), "-o,--output-dir", "DIR",
            "Write traces to DIR as `<model>.trace.<N>` (default \".\"); `-` writes all traces to "
            "stdout. (Long form is `--output-dir`; the global `--output` selects the text/json "
            "report mode.)");
    b.flag(CRV_FIELD(flush), "-f,--flush", "Include `<flush>` events in the traces");
    // On this subcommand `-i` and `-I` are different options, told apart by case alone: the first
    // is this flag, the second adds an import directory.
    b.flag(CRV_FIELD(illegal), "-i,--illegal", "Include traces that lead to an illegal");
    bind_queue_sizes(b);
    b.flag(CRV_FIELD(defer_origin), "--defer-origin",
           "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
           "system LTS. OFF by default (bare `<defer>`). Replay such traces with `simulate "
           "--defer-origin`. No effect on non-system models");
    b.help_when_bare();
}

template <class B> void bind_verify(B& b) {
    bind_model_path(b);
    bind_model_name(b, "Restrict verification to model MODEL");
    bind_import_paths(b);
    // This flag and the next two are independent of each other; no rule joins them, so any
    // combination parses.
    b.flag(CRV_FIELD(keep_going), "-k,--keep-going",
           "Keep verifying after finding an error (default: stop on first)");
    b.flag(CRV_FIELD(no_interfaces), "--no-interfaces", "Skip interface verification");
    b.flag(CRV_FIELD(no_unreachable), "-U,--no-unreachable", "Skip the unreachable code check");
    bind_queue_sizes(b);
    // Has the same names and id as the flag of `lts`, but is a separate binding with its own help
    // text. A change of spelling has to be made in both lists.
    b.flag(CRV_FIELD(full_lts), "--full-lts",
           "Explore the full LTS instead of stopping at the first error edge. Verify is "
           "fail-fast by default (it stops exploring once a reachable error is found, which is "
           "all the report needs); `--full-lts` forces a complete exploration of every "
           "reachable state. Same flag as `lts`");
    b.help_when_bare();
}

// ---------------------------------------------------------------------------------------------
// The arguments of `lts-walk` and `simulate`.

constexpr const char* trail_help = "Read trace from FILE (default: stdin)";

template <class B> void bind_lts_walk(B& b) {
    bind_model_path(b);
    bind_model_name(b);
    bind_import_paths(b);
    b.value(CRV_FIELD(trail), "-t,--trail", "FILE", trail_help);
    bind_plain_queue_sizes(b);
    b.flag(CRV_FIELD(show_eligible), "--show-eligible",
           "Print weak-outgoing label set at each step");
    b.flag(CRV_FIELD(state_as_tau), "--state-as-tau",
           "Treat `port.<state>(...)` labels as tau when looking for the next step (off by "
           "default \u2014 ltscompare's `--tau` only covers `<flush>`)");
    // The parser ties this to no other option, so it can be given with or without `--trail`.
    b.value(CRV_FIELD(compare_aut), "--compare-aut", "FILE",
            "Walk the same trace through a second LTS read from FILE (Aldebaran .aut) and at "
            "every step diff the weak-refusal sets. Halts on the first non-empty diff, dumping "
            "the full state context. Use to localize structural divergence vs. another tool's or a "
            "golden LTS");
    b.help_when_bare();
}

template <class B> void bind_simulate(B& b) {
    bind_model_path(b);
    bind_model_name(b);
    bind_import_paths(b);
    b.value(CRV_FIELD(trail), "-t,--trail", "FILE", trail_help);
    bind_queue_sizes(b);
    b.flag(CRV_FIELD(repl), "--repl",
           "REPL mode: stay running, after each RTC print the `(eligible \u2026)` menu (to "
           "stderr) and read the next environment choice from stdin (one event per line); the "
           "chosen event is executed and driven to the end of its RTC (or to a valued "
           "requires-call awaiting a reply value). The canonical simulate output goes to stdout; "
           "`quit`/EOF ends the session. Environment choices in, produced events + verdicts "
           "deduced. On a terminal the prompt offers Tab completion of the eligible events, "
           "command history, and a `help` command");
    // The implied `--repl` is not applied by this binding: `--check-trace` fills its own field and
    // leaves `repl` as it was parsed. Code that asks whether the interactive mode is on has to
    // consider both fields.
    b.value(CRV_FIELD(check_trace), "--check-trace", "FILE",
            "Test the REPL against a golden trace FILE: drive the interactive engine using the "
            "trace as the \"user\" \u2014 at each turn the next env-choosable trace event is "
            "selected (it MUST be eligible), the RTC is executed, and each produced event is "
            "matched against the head of the trace (a mismatch fails with exit 2). The canonical "
            "simulate output is printed to stdout so it can be diffed against the golden "
            "`simulate.N`. Implies `--repl`");
    b.flag(CRV_FIELD(defer_any_order), "--defer-any-order",
           "Follow the trace's defer discharge order instead of assuming a global defer FIFO. "
           "The system LTS is over-approximating (the FIFO is not modelled \u2014 too "
           "expensive), so with this flag every valid LTS-generated trace renders rather than "
           "bailing on a non-FIFO cross-leaf discharge");
    // Must keep the same spelling as in `traces`, whose help tells users to replay with `simulate
    // --defer-origin`.
    b.flag(CRV_FIELD(defer_origin), "--defer-origin",
           "Tag each `<defer>` discharge edge with its origin leaf (`<defer:<inst>>`) in the "
           "RTC-product system LTS. OFF by default (bare `<defer>`). A trace generated with this "
           "flag must be replayed with it; selfcheck uses it on both ends. Has no effect on "
           "non-system models");
    // Shares its names with the flag of `traces`, but there it puts flush events into the output,
    // while here it states how the replayed trace is written.
    b.flag(CRV_FIELD(flush), "-f,--flush",
           "Explicit-flush mode, for traces that spell out every flush: the interactive "
           "replay produces the `p.<flush>` after every queue drain. Without it a drain renders "
           "silently (batch's flush-less spelling)");
    b.help_when_bare();
}

// ---------------------------------------------------------------------------------------------
// The arguments of `anonymize` and `sim-judge`.

template <class B> void bind_anonymize(B& b) {
    b.positional(CRV_FIELD(model_path), "MODEL_PATH",
                 "Path to the `.tvn` source file to anonymize. Use `-` to read from stdin "
                 "(matches the convention of `parse -E`'s output \u2192 pipeline use)");
    // A bare `anonymize` shows the help instead of waiting for input; reading stdin takes an
    // explicit `-`.
    b.help_when_bare();
}

template <class B> void bind_sim_judge(B& b) {
    // CLI11 hands out positional words in the order they were declared, so swapping these two
    // lines would silently swap the reference and the judged file.
    b.positional(CRV_FIELD(golden), "GOLDEN", "Reference (golden) output file");
    b.positional(CRV_FIELD(ours), "OURS", "Our output file to judge");
    // The field is spelled `class_` (a C++ keyword); its id stays "class".
    b.value(&B::Record::class_, "class", "--class", "CLASS",
            "Classification: shape (default) | exact | goldenartifact | nondet | stateartifact. "
            "When omitted, a `<golden>.judge` sidecar (first non-comment line) supplies the "
            "per-(model,trace) class");
    // No rule lifts the demand for the two files when this flag is given. `--emit-doc` can stand
    // alone if `golden` and `ours` are optional fields.
    b.flag(CRV_FIELD(emit_doc), "--emit-doc",
           "Print the judge's rules as the code holds them: its normalizers, its kinds of "
           "difference and its decision table. Ignores golden/ours");
}

// ---------------------------------------------------------------------------------------------
// The arguments of `bug-report`.

template <class B> void bind_bug_report(B& b) {
    b.value(CRV_FIELD(out), "-o,--out", "FILE",
            "Output path; extension picks format (.zip / .tar.gz / .tgz / .tar)");
    // Names a file to include, unlike the `-m,--model` option of other subcommands, which selects
    // a model by name. It has no short form here.
    auto model = b.value(CRV_FIELD(model), "--model", "TVN",
                         "Include this .tvn file (flattened via `parse -E`)");
    // Bound directly instead of through `bind_import_paths`, because the field and therefore the
    // id is `imports`.
    b.repeatable(CRV_FIELD(imports), "-I,--import", "DIR",
                 "Import directory for --model (repeatable)");
    auto anonymize = b.flag(CRV_FIELD(anonymize), "--anonymize",
                            "Force-anonymize the model (skips the anonymize prompt)");
    auto no_anonymize = b.flag(CRV_FIELD(no_anonymize), "--no-anonymize",
                               "Force-DO-NOT-anonymize the model (skips the anonymize prompt)");
    // With this rule the two flags express three states: force, forbid, or neither, which leaves
    // the question open. Both at once is a usage error, so the handler need not rank them.
    b.excludes(no_anonymize, anonymize);
    b.value(CRV_FIELD(panic_log), "--panic-log", "FILE",
            "Include this captured panic stderr (overrides last-panic.log auto-pickup)");
    // Not tied to `--panic-log` by a rule; both may be given, as may `--capture-output` and
    // `--no-last-run`.
    b.flag(CRV_FIELD(no_last_panic), "--no-last-panic", "Skip auto-pickup of last-panic.log");
    b.value(CRV_FIELD(capture_output), "--capture-output", "FILE",
            "Include this captured run output (overrides last-run.log auto-pickup)");
    b.flag(CRV_FIELD(no_last_run), "--no-last-run", "Skip auto-pickup of last-run.log");
    b.flag(CRV_FIELD(no_infer), "--no-infer", "Skip argv inference from last-{panic,run}.log");
    b.value(CRV_FIELD(description), "--description", "TEXT", "Free-text \"what went wrong\" note");
    b.flag(CRV_FIELD(no_env), "--no-env", "Skip env-var collection (privacy override)");
    b.flag(CRV_FIELD(yes), "-y,--yes",
           "Non-interactive: skip all prompts, take each default. The \"include source\" default "
           "is NO unless --model was explicit or --include-source was passed, so scripted runs "
           "never bundle source by accident");
    auto include_source =
        b.flag(CRV_FIELD(include_source), "--include-source",
               "Force \"yes\" to the source-inclusion prompt \u2014 explicitly opts a "
               "non-interactive run into bundling the inferred model. No effect when source is "
               "already locked in via `--model`. Pair with `--yes` for CI use");
    // `--include-source` with `--model` is refused as a usage error, so after a successful parse
    // at most one of them was given.
    b.excludes(include_source, model);
}

#undef CRV_FIELD

// One declaring and one filling operation per record, both from its binding list.
template <class R> Command& declare(Command& cmd, void (*bind)(Declaring<R>&)) {
    // The binder is a local that ends with this call, but the options it declared live on in
    // `cmd`.
    Declaring<R> declaring(cmd);
    bind(declaring);
    return cmd;
}

} // namespace

// Naming `Cli` as the record picks `bind_global<Declaring<Cli>>`; the functions below do the same
// with their own records.
Command& augment_global_args(Command& cmd) {
    return declare<Cli>(cmd, bind_global);
}
// Fills the caller's object in place, since `Cli` also has parts this list does not bind; those
// stay untouched. If a read throws, `cli` may be left partly written.
void global_args_from_matches(const Matches& m, Cli& cli) {
    Filling<Cli> filling(cli, m);
    bind_global(filling);
}

Command& augment_lts_args(Command& cmd) {
    return declare<LtsArgs>(cmd, bind_lts);
}
// Expects the matches of the `lts` level, not those of the top level, because ids are looked up on
// the level that `m` stands for. The same holds for the other filling functions of subcommands.
LtsArgs lts_args_from_matches(const Matches& m) {
    return fill<LtsArgs>(m, bind_lts);
}

Command& augment_parse_args(Command& cmd) {
    return declare<ParseArgs>(cmd, bind_parse);
}
// After a successful parse, `no_directives` is true only if `preprocess` is too.
ParseArgs parse_args_from_matches(const Matches& m) {
    return fill<ParseArgs>(m, bind_parse);
}

Command& augment_inspect_ports_args(Command& cmd) {
    return declare<InspectPortsArgs>(cmd, bind_inspect_ports);
}
InspectPortsArgs inspect_ports_args_from_matches(const Matches& m) {
    return fill<InspectPortsArgs>(m, bind_inspect_ports);
}

Command& augment_trace_args(Command& cmd) {
    return declare<TraceArgs>(cmd, bind_trace);
}
TraceArgs trace_args_from_matches(const Matches& m) {
    return fill<TraceArgs>(m, bind_trace);
}

Command& augment_lts_diagnose_args(Command& cmd) {
    return declare<LtsDiagnoseArgs>(cmd, bind_lts_diagnose);
}
LtsDiagnoseArgs lts_diagnose_args_from_matches(const Matches& m) {
    return fill<LtsDiagnoseArgs>(m, bind_lts_diagnose);
}

Command& augment_traces_args(Command& cmd) {
    return declare<TracesArgs>(cmd, bind_traces);
}
TracesArgs traces_args_from_matches(const Matches& m) {
    return fill<TracesArgs>(m, bind_traces);
}

Command& augment_verify_args(Command& cmd) {
    return declare<VerifyArgs>(cmd, bind_verify);
}
VerifyArgs verify_args_from_matches(const Matches& m) {
    return fill<VerifyArgs>(m, bind_verify);
}

Command& augment_lts_walk_args(Command& cmd) {
    return declare<LtsWalkArgs>(cmd, bind_lts_walk);
}
LtsWalkArgs lts_walk_args_from_matches(const Matches& m) {
    return fill<LtsWalkArgs>(m, bind_lts_walk);
}

Command& augment_simulate_args(Command& cmd) {
    return declare<SimulateArgs>(cmd, bind_simulate);
}
SimulateArgs simulate_args_from_matches(const Matches& m) {
    return fill<SimulateArgs>(m, bind_simulate);
}

Command& augment_anonymize_args(Command& cmd) {
    return declare<AnonymizeArgs>(cmd, bind_anonymize);
}
AnonymizeArgs anonymize_args_from_matches(const Matches& m) {
    return fill<AnonymizeArgs>(m, bind_anonymize);
}

Command& augment_sim_judge_args(Command& cmd) {
    return declare<SimJudgeArgs>(cmd, bind_sim_judge);
}
SimJudgeArgs sim_judge_args_from_matches(const Matches& m) {
    return fill<SimJudgeArgs>(m, bind_sim_judge);
}

Command& augment_bug_report_args(Command& cmd) {
    return declare<BugReportArgs>(cmd, bind_bug_report);
}
// The handler can rely on the two exclusions of the list: `anonymize` and `no_anonymize` are not
// both true, and `include_source` is not true when a `model` was given.
BugReportArgs bug_report_args_from_matches(const Matches& m) {
    return fill<BugReportArgs>(m, bind_bug_report);
}

} // namespace corvane::cli::detail
