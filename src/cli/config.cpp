/*
 * Turns environment variables into option structs by way of one table, whose rows pair a name and
 * a kind with a small function that writes the value. Control runs from read_config to
 * read_environment, which looks up each row that has such a function, has read_var parse the raw
 * text by the row's kind, and lets the row write into a default-constructed Environment. Rows run
 * in table order on that one object, so two rows that write the same field have to agree on who
 * may overwrite whom. The Markdown table is made from the same rows, while the choice of variables
 * for a bug report goes by name and not by the table.
 */
#include "cli/config.h"

#include "lib/env.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace corvane::cli {

namespace {

// The owner strings are labels for a row's owner field: no code here compares them, and the
// Markdown table leaves them out.
constexpr std::string_view exec_owner = "exec";
constexpr std::string_view search_owner = "search";
constexpr std::string_view vector_owner = "search (vector generator)";
constexpr std::string_view model_owner = "model";
constexpr std::string_view ltskit_owner = "ltskit";
constexpr std::string_view compose_owner = "compose";
constexpr std::string_view traces_owner = "search (trace cover)";
constexpr std::string_view failure_owner = "lib (failure handler)";
constexpr std::string_view log_owner = "lib (logs)";
constexpr std::string_view verify_owner = "verify";
constexpr std::string_view walk_owner = "replay (walker)";
constexpr std::string_view engine_owner = "replay (engine)";
constexpr std::string_view cascade_owner = "replay (cascade)";
constexpr std::string_view sim_owner = "sim";
constexpr std::string_view tools_owner = "lib (tool paths)";
constexpr std::string_view report_owner = "report";

using E = Environment;
using V = VarValue;
constexpr VarKind Switch = VarKind::Switch;
constexpr VarKind Number = VarKind::Number;
constexpr VarKind Text = VarKind::Text;
constexpr VarUse User = VarUse::User;
constexpr VarUse Debugging = VarUse::Debugging;

// The array's size is deduced from the rows, so a new row needs no count changed. The lambdas
// capture nothing, which is what lets them convert to the plain function pointer of EnvVar. A
// row's function also runs when its variable is absent, with on false and no number or text, so
// what it writes then is the effective default: an absent CRV_DISABLE_LAZY_PRUNE sets lazy_prune
// to true, and an absent CRV_LTSCOMPARE_TIMEOUT sets 600 whatever the struct's own initialiser
// says.
const std::array vars = {
    EnvVar{"CRV_STEP_FRONTIER_BUDGET", Number, Debugging, exec_owner,
           "The largest breadth-first level of one enumeration of a state's runs (default "
           "500000).",
           [](E& e, const V& v) { e.exec.step_budget = v.number.value_or(e.exec.step_budget); }},
    EnvVar{"CRV_CROSS_STEP_DEDUP", Switch, Debugging, exec_owner,
           "Merges a run's children also with equal children of earlier enumerations of the "
           "same state.",
           [](E& e, const V& v) { e.exec.cross_step_dedup = v.on; }},
    EnvVar{"CRV_DISABLE_LAZY_PRUNE", Switch, Debugging, exec_owner,
           "Stale deferred blocks are not pruned before a state's triggers are tried.",
           [](E& e, const V& v) { e.exec.lazy_prune = !v.on; }},
    EnvVar{"CRV_NATIVE_COMPLIANCE", Switch, User, exec_owner,
           "`verify` checks compliance in process, without mCRL2's `ltscompare`.",
           [](E& e, const V& v) { e.exec.native_compliance = v.on; }},
    EnvVar{"CRV_LTSCOMPARE_TIMEOUT", Number, User, verify_owner,
           "The bound of one `ltscompare` run, in seconds (default 600).",
           [](E& e, const V& v) { e.verify.ltscompare_timeout_s = v.number.value_or(600); }},
    EnvVar{"CRV_DBG_STATE", Number, Debugging, exec_owner,
           "`[dbg]` lines: the enumerations of the expanded state of this number.",
           [](E& e, const V& v) { e.exec.traced_state = v.number; }},
    EnvVar{"CRV_PROF", Switch, Debugging, exec_owner,
           "`[prof-bfs]` lines: a report of every enumeration.",
           [](E& e, const V& v) { e.exec.enumeration_profile = v.on; }},
    EnvVar{"CRV_PROFILE", Switch, Debugging, exec_owner,
           "`[prof]` lines around the provides and spontaneous tries.",
           [](E& e, const V& v) { e.exec.try_profile = v.on; }},
    EnvVar{"CRV_PROF_DISPATCH", Switch, Debugging, exec_owner,
           "The provides dispatch profile is clocked.",
           [](E& e, const V& v) { e.exec.dispatch_profile = v.on; }},
    EnvVar{"CRV_BAIL_REASONS", Switch, Debugging, exec_owner,
           "Every bail reason of the executor is printed.",
           [](E& e, const V& v) { e.exec.bail_reasons = v.on; }},
    EnvVar{"CRV_BAIL_AUDIT", Switch, Debugging, exec_owner,
           "The executor's bail reasons are counted in its report.",
           [](E& e, const V& v) { e.exec.bail_audit = v.on; }},
    EnvVar{"CRV_DBG_CV", Switch, Debugging, exec_owner,
           "`[cv] emit` lines while a step recorder is on.",
           [](E& e, const V& v) { e.exec.recorder_trace = v.on; }},
    EnvVar{"CRV_PARALLEL_BATCH", Number, Debugging, search_owner,
           "A fixed batch size for the parallel search (absent: adaptive).",
           [](E& e, const V& v) { e.search.fixed_batch = v.number; }},
    EnvVar{"CRV_PAR_JITTER", Number, Debugging, search_owner,
           "A random delay of up to this many microseconds (at most 1 s) before each expansion "
           "of the parallel search.",
           [](E& e, const V& v) { e.search.jitter_us = v.number.value_or(0); }},
    EnvVar{"CRV_FAST", Switch, User, search_owner,
           "A component's or interface's LTS by the sharded search, without early stop.",
           [](E& e, const V& v) { e.search.sharded = v.on; }},
    EnvVar{"CRV_LPS2LTS", Switch, User, search_owner,
           "Components and interfaces by the single-threaded vector generator instead of the "
           "parallel search.",
           [](E& e, const V& v) { e.vector_generator = v.on; }},
    EnvVar{"CRV_MAX_STATES", Number, User, vector_owner,
           "The vector generator stops once this many states are numbered, and says so on "
           "standard error when that leaves a state unexpanded; a text that is no number gives a "
           "warning and no cap.",
           [](E& e, const V& v) {
               // The two fields split three cases. For 500 the cap is 500 and no unusable text is
               // kept; for 12x there is no cap and 12x is kept for the warning; for an absent
               // variable both stay empty, so there is nothing to warn about.
               e.vector.max_states = v.number;
               e.vector.unusable_max_states = v.number ? std::nullopt : v.text;
           }},
    EnvVar{"CRV_LPS2LTS_NO_EXTSPONT", Switch, Debugging, vector_owner,
           "The vector generator drops what an external port may send while a run waits on it.",
           [](E& e, const V& v) { e.vector.no_external_spontaneous = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_FFN", Switch, Debugging, vector_owner,
           "The vector generator drops the value choices of a run.",
           [](E& e, const V& v) { e.vector.no_value_choice = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_ADVANCE", Switch, Debugging, vector_owner,
           "The vector generator leaves a provides port's interface where it was when the call "
           "came.",
           [](E& e, const V& v) { e.vector.no_advance = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_CHAIN", Switch, Debugging, vector_owner,
           "The vector generator drops the last labels of a finished run.",
           [](E& e, const V& v) { e.vector.no_chain = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_DEFER", Switch, Debugging, vector_owner,
           "The vector generator does not prune stale deferred blocks.",
           [](E& e, const V& v) { e.vector.no_defer = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_ILLEGAL", Switch, Debugging, vector_owner,
           "The vector generator leaves out the illegal steps of forbidden calls.",
           [](E& e, const V& v) { e.vector.no_illegal = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_SPONT", Switch, Debugging, vector_owner,
           "The vector generator leaves out spontaneous events.",
           [](E& e, const V& v) { e.vector.no_spontaneous = v.on; }},
    EnvVar{"CRV_TRACES_NOREDUCE", Switch, Debugging, traces_owner,
           "`traces` walks the LTS as generated, not its branching quotient (which decides the "
           "order of the traces).",
           [](E& e, const V& v) { e.traces.reduce = !v.on; }},
    EnvVar{"CRV_TRACES_MAX", Number, User, traces_owner,
           "`traces` enters no further state once this many traces exist.",
           [](E& e, const V& v) { e.traces.max_traces = v.number; }},
    EnvVar{"CRV_PRED_ABS", Switch, Debugging, model_owner,
           "A model is built with predicate domains for its variables.",
           [](E& e, const V& v) { e.build.predicate_abstraction = v.on; }},
    // Exactly "0" turns the minimisation off, any other value leaves it on: the variable names
    // what it keeps, not what it turns off.
    EnvVar{"CRV_LPS2LTS_PROVIDES_BISIM", Text, Debugging, model_owner,
           "Exactly `0`: a model is built without minimising the interfaces of its provides "
           "ports.",
           [](E& e, const V& v) {
               // Compares the untrimmed text, so a 0 with a space before it, 00 or an empty text
               // leaves the minimisation on. The row only ever clears the field: the next row
               // clears it too, and neither may set it back to true.
               if (v.text == "0")
                   e.build.minimise_provides = false;
           }},
    // The earlier name, a switch, kept working as documented before.
    EnvVar{"CRV_LPS2LTS_NO_PROVIDES_BISIM", Switch, Debugging, model_owner,
           "The same as `CRV_LPS2LTS_PROVIDES_BISIM=0`, under its earlier name.",
           [](E& e, const V& v) {
               // Writes only when the switch is on. A plain assignment of the negated switch would
               // also run for an absent variable and would undo a 0 given to the row above. As it
               // stands either variable is enough: with the earlier name set to 1 and the newer
               // one also 1, the field ends up false.
               if (v.on)
                   e.build.minimise_provides = false;
           }},
    EnvVar{"CRV_RTCPROD_DBG", Switch, Debugging, ltskit_owner,
           "The dead ends of a run-to-completion product go to standard error.",
           [](E& e, const V& v) { e.product.report_dead_states = v.on; }},
    EnvVar{"CRV_BRANCH_MIN", Switch, User, compose_owner,
           "A system's LTS minimised modulo branching bisimulation; the other strategies "
           "(`CRV_LTSKIT`, `CRV_RTCPROD`, `CRV_HIER`, `CRV_INCR_PROBE`) ignore it but for a system "
           "without leaves.",
           [](E& e, const V& v) { e.compose.branch_min = v.on; }},
    EnvVar{"CRV_INCR_DEBUG", Switch, Debugging, compose_owner,
           "The composer's `[time]`, `[compose]`, `[incr]` and `[hier]` lines on standard error.",
           [](E& e, const V& v) { e.compose.debug = v.on; }},
    // A list of leaves, not a switch: a blank one names none.
    EnvVar{"CRV_INCR_PROBE", Text, User, compose_owner,
           "A system composed by folding first the leaves it names (paths joined by commas); "
           "blank: as absent.",
           [](E& e, const V& v) {
               // Tests for presence before looking at the text, then asks for one character that
               // is not white space. A value of two spaces finds none and reads as off; a,b finds
               // one at index 0 and reads as on.
               e.compose.incr_probe =
                   v.text && v.text->find_first_not_of(" \t\n\v\f\r") != std::string::npos;
               // Depends on the line before: incr_probe is true only if the text is present, which
               // makes the dereference valid. The list is passed on as written, with its spaces
               // and commas; it is not split here.
               e.compose.incr_probe_text = e.compose.incr_probe ? *v.text : "";
           }},
    EnvVar{"CRV_LTSKIT", Switch, User, compose_owner,
           "A system composed by folding its leaves with a product that knows no "
           "run-to-completion.",
           [](E& e, const V& v) { e.compose.ltskit = v.on; }},
    EnvVar{"CRV_RTCPROD", Switch, User, compose_owner,
           "A system composed by a run-to-completion product of its leaves.",
           [](E& e, const V& v) { e.compose.rtc_product = v.on; }},
    EnvVar{"CRV_HIER", Switch, User, compose_owner,
           "A system composed hierarchically: each nested system folded into one composite.",
           [](E& e, const V& v) { e.compose.hierarchical = v.on; }},
    // The strategies' own options.
    EnvVar{"CRV_RTCPROD_REDUCE_CAP", Number, Debugging, compose_owner,
           "The run-to-completion fold reduces no product of more states than this (default "
           "400000).",
           [](E& e, const V& v) { e.compose.rtc_reduce_cap = v.number.value_or(400'000); }},
    EnvVar{"CRV_RTCPROD_NOREDUCE", Switch, Debugging, compose_owner,
           "The run-to-completion fold reduces no product.",
           [](E& e, const V& v) { e.compose.rtc_noreduce = v.on; }},
    EnvVar{"CRV_INCR_NOCOMPRESS", Switch, Debugging, compose_owner,
           "The folded group's composite keeps its unminimised behaviour.",
           [](E& e, const V& v) { e.compose.incr_nocompress = v.on; }},
    EnvVar{"CRV_DEFER_ORIGIN", Switch, User, compose_owner,
           "As `--defer-origin`: each `<defer>` edge of a system names its leaf.",
           [](E& e, const V& v) { e.defer_origin = v.on; }},
    EnvVar{"CRV_VERIFY_TRACE", Switch, Debugging, verify_owner,
           "`verify`'s `[verify-trace]` lines on standard error.",
           [](E& e, const V& v) { e.verify.trace = v.on; }},
    EnvVar{"CRV_PROF_VERIFY", Text, Debugging, verify_owner,
           "`verify`'s profile: on standard error for `1` or `-`, else into the file named.",
           [](E& e, const V& v) { e.verify.profile = v.text; }},
    EnvVar{"CRV_Q2_DBG", Switch, Debugging, walk_owner, "The trace walker's `[q2]` lines.",
           [](E& e, const V& v) { e.walk.q2_debug = v.on; }},
    EnvVar{"CRV_WK_DBG", Switch, Debugging, walk_owner, "The trace walker's `[wk]` lines.",
           [](E& e, const V& v) { e.walk.wk_debug = v.on; }},
    EnvVar{"CRV_LL_DBG", Switch, Debugging, walk_owner, "The trace walker's `[ll]` lines.",
           [](E& e, const V& v) { e.walk.ll_debug = v.on; }},
    EnvVar{"CRV_SIM2_DEBUG", Switch, Debugging, engine_owner,
           "The replay engine's `[render::engine]` lines.",
           [](E& e, const V& v) { e.engine.sim2_debug = v.on; }},
    EnvVar{"CRV_TRAP2_DBG", Switch, Debugging, engine_owner, "The replay engine's `[trap2]` lines.",
           [](E& e, const V& v) { e.engine.trap2_debug = v.on; }},
    EnvVar{"CRV_Q_DBG", Switch, Debugging, engine_owner, "The replay engine's `[q]` lines.",
           [](E& e, const V& v) { e.engine.q_debug = v.on; }},
    EnvVar{"CRV_INJ_DBG", Switch, Debugging, cascade_owner,
           "`inj-dbg:` lines of a system replay's multi-leaf preparation.",
           [](E& e, const V& v) { e.cascade.inj_debug = v.on; }},
    EnvVar{"CRV_EVLOG", Switch, Debugging, cascade_owner, "A system replay's `[ev]` event log.",
           [](E& e, const V& v) { e.cascade.event_log = v.on; }},
    EnvVar{"CRV_ASSERT_WARN", Switch, Debugging, cascade_owner,
           "A system replay's state assertions warn instead of failing.",
           [](E& e, const V& v) { e.cascade.assert_warn = v.on; }},
    EnvVar{"CRV_OBS_DBG", Switch, Debugging, cascade_owner,
           "The `[obs9]` and `[disp]` lines of a system replay's driver.",
           [](E& e, const V& v) { e.cascade.obs_debug = v.on; }},
    EnvVar{"CRV_CASC_DBG", Switch, Debugging, cascade_owner,
           "The `[casc]` lines of a system replay's driver.",
           [](E& e, const V& v) { e.cascade.casc_debug = v.on; }},
    EnvVar{"CRV_REPL_SELF_CHECK", Switch, Debugging, sim_owner,
           "`simulate --repl --output json` checks that every turn's trail replays to itself.",
           [](E& e, const V& v) { e.repl_self_check = v.on; }},
    // Read where they act, before and beside the command line.
    EnvVar{"CRV_PANIC_AT", Text, Debugging, failure_owner,
           "An internal error at the checkpoint of this name (a test fixture).", nullptr},
    EnvVar{"CRV_BACKTRACE", Switch, User, failure_owner,
           "An internal error prints a stack backtrace (`full`, as its note says).", nullptr},
    EnvVar{"CRV_LOG", Text, Debugging, failure_owner,
           "Shown in a log's diagnostic context; nothing else reads it.", nullptr},
    EnvVar{"CRV_RUN_LOG", Text, User, log_owner,
           "The file of the run log, in place of `last-run.log` in the state folder.", nullptr},
    EnvVar{"CRV_PANIC_LOG", Text, User, log_owner,
           "The file of the panic log, in place of `last-panic.log` in the state folder.", nullptr},
    EnvVar{"CRV_NO_RUN_LOG", Switch, User, log_owner, "No run log is written.", nullptr},
    EnvVar{"CRV_NO_PANIC_LOG", Switch, User, log_owner, "No panic log is written.", nullptr},
    // The system's variables: where tools and scratch folders are, and what a bug report shows of
    // the host.
    EnvVar{"PATH", Text, User, tools_owner, "Where `ltscompare` is looked for.",
           [](E& e, const V& v) { e.tools.search_path = v.text; }},
    EnvVar{"TMPDIR", Text, User, tools_owner, "Where scratch folders go.",
           [](E& e, const V& v) { e.tools.tmpdir = v.text; }},
    EnvVar{"LANG", Text, User, report_owner, "Shown in a bug report.",
           [](E& e, const V& v) { e.report.lang = v.text; }},
    EnvVar{"LC_ALL", Text, User, report_owner, "Shown in a bug report.",
           [](E& e, const V& v) { e.report.lc_all = v.text; }},
    EnvVar{"SHELL", Text, User, report_owner, "Shown in a bug report.",
           [](E& e, const V& v) { e.report.shell = v.text; }},
};

// Leaves the text empty on purpose of the split below: the kinds decide on and number, and
// read_var adds the text for all of them alike.
VarValue value_of(bool on, std::optional<std::uint64_t> number) {
    VarValue v;
    v.on = on;
    v.number = number;
    return v;
}

// Works out on and number for one raw value, leaving the parsing rules to the lib functions. The
// switch has no default label, so a compiler that warns about unhandled enumerators can point here
// when a kind is added.
VarValue read_var_value(VarKind kind, const char* raw) {
    switch (kind) {
    case VarKind::Switch:
        // A switch carries no number even if its text is one: 5 reads as on with an empty number.
        // A row that wants the amount has to be of kind Number.
        return value_of(lib::env_switch_of(raw), std::nullopt);
    case VarKind::Text:
        // For a text, on means no more than present, so a text of 0 is on here while the same text
        // is off for a switch. The Text rows therefore look at the text itself and not at on.
        return value_of(lib::env_text_of(raw).has_value(), std::nullopt);
    case VarKind::Number: {
        // Here on tells whether the text parsed, not whether the number differs from zero. A 0
        // gives on with number 0, which a row using value_or takes as a real 0 and not as a
        // missing value; 12x gives off with no number.
        const std::optional<std::uint64_t> n = lib::env_number_of(raw);
        return value_of(n.has_value(), n);
    }
    }
    // Reached only by a value outside the three enumerators, which then reads like an absent
    // variable.
    return {};
}

// These words are printed in the value column of the Markdown table, so changing one changes the
// generated text.
constexpr std::string_view kind_name(VarKind kind) {
    switch (kind) {
    case VarKind::Switch:
        return "switch";
    case VarKind::Number:
        return "number";
    case VarKind::Text:
        return "text";
    }
    return "";
}

} // namespace

// The span refers to an array of static storage, so it stays valid for callers after the return,
// and they see the rows in the order in which they are applied.
std::span<const EnvVar> env_vars() {
    return vars;
}

// Appends one line per row to a fixed heading of four columns, so the row format below has to keep
// four cells as well. The descriptions go in unescaped: a vertical bar or a line break in one
// would split its row.
std::string env_var_markdown_table() {
    std::string out = "| variable | for | value | what it does |\n|---|---|---|---|\n";
    for (const EnvVar& var : vars) {
        // Drops PATH, TMPDIR, LANG, LC_ALL and SHELL. The test is on the name alone, so rows
        // without a function, such as CRV_PANIC_AT, are still listed.
        if (!var.name.starts_with("CRV_"))
            continue;
        out += fmt::format("| `{}` | {} | {} | {} |\n", var.name,
                           var.use == VarUse::User ? "user" : "debugging", kind_name(var.kind),
                           var.what);
    }
    return out;
}

// Parses by kind first and then attaches the text whatever the kind was. The row of CRV_MAX_STATES
// needs this: for 12x it gets no number but still has the text to report.
VarValue read_var(VarKind kind, const char* raw) {
    VarValue v = read_var_value(kind, raw);
    // The text comes back as a view, so it is copied into a string of its own; the value can then
    // outlive the buffer behind raw.
    if (const std::optional<std::string_view> text = lib::env_text_of(raw))
        v.text = std::string(*text);
    return v;
}

// Builds the options from defaults plus the rows, calling lookup once for each row that has a
// function. An empty lookup would throw std::bad_function_call at the first of them.
Environment read_environment(const EnvLookup& lookup) {
    Environment env;
    // Rows with a null function are skipped before the lookup, so their variables are not even
    // read here. The name is a string_view, which promises no terminating zero, hence the
    // temporary string; it lives until the end of the whole call expression, so a lookup may use
    // the pointer while it runs but must not keep it.
    for (const EnvVar& var : vars)
        if (var.apply)
            var.apply(env, read_var(var.kind, lookup(std::string(var.name).c_str())));
    return env;
}

Config read_config(const Cli& cli, const EnvLookup& lookup) {
    // value_or covers only the absent option; a given 0 or an overly large count is left to
    // clamp_pool_workers. The braces fill Config by position, workers first and then env, so this
    // line follows the order of its fields.
    return Config{clamp_pool_workers(cli.threads.value_or(1)), read_environment(lookup)};
}

// Two prefixes and a list of whole names decide, without regard to the table: LC_TIME is shown
// although it has no row, TMPDIR is not shown although it has one, and LANGUAGE does not pass as
// LANG.
bool shown_in_bug_report(std::string_view name) {
    // The count has to match the list. Too small a count does not compile, while too large a one
    // fills up with empty names, and an empty name would then pass the test.
    static constexpr std::array<std::string_view, 8> names = {
        "PATH", "LANG", "TERM", "USER", "SHELL", "PWD", "OLDPWD", "HOSTNAME"};
    // The run-time's own switches (backtrace, log level) begin with CRV_ as well.
    return name.starts_with("CRV_") || name.starts_with("LC_") ||
           std::find(names.begin(), names.end(), name) != names.end();
}

// Adds to the other overload what a lookup cannot offer: a lookup answers for one name at a time,
// whereas the record can also list its entries, which the bug report's selection needs.
Config read_config(const Cli& cli, const lib::EnvRecord& environment) {
    // The lambda converts to EnvLookup, so this calls the overload above and does not recurse. It
    // holds the record by reference, which is enough because the lookup is used only during this
    // call.
    Config config =
        read_config(cli, [&environment](const char* name) { return environment.raw(name); });
    // The name is tested before it is moved from; the other way round the test would see an
    // unspecified string. Entries are appended in the order the record lists them. LANG, LC_ALL
    // and SHELL can reach the report options twice, through their rows into fields of their own
    // and here into the list.
    for (auto& [name, value] : environment.text_entries())
        if (shown_in_bug_report(name))
            config.env.report.variables.emplace_back(std::move(name), std::move(value));
    return config;
}

} // namespace corvane::cli
