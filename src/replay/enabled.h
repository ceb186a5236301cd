#pragma once
// The labels that may come next in a model's current state, and the label tests the simulate
// modes share with them. Everything here reads the context as restored by its caller.
#include "model/context.h"
#include "model/stmt_sites.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay {

// The labels enabled in the current state, sorted byte-wise: with `include_provides_in` the
// provides in events the port's interface and the component both accept; the requires out
// events an enabled modal arm of the port's interface emits first and the component handles;
// the queued events; and an interface model's enabled "optional" / "inevitable".
std::vector<std::string> enabled_labels(const model::ModelContext& ctx, bool include_provides_in);

// Every statement of the body is an `illegal`, or a block made only of them (an empty block
// included); true for an empty body.
bool body_only_illegal(const model::StmtSites& body);

// Instance `slot` has a handler for (port, event) whose guard holds and whose body is not
// illegal alone. A slot beyond the instances is an internal error.
bool has_legal_handler(const model::ModelContext& ctx, model::SlotIndex slot,
                       std::string_view port, std::string_view event);

// The label names an in event of a provides port (a bare event of an interface model's port).
bool label_is_known_event(const model::ModelContext& ctx, std::string_view label);

// The out events an interface model's enabled modal arms emit, first seen first.
std::vector<std::string> enabled_modal_triggers(const model::ModelContext& ctx);

// The instance (and its port) a binding endpoint of two or more segments names; a leading "sut"
// of the instance paths is not compared.
std::optional<std::pair<model::SlotIndex, std::string>>
instance_by_binding_path(const model::ModelContext& ctx, std::span<const std::string> segments);

// The instance port a system's outer port is bound to.
std::optional<std::pair<model::SlotIndex, std::string>>
system_port_target(const model::ModelContext& ctx, std::string_view outer_port);

} // namespace corvane::replay
