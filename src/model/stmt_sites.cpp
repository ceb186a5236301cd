/*
 * Turns syntax-tree statements into flat vectors and answers location lookups by scanning them
 * from the front. The collectors for statements, clauses and functions all end in add_sites, which
 * appends a statement and its whole subtree to one StmtSites; triggers and conditions go into side
 * vectors that a site refers to by index. These indices, and each site's end, are positions in
 * that one StmtSites and mean nothing in another. Names are interned first and kept as views of
 * the pool's text, so the pool must outlive the results. collect_local_names walks the tree itself
 * and builds no sites.
 */
#include "model/stmt_sites.h"

#include "frontend/syntax/traverse.h"

#include <algorithm>

namespace corvane::model {

namespace {

using frontend::syntax::Stmt;

// Only the last two segments survive: a.b.c gives last "c", before_last "b" and segments 2, the
// same as x.b.c. A name without segments returns the default, whose count of 0 makes both matchers
// of TriggerName answer false.
TriggerName trigger_name(TextPool& pool, const frontend::syntax::Trigger& t) {
    const auto& segs = t.name.segments;
    TriggerName out;
    if (segs.empty())
        return out;
    out.last = pool.text(pool.intern(segs.back()));
    out.segments = segs.size() == 1 ? 1 : 2;
    if (segs.size() >= 2)
        out.before_last = pool.text(pool.intern(segs[segs.size() - 2]));
    return out;
}

// A site's subtree ends after its last child's, so the last child is taken in the same loop (an
// else-if chain nests as deep as it is long) and the sites on the way all end where it does.
void add_sites(TextPool& pool, const Stmt& first, StmtSites& into) {
    std::vector<StmtSite>& out = into.sites;
    // Indices rather than references, because push_back here and in the recursion may reallocate
    // the vector.
    std::vector<std::size_t> ending_here;
    for (const Stmt* next = &first; next != nullptr;) {
        const Stmt& s = *next;
        ending_here.push_back(out.size());
        StmtSite site;
        site.kind = s.kind_index();
        site.loc = s.loc;
        const frontend::syntax::CompoundName* name = nullptr;
        if (const auto* call = get_if<Stmt::Call>(&s.kind))
            name = &call->callee;
        else if (const auto* n = get_if<Stmt::NameStmt>(&s.kind))
            name = &n->name;
        if (name && !name->segments.empty()) {
            site.named = true;
            site.last = pool.text(pool.intern(name->segments.back()));
            site.joined = pool.text(pool.intern(frontend::syntax::joined_segments(name->segments)));
        }
        if (const auto* on = get_if<frontend::syntax::OnClause>(&s.kind)) {
            // Taken before the pushes, so begin and count cover exactly this clause's triggers;
            // clauses nested in its body append theirs later.
            site.trigger_begin = static_cast<std::uint32_t>(into.triggers.size());
            site.trigger_count = static_cast<std::uint32_t>(on->triggers.size());
            for (const frontend::syntax::Trigger& t : on->triggers)
                into.triggers.push_back(trigger_name(pool, t));
        } else if (const auto* g = get_if<frontend::syntax::GuardedBlock>(&s.kind)) {
            site.cond = static_cast<std::uint32_t>(into.conds.size());
            into.conds.push_back(compile_expr(pool, g->cond));
        }
        out.push_back(site);
        next = nullptr;
        // The visitor runs one child behind: a new child proves that the held one was not the
        // last, so the held one is recursed into. For a compound at 0 holding a and b, the
        // recursion gives a end 2, b becomes the next round of the loop, and the compound and b
        // both end at 3.
        frontend::syntax::for_each_child_stmt(s, [&](const Stmt& c) {
            if (next != nullptr)
                add_sites(pool, *next, into);
            next = &c;
        });
    }
    for (const std::size_t at : ending_here)
        out[at].end = static_cast<std::uint32_t>(out.size());
}

template <class Pred>
std::optional<frontend::syntax::SrcLoc> first_site(const std::vector<StmtSite>& sites, Pred pred) {
    auto it = std::find_if(sites.begin(), sites.end(), pred);
    return it == sites.end() ? std::nullopt : std::optional(it->loc);
}

} // namespace

std::optional<frontend::syntax::SrcLoc> StmtSites::nth_call(std::optional<std::string_view> event,
                                                            std::int64_t& counter) const {
    // The predicate counts in the caller's variable, and the scan stops at the match. With counter
    // 3 and two matching calls here, the result is empty and counter is left at 1, so the first
    // match of the next body is returned. A start of 0 or less finds nothing.
    return first_site(sites, [&](const StmtSite& s) {
        // Asking for the event "reply" does count reply calls; they are passed over only when no
        // event is given.
        if (!s.is_call() || (event ? s.last != *event : s.last == "reply"))
            return false;
        return --counter == 0;
    });
}

std::optional<frontend::syntax::SrcLoc> StmtSites::first_illegal() const {
    return first_site(sites, [](const StmtSite& s) { return s.is_illegal(); });
}

std::optional<frontend::syntax::SrcLoc> StmtSites::first_reply() const {
    return first_site(sites, [](const StmtSite& s) { return s.is_reply(); });
}

std::optional<frontend::syntax::SrcLoc> StmtSites::first_defer() const {
    return first_site(
        sites, [](const StmtSite& s) { return s.kind == frontend::syntax::StmtKind::Defer; });
}

std::vector<frontend::syntax::SrcLoc> StmtSites::reply_locs() const {
    std::vector<frontend::syntax::SrcLoc> out;
    for (const StmtSite& s : sites)
        if (s.is_reply())
            out.push_back(s.loc);
    return out;
}

// Each top-level statement is closed before the next one starts, so its end is the index of its
// next sibling.
StmtSites collect_stmt_sites(TextPool& pool, std::span<const frontend::syntax::Stmt> stmts) {
    StmtSites out;
    for (const Stmt& s : stmts)
        add_sites(pool, s, out);
    return out;
}

std::vector<ClauseSites>
collect_clause_sites(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members) {
    std::vector<ClauseSites> out;
    for (const frontend::syntax::BehaviorMember& m : members) {
        ClauseSites clause;
        if (const auto* on = std::get_if<frontend::syntax::OnClause>(&m.kind)) {
            clause.on_clause = true;
            for (const frontend::syntax::Trigger& t : on->triggers)
                clause.triggers.push_back(trigger_name(pool, t));
            clause.entry_loc = on->on_loc ? *on->on_loc : on->loc;
            if (on->guard)
                clause.guard = compile_expr(pool, *on->guard);
            // A span of one over the body statement makes it site 0, followed by everything it
            // holds.
            clause.body = collect_stmt_sites(pool, {&*on->body, 1});
        } else if (const auto* g = std::get_if<frontend::syntax::GuardedBlock>(&m.kind)) {
            clause.entry_loc = g->loc;
            clause.guard = compile_expr(pool, g->cond);
            clause.body = collect_stmt_sites(pool, {&*g->body, 1});
        } else {
            // Other members leave no entry, so a position in the result is not a member index.
            continue;
        }
        out.push_back(std::move(clause));
    }
    return out;
}

std::vector<FunctionSites>
collect_function_sites(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members) {
    std::vector<FunctionSites> out;
    for (const frontend::syntax::BehaviorMember& m : members) {
        const auto* f = std::get_if<frontend::syntax::FunctionDecl>(&m.kind);
        if (!f)
            continue;
        if (const auto* body =
                std::get_if<frontend::syntax::FunctionBody::Statements>(&f->body.kind))
            out.push_back({pool.text(pool.intern(f->name)), f->loc,
                           collect_stmt_sites(pool, body->stmts.get())});
    }
    return out;
}

namespace {

void add_local_names(TextPool& pool, const Stmt& root, std::vector<std::string_view>& out) {
    frontend::syntax::walk_entered_stmts(root, [&](const Stmt& s) {
        if (const auto* v = get_if<frontend::syntax::VarDecl>(&s.kind)) {
            const std::string_view name = pool.text(pool.intern(v->name));
            if (std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(name);
        }
        return !s.is<Stmt::Blocking>();
    });
}

} // namespace

std::vector<std::string_view>
collect_local_names(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members) {
    std::vector<std::string_view> out;
    for (const frontend::syntax::BehaviorMember& m : members) {
        // A function contributes only its parameters; variables declared in its body are not
        // collected.
        if (const auto* f = std::get_if<frontend::syntax::FunctionDecl>(&m.kind)) {
            for (const frontend::syntax::Param& p : f->params)
                if (p.name) {
                    const std::string_view name = pool.text(pool.intern(*p.name));
                    if (std::find(out.begin(), out.end(), name) == out.end())
                        out.push_back(name);
                }
        } else if (const auto* on = std::get_if<frontend::syntax::OnClause>(&m.kind)) {
            add_local_names(pool, *on->body, out);
        } else if (const auto* g = std::get_if<frontend::syntax::GuardedBlock>(&m.kind)) {
            add_local_names(pool, *g->body, out);
        }
    }
    return out;
}

} // namespace corvane::model
