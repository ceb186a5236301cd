/*
 * Works on the declaration tree of a loaded file to tell which models a name selects, whether a
 * kept fault blocks the selected model, and which model to take when no name is given. Namespaces
 * are first flattened into lists of components and interfaces. The lists hold pointers into the
 * `LoadedModel`, so they are good only while its declarations stay in place. The fault search
 * matches the name with `models_named`, then follows resolved names outward from the one match.
 */
#include "load/select.h"

#include <algorithm>
#include <set>

namespace corvane::load {

using frontend::syntax::ComponentDecl;
using frontend::syntax::Decl;
using frontend::syntax::InterfaceDecl;
using frontend::syntax::NamespaceDecl;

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

// The exact match gets a full pass of its own, so it wins even behind a suffix match: "Foo" in
// {"a.Foo", "Foo"} gives {1}. Of equal entries the first is taken.
std::vector<std::size_t> models_named(std::span<const std::string_view> names,
                                      std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return {i};
    std::vector<std::size_t> found;
    // The strict size test keeps the index of the preceding character from wrapping below zero.
    // That character must be a dot: "Foo" in {"a.Foo", "b.Foo", "MyFoo"} gives {0, 1}.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() > name.size() && names[i].ends_with(name) &&
            names[i][names[i].size() - name.size() - 1] == '.')
            found.push_back(i);
    return found;
}

std::optional<lib::Error> selection_fault(const LoadedModel& model, const std::string& name) {
    if (model.faults.empty())
        return std::nullopt;
    std::vector<const ComponentDecl*> components;
    std::vector<const InterfaceDecl*> interfaces;
    collect_components(model.file.decls, components);
    collect_interfaces(model.file.decls, interfaces);
    // Names are pushed in list order, so a position returned by `models_named` is also an index
    // into `decls`.
    const auto named = [&](const auto& decls) {
        std::vector<std::string_view> names;
        for (const auto* d : decls)
            names.push_back(d->name);
        return models_named(names, name);
    };
    std::vector<std::string> todo;
    // Interfaces are looked at only when no component matches; an ambiguous component name ends
    // the search here, even if one interface would fit.
    if (std::vector<std::size_t> c = named(components); !c.empty()) {
        if (c.size() > 1)
            return std::nullopt;
        todo.push_back(components[c.front()]->name);
    } else if (std::vector<std::size_t> i = named(interfaces); i.size() == 1) {
        todo.push_back(interfaces[i.front()]->name);
    } else {
        return std::nullopt;
    }

    // What the model is built of, by the names its ports' interfaces and its instances'
    // components resolved to; a system that contains itself is entered once.
    const frontend::check::SymbolTable& symbols = model.symbols;
    // A name that did not resolve, or resolved to another kind of symbol, yields nothing, and the
    // walk below passes over it.
    const auto resolved = [&](const frontend::syntax::CompoundName& n,
                              frontend::check::SymbolKind kind) -> std::optional<std::string> {
        const auto sym = symbols.name_symbol(n.id);
        if (!sym || symbols.symbol(*sym).kind != kind)
            return std::nullopt;
        return symbols.qualified_name(*sym);
    };
    std::set<std::string, std::less<>> reach;
    while (!todo.empty()) {
        std::string next = std::move(todo.back());
        todo.pop_back();
        // Entering the name before expanding it is what ends the loop on cycles: if A holds an
        // instance of A, the second A popped fails to insert and is dropped.
        if (!reach.insert(next).second)
            continue;
        const auto c = std::find_if(components.begin(), components.end(),
                                    [&](const ComponentDecl* d) { return d->name == next; });
        // An interface name normally finds no component and has nothing to expand, but it is
        // already in `reach`, so its own faults still count. The lookup compares qualified names
        // with `ComponentDecl::name`, so both must be spelled alike.
        if (c == components.end())
            continue;
        for (const frontend::syntax::Port& p : (*c)->ports)
            if (auto i = resolved(p.interface, frontend::check::SymbolKind::Interface))
                todo.push_back(std::move(*i));
        if (const auto* sys = std::get_if<frontend::syntax::SystemBody>(&(*c)->body.kind))
            for (const frontend::syntax::InstanceDecl& inst : sys->instances)
                if (auto k = resolved(inst.component, frontend::check::SymbolKind::Component))
                    todo.push_back(std::move(*k));
    }

    // The order of `faults` decides which one is reported, not the order of the walk; later faults
    // in reach are not mentioned.
    for (const frontend::check::ModelFault& f : model.faults) {
        if (!reach.contains(f.model))
            continue;
        std::string text;
        for (const frontend::check::Diagnostic& d : f.diagnostics) {
            if (!text.empty())
                text += '\n';
            text += frontend::check::diagnostic_text(d);
        }
        return lib::Error{std::move(text), 1};
    }
    return std::nullopt;
}

std::optional<std::string> default_model_name(const LoadedModel& model,
                                              const std::string& model_path) {
    std::vector<const ComponentDecl*> components;
    std::vector<const InterfaceDecl*> interfaces;
    collect_components(model.file.decls, components);
    collect_interfaces(model.file.decls, interfaces);
    // The front end records the main file's locations under exactly the given path text.
    auto in_main = [&](const auto* d) { return d->loc.file == model_path; };
    // One declaration of either kind in the main file narrows both lists. With only an interface
    // there and a system in an import, the system is erased and the interface becomes the default.
    bool main_has_models = std::any_of(components.begin(), components.end(), in_main) ||
                           std::any_of(interfaces.begin(), interfaces.end(), in_main);
    if (main_has_models) {
        std::erase_if(components, [&](const auto* d) { return !in_main(d); });
        std::erase_if(interfaces, [&](const auto* d) { return !in_main(d); });
    }
    // A system goes before a plain component declared earlier: plain A followed by system B gives
    // B.
    for (const ComponentDecl* c : components)
        if (std::holds_alternative<frontend::syntax::SystemBody>(c->body.kind))
            return c->name;
    if (!components.empty())
        return components.front()->name;
    if (!interfaces.empty())
        return interfaces.front()->name;
    return std::nullopt;
}

} // namespace corvane::load
