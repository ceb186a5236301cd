/*
 * Turns a parsed file into the ordered list of models to verify, or into a plain catalogue of
 * names. `Collector` first flattens the declarations and resolves names. `collect_verify_models`
 * then picks and orders them, asking `MainFileTest` where a component was declared and
 * `system_components` what a system is built from. Everything goes through `ModelList`, which
 * drops a name it already holds, so the order of the push calls decides both the order of the
 * result and which entry a name gets.
 */
#include "verify/models.h"

#include "load/select.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

namespace corvane::verify {

using frontend::syntax::ComponentDecl;
using frontend::syntax::Decl;
using frontend::syntax::InterfaceDecl;
using frontend::syntax::NamespaceDecl;

namespace {

bool is_system(const ComponentDecl& c) {
    return std::holds_alternative<frontend::syntax::SystemBody>(c.body.kind);
}

bool is_qualified(const std::string& name) {
    return name.find('.') != std::string::npos;
}

// The declarations of the file, a namespace's at its place; the first of a name wins.
struct Collector {
    // The pointers refer into the syntax tree, which has to outlive the collector. Each index maps
    // a name to its position in the matching vector, so these vectors must not be reordered once
    // filled; callers that need another order sort a copy.
    std::vector<const InterfaceDecl*> interfaces;
    std::vector<const ComponentDecl*> components;
    std::unordered_map<std::string, std::size_t> interface_index;
    std::unordered_map<std::string, std::size_t> component_index;

    void collect(const std::vector<Decl>& decls) {
        for (const Decl& d : decls) {
            if (const auto* ns = std::get_if<NamespaceDecl>(&d.kind)) {
                collect(ns->decls);
            } else if (const auto* i = std::get_if<InterfaceDecl>(&d.kind)) {
                // `emplace` leaves an existing entry alone, and the position is taken before the
                // push, so index and vector stay in step when a duplicate is skipped.
                if (interface_index.emplace(i->name, interfaces.size()).second)
                    interfaces.push_back(i);
            } else if (const auto* c = std::get_if<ComponentDecl>(&d.kind)) {
                if (component_index.emplace(c->name, components.size()).second)
                    components.push_back(c);
            }
        }
    }

    // The one declaration the model name selects; none when it selects none or several.
    template <typename T>
    static const T* find(const std::vector<const T*>& decls,
                         const std::unordered_map<std::string, std::size_t>& index,
                         const std::string& name) {
        // An exact name wins at once, even if the looser selection below would find several
        // candidates.
        if (auto it = index.find(name); it != index.end())
            return decls[it->second];
        std::vector<std::string_view> names;
        names.reserve(decls.size());
        for (const T* d : decls)
            names.push_back(d->name);
        const std::vector<std::size_t> found = load::models_named(names, name);
        return found.size() == 1 ? decls[found.front()] : nullptr;
    }
    const ComponentDecl* find_component(const std::string& name) const {
        return find(components, component_index, name);
    }
    const InterfaceDecl* find_interface(const std::string& name) const {
        return find(interfaces, interface_index, name);
    }
};

// Entries by name, the first of a name winning whatever its kind.
struct ModelList {
    // One set serves all kinds: an interface pushed first keeps a component of the same name out
    // of the list.
    std::vector<VerifyModel> models;
    std::set<std::string> listed;

    void push_interface(const std::string& name) {
        if (listed.insert(name).second)
            models.push_back(VerifyModel{name, {}, {}, VerifyModelKind::Interface});
    }
    void push_component(const ComponentDecl& c, VerifyModelKind kind) {
        // A repeated push keeps the earlier entry with its place and kind. Callers rely on this
        // when several systems share a component.
        if (!listed.insert(c.name).second)
            return;
        VerifyModel m{c.name, {}, {}, kind};
        // Every direction other than requires counts as provides; within each list the ports keep
        // their declared order.
        for (const frontend::syntax::Port& p : c.ports)
            (p.direction == frontend::syntax::PortDirection::Requires ? m.requires_ports
                                                                      : m.provides_ports)
                .push_back(p.name);
        models.push_back(std::move(m));
    }
};

// Whether a declaration's location lies in the main file; canonical forms are kept per file.
class MainFileTest {
  public:
    // Holds a reference, so the string must outlive the test. It is compared as it stands and is
    // expected to have gone through `canonical_text` already.
    explicit MainFileTest(const std::string& main_file) : main_file_(main_file) {}
    bool operator()(const frontend::syntax::SrcLoc& loc) {
        const std::string& file = loc.file.str();
        if (file.empty())
            return false;
        // Caching by the spelling in the location saves a file system query for each further
        // declaration of the same file.
        auto it = canonical_.find(file);
        if (it == canonical_.end())
            it = canonical_.emplace(file, canonical_text(file)).first;
        return it->second == main_file_;
    }

  private:
    const std::string& main_file_;
    std::map<std::string, std::string> canonical_;
};

// Every component the system's instances use, directly or through nested systems, wherever it
// is declared, each once, in declaration order. A system is verified through these: its own
// entry has no checks, so leaving one out would pass a system part of which was never checked.
std::vector<const ComponentDecl*> system_components(const Collector& collector,
                                                    const ComponentDecl& system) {
    // Positions rather than pointers are gathered, so that sorting them gives declaration order:
    // found as 4, 1, 4, they end as 1, 4.
    std::vector<std::size_t> found;
    std::set<std::string> visited;
    auto walk = [&](const ComponentDecl& s, auto& self) -> void {
        // Stops a system that contains itself, directly or through others, from recursing forever,
        // and walks a system used in several places once.
        if (!visited.insert(s.name).second)
            return;
        for (const frontend::syntax::InstanceDecl& inst :
             std::get<frontend::syntax::SystemBody>(s.body.kind).instances) {
            const ComponentDecl* c =
                collector.find_component(frontend::syntax::joined_segments(inst.component));
            if (!c)
                continue;
            if (is_system(*c))
                self(*c, self);
            else
                found.push_back(collector.component_index.at(c->name));
        }
    };
    walk(system, walk);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<const ComponentDecl*> components;
    components.reserve(found.size());
    for (std::size_t i : found)
        components.push_back(collector.components[i]);
    return components;
}

} // namespace

std::string canonical_text(const std::string& path) {
    std::error_code ec;
    // The overload with an error code reports a failure, such as a path that does not exist,
    // without throwing.
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return path;
    return canonical.string();
}

ModelCatalogue collect_model_catalogue(const frontend::syntax::File& file) {
    Collector collector;
    collector.collect(file.decls);
    ModelCatalogue catalogue;
    for (const InterfaceDecl* i : collector.interfaces)
        catalogue.interfaces.push_back(i->name);
    for (const ComponentDecl* c : collector.components)
        catalogue.components.push_back(c->name);
    return catalogue;
}

std::vector<std::string> catalogue_matches(const ModelCatalogue& catalogue,
                                           const std::string& name) {
    // Interfaces are searched only when no component matches, so a name that fits both kinds
    // yields components alone.
    for (const std::vector<std::string>* list : {&catalogue.components, &catalogue.interfaces}) {
        const std::vector<std::string_view> names(list->begin(), list->end());
        std::vector<std::string> found;
        for (std::size_t i : load::models_named(names, name))
            found.push_back((*list)[i]);
        if (!found.empty())
            return found;
    }
    return {};
}

// Without a model name, lists the interfaces, then the main file's components, then its systems.
// With one, a component or system is tried before an interface, and the interfaces of the ports
// involved come ahead of it. `no_interfaces` suppresses interface entries in every case, so naming
// an interface then gives an empty list.
std::vector<VerifyModel> collect_verify_models(const frontend::syntax::File& file,
                                               const std::optional<std::string>& model_name,
                                               const frontend::check::SymbolTable& symbols,
                                               bool no_interfaces, const std::string& main_file) {
    Collector collector;
    collector.collect(file.decls);
    MainFileTest in_main(main_file);
    ModelList list;

    if (!model_name) {
        if (!no_interfaces) {
            // A copy is partitioned, because `interface_index` refers to positions in the
            // collector's own vector.
            std::vector<const InterfaceDecl*> interfaces = collector.interfaces;
            // Names without a namespace come first and each half keeps its order: A.I, J, B.K, L
            // becomes J, L, A.I, B.K.
            std::stable_partition(interfaces.begin(), interfaces.end(),
                                  [](const InterfaceDecl* i) { return !is_qualified(i->name); });
            for (const InterfaceDecl* i : interfaces)
                list.push_interface(i->name);
        }
        std::vector<const ComponentDecl*> components, systems;
        // Only components are held to the main file; the interfaces above are listed wherever they
        // were declared.
        for (const ComponentDecl* c : collector.components)
            if (in_main(c->loc))
                (is_system(*c) ? systems : components).push_back(c);
        for (std::vector<const ComponentDecl*>* group : {&components, &systems})
            std::stable_partition(group->begin(), group->end(),
                                  [](const ComponentDecl* c) { return !is_qualified(c->name); });
        for (const ComponentDecl* c : components)
            list.push_component(*c, VerifyModelKind::Component);
        // Each system after the components it is verified through that are not listed yet.
        for (const ComponentDecl* s : systems) {
            // May bring in components declared in other files, which the main file test above left
            // out. Those already listed are dropped by the push.
            for (const ComponentDecl* c : system_components(collector, *s))
                list.push_component(*c, VerifyModelKind::Component);
            list.push_component(*s, VerifyModelKind::System);
        }
        // `models` is a member, not a local variable, so without the explicit move the vector
        // would be copied.
        return std::move(list.models);
    }

    const ComponentDecl* named = collector.find_component(*model_name);
    if (named && is_system(*named)) {
        const std::vector<const ComponentDecl*> components = system_components(collector, *named);
        if (!no_interfaces) {
            std::vector<std::string> names;
            for (const ComponentDecl* c : components)
                for (const frontend::syntax::Port& p : c->ports) {
                    std::string name = port_interface_name(p, symbols);
                    // Only interfaces the collector knows by exactly this name are listed. The
                    // search through `names` keeps the first mention of each, as components often
                    // share interfaces.
                    if (collector.interface_index.contains(name) &&
                        std::find(names.begin(), names.end(), name) == names.end())
                        names.push_back(std::move(name));
                }
            auto segments = [](const std::string& n) {
                return std::count(n.begin(), n.end(), '.');
            };
            // Fewer dots come first, and equal depths keep the order in which the ports named
            // them: A.B.I, J, A.K becomes J, A.K, A.B.I.
            std::stable_sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
                return segments(a) < segments(b);
            });
            for (const std::string& n : names)
                list.push_interface(n);
        }
        for (const ComponentDecl* c : components)
            list.push_component(*c, VerifyModelKind::Component);
        list.push_component(*named, VerifyModelKind::System);
    } else if (named) {
        // Here the interfaces follow the order of the ports, and two ports of one interface give a
        // single entry.
        if (!no_interfaces)
            for (const frontend::syntax::Port& p : named->ports) {
                const std::string name = port_interface_name(p, symbols);
                if (collector.interface_index.contains(name))
                    list.push_interface(name);
            }
        list.push_component(*named, VerifyModelKind::Component);
    } else if (const InterfaceDecl* i = collector.find_interface(*model_name);
               i && !no_interfaces) {
        list.push_interface(i->name);
    }
    return std::move(list.models);
}

std::string port_interface_name(const frontend::syntax::Port& port,
                                const frontend::check::SymbolTable& symbols) {
    // Resolving first matters for a port that names its interface by a shorter form: the qualified
    // name is what the lookups in `interface_index` need.
    if (std::optional<frontend::check::SymbolId> sym = symbols.name_symbol(port.interface.id))
        return symbols.qualified_name(*sym);
    return frontend::syntax::joined_segments(port.interface);
}

} // namespace corvane::verify
