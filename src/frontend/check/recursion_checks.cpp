// Recursion and function exits: the calls of a body, whether one function reaches another
// through calls, where a recursive call may stand, and where a typed function's body can end
// without a return. The searches keep their work lists on the heap, so a long chain of calls
// cannot exhaust the stack.
#include "frontend/check/detail/behaviour_checks.h"
#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

#include <algorithm>

namespace corvane::frontend::check::detail {

void collect_expr_calls(const syntax::Expr& e, const syntax::SrcLoc& default_loc,
                        std::vector<CallRecord>& out) {
    if (const auto* c = get_if<syntax::Expr::Call>(&e.kind); c && c->callee.segments.size() == 1) {
        const std::optional<syntax::SrcLoc>& own = c->loc ? c->loc : c->callee.loc;
        out.push_back({c->callee.segments[0], own ? *own : default_loc});
    }
    syntax::for_each_child_expr(
        e, [&](const syntax::Expr& x) { collect_expr_calls(x, default_loc, out); });
}

void collect_called_functions(const syntax::Stmt& root, std::vector<CallRecord>& out) {
    syntax::walk_entered_stmts(root, [&](const syntax::Stmt& s) {
        auto exprs = [&] {
            syntax::for_each_stmt_expr(
                s, [&](const syntax::Expr& e) { collect_expr_calls(e, s.loc, out); });
        };
        return visit(
            lib::overloaded{
                [&](const syntax::Stmt::Call& c) {
                    if (c.callee.segments.size() == 1)
                        out.push_back({c.callee.segments[0], c.callee.loc ? *c.callee.loc : s.loc});
                    exprs();
                    return false;
                },
                [&](const lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Return,
                                      syntax::Stmt::Reply> auto&) {
                    exprs();
                    return false;
                },
                [&](const lib::one_of<syntax::Stmt::If, syntax::GuardedBlock> auto&) {
                    exprs();
                    return true;
                },
                [](const lib::one_of<syntax::Stmt::Compound, syntax::Stmt::Defer,
                                     syntax::Stmt::Blocking> auto&) { return true; },
                // A nested on-clause is a handler of its own; bare names are not calls here.
                [](const lib::one_of<syntax::OnClause, syntax::Stmt::NameStmt,
                                     syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                     syntax::Stmt::Empty> auto&) { return false; },
            },
            s.kind);
    });
}

namespace {

// The callees of a function's body in source order, gathered once per function and model.
const std::vector<std::string>& callees_of(ModelCheckContext& mcx, const syntax::FunctionDecl& f) {
    auto [it, fresh] = mcx.callees.try_emplace(&f);
    if (!fresh)
        return it->second;
    std::vector<CallRecord> calls;
    std::visit(lib::overloaded{
                   [&](const syntax::Expr& e) { collect_expr_calls(e, syntax::SrcLoc{}, calls); },
                   [&](const syntax::FunctionBody::Statements& b) {
                       for (const syntax::Stmt& s : b.stmts)
                           collect_called_functions(s, calls);
                   },
               },
               f.body.kind);
    it->second.reserve(calls.size());
    for (CallRecord& c : calls)
        it->second.push_back(std::move(c.callee));
    return it->second;
}

// The behaviour's functions are the nodes (a name stands for the function the scopes find under
// it), their calls of one another the edges.
const ModelCheckContext::CallGraph& call_graph(ModelCheckContext& mcx) {
    if (mcx.call_graph)
        return *mcx.call_graph;
    ModelCheckContext::CallGraph g;
    std::vector<const syntax::FunctionDecl*> decls;
    for (const Scope& scope : mcx.scopes)
        for (const auto& [name, f] : scope.functions)
            if (g.ids.try_emplace(std::string(name), static_cast<std::uint32_t>(decls.size()))
                    .second)
                decls.push_back(lookup_in_frame_stack(mcx, name));
    Successors successors(decls.size());
    for (std::uint32_t v = 0; v < decls.size(); ++v)
        for (const std::string& c : callees_of(mcx, *decls[v]))
            if (auto it = g.ids.find(c); it != g.ids.end())
                successors[v].push_back(it->second);
    g.component = strongly_connected_components(successors);
    g.on_cycle = nodes_on_cycles(successors, g.component);
    mcx.call_graph = std::move(g);
    return *mcx.call_graph;
}

bool is_recursive(ModelCheckContext& mcx, std::string_view name) {
    NameSet visited;
    return check_function_calls_recursion(mcx, name, name, visited);
}

// Answers from the call graph where it can: a function reaches itself exactly when it lies on a
// cycle, two functions of one component reach each other, and a start called by the target
// reaches it only within one component.
std::optional<bool> reach_from_graph(ModelCheckContext& mcx, std::string_view start,
                                     std::string_view target) {
    const ModelCheckContext::CallGraph& g = call_graph(mcx);
    auto s = g.ids.find(start);
    auto t = g.ids.find(target);
    if (s == g.ids.end() || t == g.ids.end())
        return std::nullopt;
    if (s->second == t->second)
        return g.on_cycle[s->second];
    if (g.component[s->second] == g.component[t->second])
        return true;
    const syntax::FunctionDecl* target_fn = lookup_in_frame_stack(mcx, target);
    for (const std::string& c : callees_of(mcx, *target_fn))
        if (c == start)
            return false;
    return std::nullopt;
}

struct RecursionWalk {
    ModelCheckContext& mcx;
    std::string_view function;
    bool typed;
    std::optional<bool> function_recursive{};
    TextMap<bool> callee_recursive{};

    bool recursive_call(const std::string& callee) {
        if (!function_recursive)
            function_recursive = is_recursive(mcx, function);
        auto it = callee_recursive.find(callee);
        if (it == callee_recursive.end())
            it = callee_recursive.emplace(callee, is_recursive(mcx, callee)).first;
        return *function_recursive && it->second;
    }

    // Depth first in source order, the lists still to walk on a stack of their own: an else-if
    // chain nests as deep as it is long.
    void list(std::span<const syntax::Stmt> stmts) {
        std::vector<std::span<const syntax::Stmt>> work{stmts};
        while (!work.empty()) {
            const std::span<const syntax::Stmt> rest = work.back();
            work.pop_back();
            for (std::size_t i = 0; i < rest.size(); ++i) {
                const syntax::Stmt& s = rest[i];
                if (const auto* c = get_if<syntax::Stmt::Call>(&s.kind);
                    c && c->callee.segments.size() == 1 && recursive_call(c->callee.segments[0]))
                    report(s, i + 1 < rest.size() ? &rest[i + 1] : nullptr);
                const auto* c = get_if<syntax::Stmt::Compound>(&s.kind);
                const auto* f = get_if<syntax::Stmt::If>(&s.kind);
                if (!c && !f)
                    continue;
                work.push_back(rest.subspan(i + 1));
                if (c) {
                    work.push_back(c->stmts.get());
                } else {
                    if (f->else_branch)
                        work.push_back(branch(**f->else_branch));
                    work.push_back(branch(*f->then_branch));
                }
                break;
            }
        }
    }

    static std::span<const syntax::Stmt> branch(const syntax::Stmt& b) {
        if (const auto* c = get_if<syntax::Stmt::Compound>(&b.kind))
            return c->stmts.get();
        return std::span<const syntax::Stmt>(&b, 1);
    }

    void report(const syntax::Stmt& call, const syntax::Stmt* next) {
        auto& out = mcx.diagnostics();
        const std::optional<syntax::SrcLoc> at = present_loc(call.loc);
        if (typed) {
            if (at)
                push_error(out, *at, "cannot use typed function in recursion");
            return;
        }
        if (!next)
            return;
        if (const auto* r = get_if<syntax::Stmt::Return>(&next->kind); r && !r->value)
            return;
        const std::optional<syntax::SrcLoc> next_at = present_loc(next->loc);
        if (!at || !next_at)
            return;
        push_error(out, *at, "cannot use statement after recursive call");
        push_note(out, *next_at, "statement after call");
    }
};

void statement_fall_through_points(const syntax::Stmt& s, std::vector<syntax::SrcLoc>& out);

// The statement of a list whose points stand for the list's: its last one that is not empty,
// unless it always exits; when every statement is empty, the list's first location is the point.
const syntax::Stmt* list_points_stmt(std::span<const syntax::Stmt> stmts,
                                     std::vector<syntax::SrcLoc>& out) {
    if (stmts.empty())
        return nullptr;
    auto last = std::find_if(stmts.rbegin(), stmts.rend(),
                             [](const syntax::Stmt& s) { return !s.is<syntax::Stmt::Empty>(); });
    if (last == stmts.rend()) {
        out.push_back(stmts.front().loc);
        return nullptr;
    }
    if (stmt_always_exits(*last))
        return nullptr;
    return &*last;
}

void collect_fall_through_points(std::span<const syntax::Stmt> stmts,
                                 std::vector<syntax::SrcLoc>& out) {
    const syntax::Stmt* last = list_points_stmt(stmts, out);
    if (!last)
        return;
    const std::size_t before = out.size();
    statement_fall_through_points(*last, out);
    if (out.size() == before)
        out.push_back(last->loc);
}

// Goes on from a block to its last statement, and from an if to its else branch, in a loop: an
// else-if chain is as long as it is written. Each such step stands for its statement's points
// and, when the statement adds none, a location of its own; of these fallbacks only the
// innermost can apply (any point added later also follows every outer one), so only the latest
// is kept.
void statement_fall_through_points(const syntax::Stmt& first, std::vector<syntax::SrcLoc>& out) {
    std::optional<std::pair<std::size_t, syntax::SrcLoc>> fallback;
    const syntax::Stmt* at = &first;
    auto go_on = [&](const syntax::Stmt& next, const syntax::SrcLoc& loc) {
        fallback.emplace(out.size(), loc);
        at = &next;
    };
    while (at != nullptr) {
        const syntax::Stmt& s = *at;
        at = nullptr;
        if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind)) {
            const auto& list = c->stmts;
            if (std::any_of(list.begin(), list.end(),
                            [](const syntax::Stmt& x) { return !x.is<syntax::Stmt::Empty>(); }))
                if (const syntax::Stmt* last = list_points_stmt(list.get(), out))
                    go_on(*last, last->loc);
        } else if (const auto* i = get_if<syntax::Stmt::If>(&s.kind)) {
            const syntax::Stmt& t = *i->then_branch;
            const syntax::Stmt* e = i->else_branch ? &**i->else_branch : nullptr;
            const bool et = stmt_always_exits(t);
            const bool ee = e && stmt_always_exits(*e);
            if (et) {
                if (!e)
                    out.push_back(s.loc);
                else if (!ee)
                    go_on(*e, e->loc);
                continue;
            }
            const std::size_t before = out.size();
            statement_fall_through_points(t, out);
            if (out.size() == before) {
                if (!e) {
                    out.push_back(s.loc);
                    continue;
                }
                out.push_back(t.loc);
            }
            if (e && !ee)
                go_on(*e, e->loc);
        } else if (s.is<syntax::Stmt::Empty>()) {
            out.push_back(s.loc);
        }
    }
    if (fallback && out.size() == fallback->first)
        out.push_back(fallback->second);
}

} // namespace

bool check_function_calls_recursion(ModelCheckContext& mcx, std::string_view start,
                                    std::string_view target, NameSet& visited) {
    if (visited.empty())
        if (auto known = reach_from_graph(mcx, start, target))
            return *known;
    // Every function reachable from `start` is expanded once; the answer is whether one of them
    // calls `target`. The order of expansion does not change it.
    std::vector<std::string> work{std::string(start)};
    while (!work.empty()) {
        std::string name = std::move(work.back());
        work.pop_back();
        const syntax::FunctionDecl* f = lookup_in_frame_stack(mcx, name);
        if (!visited.insert(std::move(name)).second || !f)
            continue;
        const std::vector<std::string>& callees = callees_of(mcx, *f);
        for (const std::string& c : callees)
            if (c == target)
                return true;
        for (auto it = callees.rbegin(); it != callees.rend(); ++it)
            if (!visited.contains(*it))
                work.push_back(*it);
    }
    return false;
}

void check_recursion(ModelCheckContext& mcx, std::string_view function, bool typed,
                     const syntax::StmtList& body) {
    RecursionWalk walk{mcx, function, typed};
    walk.list(body.get());
}

void check_function_returns(const syntax::StmtList& body, std::vector<syntax::SrcLoc>& out) {
    collect_fall_through_points(body.get(), out);
}

} // namespace corvane::frontend::check::detail
