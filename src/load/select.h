#pragma once
// What model selection needs of a loaded file: the settings a command hands over, the lists of
// components and interfaces, and the file's default model. The selection itself and the
// construction of the context are the execution model's (model/build.h).
#include "frontend/syntax/ast.h"
#include "lib/result.h"
#include "load/loader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::load {

// What a command hands to the model selection.
struct ContextSettings {
    std::optional<std::uint64_t> queue_size;          // absent: the context's 3
    std::optional<std::uint64_t> queue_size_defer;    // absent: the context's 2
    std::optional<std::uint64_t> queue_size_external; // absent: the context's 1
};

// The entries of `names` that the model name `name` selects, as positions in order: the one equal
// to it, else every one that ends with "." followed by it (a declaration in a namespace by its
// last segments). More than one: the name is ambiguous. The one reading of a model name.
std::vector<std::size_t> models_named(std::span<const std::string_view> names,
                                      std::string_view name);

// With the checks skipped: the first of the checks' faults (`LoadedModel::faults`) in the model
// `name` selects (a component, else an interface, as the model's construction selects it) or in
// what it is built of (the interfaces of its ports, the components of a system's instances, and
// theirs), as the checks word it, with exit code 1. Nothing when there is none, and when the name
// selects no model or several (the construction says so).
std::optional<lib::Error> selection_fault(const LoadedModel& model, const std::string& name);

// The first system, else component, else interface, counting only the main file's declarations
// when it declares any; nothing when the file declares no component and no interface.
std::optional<std::string> default_model_name(const LoadedModel& model,
                                              const std::string& model_path);

} // namespace corvane::load
