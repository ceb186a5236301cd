#pragma once
// The pieces of a replay that are worth testing on their own: the trail cut, the flush
// look-ahead scan, the comparisons of alternatives, the intake checks of a walk step and the
// whole-model non-compliance probe.
#include "exec/run.h"
#include "load/loader.h"
#include "model/context.h"
#include "model/state_record.h"
#include "replay/records.h"
#include "replay/walk/walk_records.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::engine::detail {

// The index of the port of that name (one beyond the ports is an internal error).
std::optional<model::PortIndex> port_named(const model::ModelContext& ctx, std::string_view name);

// Where a replay cuts its trail: the first label the model does not know ends what it reads
// (`trail_len`); the verdict labels before that end are judged, not walked (`event_end`).
struct TrailCut {
    std::optional<std::string> first_unknown;
    std::size_t trail_len = 0;
    std::size_t event_end = 0;
    std::optional<std::string> trailing_verdict;
};
// The entries before `known` are known not to cut it (a resumed replay cut them before).
TrailCut cut_trail(const model::ModelContext& ctx, std::span<const std::string> trail,
                   std::size_t known = 0);

// The index of a ".<flush>" entry within 16 entries from `cursor` (never at or past
// `event_end`); `requires_outs` counts the requires out events before it.
std::optional<std::size_t> flush_ahead_scan(const model::ModelContext& ctx,
                                            std::span<const std::string> trail,
                                            std::size_t cursor, std::size_t event_end,
                                            std::size_t& requires_outs);

// The variables whose value in a later alternative differs from the first one's, each once
// with the first alternative's value, in the order found.
std::vector<std::pair<std::string, model::ModelValue>> alternatives_value_differences(
    const model::ModelContext& ctx,
    std::span<const std::shared_ptr<const walk::WalkOutcome>> alternatives);

// Same consumed count, verdict and hops (labels and kinds).
bool survivors_agree(const walk::WalkOutcome& a, const walk::WalkOutcome& b);

// The iterations without a rendered step a replay may make before it is an internal error.
std::size_t idle_iteration_bound(std::size_t event_end);

// An interface, or a model whose whole state space holds a "non-compliance" label. A failure
// to generate counts as reachable.
bool check_noncompliance_reachable(const load::LoadedModel& model, const model::ModelContext& ctx);

// For a step ending in "<non-compliance>" on a provides reply: the one reply the interface
// would have given instead, when there is exactly one other.
std::optional<std::string> noncompliance_reply(const model::ModelContext& ctx,
                                               const walk::WalkOutcome& step,
                                               const model::StateRecord& pre);

// A "<queue-full>" transition is reachable from `state` by silent steps through at most three
// further levels of stored states. Leaves `ctx` in some state the search restored.
bool queue_full_within_three(exec::Session& session, model::ModelContext& ctx,
                             const model::StateRecord& state);

} // namespace corvane::replay::engine::detail
