#include "model/build.h"

#include "frontend/lower/anf.h"
#include "frontend/lower/entry_markers.h"
#include "lib/failure.h"
#include "load/select.h"
#include "model/detail/build_steps.h"
#include "model/walkers.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace corvane::model {

using frontend::syntax::ComponentDecl;
using frontend::syntax::Decl;
using frontend::syntax::InterfaceDecl;

namespace {

// The tables of the whole file: components, interfaces, types, externs, in one walk.
void fill_tables(ModelCore& core, const std::vector<Decl>& decls) {
    for (const Decl& d : decls) {
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, frontend::syntax::NamespaceDecl>) {
                    fill_tables(core, x.decls);
                } else if constexpr (std::is_same_v<T, ComponentDecl>) {
                    core.components.insert(x.name, x);
                } else if constexpr (std::is_same_v<T, InterfaceDecl>) {
                    core.interfaces.insert(x.name, x);
                } else if constexpr (std::is_same_v<T, frontend::syntax::EnumDecl>) {
                    std::vector<std::string> literals;
                    for (const frontend::syntax::EnumMember& m : x.members)
                        literals.push_back(m.name);
                    core.enum_types.insert_or_assign(x.name, std::move(literals));
                } else if constexpr (std::is_same_v<T, frontend::syntax::SubintDecl>) {
                    core.int_ranges.insert_or_assign(x.name, IntRange{x.low, x.high});
                } else if constexpr (std::is_same_v<T, frontend::syntax::ExternDecl>) {
                    core.extern_types.insert_or_assign(x.name, x.data);
                } else {
                    static_assert(std::is_same_v<T, frontend::syntax::FunctionDecl>);
                }
            },
            d.kind);
    }
}

// The exact key, else every key ending in "." + name.
template <class D>
std::vector<const D*> candidates(const DeclTable<D>& table, const std::string& name) {
    std::vector<std::string_view> keys;
    keys.reserve(table.size());
    for (const auto& [key, decl] : table.items())
        keys.push_back(key);
    std::vector<const D*> out;
    for (std::size_t i : load::models_named(keys, name))
        out.push_back(&table.items()[i].second);
    return out;
}

lib::Error selection_error(const ModelCore& core, const char* what, const std::string& name,
                           bool dedup) {
    std::vector<std::string> names;
    for (const auto& [key, d] : core.components.items())
        names.push_back(key);
    for (const auto& [key, d] : core.interfaces.items())
        names.push_back(key);
    std::sort(names.begin(), names.end());
    if (dedup)
        names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string message = fmt::format("error: {}: \"{}\"", what, name);
    if (!names.empty())
        message += fmt::format("\navailable models: {}", fmt::join(names, ", "));
    return lib::Error{std::move(message), 1};
}

// The model's bodies as the A-normal-form lowering sees them.
class AnfView final : public frontend::lower::AnfModel {
  public:
    explicit AnfView(ModelCore& core) : core_(core) {}

    const frontend::syntax::CompoundName*
    port_event_return_type(std::string_view port, std::string_view event) const override {
        auto it = core_.port_index.find(port);
        if (it == core_.port_index.end())
            return nullptr;
        if (it->second >= core_.ports.size())
            lib::internal_error("port index {} out of range ({} ports)", it->second,
                                core_.ports.size());
        for (const frontend::syntax::Event& e : core_.ports[it->second].events)
            if (e.name == event)
                return &e.return_type;
        return nullptr;
    }
    const frontend::syntax::CompoundName*
    instance_function_return_type(std::size_t instance, std::string_view name) const override {
        if (instance >= core_.slots.size())
            return nullptr;
        const auto& fns = core_.slots[instance].functions;
        auto it = fns.find(name);
        return it == fns.end() ? nullptr : &it->second.return_type;
    }
    const frontend::syntax::CompoundName*
    global_function_return_type(std::string_view name) const override {
        auto it = core_.functions.find(name);
        return it == core_.functions.end() ? nullptr : &it->second.return_type;
    }
    std::size_t instance_count() const override { return core_.slots.size(); }
    std::vector<frontend::syntax::StmtList*> handler_bodies(std::size_t instance) override {
        std::vector<frontend::syntax::StmtList*> out;
        for (HandlerArm& a : core_.slots[instance].arms)
            out.push_back(&a.body);
        return out;
    }
    std::vector<frontend::lower::AnfFunctionRef> instance_functions(std::size_t instance) override {
        return refs(core_.slots[instance].functions);
    }
    std::vector<frontend::lower::AnfFunctionRef> global_functions() override {
        return refs(core_.functions);
    }

  private:
    static std::vector<frontend::lower::AnfFunctionRef>
    refs(TextMap<frontend::syntax::FunctionDecl>& table) {
        std::vector<frontend::lower::AnfFunctionRef> out;
        for (auto& [name, decl] : table)
            out.push_back({name, &decl});
        return out;
    }
    ModelCore& core_;
};

void mark_boundary_ports(ModelCore& core) {
    auto mark = [&](PortIndex p) {
        if (p >= core.ports.size())
            lib::internal_error("port index {} out of range ({} ports)", p, core.ports.size());
        core.ports[p].boundary_port = true;
    };
    if (!core.slot_port_maps.empty())
        for (const auto& [name, p] : core.slot_port_maps[0])
            mark(p);
    // The first leaf instance of each path, and whether some instance of the path has no
    // behaviour.
    struct PathSlot {
        std::size_t first = 0;
        bool armless = false;
    };
    IdMap<PathSlot> slots;
    for (std::size_t s = 0; s < core.slots.size(); ++s) {
        auto [it, fresh] = slots.try_emplace(core.slots[s].instance_path, PathSlot{s, false});
        it->second.armless = it->second.armless || core.slots[s].arms.empty();
    }
    const PathTable& paths = core.paths;
    auto slot_of = [&](PathId e) -> const PathSlot* {
        if (paths.size(e) < 2)
            return nullptr;
        auto it = slots.find(paths.parent(e));
        return it == slots.end() ? nullptr : &it->second;
    };
    for (const PortBinding& b : core.bindings) {
        bool touches = false;
        for (const PathId e : {b.left, b.right})
            if (const PathSlot* at = slot_of(e); at && at->armless)
                touches = true;
        if (!touches)
            continue;
        for (const PathId e : {b.left, b.right}) {
            const PathSlot* at = slot_of(e);
            if (!at)
                continue;
            const auto& map = core.slot_port_maps[at->first];
            if (auto it = map.find(paths.last(e)); it != map.end())
                mark(it->second);
        }
    }
}

void fill_enum_short_names(ModelCore& core) {
    // Sorted, so that among equally long type names the choice does not depend on hashing.
    std::vector<std::string> types;
    for (const auto& [name, literals] : core.enum_types)
        types.push_back(name);
    std::sort(types.begin(), types.end());
    for (const std::string& t : types) {
        std::string shortname(last_name_segment(t));
        auto it = core.enum_short_names.find(shortname);
        if (it == core.enum_short_names.end())
            core.enum_short_names.emplace(std::move(shortname), t);
        else if (t.size() > it->second.size())
            it->second = t;
    }
}

// One numbering over every instance's arms and functions and the global functions, so that no
// two markers of the model share a tag.
void tag_reach_markers(ModelCore& core, frontend::syntax::IdCounter& stmt_ids) {
    std::vector<frontend::syntax::StmtList*> handlers;
    std::vector<frontend::syntax::FunctionDecl*> instance_functions, global_functions;
    for (VariableSlot& slot : core.slots) {
        for (HandlerArm& arm : slot.arms)
            handlers.push_back(&arm.body);
        for (auto& [name, decl] : slot.functions)
            instance_functions.push_back(&decl);
    }
    for (auto& [name, decl] : core.functions)
        global_functions.push_back(&decl);
    frontend::lower::read_ast_ids(handlers, instance_functions, global_functions, stmt_ids);
}

} // namespace

BuildResult build_model_context(const frontend::syntax::File& file, const std::string& name,
                                const BuildOptions& options) {
    auto core = std::make_shared<ModelCore>();
    // The statements the build makes go on from the parse's count: one model's ids stay apart.
    frontend::syntax::IdCounter stmt_ids(file.next_stmt_id);
    core->pool = options.pool ? options.pool : std::make_shared<TextPool>();
    fill_tables(*core, file.decls);
    detail::build_function_table(file.decls, core->functions);

    if (name.empty()) {
        if (auto c = last_component_decl(file.decls)) {
            core->model_decl = std::move(*c);
        } else if (auto i = last_interface_decl(file.decls)) {
            core->model_decl = detail::build_client_side(*i, stmt_ids);
            core->is_interface = true;
        } else {
            lib::internal_error("No component or interface found in file");
        }
    } else {
        auto components = candidates(core->components, name);
        if (components.size() > 1)
            return selection_error(*core, "ambiguous model name", name, true);
        if (components.size() == 1) {
            core->model_decl = *components.front();
        } else {
            auto interfaces = candidates(core->interfaces, name);
            if (interfaces.size() > 1)
                return selection_error(*core, "ambiguous model name", name, true);
            if (interfaces.empty())
                return selection_error(*core, "no such model", name, false);
            core->model_decl = detail::build_client_side(*interfaces.front(), stmt_ids);
            core->is_interface = true;
        }
    }
    core->is_system =
        std::holds_alternative<frontend::syntax::SystemBody>(core->model_decl.body.kind);

    detail::Builder b{*core, stmt_ids, std::nullopt, options.max_protocol_states};
    const ComponentDecl model_decl = core->model_decl;
    detail::build_instance_tree(b, model_decl, {"sut"}, 1);
    if (b.error)
        return lib::Error{*b.error, 1};
    if (core->is_system)
        mark_boundary_ports(*core);
    fill_enum_short_names(*core);
    AnfView anf(*core);
    frontend::lower::anf_lower_models(anf, stmt_ids);
    // After the lowering, so that every call of the behaviours stands in statement position.
    if (std::optional<std::string> undefined = detail::undefined_global_calls(*core))
        return lib::Error{std::move(*undefined), 1};
    core->relevant_vars = detail::compute_relevant_variables(*core);
    if (options.predicate_abstraction)
        core->predicate_domains = detail::predicate_abstraction(*core);
    const auto observed = detail::observed_port_variables(*core);
    core->port_minimisation.resize(core->ports.size());
    // Ports sharing an automaton and an observed set share the result.
    std::map<std::pair<const InterfaceLts*, std::vector<TextId>>, std::vector<std::uint32_t>> done;
    for (PortIndex p = 0; p < core->ports.size(); ++p) {
        const ModelPort& port = core->ports[p];
        if (!port.automaton)
            continue;
        if (!options.minimise_provides &&
            port.direction == frontend::syntax::PortDirection::Provides)
            continue;
        std::vector<TextId> vars;
        for (const auto& [port_name, names] : observed)
            if (port_name == port.name)
                for (const std::string& v : names)
                    vars.push_back(core->intern(v));
        std::sort(vars.begin(), vars.end());
        auto key = std::make_pair(port.automaton.get(), vars);
        auto it = done.find(key);
        if (it == done.end())
            it = done.emplace(key, minimise_interface_lts(*port.automaton, vars)).first;
        core->port_minimisation[p] = it->second;
    }
    if (options.reach_markers)
        tag_reach_markers(*core, stmt_ids);
    detail::compile_core(*core);
    return ModelContext(std::move(core));
}

BuildResult select_model(const load::LoadedModel& model, const std::string& name,
                         const std::string& model_path, const load::ContextSettings& settings,
                         const BuildOptions& options) {
    std::string chosen = name;
    if (chosen.empty()) {
        std::optional<std::string> found = load::default_model_name(model, model_path);
        if (!found)
            return lib::Error{
                fmt::format("error: no component or interface found in \"{}\"", model_path), 1};
        chosen = std::move(*found);
    }
    // With the checks skipped, a fault they find in what the model is built of stops it here.
    if (std::optional<lib::Error> fault = load::selection_fault(model, chosen))
        return std::move(*fault);
    BuildResult built = build_model_context(model.file, chosen, options);
    if (built) {
        ModelContext* ctx = &built.value();
        ctx->model_path = model_path;
        if (settings.queue_size)
            ctx->queue_size = *settings.queue_size;
        if (settings.queue_size_defer)
            ctx->queue_size_defer = *settings.queue_size_defer;
        if (settings.queue_size_external)
            ctx->queue_size_external = *settings.queue_size_external;
    }
    return built;
}

} // namespace corvane::model
