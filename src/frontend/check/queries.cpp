/*
 * Answers read-only questions about parsed declarations, statement trees and dotted names. The
 * statement searches hand a visitor to one shared walk and keep their answer in a captured local,
 * because the walk itself is used only to stop early. The exit tests instead recurse over the
 * statement kinds themselves, with one switch that decides whether an illegal statement counts as
 * an exit. The blocking test descends from namespaces to components to handler bodies and gathers
 * its result in a flag owned by the caller, so one flag can serve a series of declarations.
 */
#include "frontend/check/queries.h"

#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>
#include <string_view>

namespace corvane::frontend::check {

namespace {

// Depth-first walk in source order through the containers of the usual descent. `visit` is called
// on a statement before anything inside it; returning true stops the whole walk.
template <class F> bool walk(const syntax::Stmt& s, F& visit) {
    return syntax::any_stmt(s, visit);
}

template <class Pred> std::optional<syntax::SrcLoc> find_first(const syntax::Stmt& s, Pred pred) {
    std::optional<syntax::SrcLoc> found;
    auto visit = [&](const syntax::Stmt& x) {
        // Returning true at the first match keeps a later match from overwriting the location
        // already stored.
        if (!pred(x))
            return false;
        found = x.loc;
        return true;
    };
    walk(s, visit);
    return found;
}

// The blocking test of one statement: a Blocking statement or a blocking `on` sets the flag, and
// the body of a blocking `on` is not entered.
bool stmt_uses_blocking(const syntax::Stmt& s) {
    bool found = false;
    auto visit = [&](const syntax::Stmt& x) {
        if (x.is<syntax::Stmt::Blocking>() ||
            (x.is<syntax::OnClause>() && x.as<syntax::OnClause>().blocking)) {
            found = true;
            return true;
        }
        return false;
    };
    walk(s, visit);
    return found;
}

void component_uses_blocking(const syntax::ComponentDecl& c, bool& flag) {
    // This guard is needed for correctness as well as speed: the member loop below assigns the
    // flag instead of or-ing into it, so entering with true could let a non-blocking member reset
    // it.
    if (flag)
        return;
    for (const syntax::Port& p : c.ports)
        if (p.blocking) {
            flag = true;
            return;
        }
    // A component whose body is not a behaviour can set the flag only through its ports.
    const auto* behavior = std::get_if<syntax::Behavior>(&c.body.kind);
    if (!behavior)
        return;
    for (const syntax::BehaviorMember& m : behavior->members) {
        flag = std::visit(
            lib::overloaded{
                [](const syntax::OnClause& on) {
                    // The clause's own marker must be tested here, since the walk is given only
                    // the body and would never see it.
                    return on.blocking || stmt_uses_blocking(*on.body);
                },
                [](const syntax::GuardedBlock& g) { return stmt_uses_blocking(*g.body); },
                // Only the handlers of a behaviour can block.
                [](const lib::one_of<syntax::EnumDecl, syntax::SubintDecl, syntax::VarDecl,
                                     syntax::FunctionDecl, syntax::InvariantDecl> auto&) {
                    return false;
                },
            },
            m.kind);
        // Leaving at once keeps the next member's result from replacing a true.
        if (flag)
            return;
    }
}

bool always_exits(const syntax::Stmt& s, bool illegal_exits) {
    return visit(
        lib::overloaded{
            [](const syntax::Stmt::Return&) { return true; },
            [&](const lib::one_of<syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal> auto&) {
                return illegal_exits;
            },
            // Down an else-if chain in a loop: the chain may be far longer than a recursion
            // may go deep.
            [&](const syntax::Stmt::If& first) {
                for (const syntax::Stmt::If* i = &first;;) {
                    // An if without an else can be skipped over, so it never counts as exiting.
                    // For "if (a) return; else if (b) illegal; else return;" the first round
                    // passes, and the second fails when illegal_exits is false but reaches the
                    // final else when it is true.
                    if (!i->else_branch || !always_exits(*i->then_branch, illegal_exits))
                        return false;
                    const syntax::Stmt* next = syntax::chained_if(**i->else_branch);
                    if (next == nullptr)
                        return always_exits(**i->else_branch, illegal_exits);
                    i = &next->as<syntax::Stmt::If>();
                }
            },
            [&](const syntax::Stmt::Compound& c) {
                // One exiting statement is enough wherever it stands, as control cannot get past
                // it; an empty compound yields false.
                return std::any_of(c.stmts.begin(), c.stmts.end(), [&](const syntax::Stmt& x) {
                    return always_exits(x, illegal_exits);
                });
            },
            // Handlers and deferred bodies do not exit the statement list they stand in.
            [](const lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Call,
                                 syntax::Stmt::NameStmt, syntax::OnClause, syntax::GuardedBlock,
                                 syntax::Stmt::Defer, syntax::Stmt::Reply, syntax::Stmt::Empty,
                                 syntax::Stmt::Blocking> auto&) { return false; },
        },
        s.kind);
}

} // namespace

void model_uses_blocking(const syntax::Decl& decl, bool& flag) {
    if (const auto* ns = std::get_if<syntax::NamespaceDecl>(&decl.kind)) {
        // The same flag is passed down through nested namespaces, and once it is set the remaining
        // components return immediately.
        for (const syntax::Decl& d : ns->decls)
            model_uses_blocking(d, flag);
    } else if (const auto* c = std::get_if<syntax::ComponentDecl>(&decl.kind)) {
        component_uses_blocking(*c, flag);
    }
}

std::optional<syntax::SrcLoc> find_illegal_loc(const syntax::Stmt& stmt) {
    return find_first(stmt, [](const syntax::Stmt& s) {
        return s.is<syntax::Stmt::Illegal>() || s.is<syntax::Stmt::DeclarativeIllegal>();
    });
}

bool stmt_always_exits(const syntax::Stmt& stmt) {
    return always_exits(stmt, true);
}

bool stmt_always_exits_2(const syntax::Stmt& stmt) {
    // An illegal statement is merely passed over here, so a compound holding illegal and then
    // return still counts as exiting through its return.
    return always_exits(stmt, false);
}

bool names_contain(std::span<const std::string> segments, const NameSet& single_names,
                   const NameSet& dotted_names, const NameSet& local_names) {
    if (segments.size() == 1) {
        // A local name hides a single name of the same spelling, so this test has to come before
        // the lookup.
        if (local_names.contains(segments[0]))
            return false;
        return single_names.contains(segments[0]);
    }
    return dotted_names.contains(syntax::joined_segments(segments));
}

bool names_contain(std::span<const std::string> segments, const NameSet& extern_bare_names,
                   const NameSet& extern_qualified_names, const NameSet& local_extern_names,
                   const NameSet& local_type_names) {
    if (segments.size() == 1) {
        const std::string& s = segments[0];
        // The order settles clashes: a name in both local sets is accepted as an extern, and only
        // then can a local type hide a global extern name.
        if (local_extern_names.contains(s))
            return true;
        if (local_type_names.contains(s))
            return false;
        return extern_bare_names.contains(s);
    }
    // Neither local set is consulted for a dotted name, so a local declaration cannot hide it.
    return extern_qualified_names.contains(syntax::joined_segments(segments));
}

std::vector<std::string> enum_literal_names(const syntax::EnumDecl& decl) {
    std::vector<std::string> out;
    out.reserve(decl.members.size());
    // The names are copied, so the result does not depend on the lifetime of the tree, and
    // repeated names are kept.
    for (const syntax::EnumMember& m : decl.members)
        out.push_back(m.name);
    return out;
}

} // namespace corvane::frontend::check
