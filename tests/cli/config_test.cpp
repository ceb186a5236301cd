// The table of the program's variables: every variable once, each read by the rule of its kind into
// the options of its owner, and the worker count bounded once.
#include "cli/config.h"

#include "lib/failure.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::cli {
namespace {

// A lookup over a fixed table of values instead of the process's environment.
EnvLookup lookup_of(const std::map<std::string, std::string>& values) {
    return [values](const char* name) -> const char* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : it->second.c_str();
    };
}

// A text that switches a variable of this kind away from its default.
const char* setting_text(VarKind kind) {
    switch (kind) {
    case VarKind::Switch:
        return "";
    case VarKind::Text:
        return " x ";
    case VarKind::Number:
        return "+3";
    }
    return "";
}

TEST(VariableTable, EveryVariableOnceAndEachSetsItsOwnersOptions) {
    const Environment defaults = read_environment(lookup_of({}));
    EXPECT_EQ(defaults, Environment{});
    std::set<std::string_view> names;
    for (const EnvVar& var : env_vars()) {
        const std::string name(var.name);
        const bool system = name == "PATH" || name == "TMPDIR" || name == "LANG" ||
                            name == "LC_ALL" || name == "SHELL";
        EXPECT_TRUE(name.starts_with("CRV_") || system) << name;
        EXPECT_TRUE(names.insert(var.name).second) << name << " twice";
        EXPECT_FALSE(var.owner.empty()) << name;
        EXPECT_FALSE(var.what.empty()) << name;
        // The one text variable that acts on a single value, "0".
        const std::string text =
            name == "CRV_LPS2LTS_PROVIDES_BISIM" ? "0" : setting_text(var.kind);
        const Environment set = read_environment(lookup_of({{name, text}}));
        if (!var.apply) {
            // The failure handler and the logs read their own rows where they act.
            EXPECT_TRUE(var.owner.starts_with("lib")) << name;
            EXPECT_EQ(set, defaults) << name;
            continue;
        }
        EXPECT_NE(set, defaults) << name;
        // The options of the other owners stay as they are.
        const std::pair<std::string_view, bool> unchanged[] = {
            {"exec", set.exec == defaults.exec},
            {"search",
             set.search == defaults.search && set.vector_generator == defaults.vector_generator},
            {"search (vector generator)", set.vector == defaults.vector},
            {"model", set.build == defaults.build},
            {"ltskit", set.product == defaults.product},
            {"search (trace cover)", set.traces == defaults.traces},
            {"compose",
             set.compose == defaults.compose && set.defer_origin == defaults.defer_origin},
            {"verify", set.verify == defaults.verify},
            {"replay (walker)", set.walk == defaults.walk},
            {"replay (cascade)", set.cascade == defaults.cascade},
            {"sim", set.repl_self_check == defaults.repl_self_check},
            {"lib (tool paths)", set.tools == defaults.tools},
            {"report", set.report == defaults.report}};
        for (const auto& [owner, same] : unchanged) {
            EXPECT_EQ(same, owner != var.owner) << name << " and the options of " << owner;
        }
        // A value that is no valid text counts as absent.
        EXPECT_EQ(read_environment(lookup_of({{name, "\xff"}})), defaults) << name;
    }
    // The run time's own switches are rows too.
    EXPECT_TRUE(names.contains(lib::backtrace_var));
    EXPECT_TRUE(names.contains(lib::log_level_var));
    for (const char* name : {"CRV_PANIC_AT", "CRV_RUN_LOG", "CRV_PANIC_LOG", "CRV_NO_RUN_LOG",
                             "CRV_NO_PANIC_LOG"})
        EXPECT_TRUE(names.contains(name)) << name;
}

// One rule for every switch: off only when absent (or no valid text) or exactly "0".
TEST(VariableTable, KindsReadTheirTexts) {
    struct Row {
        VarKind kind;
        const char* raw;
        bool on;
        std::optional<std::uint64_t> number;
    };
    const Row rows[] = {
        {VarKind::Switch, nullptr, false, {}}, {VarKind::Switch, "", true, {}},
        {VarKind::Switch, "0", false, {}},     {VarKind::Switch, "00", true, {}},
        {VarKind::Switch, " 0", true, {}},     {VarKind::Switch, "1", true, {}},
        {VarKind::Switch, "false", true, {}},  {VarKind::Switch, "\xC3(", false, {}},
        {VarKind::Number, "+7", true, 7},      {VarKind::Number, "7", true, 7},
        {VarKind::Number, "-7", false, {}},    {VarKind::Number, "x", false, {}},
        {VarKind::Number, nullptr, false, {}}, {VarKind::Text, "0", true, {}},
        {VarKind::Text, "", true, {}},         {VarKind::Text, nullptr, false, {}},
        {VarKind::Text, "\xff", false, {}},
    };
    for (const Row& r : rows) {
        const VarValue v = read_var(r.kind, r.raw);
        EXPECT_EQ(v.on, r.on) << static_cast<int>(r.kind) << " " << (r.raw ? r.raw : "(absent)");
        EXPECT_EQ(v.number, r.number) << (r.raw ? r.raw : "(absent)");
    }
    // Every switch of the table reads so: "0" is as absent, and any other text turns it on.
    for (const EnvVar& var : env_vars()) {
        if (var.kind != VarKind::Switch || !var.apply)
            continue;
        const std::string name(var.name);
        EXPECT_EQ(read_environment(lookup_of({{name, "0"}})), Environment{}) << name;
        for (const char* text : {"1", "", "false", "00"})
            EXPECT_NE(read_environment(lookup_of({{name, text}})), Environment{})
                << name << "=" << text;
    }
}

TEST(VariableTable, ValuesReachTheFields) {
    const Environment e = read_environment(lookup_of({{"CRV_STEP_FRONTIER_BUDGET", "+7"},
                                                      {"CRV_DISABLE_LAZY_PRUNE", "1"},
                                                      {"CRV_DBG_STATE", "12"},
                                                      {"CRV_PARALLEL_BATCH", "0"},
                                                      {"CRV_PAR_JITTER", "abc"},
                                                      {"CRV_LPS2LTS", "1 "},
                                                      {"CRV_LPS2LTS_NO_PROVIDES_BISIM", "yes"},
                                                      {"CRV_PRED_ABS", "1"},
                                                      {"CRV_TRACES_NOREDUCE", ""},
                                                      {"CRV_TRACES_MAX", "0"},
                                                      {"CRV_INCR_PROBE", "  "},
                                                      {"CRV_HIER", ""},
                                                      {"CRV_INCR_DEBUG", "0"}}));
    EXPECT_EQ(e.exec.step_budget, 7u);
    EXPECT_FALSE(e.exec.lazy_prune);
    EXPECT_EQ(e.exec.traced_state, 12u);
    EXPECT_EQ(e.search.fixed_batch, 0u);
    EXPECT_EQ(e.search.jitter_us, 0u);
    EXPECT_TRUE(e.vector_generator);
    EXPECT_FALSE(e.build.minimise_provides);
    EXPECT_TRUE(e.build.predicate_abstraction);
    EXPECT_FALSE(e.traces.reduce);
    EXPECT_EQ(e.traces.max_traces, 0u);
    EXPECT_FALSE(e.compose.incr_probe);
    EXPECT_TRUE(e.compose.hierarchical);
    EXPECT_FALSE(e.compose.debug); // "0"
    EXPECT_FALSE(e.compose.branch_min);
    // A text variable keeps its value as written; any value other than "1" or "-" is a file.
    const Environment verify = read_environment(
        lookup_of({{"CRV_VERIFY_TRACE", ""}, {"CRV_PROF_VERIFY", "0"}}));
    EXPECT_TRUE(verify.verify.trace);
    EXPECT_EQ(verify.verify.profile, "0");
    EXPECT_EQ(read_var(VarKind::Text, "\xff").text, std::nullopt);
    // The cascade's switches count the empty value as on, and "0" as off.
    const Environment cascade =
        read_environment(lookup_of({{"CRV_EVLOG", ""}, {"CRV_INJ_DBG", "0"}}));
    EXPECT_TRUE(cascade.cascade.event_log);
    EXPECT_FALSE(cascade.cascade.inj_debug);
    EXPECT_FALSE(cascade.cascade.assert_warn);
    // The minimisation of the provides interfaces: off at exactly "0" of its variable, or at
    // its earlier name as a switch; either leaves it off whatever the other says.
    struct Bisim {
        std::map<std::string, std::string> vars;
        bool minimised;
    };
    const Bisim bisim[] = {
        {{}, true},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", "0"}}, false},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", "1"}}, true},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", ""}}, true},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", "00"}}, true},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", " 0"}}, true},
        {{{"CRV_LPS2LTS_NO_PROVIDES_BISIM", "0"}}, true},
        {{{"CRV_LPS2LTS_NO_PROVIDES_BISIM", "1"}}, false},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", "0"}, {"CRV_LPS2LTS_NO_PROVIDES_BISIM", "0"}}, false},
        {{{"CRV_LPS2LTS_PROVIDES_BISIM", "1"}, {"CRV_LPS2LTS_NO_PROVIDES_BISIM", "1"}}, false},
    };
    for (const Bisim& b : bisim) {
        std::string shown;
        for (const auto& [name, value] : b.vars)
            shown += name + "=" + value + " ";
        EXPECT_EQ(read_environment(lookup_of(b.vars)).build.minimise_provides, b.minimised)
            << shown;
    }
    // A number that does not read keeps the default.
    EXPECT_EQ(read_environment(lookup_of({{"CRV_STEP_FRONTIER_BUDGET", "lots"}})).exec.step_budget,
              exec::ExecOptions{}.step_budget);
}

// The system's variables are rows like the others; a bug report is handed the variables it shows
// and no other.
TEST(VariableTable, SystemVariablesAndWhatABugReportShows) {
    const lib::EnvRecord record({{"PATH", "/opt/tools:/bin"},
                                 {"TMPDIR", "/scratch"},
                                 {"LANG", "C.UTF-8"},
                                 {"SHELL", "/bin/\xff"},
                                 {"HOME", "/home/x"},
                                 {"PATH", "/second"},
                                 {"CRV_PRED_ABS", "1"}});
    const Config config = read_config(Cli{}, record);
    EXPECT_EQ(config.env.tools.search_path, "/opt/tools:/bin"); // the first entry of a name
    EXPECT_EQ(config.env.tools.tmpdir, "/scratch");
    EXPECT_EQ(config.env.report.lang, "C.UTF-8");
    EXPECT_EQ(config.env.report.lc_all, std::nullopt);
    EXPECT_EQ(config.env.report.shell, std::nullopt); // no valid text
    EXPECT_TRUE(config.env.build.predicate_abstraction);
    const std::vector<std::pair<std::string, std::string>> shown = {{"PATH", "/opt/tools:/bin"},
                                                                    {"LANG", "C.UTF-8"},
                                                                    {"SHELL", "/bin/\xEF\xBF\xBD"},
                                                                    {"PATH", "/second"},
                                                                    {"CRV_PRED_ABS", "1"}};
    EXPECT_EQ(config.env.report.variables, shown);
    for (const char* yes : {"CRV_", "CRV_X", "LC_", "LC_ALL", "PATH", "LANG", "TERM", "USER",
                            "SHELL", "PWD", "OLDPWD", "HOSTNAME", "CRV_BACKTRACE", "CRV_LOG"})
        EXPECT_TRUE(shown_in_bug_report(yes)) << yes;
    for (const char* no : {"Path", "path", "LCX_A", "crv_x", "HOME", "TMPDIR",
                           "AWS_SECRET_ACCESS_KEY", "GITHUB_TOKEN", "PATHX", "XPATH", "CRV", ""})
        EXPECT_FALSE(shown_in_bug_report(no)) << no;
    // Nothing of a record reaches the options but through the table.
    EXPECT_EQ(read_config(Cli{}, lib::EnvRecord{}).env, Environment{});
}

TEST(VariableTable, StrategyOptions) {
    // The reduction cap of the rtc-product fold: a number, else the default.
    const std::vector<std::pair<const char*, std::uint64_t>> caps = {
        {"0", 0}, {"+10", 10}, {"-1", 400'000}, {"1e3", 400'000}, {"", 400'000},
        {"99999999999999999999", 400'000}};
    for (const auto& [raw, cap] : caps)
        EXPECT_EQ(read_environment(lookup_of({{"CRV_RTCPROD_REDUCE_CAP", raw}}))
                      .compose.rtc_reduce_cap,
                  cap)
            << raw;
    EXPECT_EQ(read_environment(lookup_of({})).compose.rtc_reduce_cap, 400'000u);
    // The time bound of one `ltscompare` run: seconds, else the default.
    for (const auto& [raw, bound] : caps)
        EXPECT_EQ(read_environment(lookup_of({{"CRV_LTSCOMPARE_TIMEOUT", raw}}))
                      .verify.ltscompare_timeout_s,
                  bound == 400'000 ? 600u : bound)
            << raw;
    EXPECT_EQ(read_environment(lookup_of({})).verify.ltscompare_timeout_s, 600u);

    const Environment e = read_environment(lookup_of({{"CRV_INCR_PROBE", " a.b , c"},
                                                      {"CRV_RTCPROD_NOREDUCE", ""},
                                                      {"CRV_INCR_NOCOMPRESS", "x"},
                                                      {"CRV_DEFER_ORIGIN", ""},
                                                      {"CRV_RTCPROD_DBG", ""}}));
    EXPECT_TRUE(e.compose.incr_probe);
    EXPECT_EQ(e.compose.incr_probe_text, " a.b , c"); // untrimmed
    EXPECT_TRUE(e.compose.rtc_noreduce);
    EXPECT_TRUE(e.compose.incr_nocompress);
    EXPECT_TRUE(e.defer_origin);
    EXPECT_TRUE(e.product.report_dead_states);
    const Environment none = read_environment(lookup_of({{"CRV_INCR_PROBE", " \t"}}));
    EXPECT_FALSE(none.compose.incr_probe);
    EXPECT_EQ(none.compose.incr_probe_text, "");
    EXPECT_FALSE(none.compose.rtc_noreduce || none.compose.incr_nocompress || none.defer_origin);
}

TEST(Config, TheWorkerCountIsBoundedOnce) {
    auto workers = [](std::optional<std::uint64_t> threads) {
        Cli cli;
        cli.threads = threads;
        return read_config(cli, lookup_of({})).workers;
    };
    EXPECT_EQ(workers(std::nullopt), 1u);
    EXPECT_EQ(workers(0), 1u);
    EXPECT_EQ(workers(8), 8u);
    EXPECT_EQ(workers(max_pool_workers), max_pool_workers);
    EXPECT_EQ(workers(max_pool_workers + 1), max_pool_workers);
}

// The vector generator's cap: a number, or no cap; a text that is no number is kept for the
// warning, an absent or unreadable one is not. Its switches read as every switch does.
TEST(VariableTable, TheVectorGeneratorsRows) {
    struct Row {
        const char* raw;
        std::optional<std::uint64_t> cap;
        std::optional<std::string> unusable;
    };
    const Row rows[] = {
        {"0", 0, std::nullopt},     {"+7", 7, std::nullopt},   {"-1", std::nullopt, "-1"},
        {"", std::nullopt, ""},     {" 5", std::nullopt, " 5"}, {nullptr, std::nullopt, std::nullopt},
        {"\xff", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, "18446744073709551616"},
    };
    for (const Row& r : rows) {
        const Environment e = read_environment(
            r.raw ? lookup_of({{"CRV_MAX_STATES", r.raw}}) : lookup_of({}));
        EXPECT_EQ(e.vector.max_states, r.cap) << (r.raw ? r.raw : "(absent)");
        EXPECT_EQ(e.vector.unusable_max_states, r.unusable) << (r.raw ? r.raw : "(absent)");
    }
    for (const char* text : {"true", "1 ", "", "01"})
        EXPECT_TRUE(
            read_environment(lookup_of({{"CRV_LPS2LTS_NO_FFN", text}})).vector.no_value_choice)
            << text;
    EXPECT_FALSE(
        read_environment(lookup_of({{"CRV_LPS2LTS_NO_FFN", "0"}})).vector.no_value_choice);
    const Environment on = read_environment(lookup_of({{"CRV_LPS2LTS_NO_EXTSPONT", "1"},
                                                       {"CRV_LPS2LTS_NO_FFN", "1"},
                                                       {"CRV_LPS2LTS_NO_ADVANCE", "1"},
                                                       {"CRV_LPS2LTS_NO_CHAIN", "1"},
                                                       {"CRV_LPS2LTS_NO_DEFER", "1"},
                                                       {"CRV_LPS2LTS_NO_ILLEGAL", "1"},
                                                       {"CRV_LPS2LTS_NO_SPONT", "1"}}));
    EXPECT_TRUE(on.vector.no_external_spontaneous && on.vector.no_value_choice &&
                on.vector.no_advance && on.vector.no_chain && on.vector.no_defer &&
                on.vector.no_illegal && on.vector.no_spontaneous);
}

} // namespace
} // namespace corvane::cli
