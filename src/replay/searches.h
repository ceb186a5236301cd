#pragma once
// Searches of a model's declarations and statement trees that verdict diagnostics point with:
// initial values outside their range, the interface clause and the call that produce an event,
// and the first action of every enabled alternative of a handler.
#include "model/context.h"
#include "model/state_record.h"
#include "model/stmt_sites.h"
#include "model/text_pool.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

// The instance path the system under test is drawn under: "sut", or for a system the path of its
// first instance whose declaration has a behaviour (or is unknown or a system).
std::string lookup_system_instances(const model::ModelContext& ctx);

// A variable whose declared initial value lies outside its range type.
struct RangeViolation {
    frontend::syntax::SrcLoc var_loc;
    std::string var_name;
    std::string type_name; // the type's last segment
    std::int64_t init_value = 0;
    frontend::syntax::SrcLoc type_loc;
    friend bool operator==(const RangeViolation&, const RangeViolation&) = default;
};

// Range violations of the component `component` and of the interfaces named in `interfaces`,
// in declaration order (namespaces searched in place).
void collect_range_violations(model::TextPool& pool, std::span<const frontend::syntax::Decl> decls,
                              std::string_view component,
                              const std::set<std::string, std::less<>>& interfaces,
                              std::vector<RangeViolation>& out);
// Those of one behaviour, against the range types it declares itself (a later declaration of a
// name wins).
void behaviour_range_errors(model::TextPool& pool,
                            std::span<const frontend::syntax::BehaviorMember> members,
                            std::vector<RangeViolation>& out);

// The clause of interface `interface` that handles `event` (its `on` keyword, else the clause).
std::optional<frontend::syntax::SrcLoc> find_named_decl_entry(const model::ModelContext& ctx,
                                                              std::string_view interface,
                                                              std::string_view event);
// The call (or name statement) of `called` inside the clause of `interface` that handles
// `event`.
std::optional<frontend::syntax::SrcLoc> find_handler_stmt(const model::ModelContext& ctx,
                                                          std::string_view interface,
                                                          std::string_view event,
                                                          std::string_view called);

// An enabled alternative of a handler: where it stands, and the dotted name of its first action.
struct ActionSite {
    frontend::syntax::SrcLoc site_loc;
    std::optional<std::string> first_action;
    friend bool operator==(const ActionSite&, const ActionSite&) = default;
};

// In `state`, the first clause of the model's behaviour for (port, event) whose guard holds: one
// site per guarded alternative of its body whose guard holds. Leaves `state` in the context.
std::vector<ActionSite> handler_first_actions(model::ModelContext& ctx, std::string_view port,
                                              std::string_view event,
                                              const model::StateRecord& state);
// One site per clause for (port, event) whose guard holds in `state`, the clause's body whole.
std::vector<ActionSite> state_handler_first_actions(model::ModelContext& ctx,
                                                    std::string_view port,
                                                    std::string_view event,
                                                    const model::StateRecord& state);

} // namespace corvane::replay
