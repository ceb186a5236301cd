#include "load/select.h"

#include "lib/failure.h"

#include <fmt/core.h>

#include <algorithm>

namespace corvane::load {

using frontend::ComponentDecl;
using frontend::Decl;
using frontend::InterfaceDecl;
using frontend::NamespaceDecl;

namespace {

// Every component (systems included), or every interface, in declaration order, the declarations
// of a namespace at the namespace's place.
void collect_components(const std::vector<Decl>& decls, std::vector<const ComponentDecl*>& out) {
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind))
            collect_components(ns->decls, out);
        else if (const auto* c = std::get_if<ComponentDecl>(&d.kind))
            out.push_back(c);
    }
}

void collect_interfaces(const std::vector<Decl>& decls, std::vector<const InterfaceDecl*>& out) {
    for (const Decl& d : decls) {
        if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind))
            collect_interfaces(ns->decls, out);
        else if (const auto* i = std::get_if<InterfaceDecl>(&d.kind))
            out.push_back(i);
    }
}

} // namespace

std::optional<std::string> default_model_name(const LoadedModel& model,
                                              const std::string& model_path) {
    std::vector<const ComponentDecl*> components;
    std::vector<const InterfaceDecl*> interfaces;
    collect_components(model.file.decls, components);
    collect_interfaces(model.file.decls, interfaces);
    // The front end records the main file's locations under exactly the given path text.
    auto in_main = [&](const auto* d) { return d->loc.file == model_path; };
    bool main_has_models = std::any_of(components.begin(), components.end(), in_main) ||
                           std::any_of(interfaces.begin(), interfaces.end(), in_main);
    if (main_has_models) {
        std::erase_if(components, [&](const auto* d) { return !in_main(d); });
        std::erase_if(interfaces, [&](const auto* d) { return !in_main(d); });
    }
    for (const ComponentDecl* c : components)
        if (std::holds_alternative<frontend::SystemBody>(c->body.kind))
            return c->name;
    if (!components.empty())
        return components.front()->name;
    if (!interfaces.empty())
        return interfaces.front()->name;
    return std::nullopt;
}

namespace {

// Candidates of one table: the exact key when present, else every key ending in "." + name.
// A later declaration with the same key replaces the earlier one.
template <class D>
std::vector<const D*> candidates(const std::vector<const D*>& decls, const std::string& name) {
    const D* exact = nullptr;
    for (const D* d : decls)
        if (d->name == name)
            exact = d;
    if (exact)
        return {exact};
    std::vector<const D*> out;
    const std::string suffix = "." + name;
    for (const D* d : decls) {
        if (!d->name.ends_with(suffix))
            continue;
        auto same =
            std::find_if(out.begin(), out.end(), [&](const D* o) { return o->name == d->name; });
        if (same != out.end())
            *same = d;
        else
            out.push_back(d);
    }
    return out;
}

lib::Error no_model(const char* what, const std::string& name, std::vector<std::string> names,
                    bool dedup) {
    // Sorted so that the list does not depend on declaration order.
    std::sort(names.begin(), names.end());
    if (dedup)
        names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i ? ", " : "") + names[i];
    std::string message = fmt::format("error: {}: \"{}\"", what, name);
    if (!names.empty())
        message += fmt::format("\navailable models: {}", list);
    return lib::Error{std::move(message), 1};
}

} // namespace

lib::Result<ModelSelection> build_model_context(const LoadedModel& model, const std::string& name) {
    std::vector<const ComponentDecl*> components;
    std::vector<const InterfaceDecl*> interfaces;
    collect_components(model.file.decls, components);
    collect_interfaces(model.file.decls, interfaces);
    ModelSelection sel;
    if (name.empty()) {
        // Only reached for a file without any component or interface.
        if (!components.empty())
            sel.component = components.back();
        else if (!interfaces.empty())
            sel.interface = interfaces.back();
        else
            lib::internal_error("No component or interface found in file");
        return sel;
    }
    // The name tables are keyed by name, a later declaration replacing an earlier one.
    auto keys = [&] {
        std::vector<std::string> names;
        for (const ComponentDecl* c : components)
            if (std::find(names.begin(), names.end(), c->name) == names.end())
                names.push_back(c->name);
        std::size_t n_components = names.size();
        for (const InterfaceDecl* i : interfaces)
            if (std::find(names.begin() + static_cast<std::ptrdiff_t>(n_components), names.end(),
                          i->name) == names.end())
                names.push_back(i->name);
        return names;
    };
    auto comp = candidates(components, name);
    if (comp.size() > 1)
        return no_model("ambiguous model name", name, keys(), true);
    if (comp.size() == 1) {
        sel.component = comp.front();
        return sel;
    }
    auto ifaces = candidates(interfaces, name);
    if (ifaces.size() > 1)
        return no_model("ambiguous model name", name, keys(), true);
    if (ifaces.empty())
        return no_model("no such model", name, keys(), false);
    sel.interface = ifaces.front();
    return sel;
}

lib::Result<ModelSelection> select_model(const LoadedModel& model, const std::string& name,
                                         const std::string& model_path,
                                         const ContextSettings& settings) {
    std::string chosen = name;
    if (chosen.empty())
        chosen = default_model_name(model, model_path).value_or("");
    lib::Result<ModelSelection> built = build_model_context(model, chosen);
    if (!built)
        return built;
    ModelSelection& sel = *built;
    sel.model_path = model_path;
    if (settings.queue_size)
        sel.queue_size = *settings.queue_size;
    if (settings.queue_size_defer)
        sel.queue_size_defer = *settings.queue_size_defer;
    if (settings.queue_size_external)
        sel.queue_size_external = *settings.queue_size_external;
    if (settings.threads != 0)
        sel.threads = settings.threads;
    sel.early_stop = settings.early_stop;
    sel.compress_leaves = settings.compress_leaves;
    return built;
}

} // namespace corvane::load
