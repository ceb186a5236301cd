#include "replay/cascade/reproject.h"

#include "lib/debug_text.h"
#include "model/core.h"
#include "model/iface_lts.h"
#include "replay/labels.h"
#include "replay/lifelines.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::replay::cascade {

namespace {

// An outer provides port of a system without behavioural leaves: its automaton where it stands,
// and the port of the component behind it.
struct PassthroughPort {
    std::shared_ptr<const model::InterfaceLts> automaton;
    std::string name;
    std::string far_instance;
    std::string far_port;
    model::PortIndex port_index = 0;
    std::uint32_t current_state = 0;
};

std::vector<StateEntry> passthrough_state_entries(const model::ModelContext& ctx,
                                                  const std::vector<PassthroughPort>& ports) {
    auto vars = [&](const PassthroughPort& p) {
        const model::InterfaceLts& lts = *p.automaton;
        lts.checked_state(p.current_state);
        const auto values = lts.vars(p.current_state);
        std::vector<model::Binding> bindings;
        for (std::size_t i = 0; i < lts.var_names.size(); ++i)
            bindings.push_back({lts.var_names[i], values[i]});
        return format_token_list(ctx, bindings);
    };
    std::vector<StateEntry> out;
    for (const PassthroughPort& p : ports)
        out.push_back({{p.name}, vars(p)});
    for (const PassthroughPort& p : ports)
        out.push_back({{"sut", p.far_instance, p.far_port}, vars(p)});
    return out;
}

bool declares_event(const model::ModelPort& port, std::string_view name,
                    frontend::EventDirection direction) {
    return std::any_of(port.events.begin(), port.events.end(), [&](const frontend::Event& e) {
        return e.name == name && e.direction == direction;
    });
}

} // namespace

ReplayResult reproject_foreign_passthrough(const model::ModelContext& system,
                                           std::span<const std::string> trace) {
    const model::ModelCore& core = system.model();
    const auto* body = std::get_if<frontend::SystemBody>(&core.model_decl.body.kind);
    if (!core.is_system || !body)
        return render_failure_from_str("not a system / no behavioural leaves (M4, §4.7)");

    std::vector<PassthroughPort> ports;
    for (const frontend::Port& decl : core.model_decl.ports) {
        if (decl.direction != frontend::PortDirection::Provides)
            continue;
        const frontend::NameSegments* far = nullptr;
        for (const frontend::BindingDecl& b : body->bindings) {
            for (const auto& [mine, other] : {std::pair{&b.left, &b.right}, std::pair{&b.right, &b.left}})
                if (mine->segments.size() == 1 && mine->segments[0] == decl.name &&
                    other->segments.size() == 2) {
                    far = &other->segments;
                    break;
                }
            if (far)
                break;
        }
        if (!far)
            return render_failure_from_str("foreign passthrough: no outer binding");
        std::optional<model::PortIndex> index;
        for (const auto* map : {&core.outer_port_index, &core.port_index}) {
            if (map->empty())
                continue;
            if (auto it = map->find(decl.name); it != map->end()) {
                index = it->second;
                break;
            }
        }
        if (!index)
            return render_failure_from_str("foreign passthrough: unknown outer port");
        const model::ModelPort& port = core.ports.at(*index);
        if (!port.automaton)
            return render_failure_from_str("foreign passthrough: no iface LTS");
        ports.push_back({port.automaton, decl.name, (*far)[0], (*far)[1], *index, 0});
    }
    if (ports.empty())
        return render_failure_from_str("foreign passthrough: no outer provides");

    RenderedTrace out;
    out.header = trace_lifelines(system);
    out.start_state = passthrough_state_entries(system, ports);

    RenderedStep open;
    std::optional<std::pair<std::size_t, std::string>> pending_call;
    auto close = [&] {
        std::vector<StateEntry> state = passthrough_state_entries(system, ports);
        open.lines.push_back(StepLine::state_line(state));
        open.state = std::move(state);
        out.steps.push_back(std::move(open));
        open = {};
    };
    for (const std::string& t : trace) {
        const auto split = split_label(system, t);
        if (!split)
            return render_failure_from_string(
                fmt::format("foreign passthrough: unparseable token {}", lib::debug_quoted(t)));
        const auto [port, event] = *split;
        std::size_t at = 0;
        while (at < ports.size() && ports[at].name != port)
            ++at;
        if (at == ports.size())
            return render_failure_from_string(fmt::format(
                "foreign passthrough: token {} not on an outer port", lib::debug_quoted(t)));
        const PassthroughPort& p = ports[at];
        const std::string a =
            fmt::format("<external>.sut.{}.{}.{}", p.far_instance, p.far_port, event);
        const std::string b = port.empty() ? fmt::format("<external>.{}", event)
                                           : fmt::format("<external>.{}.{}", port, event);
        const model::ModelPort& mp = core.ports.at(p.port_index);
        if (declares_event(mp, event, frontend::EventDirection::In)) {
            open.lines.push_back(StepLine::line(StepLineKind::ForwardFrom, b));
            open.lines.push_back(StepLine::line(StepLineKind::ForwardTo, a));
            open.lines.push_back(StepLine::state_line(passthrough_state_entries(system, ports)));
            open.trail.push_back(t);
            pending_call = std::pair{at, std::string(event)};
            continue;
        }
        open.lines.push_back(StepLine::line(StepLineKind::BackFrom, a));
        open.lines.push_back(StepLine::line(StepLineKind::BackTo, b));
        open.trail.push_back(t);
        if (declares_event(mp, event, frontend::EventDirection::Out))
            continue;
        if (pending_call) {
            PassthroughPort& called = ports[pending_call->first];
            const model::TextId name = core.intern(pending_call->second);
            for (const model::IfaceTransition& tr :
                 called.automaton->checked_state(called.current_state).transitions)
                if (tr.event == name) {
                    called.current_state = tr.target;
                    break;
                }
            pending_call.reset();
        }
        close();
    }
    if (!open.lines.empty())
        close();

    for (const PassthroughPort& p : ports)
        for (model::TextId e : model::iface_state_events(*p.automaton, p.current_state))
            out.eligible.push_back(fmt::format("{}.{}", p.name, core.text(e)));
    out.labels = out.eligible;
    return out;
}

} // namespace corvane::replay::cascade
