#pragma once
// The lifelines of a rendered trace, in column order: the provides ports, the model under test
// (for a system followed by its instances, the client-facing ones first), the requires ports.
#include "model/context.h"
#include "replay/records.h"

#include <string>
#include <vector>

namespace corvane::replay {

std::vector<Lifeline> trace_lifelines(const model::ModelContext& ctx);

// The interface a port's column shows: its port's interface name, else as declared.
std::string lifeline_interface_name(const model::ModelContext& ctx,
                                    const frontend::syntax::Port& port);

// Appends the lifelines of the instances of `system` (drawn under `path`), ordered by their
// depth in the binding graph: an instance comes after every instance that requires it.
void system_instance_lifelines(const model::ModelContext& ctx,
                               const frontend::syntax::SystemBody& system,
                               const std::vector<std::string>& path, std::vector<Lifeline>& out);

// One endpoint of the binding names a port of `instance` with that direction.
bool binding_attaches(const frontend::syntax::BindingDecl& binding,
                      const frontend::syntax::InstanceDecl& instance,
                      const model::ModelContext& ctx, frontend::syntax::PortDirection direction);

} // namespace corvane::replay
