/*
 * Lists the source positions a verification run did not reach, by looking up the tags of empty
 * statements from handler and function bodies in the set of executed tags. A first pass over the
 * handler arms settles which arm ids were covered; the second needs that result to leave out
 * certain empty arms while it gathers candidate markers. Candidates are then merged by position,
 * and a position is returned when none of its markers ran. A separate helper tells whether two
 * paths name the same file.
 */
#include "verify/detail/unreachable.h"

#include "frontend/syntax/traverse.h"
#include "model/core.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>
#include <unordered_map>

namespace corvane::verify::detail {

using frontend::syntax::Stmt;

namespace {

bool any_content(std::span<const Stmt> stmts) {
    return std::any_of(stmts.begin(), stmts.end(),
                       [](const Stmt& s) { return stmt_has_content(s); });
}

// The callback's result tells the walk whether to enter a statement, so markers are found inside
// compounds, ifs, guarded blocks and defers, but not inside other kinds. An empty statement
// without a tag yields no marker.
void collect_one(const Stmt& root, std::vector<ReachMarker>& out) {
    frontend::syntax::walk_entered_stmts(root, [&](const Stmt& s) {
        if (s.is<Stmt::Empty>()) {
            if (s.loc.tag)
                out.push_back(ReachMarker{*s.loc.tag, s.loc});
            return false;
        }
        return s.is<Stmt::Compound>() || s.is<Stmt::If>() ||
               s.is<frontend::syntax::GuardedBlock>() || s.is<Stmt::Defer>();
    });
}

bool any_executed(const std::vector<ReachMarker>& markers, const lts::IdSet& executed) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const ReachMarker& m) { return executed.contains(m.tag); });
}

// An unknown port, or an index past the end of `ports`, gives false, so the arm keeps its markers
// as candidates.
bool is_requires_port(const model::ModelCore& core, const std::string& port) {
    if (core.port_index.empty())
        return false;
    const auto it = core.port_index.find(port);
    return it != core.port_index.end() && it->second < core.ports.size() &&
           core.ports[it->second].direction == frontend::syntax::PortDirection::Requires;
}

// With the error_code overload a path that cannot be resolved, such as a missing file, does not
// throw and is compared as spelled.
std::string canonical_or_same(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

} // namespace

void collect_reach_markers(std::span<const Stmt> stmts, std::vector<ReachMarker>& out) {
    for (const Stmt& s : stmts)
        collect_one(s, out);
}

// Nested compounds holding only empty statements have no content, while an `if` has content even
// when its branches are empty.
bool stmt_has_content(const Stmt& stmt) {
    if (stmt.is<Stmt::Empty>())
        return false;
    if (const auto* c = get_if<Stmt::Compound>(&stmt.kind))
        return any_content(c->stmts.get());
    return true;
}

std::vector<frontend::syntax::SrcLoc> find_unreachable_code(const model::ModelContext& ctx,
                                                            const lts::IdSet& executed) {
    const model::ModelCore& core = *ctx.core;
    // Arms with one id are one handler for coverage.
    std::unordered_map<std::uint32_t, bool> covered;
    std::vector<ReachMarker> markers;
    for (const model::VariableSlot& slot : core.slots)
        for (const model::HandlerArm& arm : slot.arms) {
            markers.clear();
            collect_reach_markers(arm.body.get(), markers);
            // Combined with "or" because a later slot may hold another arm with the same id;
            // `covered` is final only after this whole loop.
            covered[arm.arm_id] = covered[arm.arm_id] || any_executed(markers, executed);
        }

    std::vector<ReachMarker> candidates;
    for (const model::VariableSlot& slot : core.slots) {
        for (const model::HandlerArm& arm : slot.arms) {
            if (is_requires_port(core, arm.port) && !covered[arm.arm_id] &&
                !any_content(arm.body.get()))
                continue;
            collect_reach_markers(arm.body.get(), candidates);
        }
        for (const auto& [name, decl] : slot.functions)
            if (const auto* body =
                    std::get_if<frontend::syntax::FunctionBody::Statements>(&decl.body.kind))
                collect_reach_markers(body->stmts.get(), candidates);
    }

    // Ordered by position, so the result comes out sorted and without repeats.
    using Position = std::tuple<std::string_view, std::uint32_t, std::uint32_t>;
    // The keys only view the file names, so `candidates` is complete before this map is filled and
    // stays unchanged after. Example: tags 3 and 9 share one position and only 9 ran; the entry
    // starts false, turns true, and the position is not reported.
    std::map<Position, std::pair<frontend::syntax::SrcLoc, bool>> positions;
    for (const ReachMarker& m : candidates) {
        const bool ran = executed.contains(m.tag);
        const Position key{std::string_view(m.loc.file), m.loc.line, m.loc.col};
        auto [it, fresh] = positions.try_emplace(key, m.loc, ran);
        if (!fresh)
            it->second.second = it->second.second || ran;
    }
    std::vector<frontend::syntax::SrcLoc> unreachable;
    for (const auto& [position, entry] : positions)
        if (!entry.second)
            unreachable.push_back(entry.first);
    return unreachable;
}

bool same_model_file(const std::string& entry_file, const std::string& model_path) {
    return canonical_or_same(entry_file) == canonical_or_same(model_path);
}

} // namespace corvane::verify::detail
