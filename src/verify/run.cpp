#include "verify/run.h"

#include "compose/generate.h"
#include "frontend/syntax/source_text.h"
#include "lib/failure.h"
#include "lib/out_of_memory.h"
#include "lib/run_log.h"
#include "lib/stderr_sink.h"
#include "lib/tool_paths.h"
#include "lts/label_lists.h"
#include "model/build.h"
#include "model/iface_determinism.h"
#include "search/model_lookup.h"
#include "verify/compliance.h"
#include "verify/interface_graph.h"
#include "verify/detail/unreachable.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <span>

namespace corvane::verify {

namespace {

bool one_of(std::string_view kind, std::span<const std::string_view> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The first finding whose kind is one of `kinds`.
const VerifyError* first_of(const std::vector<VerifyError>& findings,
                            std::span<const std::string_view> kinds) {
    for (const VerifyError& f : findings)
        if (one_of(f.err_kind, kinds))
            return &f;
    return nullptr;
}

// The file a flattened model was made from (its first "#file" directive), else the path.
std::string source_path_of(const std::string& model_path) {
    std::ifstream in(model_path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::optional<std::string> name = frontend::syntax::directive_name(line, true))
            return frontend::syntax::join_directive_path(model_path, *name);
    }
    return model_path;
}

const model::ModelPort* default_port(const model::ModelContext& ctx) {
    const model::ModelCore& core = *ctx.core;
    if (!core.is_interface)
        return nullptr;
    auto it = core.port_index.find(core.default_port_name);
    if (it == core.port_index.end() || it->second >= core.ports.size())
        return nullptr;
    return &core.ports[it->second];
}

std::vector<std::string> default_port_in_events(const model::ModelContext& ctx) {
    std::vector<std::string> events;
    if (const model::ModelPort* port = default_port(ctx))
        for (const frontend::syntax::Event& e : port->events)
            if (e.direction == frontend::syntax::EventDirection::In)
                events.push_back(e.name);
    return events;
}

bool has_inevitable_arm(const model::ModelContext& ctx) {
    const model::ModelPort* port = default_port(ctx);
    return port && std::any_of(port->arms.begin(), port->arms.end(), [](const model::PortArm& a) {
               return a.event == lts::text::inevitable;
           });
}

std::string_view kind_word(VerifyModelKind kind) {
    switch (kind) {
    case VerifyModelKind::Interface:
        return "Interface";
    case VerifyModelKind::Component:
        return "Component";
    case VerifyModelKind::System:
        return "System";
    }
    return "Component";
}

lib::Result<search::SearchLts> generate(const load::LoadedModel& model,
                                        const model::ModelContext& ctx, const ModelOptions& options,
                                        bool early_stop) {
    search::GenerateOptions generate = options.generate;
    generate.early_stop = early_stop;
    return compose::generate_model_lts(model, ctx, generate, options.compose);
}

lib::Result<model::ModelContext> select(const load::LoadedModel& model, const std::string& name,
                                        const std::string& model_path,
                                        const ModelOptions& options) {
    model::BuildResult ctx =
        model::select_model(model, name, model_path, options.queues, options.generate.build);
    if (!ctx)
        return ctx.error();
    return std::move(ctx.value());
}

// One run of `verify_models`: its inputs and the state every model shares.
class Verifier {
  public:
    Verifier(const VerifyRequest& request, const ModelOptions& options, const VerifyEnv& env,
             const load::LoadedModel& model, VerifyReporter& reporter)
        : request_(request), options_(options), env_(env), model_(model),
          reporter_(reporter), checks_{env.native_compliance, env.trace} {
        options_.generate.build.reach_markers = !request.no_unreachable;
        options_.generate.search.json_progress = request.json;
        // With --keep-going every check of a model is reported, and each needs the whole state
        // space: a generation cut at the first error would only have to be redone.
        if (request.keep_going)
            options_.generate.early_stop = false;
        if (env.native_compliance)
            compliance_in_process();
    }

    lib::Result<int> run();

  private:
    // Whether the model failed; an error when its selection or generation failed.
    lib::Result<bool> verify_one(const VerifyModel& entry);
    // The interface checks: whether the model failed, and whether the sequence stopped early.
    std::pair<bool, bool> interface_sequence(const VerifyModel& entry,
                                             const std::vector<VerifyError>& findings,
                                             const Generated& generated);
    bool other_findings(const VerifyModel& entry, const std::vector<VerifyError>& findings);
    bool component_sequence(const VerifyModel& entry, const Generated& generated,
                            const VerifyGraph& graph);
    void report_failure(const VerifyModel& entry, const VerifyError& finding, bool hide_markers) {
        reporter_.counter_example(entry.name, finding.err_kind, finding.message, finding.trace,
                                  hide_markers);
    }
    void check(const VerifyModel& entry, ModelKind kind, std::string_view name,
               std::string_view status, std::string_view reason = {}) {
        reporter_.check(entry.name, kind, name, status, request_.verbose, reason);
    }
    // A check that found nothing: "ok" only about a state space seen whole. On a cut one a
    // finding is still real, but its absence proves nothing.
    void passed(const VerifyModel& entry, ModelKind kind, std::string_view name) {
        if (cut_reason_.empty())
            check(entry, kind, name, "ok");
        else
            check(entry, kind, name, "skip", cut_reason_);
    }
    // A check decided by one finding: "ok" without it (see `passed`), else "fail" and its
    // counter-example. Whether the sequence stops here.
    bool checked(const VerifyModel& entry, ModelKind kind, std::string_view name,
                 const VerifyError* finding) {
        if (!finding) {
            passed(entry, kind, name);
            return false;
        }
        check(entry, kind, name, "fail");
        report_failure(entry, *finding, true);
        return !request_.keep_going;
    }
    // The markers of the model file that no run executed: "ok" without any, else "fail" and one
    // error line each. Never fails the model.
    void unreachable_check(const VerifyModel& entry, ModelKind kind, const Generated& generated) {
        // Code beyond the cut was never run, which says nothing about whether it can be.
        if (!cut_reason_.empty()) {
            check(entry, kind, "unreachable", "skip", cut_reason_);
            return;
        }
        std::vector<frontend::syntax::SrcLoc> found;
        for (frontend::syntax::SrcLoc& loc :
             detail::find_unreachable_code(generated.context, generated.lts.reached_statements))
            if (detail::same_model_file(loc.file.str(), main_path_))
                found.push_back(std::move(loc));
        check(entry, kind, "unreachable", found.empty() ? "ok" : "fail");
        for (const frontend::syntax::SrcLoc& loc : found)
            reporter_.error(entry.name, "unreachable", loc.file.str(), loc.line, loc.col,
                            "code will never be executed");
    }
    // Decides how compliance is checked, once, before the first generation: through
    // `ltscompare` when it can be found, else in process for the whole run.
    void choose_compliance(const std::vector<VerifyModel>& models);
    void compliance_in_process() {
        native_ = true;
        checks_.native_compliance = true;
        options_.generate.exec.native_compliance = true;
    }
    // Whether the component failed its compliance check.
    bool compliance_check(const VerifyModel& entry, const Generated& generated,
                          const VerifyGraph& graph);
    // The in-process finding for a component whose LTS was generated without the in-process
    // verdicts: the component is generated again, in full, with them.
    lib::Result<std::optional<VerifyError>> regenerated_compliance(const VerifyModel& entry,
                                                                   const VerifyGraph& interfaces);
    // The provides interfaces' graphs under their ports' names, composed, and the port names in
    // the order composed.
    using ComposedInterfaces = std::pair<VerifyGraph, std::vector<std::string>>;
    // None when an interface has no states (then nothing can be compared), said with -v when
    // `say_why`.
    std::optional<ComposedInterfaces>
    compose_provides_interfaces(const VerifyModel& entry, const model::ModelContext& context,
                                bool say_why = true);

    const VerifyRequest& request_;
    ModelOptions options_;
    const VerifyEnv& env_;
    const load::LoadedModel& model_;
    VerifyReporter& reporter_;
    CheckOptions checks_;
    ProfileTable profile_;
    bool native_ = false;
    bool note_pending_ = false; // the fallback's note is due before the first compliance check
    // Why the LTS of the model being checked is not whole (its generation stopped early); empty
    // when it is whole.
    std::string_view cut_reason_;
    // The file whose code the unreachable check reports: the model file, or for a flattened
    // model the file its "#file" directive names, whose name its locations carry.
    std::string main_path_;
    std::string tool_;
};

void Verifier::choose_compliance(const std::vector<VerifyModel>& models) {
    if (native_ || std::none_of(models.begin(), models.end(), [](const VerifyModel& m) {
            return m.kind == VerifyModelKind::Component && !m.provides_ports.empty();
        }))
        return;
    if (std::optional<std::string> tool =
            lib::find_tool("mcrl2/bin/ltscompare", "ltscompare", env_.tools.search_path)) {
        tool_ = std::move(*tool);
        return;
    }
    compliance_in_process();
    note_pending_ = true;
}

std::optional<Verifier::ComposedInterfaces>
Verifier::compose_provides_interfaces(const VerifyModel& entry, const model::ModelContext& context,
                                      bool say_why) {
    return composed_provides_interfaces(
        model_, context, request_.model_path, options_,
        [&](const std::string& iface, const std::string& port) {
            if (request_.verbose && say_why)
                lib::write_stderr(fmt::format(
                    "verify: {}: compliance not checked: interface {} of port {} has no states\n",
                    entry.name, iface, port));
        });
}

bool Verifier::compliance_check(const VerifyModel& entry, const Generated& generated,
                                const VerifyGraph& graph) {
    std::optional<VerifyError> finding;
    if (native_) {
        if (note_pending_) {
            note_pending_ = false;
            lib::write_stderr(
                "note: `ltscompare` not found on PATH; checking compliance in process\n");
        }
        PhaseTimer timer(profile_, "compliance-native");
        // The interfaces only for a witness to cut, and then quietly: compliance was checked.
        std::optional<ComposedInterfaces> composed;
        bool composed_once = false;
        finding = check_compliance_native(
            entry.name, graph, entry.provides_ports, [&]() -> const VerifyGraph* {
                if (!std::exchange(composed_once, true))
                    composed = compose_provides_interfaces(entry, generated.context, false);
                return composed ? &composed->first : nullptr;
            });
    } else {
        std::optional<ComposedInterfaces> composed;
        {
            PhaseTimer timer(profile_, "compose");
            trace_line(env_.trace,
                       fmt::format("{}: composing provides interface(s) for compliance\u2026",
                                   entry.name));
            composed = compose_provides_interfaces(entry, generated.context);
        }
        trace_line(env_.trace,
                   fmt::format("{}: provides composition built; running ltscompare\u2026",
                               entry.name));
        if (!composed) {
            check(entry, ModelKind::Component, "compliance", "skip");
            return false;
        }
        PhaseTimer timer(profile_, "compliance");
        const std::optional<std::string>& tmpdir = env_.tools.tmpdir;
        const ToolSettings settings{tool_, env_.ltscompare_timeout_s, request_.debug,
                                    lib::temp_folder_of(tmpdir ? tmpdir->c_str() : nullptr),
                                    static_cast<long>(::getpid())};
        ToolOutcome outcome = check_compliance(entry.name, graph, composed->first,
                                               composed->second, settings, profile_);
        if (outcome.decided()) {
            finding = std::move(outcome.finding);
        } else {
            // No verdict says nothing about the component: the in-process check decides. A
            // program that cannot start will not start for the next model either.
            if (outcome.no_verdict == ToolOutcome::NoVerdict::NotStarted) {
                lib::write_stderr(
                    fmt::format("note: {}; checking compliance in process\n", outcome.reason));
                compliance_in_process();
            } else {
                lib::write_stderr(fmt::format("note: {}; checking compliance of {} in process\n",
                                              outcome.reason, entry.name));
            }
            lib::Result<std::optional<VerifyError>> decided =
                regenerated_compliance(entry, composed->first);
            if (!decided && decided.error().ends_run)
                lib::stop_run(decided.error());
            if (!decided) {
                lib::write_stderr(fmt::format("note: {}; compliance of {} not checked\n",
                                              decided.error().message, entry.name));
                check(entry, ModelKind::Component, "compliance", "skip");
                return false;
            }
            finding = std::move(*decided);
        }
    }
    checked(entry, ModelKind::Component, "compliance", finding ? &*finding : nullptr);
    return finding.has_value();
}

lib::Result<std::optional<VerifyError>>
Verifier::regenerated_compliance(const VerifyModel& entry, const VerifyGraph& interfaces) {
    ModelOptions options = options_;
    options.generate.exec.native_compliance = true;
    lib::Result<model::ModelContext> ctx = select(model_, entry.name, request_.model_path, options);
    if (!ctx)
        return generation_error("verify", ctx.error());
    lib::Result<search::SearchLts> lts = generate(model_, *ctx, options, false);
    if (!lts)
        return generation_error("verify", lts.error());
    PhaseTimer timer(profile_, "compliance-native");
    const VerifyGraph graph = take_verify_graph(*lts);
    return check_compliance_native(entry.name, graph, entry.provides_ports,
                                   [&] { return &interfaces; });
}

lib::Result<int> Verifier::run() {
    const std::string& path = request_.model_path;
    const std::string main_path = canonical_text(source_path_of(path));
    main_path_ = source_path_of(path);

    if (request_.model_name) {
        const std::string& name = *request_.model_name;
        const ModelCatalogue catalogue = collect_model_catalogue(model_.file);
        const std::vector<std::string> matches = catalogue_matches(catalogue, name);
        if (matches.size() > 1) {
            // Ambiguous like an unknown name: verifying none of them, or one by a guess, would
            // pass a model that was never checked.
            lib::write_stderr(fmt::format("{}:error:Ambiguous model name: \"{}\"\ncandidates: {}\n",
                                          path, name, fmt::join(matches, ", ")));
            reporter_.emit(ModelSkipEvent{name, "ambiguous model name"});
            return 1;
        }
        if (matches.empty()) {
            std::string lines = fmt::format("{}:error:No such model: \"{}\"\n", path, name);
            std::vector<std::string> all = catalogue.interfaces;
            all.insert(all.end(), catalogue.components.begin(), catalogue.components.end());
            if (!all.empty()) {
                std::sort(all.begin(), all.end());
                lines += fmt::format("available models: {}\n", fmt::join(all, ", "));
            }
            lib::write_stderr(lines);
            reporter_.emit(ModelSkipEvent{name, "no such model"});
            return 1;
        }
    }

    const std::vector<VerifyModel> models = collect_verify_models(
        model_.file, request_.model_name, model_.symbols, request_.no_interfaces, main_path);
    choose_compliance(models);
    bool failed = false;
    for (const VerifyModel& entry : models) {
        if (failed && !request_.keep_going)
            break;
        lib::Result<bool> outcome = verify_one(entry);
        if (!outcome)
            return outcome.error();
        failed = failed || *outcome;
    }
    return failed ? 1 : 0;
}

lib::Result<bool> Verifier::verify_one(const VerifyModel& entry) {
    lib::Result<model::ModelContext> ctx =
        select(model_, entry.name, request_.model_path, options_);
    if (!ctx)
        return generation_error("verify", ctx.error());
    if (entry.kind != VerifyModelKind::Interface) {
        const std::vector<frontend::syntax::Port>& ports = ctx->core->model_decl.ports;
        if (std::any_of(ports.begin(), ports.end(),
                        [](const frontend::syntax::Port& p) { return p.blocking; })) {
            reporter_.model_skip(entry.name, "blocking not yet supported", request_.verbose);
            return false;
        }
    }
    lib::Result<search::SearchLts> lts =
        generate(model_, *ctx, options_, options_.generate.early_stop);
    if (!lts)
        return generation_error("verify", lts.error());
    if (lts->num_states == 0)
        return false;
    if (entry.kind == VerifyModelKind::System) {
        // Its components, listed before it, carry its checks; the composition above still
        // reports what keeps the system from being composed.
        reporter_.model_skip(entry.name, "a system is verified through its components",
                             request_.verbose);
        return false;
    }
    lib::Result<Generated> full = ensure_full_lts(
        model_, entry.name, request_.model_path, options_,
        Generated{std::move(ctx.value()), std::move(lts.value())}, entry.requires_ports, checks_);
    if (!full)
        return generation_error("verify", full.error());
    Generated& generated = *full;
    // States left unexpanded come from the fail-fast stop at a transition error, which the checks
    // report, or from the vector generator's state cap, which no regeneration lifts. (A stop
    // after the last state's expansion leaves none: that LTS is whole.)
    cut_reason_ = generated.lts.unexplored.empty() ? std::string_view()
                  : options_.generate.vector_generator
                      ? "state space cut at the state cap"
                      : "state space cut at the first error; --full-lts explores it whole";

    trace_line(env_.trace, fmt::format("{}: building verify graph from {} states", entry.name,
                                       generated.lts.num_states));
    // The graph takes over the LTS's transitions, which nothing reads afterwards: the checks
    // read the graph, the determinism check the LTS's notes.
    const VerifyGraph graph = take_verify_graph(generated.lts);
    trace_line(env_.trace,
               fmt::format("{}: verify graph built ({} states, {} edges); dispatching {}",
                           entry.name, graph.num_states, graph.edges.size(),
                           kind_word(entry.kind)));

    switch (entry.kind) {
    case VerifyModelKind::Interface: {
        const std::vector<VerifyError> findings =
            check_interface_graph(graph, entry.name, default_port_in_events(generated.context),
                                  has_inevitable_arm(generated.context), checks_);
        auto [model_failed, stopped] = interface_sequence(entry, findings, generated);
        print_verify_profile(profile_, entry.name, env_.profile);
        if (!stopped)
            model_failed = other_findings(entry, findings) || model_failed;
        return model_failed;
    }
    case VerifyModelKind::Component: {
        if (generated.context.core->model_decl.foreign)
            return false;
        const bool model_failed = component_sequence(entry, generated, graph);
        print_verify_profile(profile_, entry.name, env_.profile);
        return model_failed;
    }
    case VerifyModelKind::System:
        return false; // skipped above
    }
    return false;
}

std::pair<bool, bool> Verifier::interface_sequence(const VerifyModel& entry,
                                                   const std::vector<VerifyError>& findings,
                                                   const Generated& generated) {
    const ModelKind kind = ModelKind::Interface;
    bool failed = false;

    const VerifyError* deadlock = first_of(
        findings, lts::verify_kinds(lts::VerifyCheck::Deadlock, lts::VerifiedModel::Interface));
    if (!deadlock) {
        passed(entry, kind, "deadlock");
    } else {
        check(entry, kind, "deadlock", "fail");
        report_failure(entry, *deadlock, true);
        failed = true;
        if (!request_.keep_going || lts::verify_kind_role(deadlock->err_kind).interface_stops)
            return {true, true};
    }

    if (request_.no_unreachable || deadlock)
        check(entry, kind, "unreachable", "skip");
    else
        unreachable_check(entry, kind, generated);

    const VerifyError* livelock = first_of(
        findings, lts::verify_kinds(lts::VerifyCheck::Livelock, lts::VerifiedModel::Interface));
    if (checked(entry, kind, "livelock", livelock))
        return {true, true};
    failed = failed || livelock;

    // The walk reads the interface's own automaton, not the state space: a deadlock check's
    // finding says nothing about it.
    lib::Result<model::ModelContext> second =
        select(model_, entry.name, request_.model_path, options_);
    std::optional<std::string> conflict;
    if (second)
        if (std::optional<model::InterfaceLts> automaton = search::verify_model_lookup(*second))
            conflict = model::find_interface_nondeterminism(*automaton, *second->core->pool);
    if (!conflict) {
        check(entry, kind, "deterministic", "ok");
        return {failed, false};
    }
    check(entry, kind, "deterministic", "fail");
    std::vector<std::string> trace;
    if (conflict->starts_with("trace:")) {
        std::string_view rest = std::string_view(*conflict).substr(6);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            if (!item.empty())
                trace.emplace_back(item);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    report_failure(
        entry,
        VerifyError{std::string(lts::verify_role(lts::text::non_deterministic).kind),
                    std::move(trace),
                    fmt::format("interface {} is unobservably non-deterministic", entry.name)},
        false);
    return {true, false};
}

bool Verifier::other_findings(const VerifyModel& entry, const std::vector<VerifyError>& findings) {
    bool failed = false;
    for (const VerifyError& f : findings) {
        if (one_of(f.err_kind, lts::verify_kinds(lts::VerifiedModel::Interface)))
            continue;
        report_failure(entry, f, true);
        failed = true;
    }
    return failed;
}

bool Verifier::component_sequence(const VerifyModel& entry, const Generated& generated,
                                  const VerifyGraph& graph) {
    const ModelKind kind = ModelKind::Component;
    trace_line(
        env_.trace,
        fmt::format("{}: component checks (deadlock/livelock graph analysis)\u2026", entry.name));
    const std::vector<VerifyError> findings =
        check_component(graph, entry.name, entry.requires_ports, checks_);
    trace_line(env_.trace, fmt::format("{}: component graph checks done", entry.name));
    bool failed = false;

    const std::vector<lts::StateNote>& notes = generated.lts.state_notes;
    if (notes.empty()) {
        passed(entry, kind, "deterministic");
    } else {
        check(entry, kind, "deterministic", "fail");
        report_failure(entry, determinism_finding(graph, notes, entry.name, entry.requires_ports),
                       true);
        failed = true;
        if (!request_.keep_going)
            return true;
    }

    const VerifyError* illegal = first_of(
        findings, lts::verify_kinds(lts::VerifyCheck::Illegal, lts::VerifiedModel::Component));
    if (checked(entry, kind, "illegal", illegal))
        return true;
    failed = failed || illegal;

    // With -k the state space is whole: an illegal action does not hide what the deadlock check
    // would find beside it.
    const VerifyError* deadlock = first_of(
        findings, lts::verify_kinds(lts::VerifyCheck::Deadlock, lts::VerifiedModel::Component));
    if (checked(entry, kind, "deadlock", deadlock))
        return true;
    failed = failed || deadlock;

    if (request_.no_unreachable || illegal || deadlock)
        check(entry, kind, "unreachable", "skip");
    else
        unreachable_check(entry, kind, generated);

    const VerifyError* livelock = first_of(
        findings, lts::verify_kinds(lts::VerifyCheck::Livelock, lts::VerifiedModel::Component));
    if (checked(entry, kind, "livelock", livelock))
        return true;
    failed = failed || livelock;

    if (illegal || deadlock)
        check(entry, kind, "compliance", "skip");
    else if (entry.provides_ports.empty())
        check(entry, kind, "compliance", "ok");
    else if (!cut_reason_.empty())
        // A refusal at a state never expanded would read as non-compliance.
        check(entry, kind, "compliance", "skip", cut_reason_);
    else
        failed = compliance_check(entry, generated, graph) || failed;
    return failed;
}

} // namespace

VerifyError determinism_finding(const VerifyGraph& graph, std::span<const lts::StateNote> notes,
                                std::string_view model,
                                const std::vector<std::string>& requires_ports) {
    // The shortest way to a noted state (the earlier note on equal length); a note on the
    // initial state, or on a state the graph cannot reach, gives the empty way.
    const LabelSet hidden = determinism_hidden_labels(requires_ports);
    const BfsTree tree = bfs_tree(graph);
    const std::vector<std::uint64_t> lengths = witness_lengths(tree, hidden);
    auto length = [&](std::uint64_t s) { return s < lengths.size() ? lengths[s] : 0; };
    const lts::StateNote* chosen = &notes.front();
    for (const lts::StateNote& note : notes)
        if (length(note.state_id) < length(chosen->state_id))
            chosen = &note;
    std::vector<std::string> trace;
    if (chosen->state_id < graph.num_states)
        trace = witness_labels(tree.parents, chosen->state_id, hidden);
    const std::string_view label = lts::label_text(chosen->label);
    if (!label.starts_with(lts::text::qdrain_prefix))
        trace.emplace_back(label);
    return VerifyError{std::string(lts::verify_role(lts::text::non_deterministic).kind),
                       std::move(trace), fmt::format("component {} is non-deterministic", model)};
}

lib::Error generation_error(std::string_view command, const lib::Error& error) {
    if (error.message == compose::cannot_compose_message || error.ends_run)
        return error;
    return lib::Error{fmt::format("corvane: {}: {}", command, error.message), error.exit_code};
}

lib::Result<Generated> ensure_full_lts(const load::LoadedModel& model, const std::string& name,
                                       const std::string& model_path, const ModelOptions& options,
                                       Generated generated,
                                       const std::vector<std::string>& requires_ports,
                                       const CheckOptions& checks) {
    // The vector generator stops early only at its state cap, which no regeneration lifts.
    if (!options.generate.early_stop || !generated.lts.stopped_early ||
        generated.context.core->is_interface || options.generate.vector_generator)
        return generated;
    {
        const VerifyGraph graph = build_verify_graph(generated.lts);
        const std::vector<VerifyError> findings =
            check_component(graph, name, requires_ports, checks);
        for (const VerifyError& f : findings)
            if (std::find(std::begin(transition_error_kinds), std::end(transition_error_kinds),
                          f.err_kind) != std::end(transition_error_kinds))
                return generated;
    }
    lib::Result<model::ModelContext> ctx = select(model, name, model_path, options);
    if (!ctx)
        return ctx.error();
    lib::Result<search::SearchLts> lts = generate(model, *ctx, options, false);
    if (!lts)
        return lts.error();
    return Generated{std::move(ctx.value()), std::move(lts.value())};
}

std::optional<std::pair<VerifyGraph, std::vector<std::string>>> composed_provides_interfaces(
    const load::LoadedModel& model, const model::ModelContext& context,
    const std::string& model_path, const ModelOptions& options,
    const std::function<void(const std::string& iface, const std::string& port)>& without_states) {
    std::vector<VerifyGraph> graphs;
    std::vector<std::string> names;
    for (const frontend::syntax::Port& port : context.core->model_decl.ports) {
        if (port.direction != frontend::syntax::PortDirection::Provides)
            continue;
        const std::string iface = port_interface_name(port, model.symbols);
        lib::Result<model::ModelContext> ctx = select(model, iface, model_path, options);
        if (!ctx)
            lib::internal_error("interface {} of port {}.{}: {}", iface,
                                context.core->model_decl.name, port.name, ctx.error().message);
        // The interface's minimised automaton, its idle states as rest states; generated only
        // when the automaton cannot be had.
        VerifyGraph graph;
        if (std::optional<model::Lts> automaton = search::verify_interface_labels(*ctx)) {
            if (automaton->num_states == 0) {
                without_states(iface, port.name);
                return std::nullopt;
            }
            graph = build_verify_graph(*automaton, automaton->end_states, automaton->unexplored);
        } else {
            lib::Result<search::SearchLts> generated_lts =
                search::select_lts_generator(model, *ctx, options.generate);
            if (!generated_lts && generated_lts.error().ends_run)
                lib::stop_run(generated_lts.error()); // ends the run as the model's own would
            if (!generated_lts)
                lib::internal_error("interface {} of port {}.{}: {}", iface,
                                    context.core->model_decl.name, port.name,
                                    generated_lts.error().message);
            if (generated_lts->num_states == 0) {
                without_states(iface, port.name);
                return std::nullopt;
            }
            graph = build_verify_graph(*generated_lts);
        }
        prefix_port_labels(graph, port.name);
        graphs.push_back(std::move(graph));
        names.push_back(port.name);
    }
    return std::pair{interface_verify_graph(graphs), std::move(names)};
}

namespace {

int verify_with(VerifyReporter& reporter, const VerifyRequest& request,
                const ModelOptions& options, const VerifyEnv& env) {
    lib::Result<load::LoadedModel> model = load::load_model(
        load::LoadOptions{request.model_path, request.import_paths, request.skip_wfc, true});
    if (model && !model->warnings.empty())
        lib::write_stderr(fmt::format("{}\n", model->warnings));
    auto fail_before_checks = [&](const lib::Error& error) {
        reporter.preflight_error(error.message, error.exit_code);
        reporter.summary(error.exit_code);
        lib::write_run_log("verify", error.exit_code,
                           fmt::format("(verify pre-flight error: exit={})\n", error.exit_code));
        return error.exit_code;
    };
    if (!model)
        return fail_before_checks(model.error());

    Verifier verifier(request, options, env, *model, reporter);
    const lib::Result<int> outcome = lib::catch_stop([&] { return verifier.run(); });
    // A model that stops the run ends it: its message alone, and no run log, whatever models are
    // left; in JSON mode the message is the stream's error record, and the summary closes the
    // stream, so that a client can tell the end of the run from a cut.
    if (!outcome && outcome.error().ends_run) {
        lib::claim_run_end();
        if (!reporter.json()) {
            lib::write_stderr(outcome.error().message + "\n");
            return outcome.error().exit_code;
        }
        reporter.preflight_error(outcome.error().message, outcome.error().exit_code);
        reporter.summary(outcome.error().exit_code);
        return outcome.error().exit_code;
    }
    if (!outcome)
        return fail_before_checks(outcome.error());
    const int code = *outcome;
    reporter.summary(code);
    if (options.generate.exec.bail_audit && options.generate.report)
        options.generate.report->print_bail_audit();
    lib::write_run_log("verify", code,
                       fmt::format("(verify of {}: exit={})\n", request.model_path, code));
    return code;
}

} // namespace

namespace {

// While the JSON stream is open, memory or a thread that runs out where nobody catches it (a
// worker of the pool's runtime that cannot start the next) closes the stream with its line, as
// the out-of-memory caught below does.
class StreamClosedOnFailure {
  public:
    explicit StreamClosedOnFailure(VerifyReporter& reporter) : reporter_(reporter) {
        if (reporter.json())
            before_ = lib::set_resource_line_report({&close, &reporter_});
    }
    StreamClosedOnFailure(const StreamClosedOnFailure&) = delete;
    StreamClosedOnFailure& operator=(const StreamClosedOnFailure&) = delete;
    ~StreamClosedOnFailure() {
        if (reporter_.json())
            lib::set_resource_line_report(before_);
    }

  private:
    static void close(void* reporter, std::string_view line) {
        static_cast<VerifyReporter*>(reporter)->close_after_failure(line);
    }
    VerifyReporter& reporter_;
    lib::ResourceLineReport before_;
};

} // namespace

int run_verify(const VerifyRequest& request, const ModelOptions& options, const VerifyEnv& env) {
    VerifyReporter reporter(request.model_path, request.json);
    const StreamClosedOnFailure closed_on_failure(reporter);
    try {
        return verify_with(reporter, request, options, env);
    } catch (const std::bad_alloc&) {
        // Text mode: the command's out-of-memory line. JSON mode: that line as the stream's error
        // record and the summary, once what the run held is released.
        if (!request.json)
            throw;
        lib::claim_run_end();
        reporter.preflight_error(lib::out_of_memory_text(), 1);
        reporter.summary(1);
        return 1;
    }
}

} // namespace corvane::verify
