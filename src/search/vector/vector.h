#pragma once
// The vector generator: a second, independent generator of a component's or interface's `Lts`.
// A state is a whole interpreter checkpoint (the model state plus a run-to-completion step that
// may be in progress), so one handler run is spread over several states, one interpreter step or
// one choice per transition, and a step that emits several labels becomes a chain of states.
// It exists to cross-check the breadth-first search over the executor's expansion: both must
// give the same weak traces.
//
// Single-threaded; the result does not depend on the worker count. The `Lts` is not pruned: the
// states are numbered densely in breadth-first discovery order, every one reachable from 0.
#include "lib/result.h"
#include "exec/session.h"
#include "model/context.h"
#include "search/search.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::search::vector {

// The switches of the vector generator (each from its CRV_ variable, read by the command line).
struct VectorOptions {
    // The state cap: the search stops once this many states are numbered (CRV_MAX_STATES).
    std::optional<std::uint64_t> max_states;
    // The text of a CRV_MAX_STATES that is no number: no cap, and a warning when the generator
    // starts.
    std::optional<std::string> unusable_max_states;
    bool no_external_spontaneous = false; // CRV_LPS2LTS_NO_EXTSPONT
    bool no_value_choice = false;         // CRV_LPS2LTS_NO_FFN
    bool no_advance = false;              // CRV_LPS2LTS_NO_ADVANCE
    bool no_chain = false;                // CRV_LPS2LTS_NO_CHAIN
    bool no_defer = false;                // CRV_LPS2LTS_NO_DEFER
    bool no_illegal = false;              // CRV_LPS2LTS_NO_ILLEGAL
    bool no_spontaneous = false;          // CRV_LPS2LTS_NO_SPONT
    friend bool operator==(const VectorOptions&, const VectorOptions&) = default;
};

// The warning for an unusable CRV_MAX_STATES text.
std::string unusable_max_states_warning(std::string_view text);
// The line that says the state cap cut the search of `model`: `unexpanded` of its `states`
// numbered states were never expanded.
std::string cut_at_max_states_warning(std::string_view model, std::uint64_t cap,
                                      std::uint64_t states, std::uint64_t unexpanded);

// More states than this stop the generation with an error, as in the breadth-first search.
inline constexpr std::uint64_t vector_state_limit = 1'000'000'000;

// The `Lts` of the selected component or interface. Errors: a construct the generator cannot
// render as the breadth-first search does (exit code 1, message "the vector generator does not
// support {what} ({file}:{line}:{col})"), and what stops the run (`ends_run`: too many states,
// a handler's state explosion). Writes the warning for an unusable cap to standard
// error when it starts, and the line of the cut when the cap left states unexpanded.
lib::Result<SearchLts> vector_bfs_generate(const model::ModelContext& selection,
                                           const VectorOptions& options,
                                           const exec::ExecOptions& exec_options,
                                           std::shared_ptr<exec::ExecReport> report);

} // namespace corvane::search::vector
