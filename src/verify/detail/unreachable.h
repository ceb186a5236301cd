#pragma once
// Unreachable code: the reachability markers (tagged Empty statements) of a model's handlers and
// functions that no run executed while its LTS was generated, as a list of source positions.
#include "frontend/syntax/ast.h"
#include "lts/lts.h"
#include "model/context.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane::verify::detail {

struct ReachMarker {
    std::uint64_t tag = 0;
    frontend::syntax::SrcLoc loc;
    friend bool operator==(const ReachMarker&, const ReachMarker&) = default;
};

// Appends the markers of `stmts` in tree order: into blocks, both branches of an if, and the
// bodies of guards and defers; nothing else is entered.
void collect_reach_markers(std::span<const frontend::syntax::Stmt> stmts,
                           std::vector<ReachMarker>& out);

// False for an Empty statement and a block of nothing but such; true for every other statement.
bool stmt_has_content(const frontend::syntax::Stmt& stmt);

// The positions of the markers never executed (`executed`: the LTS's executed tags), ordered by
// file (bytewise), line and column, each position once; a position any of whose markers ran is
// left out. An arm of a requires port whose body holds only markers counts only when an arm of
// the same id ran: an event the component merely tolerates is no code.
std::vector<frontend::syntax::SrcLoc> find_unreachable_code(const model::ModelContext& ctx,
                                                            const lts::IdSet& executed);

// Whether an entry's file is the model file: both canonicalised, else as typed.
bool same_model_file(const std::string& entry_file, const std::string& model_path);

} // namespace corvane::verify::detail
