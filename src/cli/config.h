#pragma once
// What a run takes from outside its command line: every variable of the program (its CRV_* ones,
// PATH and TMPDIR, and what a bug report shows), read once from one table (name, kind, whom it is
// for, owner, what it does) into the option structs the libraries take, and the worker count of
// `--threads`, bounded once. A new variable is one row of the table and one field of an option
// struct, and the README's table is made from the rows; no library reads the environment itself
// (the failure handler and the logs of src/lib read their own rows, by the same switch rule).
#include "cli/args.h"
#include "compose/compose.h"
#include "exec/session.h"
#include "lib/env.h"
#include "lib/tool_paths.h"
#include "ltskit/product.h"
#include "model/build.h"
#include "replay/engine/engine.h"
#include "replay/walk/walker.h"
#include "report/bug_report.h"
#include "search/search.h"
#include "search/trace_cover.h"
#include "search/vector/vector.h"
#include "verify/options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::cli {

// How a variable's text reads. Only a present, valid UTF-8 text counts; any other value reads as
// absent.
enum class VarKind : std::uint8_t {
    Switch, // off when absent or exactly "0", on for any other text (the empty text included)
    Number, // a decimal number with an optional leading "+"; anything else keeps the default
    Text,   // a text its owner reads (a name, a path, a list), as its row says
};

// Whom a variable is for: a user, or the program's own developers (a debugging switch, whose lines
// and effects may change from one version to the next).
enum class VarUse : std::uint8_t { User, Debugging };

// The options the variables set.
struct Environment {
    exec::ExecOptions exec;
    search::SearchOptions search; // batch, jitter, sharded path
    model::BuildOptions build;
    ltskit::ProductOptions product;
    search::TraceCoverOptions traces;  // the trace cover of `traces`
    compose::ComposerSwitches compose; // a system's composer
    bool vector_generator = false;     // components and interfaces by the vector generator
    bool defer_origin = false;         // as `--defer-origin`
    bool repl_self_check = false;      // the JSON-lines session's closure check
    search::vector::VectorOptions vector; // the vector generator's cap and switches
    verify::VerifyEnv verify;          // the verify command's trace lines and profile
    replay::walk::WalkOptions walk;    // the trace walker's debug lines
    replay::engine::EngineOptions engine;    // the replay engine's debug lines
    replay::engine::CascadeOptions cascade;  // the system cascade's debug lines and warnings
    lib::ToolEnvironment tools;              // where external tools and scratch folders are
    report::ReportEnvironment report;        // what a bug report shows of the environment
    friend bool operator==(const Environment&, const Environment&) = default;
};

// A variable's value as its kind reads it: whether the switch is on, and the number.
struct VarValue {
    bool on = false;
    std::optional<std::uint64_t> number;
    // The valid text of a present variable, untrimmed (kept for the messages about it).
    std::optional<std::string> text;
};

struct EnvVar {
    std::string_view name;
    VarKind kind;
    VarUse use;
    std::string_view owner; // the library (or part of one) it steers
    std::string_view what;  // what it does, one sentence (the README's table shows it)
    // Puts the value into the options; null for the variables src/lib reads itself.
    void (*apply)(Environment&, const VarValue&);
};

// Every variable of the program, each once.
std::span<const EnvVar> env_vars();

// The README's table of the program's own (CRV_) variables, in Markdown, one row each in table
// order (tests/readme/env_table.cpp writes it there and checks it).
std::string env_var_markdown_table();

// The value of a variable by name: null when absent.
using EnvLookup = std::function<const char*(const char*)>;

// The options from the variables `lookup` finds (each read once).
Environment read_environment(const EnvLookup& lookup);

// The value of one raw text by a kind.
VarValue read_var(VarKind kind, const char* raw);

// What the handlers of a run share: the worker count (`--threads`: absent or 0 is 1, at most
// `max_pool_workers`) and the environment's options.
struct Config {
    std::uint64_t workers = 1;
    Environment env;
};
Config read_config(const Cli& cli, const EnvLookup& lookup);
// The same from a whole environment (the process's, read once by `main`); the variables a bug
// report shows are handed to it, and no other.
Config read_config(const Cli& cli, const lib::EnvRecord& environment);

// Whether a bug report shows a variable of this name (compared exactly): the program's own
// CRV_* variables, named in the table or not (a misspelt one is worth seeing), the locale's LC_*,
// and PATH, LANG, TERM, USER, SHELL, PWD, OLDPWD and HOSTNAME.
bool shown_in_bug_report(std::string_view name);

} // namespace corvane::cli
