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

void collect_called_functions(const syntax::Stmt& s, std::vector<CallRecord>& out) {
    auto exprs = [&] {
        syntax::for_each_stmt_expr(
            s, [&](const syntax::Expr& e) { collect_expr_calls(e, s.loc, out); });
    };
    visit(lib::overloaded{
              [&](const syntax::Stmt::Call& c) {
                  if (c.callee.segments.size() == 1)
                      out.push_back({c.callee.segments[0], c.callee.loc ? *c.callee.loc : s.loc});
                  exprs();
              },
              [&](const lib::one_of<syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Return,
                                    syntax::Stmt::Reply> auto&) { exprs(); },
              [&](const syntax::Stmt::If& i) {
                  exprs();
                  collect_called_functions(*i.then_branch, out);
                  if (i.else_branch)
                      collect_called_functions(**i.else_branch, out);
              },
              [&](const syntax::GuardedBlock& g) {
                  exprs();
                  collect_called_functions(*g.body, out);
              },
              [&](const lib::one_of<syntax::Stmt::Compound, syntax::Stmt::Defer,
                                    syntax::Stmt::Blocking> auto&) {
                  syntax::for_each_child_stmt(
                      s, [&](const syntax::Stmt& c) { collect_called_functions(c, out); });
              },
              // A nested on-clause is a handler of its own; bare names are not calls here.
              [](const lib::one_of<syntax::OnClause, syntax::Stmt::NameStmt, syntax::Stmt::Illegal,
                                   syntax::Stmt::DeclarativeIllegal, syntax::Stmt::Empty> auto&) {},
          },
          s.kind);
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

    void list(std::span<const syntax::Stmt> stmts) {
        for (std::size_t i = 0; i < stmts.size(); ++i) {
            const syntax::Stmt& s = stmts[i];
            if (const auto* c = get_if<syntax::Stmt::Call>(&s.kind);
                c && c->callee.segments.size() == 1 && recursive_call(c->callee.segments[0]))
                report(s, i + 1 < stmts.size() ? &stmts[i + 1] : nullptr);
            if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind)) {
                list(c->stmts.get());
            } else if (const auto* f = get_if<syntax::Stmt::If>(&s.kind)) {
                branch(*f->then_branch);
                if (f->else_branch)
                    branch(**f->else_branch);
            }
        }
    }

    void branch(const syntax::Stmt& b) {
        if (const auto* c = get_if<syntax::Stmt::Compound>(&b.kind))
            list(c->stmts.get());
        else
            list(std::span<const syntax::Stmt>(&b, 1));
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

void collect_fall_through_points(std::span<const syntax::Stmt> stmts,
                                 std::vector<syntax::SrcLoc>& out) {
    if (stmts.empty())
        return;
    auto last = std::find_if(stmts.rbegin(), stmts.rend(),
                             [](const syntax::Stmt& s) { return !s.is<syntax::Stmt::Empty>(); });
    if (last == stmts.rend()) {
        out.push_back(stmts.front().loc);
        return;
    }
    if (stmt_always_exits(*last))
        return;
    const std::size_t before = out.size();
    statement_fall_through_points(*last, out);
    if (out.size() == before)
        out.push_back(last->loc);
}

// Runs the statement's own points; when it adds none, the fallback's location stands for it.
void points_or(const syntax::Stmt& s, const syntax::SrcLoc& fallback,
               std::vector<syntax::SrcLoc>& out) {
    const std::size_t before = out.size();
    statement_fall_through_points(s, out);
    if (out.size() == before)
        out.push_back(fallback);
}

void statement_fall_through_points(const syntax::Stmt& s, std::vector<syntax::SrcLoc>& out) {
    if (const auto* c = get_if<syntax::Stmt::Compound>(&s.kind)) {
        const auto& list = c->stmts;
        if (std::any_of(list.begin(), list.end(),
                        [](const syntax::Stmt& x) { return !x.is<syntax::Stmt::Empty>(); }))
            collect_fall_through_points(list.get(), out);
        return;
    }
    if (const auto* i = get_if<syntax::Stmt::If>(&s.kind)) {
        const syntax::Stmt& t = *i->then_branch;
        const syntax::Stmt* e = i->else_branch ? &**i->else_branch : nullptr;
        const bool et = stmt_always_exits(t);
        const bool ee = e && stmt_always_exits(*e);
        if (et) {
            if (!e)
                out.push_back(s.loc);
            else if (!ee)
                points_or(*e, e->loc, out);
            return;
        }
        const std::size_t before = out.size();
        statement_fall_through_points(t, out);
        if (out.size() == before) {
            if (!e) {
                out.push_back(s.loc);
                return;
            }
            out.push_back(t.loc);
        }
        if (e && !ee)
            points_or(*e, e->loc, out);
        return;
    }
    if (s.is<syntax::Stmt::Empty>())
        out.push_back(s.loc);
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
