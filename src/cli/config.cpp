#include "cli/config.h"

#include "lib/env.h"

#include <algorithm>
#include <array>

namespace corvane::cli {

namespace {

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

const std::array vars = {
    EnvVar{"CRV_STEP_FRONTIER_BUDGET", VarKind::Number, exec_owner,
           [](E& e, const V& v) { e.exec.step_budget = v.number.value_or(e.exec.step_budget); }},
    EnvVar{"CRV_CROSS_STEP_DEDUP", VarKind::Exactly1, exec_owner,
           [](E& e, const V& v) { e.exec.cross_step_dedup = v.on; }},
    EnvVar{"CRV_DISABLE_LAZY_PRUNE", VarKind::Exactly1, exec_owner,
           [](E& e, const V& v) { e.exec.lazy_prune = !v.on; }},
    EnvVar{"CRV_NATIVE_COMPLIANCE", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.native_compliance = v.on; }},
    EnvVar{"CRV_LTSCOMPARE_TIMEOUT", VarKind::Number, verify_owner,
           [](E& e, const V& v) { e.verify.ltscompare_timeout_s = v.number.value_or(600); }},
    EnvVar{"CRV_DBG_STATE", VarKind::Number, exec_owner,
           [](E& e, const V& v) { e.exec.traced_state = v.number; }},
    EnvVar{"CRV_PROF", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.enumeration_profile = v.on; }},
    EnvVar{"CRV_PROFILE", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.try_profile = v.on; }},
    EnvVar{"CRV_PROF_DISPATCH", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.dispatch_profile = v.on; }},
    EnvVar{"CRV_BAIL_REASONS", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.bail_reasons = v.on; }},
    EnvVar{"CRV_BAIL_AUDIT", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.bail_audit = v.on; }},
    EnvVar{"CRV_DBG_CV", VarKind::Set, exec_owner,
           [](E& e, const V& v) { e.exec.recorder_trace = v.on; }},
    EnvVar{"CRV_PARALLEL_BATCH", VarKind::Number, search_owner,
           [](E& e, const V& v) { e.search.fixed_batch = v.number; }},
    EnvVar{"CRV_PAR_JITTER", VarKind::Number, search_owner,
           [](E& e, const V& v) { e.search.jitter_us = v.number.value_or(0); }},
    EnvVar{"CRV_FAST", VarKind::Set, search_owner,
           [](E& e, const V& v) { e.search.sharded = v.on; }},
    EnvVar{"CRV_LPS2LTS", VarKind::Exactly1, search_owner,
           [](E& e, const V& v) { e.vector_generator = v.on; }},
    EnvVar{"CRV_MAX_STATES", VarKind::Number, vector_owner,
           [](E& e, const V& v) {
               e.vector.max_states = v.number;
               e.vector.unusable_max_states = v.number ? std::nullopt : v.text;
           }},
    EnvVar{"CRV_LPS2LTS_NO_EXTSPONT", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_external_spontaneous = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_FFN", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_value_choice = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_ADVANCE", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_advance = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_CHAIN", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_chain = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_DEFER", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_defer = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_ILLEGAL", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_illegal = v.on; }},
    EnvVar{"CRV_LPS2LTS_NO_SPONT", VarKind::Exactly1, vector_owner,
           [](E& e, const V& v) { e.vector.no_spontaneous = v.on; }},
    EnvVar{"CRV_TRACES_NOREDUCE", VarKind::Set, traces_owner,
           [](E& e, const V& v) { e.traces.reduce = !v.on; }},
    EnvVar{"CRV_TRACES_MAX", VarKind::Number, traces_owner,
           [](E& e, const V& v) { e.traces.max_traces = v.number; }},
    EnvVar{"CRV_PRED_ABS", VarKind::Exactly1, model_owner,
           [](E& e, const V& v) { e.build.predicate_abstraction = v.on; }},
    EnvVar{"CRV_LPS2LTS_PROVIDES_BISIM", VarKind::Exactly0, model_owner,
           [](E& e, const V& v) { e.build.minimise_provides = !v.on; }},
    EnvVar{"CRV_RTCPROD_DBG", VarKind::Set, ltskit_owner,
           [](E& e, const V& v) { e.product.report_dead_states = v.on; }},
    EnvVar{"CRV_BRANCH_MIN", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.branch_min = v.on; }},
    EnvVar{"CRV_INCR_DEBUG", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.debug = v.on; }},
    EnvVar{"CRV_INCR_PROBE", VarKind::NonBlank, compose_owner,
           [](E& e, const V& v) {
               e.compose.incr_probe = v.on;
               e.compose.incr_probe_text = v.on ? v.text.value_or("") : "";
           }},
    EnvVar{"CRV_LTSKIT", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.ltskit = v.on; }},
    EnvVar{"CRV_RTCPROD", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.rtc_product = v.on; }},
    EnvVar{"CRV_HIER", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.hierarchical = v.on; }},
    // The strategies' own options.
    EnvVar{"CRV_RTCPROD_REDUCE_CAP", VarKind::Number, compose_owner,
           [](E& e, const V& v) { e.compose.rtc_reduce_cap = v.number.value_or(400'000); }},
    EnvVar{"CRV_RTCPROD_NOREDUCE", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.rtc_noreduce = v.on; }},
    EnvVar{"CRV_INCR_NOCOMPRESS", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.compose.incr_nocompress = v.on; }},
    EnvVar{"CRV_DEFER_ORIGIN", VarKind::Set, compose_owner,
           [](E& e, const V& v) { e.defer_origin = v.on; }},
    EnvVar{"CRV_VERIFY_TRACE", VarKind::Set, verify_owner,
           [](E& e, const V& v) { e.verify.trace = v.on; }},
    EnvVar{"CRV_PROF_VERIFY", VarKind::Text, verify_owner,
           [](E& e, const V& v) { e.verify.profile = v.text; }},
    EnvVar{"CRV_Q2_DBG", VarKind::Set, walk_owner,
           [](E& e, const V& v) { e.walk.q2_debug = v.on; }},
    EnvVar{"CRV_WK_DBG", VarKind::Set, walk_owner,
           [](E& e, const V& v) { e.walk.wk_debug = v.on; }},
    EnvVar{"CRV_LL_DBG", VarKind::Set, walk_owner,
           [](E& e, const V& v) { e.walk.ll_debug = v.on; }},
    EnvVar{"CRV_SIM2_DEBUG", VarKind::Set, engine_owner,
           [](E& e, const V& v) { e.engine.sim2_debug = v.on; }},
    EnvVar{"CRV_TRAP2_DBG", VarKind::Set, engine_owner,
           [](E& e, const V& v) { e.engine.trap2_debug = v.on; }},
    EnvVar{"CRV_Q_DBG", VarKind::Set, engine_owner,
           [](E& e, const V& v) { e.engine.q_debug = v.on; }},
    EnvVar{"CRV_INJ_DBG", VarKind::Set, cascade_owner,
           [](E& e, const V& v) { e.cascade.inj_debug = v.on; }},
    EnvVar{"CRV_EVLOG", VarKind::Set, cascade_owner,
           [](E& e, const V& v) { e.cascade.event_log = v.on; }},
    EnvVar{"CRV_ASSERT_WARN", VarKind::Set, cascade_owner,
           [](E& e, const V& v) { e.cascade.assert_warn = v.on; }},
    EnvVar{"CRV_OBS_DBG", VarKind::Set, cascade_owner,
           [](E& e, const V& v) { e.cascade.obs_debug = v.on; }},
    EnvVar{"CRV_CASC_DBG", VarKind::Set, cascade_owner,
           [](E& e, const V& v) { e.cascade.casc_debug = v.on; }},
    EnvVar{"CRV_REPL_SELF_CHECK", VarKind::Exactly1, sim_owner,
           [](E& e, const V& v) { e.repl_self_check = v.on; }},
    // Read where they act, before and beside the command line.
    EnvVar{"CRV_PANIC_AT", VarKind::Text, failure_owner, nullptr},
    EnvVar{"CRV_BACKTRACE", VarKind::Text, failure_owner, nullptr},
    EnvVar{"CRV_LOG", VarKind::Text, failure_owner, nullptr},
    EnvVar{"CRV_RUN_LOG", VarKind::Text, log_owner, nullptr},
    EnvVar{"CRV_PANIC_LOG", VarKind::Text, log_owner, nullptr},
    EnvVar{"CRV_NO_RUN_LOG", VarKind::Set, log_owner, nullptr},
    EnvVar{"CRV_NO_PANIC_LOG", VarKind::Set, log_owner, nullptr},
    // The system's variables: where tools and scratch folders are, and what a bug report shows of
    // the host.
    EnvVar{"PATH", VarKind::Text, tools_owner,
           [](E& e, const V& v) { e.tools.search_path = v.text; }},
    EnvVar{"TMPDIR", VarKind::Text, tools_owner, [](E& e, const V& v) { e.tools.tmpdir = v.text; }},
    EnvVar{"LANG", VarKind::Text, report_owner, [](E& e, const V& v) { e.report.lang = v.text; }},
    EnvVar{"LC_ALL", VarKind::Text, report_owner,
           [](E& e, const V& v) { e.report.lc_all = v.text; }},
    EnvVar{"SHELL", VarKind::Text, report_owner,
           [](E& e, const V& v) { e.report.shell = v.text; }},
};

VarValue value_of(bool on, std::optional<std::uint64_t> number) {
    VarValue v;
    v.on = on;
    v.number = number;
    return v;
}

VarValue read_var_value(VarKind kind, const char* raw) {
    switch (kind) {
    case VarKind::Set:
    case VarKind::Text:
        return value_of(lib::env_set_of(raw), std::nullopt);
    case VarKind::NonBlank: {
        const std::optional<std::string_view> text = lib::env_text_of(raw);
        return value_of(text && text->find_first_not_of(" \t\n\v\f\r") != std::string_view::npos,
                        std::nullopt);
    }
    case VarKind::Exactly1:
        return value_of(lib::env_exactly_of(raw, "1"), std::nullopt);
    case VarKind::Exactly0:
        return value_of(lib::env_exactly_of(raw, "0"), std::nullopt);
    case VarKind::Number: {
        const std::optional<std::uint64_t> n = lib::env_number_of(raw);
        return value_of(n.has_value(), n);
    }
    }
    return {};
}

} // namespace

std::span<const EnvVar> env_vars() {
    return vars;
}

VarValue read_var(VarKind kind, const char* raw) {
    VarValue v = read_var_value(kind, raw);
    if (const std::optional<std::string_view> text = lib::env_text_of(raw))
        v.text = std::string(*text);
    return v;
}

Environment read_environment(const EnvLookup& lookup) {
    Environment env;
    for (const EnvVar& var : vars)
        if (var.apply)
            var.apply(env, read_var(var.kind, lookup(std::string(var.name).c_str())));
    return env;
}

Config read_config(const Cli& cli, const EnvLookup& lookup) {
    return Config{clamp_pool_workers(cli.threads.value_or(1)), read_environment(lookup)};
}

bool shown_in_bug_report(std::string_view name) {
    static constexpr std::array<std::string_view, 8> names = {
        "PATH", "LANG", "TERM", "USER", "SHELL", "PWD", "OLDPWD", "HOSTNAME"};
    // The run-time's own switches (backtrace, log level) begin with CRV_ as well.
    return name.starts_with("CRV_") || name.starts_with("LC_") ||
           std::find(names.begin(), names.end(), name) != names.end();
}

Config read_config(const Cli& cli, const lib::EnvRecord& environment) {
    Config config =
        read_config(cli, [&environment](const char* name) { return environment.raw(name); });
    for (auto& [name, value] : environment.text_entries())
        if (shown_in_bug_report(name))
            config.env.report.variables.emplace_back(std::move(name), std::move(value));
    return config;
}

} // namespace corvane::cli
