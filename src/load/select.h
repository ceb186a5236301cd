#pragma once
// Model selection: the model named by `--model`, or the file's default model.
//
// The execution model's context does not exist yet: `build_model_context` is the one seam where
// it will be built. For now it only chooses the declaration the name denotes (with the messages
// and exit code of a name that matches no model or several) and `select_model` records the
// settings beside it; nothing else is built.
#include "frontend/syntax/ast.h"
#include "lib/result.h"
#include "load/loader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::load {

// What a command hands to the model selection.
struct ContextSettings {
    std::optional<std::uint64_t> queue_size;          // absent: the context's 3
    std::optional<std::uint64_t> queue_size_defer;    // absent: the context's 2
    std::optional<std::uint64_t> queue_size_external; // absent: the context's 1
    std::uint64_t threads = 0;                        // 0 keeps the context's 1
    bool early_stop = false;
    bool compress_leaves = true;
};

// Stand-in for the model context until the execution model exists: the selected declaration
// (exactly one of the two pointers is set; both point into the `LoadedModel`) and the fields
// that `select_model` sets.
struct ModelSelection {
    const frontend::ComponentDecl* component = nullptr;
    const frontend::InterfaceDecl* interface = nullptr;
    std::string model_path;
    std::uint64_t queue_size = 3;
    std::uint64_t queue_size_defer = 2;
    std::uint64_t queue_size_external = 1;
    std::uint64_t threads = 1;
    bool early_stop = false;
    bool compress_leaves = true;
};

// The first system, else component, else interface, counting only the main file's declarations
// when it declares any; nothing when the file declares no component and no interface.
std::optional<std::string> default_model_name(const LoadedModel& model,
                                              const std::string& model_path);

// The seam of the context construction (see the header comment): chooses the model `name`
// denotes, components before interfaces, an exact name before "."-suffix matches. No match, or
// several, is an error (its message lines: the refusal and the available models; exit code 1);
// an empty name in a file without models is an internal error.
lib::Result<ModelSelection> build_model_context(const LoadedModel& model, const std::string& name);

// The default model when `name` is empty, then the context with the settings applied.
lib::Result<ModelSelection> select_model(const LoadedModel& model, const std::string& name,
                                         const std::string& model_path,
                                         const ContextSettings& settings);

} // namespace corvane::load
