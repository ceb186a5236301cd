/*
 * Gives the Empty statements found as list items consecutive tags in location order, and builds
 * the table that leads from a tag back to its location. The work takes two passes over the same
 * statements: the first tags them in visiting order while filling the table, the second swaps
 * those tags for their sorted positions. Both passes use one walk, so they reach the same
 * statements, and the tag kept in a statement's location is what links them.
 */
#include "frontend/lower/entry_markers.h"

#include <algorithm>
#include <numeric>

#include "lib/overloaded.h"

namespace corvane::frontend::lower {

namespace {

bool less_loc(const syntax::SrcLoc& a, const syntax::SrcLoc& b) {
    if (a.file != b.file)
        return a.file < b.file; // std::string compares bytewise, a prefix first
    if (a.line != b.line)
        return a.line < b.line;
    return a.col < b.col;
}

// The walk of the entry-marker numbering: into Compound lists, If branches and Defer bodies only;
// the Empty statements met as items of a list are the markers. The last statement reached is
// taken in a loop, not by recursion: an else-if chain is as deep as it is long.
template <class F> void walk_marker_stmt(syntax::Stmt& first, F& on_empty) {
    for (syntax::Stmt* at = &first; at != nullptr;) {
        syntax::Stmt* next = nullptr;
        visit(lib::overloaded{
                  [&](syntax::Stmt::Compound& c) {
                      // Unsharing comes before any element is handed out, since on_empty writes to
                      // the items and `next` keeps a pointer into this list.
                      const std::span<syntax::Stmt> list = c.stmts.make_unshared();
                      for (std::size_t i = 0; i < list.size(); ++i) {
                          if (list[i].is<syntax::Stmt::Empty>())
                              on_empty(list[i]);
                          if (i + 1 == list.size())
                              next = &list[i];
                          else
                              walk_marker_stmt(list[i], on_empty);
                      }
                  },
                  [&](syntax::Stmt::If& i) {
                      // An Empty standing directly as a branch, or as a Defer body, is not a list
                      // item: it becomes the next statement, falls into the do-nothing arm and
                      // gets no tag.
                      if (!i.else_branch) {
                          next = &*i.then_branch;
                          return;
                      }
                      walk_marker_stmt(*i.then_branch, on_empty);
                      next = &**i.else_branch;
                  },
                  [&](syntax::Stmt::Defer& d) { next = &*d.body; },
                  [](lib::one_of<syntax::OnClause, syntax::GuardedBlock, syntax::Stmt::Blocking,
                                 syntax::VarDecl, syntax::Stmt::Assign, syntax::Stmt::Call,
                                 syntax::Stmt::NameStmt, syntax::Stmt::Return, syntax::Stmt::Reply,
                                 syntax::Stmt::Illegal, syntax::Stmt::DeclarativeIllegal,
                                 syntax::Stmt::Empty> auto&) {},
              },
              at->kind);
        at = next;
    }
}

// walk_marker_stmt does not report the statement it is given, so the items of the outermost list
// are tested here first.
template <class F> void walk_markers(std::span<syntax::Stmt> list, F& on_empty) {
    for (syntax::Stmt& s : list) {
        if (s.is<syntax::Stmt::Empty>())
            on_empty(s);
        walk_marker_stmt(s, on_empty);
    }
}

syntax::StmtList* function_statements(syntax::FunctionDecl& f) {
    auto* body = std::get_if<syntax::FunctionBody::Statements>(&f.body.kind);
    return body ? &body->stmts : nullptr;
}

} // namespace

// The tag is the table size before the push: with two entries present, the next Empty gets tag 2
// and its location lands at index 2. Calls that share a table continue one numbering.
void number_empty_stmts(std::span<syntax::Stmt> list, EmptyLocTable& table) {
    auto on_empty = [&](syntax::Stmt& s) {
        s.loc.tag = static_cast<std::uint32_t>(table.size());
        table.push_back(s.loc);
    };
    walk_markers(list, on_empty);
}

// renumbering[old tag] holds the new tag. Apply it once per statement, because a second run would
// take the new tags for old ones; an absent or out-of-range tag stays as it is.
void renumber_empty_stmts(std::span<syntax::Stmt> list,
                          std::span<const std::uint64_t> renumbering) {
    auto on_empty = [&](syntax::Stmt& s) {
        if (s.loc.tag && *s.loc.tag < renumbering.size())
            s.loc.tag = static_cast<std::uint32_t>(renumbering[*s.loc.tag]);
    };
    walk_markers(list, on_empty);
}

EmptyLocTable read_ast_ids(std::span<syntax::StmtList* const> handlers,
                           std::span<syntax::FunctionDecl* const> functions_a,
                           std::span<syntax::FunctionDecl* const> functions_b,
                           syntax::IdCounter& stmt_ids) {
    EmptyLocTable table;
    for (syntax::StmtList* h : handlers)
        number_empty_stmts(h->make_unshared(), table);
    auto number_functions = [&](std::span<syntax::FunctionDecl* const> functions) {
        for (syntax::FunctionDecl* f : functions) {
            syntax::StmtList* list = function_statements(*f);
            if (!list)
                continue;
            // An empty body gets no marker, nor does one that already opens with an Empty, nor a
            // function without a location, as the marker borrows that location.
            if (!list->empty() && !(*list)[0].is<syntax::Stmt::Empty>() && f->loc) {
                syntax::Stmt marker;
                marker.loc = *f->loc;
                marker.kind = syntax::Stmt::Empty{};
                marker.id = stmt_ids.next();
                list->prepend(std::move(marker));
            }
            number_empty_stmts(list->make_unshared(), table);
        }
    };
    number_functions(functions_a);
    number_functions(functions_b);

    std::vector<std::size_t> order(table.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return less_loc(table[a], table[b]); });
    std::vector<std::uint64_t> renumbering(table.size());
    EmptyLocTable sorted;
    sorted.reserve(table.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        renumbering[order[k]] = k;
        sorted.push_back(table[order[k]]);
        sorted.back().tag = static_cast<std::uint32_t>(k);
    }

    for (syntax::StmtList* h : handlers)
        renumber_empty_stmts(h->make_unshared(), renumbering);
    for (auto functions : {functions_a, functions_b})
        for (syntax::FunctionDecl* f : functions)
            if (syntax::StmtList* list = function_statements(*f))
                renumber_empty_stmts(list->make_unshared(), renumbering);
    return sorted;
}

} // namespace corvane::frontend::lower
