#pragma once
// The statements of a handler body as a flat list, for the lookups that point a trace or a
// verdict at a statement: the n-th call of an event, the first `illegal`, reply or `defer`, every
// reply, the first action of a branch. Built once with the core (`collect_stmt_sites`), so that
// no later stage walks the syntax tree for a location.
//
// The order is the usual descent of a statement tree: depth first in source order, a statement
// before what it holds (the items of a compound, both branches of an if, the bodies of on, guard,
// defer and blocking); expressions are never entered. A site's `end` is one past the last site
// inside it, so that a search may skip what it does not enter.
#include "frontend/syntax/ast.h"
#include "model/expr_code.h"
#include "model/text_pool.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::model {

// A trigger of an `on`, by the two segments its matches read.
struct TriggerName {
    std::string_view last;        // texts of the core's pool
    std::string_view before_last; // with two segments or more
    std::uint8_t segments = 0;    // 0, 1, or 2 for two or more

    // Names `event` (its last segment).
    bool names_event(std::string_view event) const { return segments != 0 && last == event; }
    // Names (port, event): the event alone, or the port and the event as its last two segments.
    bool names_port_event(std::string_view port, std::string_view event) const {
        return segments == 1 ? last == event
                             : segments == 2 && before_last == port && last == event;
    }
};

struct StmtSite {
    frontend::syntax::StmtKind kind = frontend::syntax::StmtKind::Empty;
    std::uint32_t end = 0;
    // Call and name statement: the name's last segment and its segments joined with "." (both
    // empty for a name without segments); texts of the core's pool.
    std::string_view last;
    std::string_view joined;
    bool named = false; // a call or name statement whose name has segments
    frontend::syntax::SrcLoc loc;
    // An `on`: its triggers, into `StmtSites::triggers`. A guarded block: its condition, into
    // `StmtSites::conds`.
    std::uint32_t trigger_begin = 0;
    std::uint32_t trigger_count = 0;
    std::uint32_t cond = 0;

    bool is_call() const { return kind == frontend::syntax::StmtKind::Call && named; }
    // A reply statement, or a call whose last segment is exactly "reply".
    bool is_reply() const {
        return kind == frontend::syntax::StmtKind::Reply ||
               (kind == frontend::syntax::StmtKind::Call && last == "reply");
    }
    bool is_illegal() const {
        return kind == frontend::syntax::StmtKind::Illegal ||
               kind == frontend::syntax::StmtKind::DeclarativeIllegal;
    }
};

struct StmtSites {
    std::vector<StmtSite> sites;
    std::vector<TriggerName> triggers;
    std::vector<ExprCode> conds;

    std::span<const TriggerName> triggers_of(const StmtSite& s) const {
        return {triggers.data() + s.trigger_begin, s.trigger_count};
    }

    // Counts down `counter` once per matching call (last segment equal to `event`, or with no
    // event any call other than a reply) and returns the call that brings it to exactly 0. The
    // counter keeps its value so a caller can continue the count over further bodies.
    std::optional<frontend::syntax::SrcLoc> nth_call(std::optional<std::string_view> event,
                                                     std::int64_t& counter) const;
    // The first `illegal` (also the declarative one).
    std::optional<frontend::syntax::SrcLoc> first_illegal() const;
    // The first reply statement (also inside deferred bodies).
    std::optional<frontend::syntax::SrcLoc> first_reply() const;
    // The first `defer`.
    std::optional<frontend::syntax::SrcLoc> first_defer() const;
    // Every reply statement, in order.
    std::vector<frontend::syntax::SrcLoc> reply_locs() const;
    // From site `begin` to `end`, in order, the first site `test` accepts, entering only the
    // statements `enters` accepts (a statement it refuses is still tested, what it holds is
    // skipped); null when none.
    template <class Enter, class Test>
    const StmtSite* find_entering(std::uint32_t begin, std::uint32_t end, const Enter& enters,
                                  const Test& test) const {
        for (std::uint32_t i = begin; i < end;) {
            const StmtSite& s = sites[i];
            if (test(s))
                return &s;
            i = enters(s) ? i + 1 : s.end;
        }
        return nullptr;
    }
    template <class Enter, class Test>
    const StmtSite* find_entering(const Enter& enters, const Test& test) const {
        return find_entering(0, static_cast<std::uint32_t>(sites.size()), enters, test);
    }
    // Some call or name statement with segments passes `test`.
    template <class Test> bool any_named(const Test& test) const {
        for (const StmtSite& s : sites)
            if (s.named && test(s))
                return true;
        return false;
    }
};

// A member of a behaviour that holds statements: a handler clause (`on`) or a guarded block,
// with the sites of its body (the body statement is the first site).
struct ClauseSites {
    bool on_clause = false;            // else a guarded block
    std::vector<TriggerName> triggers; // of a handler clause
    frontend::syntax::SrcLoc entry_loc; // a handler clause's `on` keyword, else the clause
    std::optional<ExprCode> guard;     // a handler clause's guard, a guarded block's condition
    StmtSites body;
};

// A function of a behaviour with a statement body.
struct FunctionSites {
    std::string_view name; // a text of the core's pool
    frontend::syntax::OptLoc loc; // the function's declaration
    StmtSites body;
};

// The sites of a statement list, names interned in `pool`.
StmtSites collect_stmt_sites(TextPool& pool, std::span<const frontend::syntax::Stmt> stmts);
// The clauses of a behaviour's members, in order.
std::vector<ClauseSites>
collect_clause_sites(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members);
// The statement-bodied functions of a behaviour's members, in order.
std::vector<FunctionSites>
collect_function_sites(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members);
// The local names a behaviour declares, each once, in the order of first appearance: the named
// parameters of its functions, and the variables its handler clauses and guarded blocks declare
// (through blocks, both branches of an if and the bodies of on, guard and defer; a blocking body
// is not entered).
std::vector<std::string_view>
collect_local_names(TextPool& pool, std::span<const frontend::syntax::BehaviorMember> members);

} // namespace corvane::model
