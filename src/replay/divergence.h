#pragma once
// Why a trace that ends in a non-compliance diverged: what the component performed on a
// provides port, and what that port's interface would have accepted instead, each pointing at
// the place in the interface's behaviour that produces it.
#include "exec/session.h"
#include "model/context.h"
#include "model/stmt_sites.h"
#include "replay/display_lookups.h"
#include "replay/records.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::replay {

// The calls of `body` in order, through blocks and both branches of ifs (no other statement is
// entered); calls whose name ends in an empty segment are left out.
void tree_collect_names(const model::StmtSites& body, std::vector<CalledName>& out);

// For steps whose last one shows "<non-compliance>" with its error line: that line, then
// "{loc}: component performs: {label}" and one "{loc}: port expects: {text}" per event or reply
// the port's interface would have taken instead, by source position. `expectation` is the
// executor's record of the last provides trigger (null: none). None when it cannot explain.
std::optional<std::vector<std::string>>
render_performs_expects(const model::ModelContext& ctx, std::span<const RenderedStep> steps,
                        const exec::NoncomplianceDetail* expectation);

} // namespace corvane::replay
