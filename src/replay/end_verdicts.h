#pragma once
// The lines a trace's expected outcome ends with: the last step's note, and for some verdicts a
// line that explains it (the input that did not match, where a reply was already given).
#include "model/context.h"
#include "model/stmt_sites.h"
#include "replay/records.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace corvane::replay {

// The lines of the verdict the last step shows, its note first; empty when the last step has no
// note or no trail, or its verdict has no lines.
std::vector<std::string> end_of_trace_verdict(const model::ModelContext& ctx,
                                              std::span<const RenderedStep> steps);

// The first reply, through blocks and both branches of ifs (no other body is entered).
std::optional<frontend::syntax::SrcLoc> first_reply_loc(const model::StmtSites& body);

// The locations of the calls and name statements whose dotted name is in `names`, through
// guards, blocks and both branches of ifs; locations on line 0 are left out.
std::vector<frontend::syntax::SrcLoc>
tree_collect_entries(const model::StmtSites& body, const std::set<std::string, std::less<>>& names);

} // namespace corvane::replay
