#pragma once
// Which models `verify` checks, in which order, under which names: every interface, the main
// file's plain components and its systems, or the model `--model` names with the interfaces of
// its ports. A system is verified through its components: it comes after every component its
// instances use (wherever declared, nested systems included), and, with `--model`, after the
// interfaces of their ports.
#include "frontend/check/symres.h"
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::verify {

enum class VerifyModelKind : std::uint8_t { Interface, Component, System };

struct VerifyModel {
    std::string name;
    std::vector<std::string> requires_ports;
    std::vector<std::string> provides_ports;
    VerifyModelKind kind = VerifyModelKind::Interface;
    friend bool operator==(const VerifyModel&, const VerifyModel&) = default;
};

// The qualified names of the interfaces and of the components (systems included), each once, in
// declaration order, a namespace's at its place.
struct ModelCatalogue {
    std::vector<std::string> interfaces;
    std::vector<std::string> components;
};
ModelCatalogue collect_model_catalogue(const frontend::syntax::File& file);

// The names of the catalogue that `name` selects (`load::models_named`): among the components,
// else among the interfaces. None: no such model; more than one: the name is ambiguous.
std::vector<std::string> catalogue_matches(const ModelCatalogue& catalogue,
                                           const std::string& name);

// `main_file` is the model path canonicalised (or as given when that fails).
std::vector<VerifyModel> collect_verify_models(const frontend::syntax::File& file,
                                               const std::optional<std::string>& model_name,
                                               const frontend::check::SymbolTable& symbols,
                                               bool no_interfaces, const std::string& main_file);

// The interface a port names: the qualified name it resolves to, else its segments joined.
std::string port_interface_name(const frontend::syntax::Port& port,
                                const frontend::check::SymbolTable& symbols);

// A path canonicalised by the platform, or the text unchanged when that fails.
std::string canonical_text(const std::string& path);

} // namespace corvane::verify
