/*
 * Computes, by a backward walk over a handler body, which names may still be read at each point of
 * each statement list it visits. NodeRefsBuilder turns the set needed after a statement into the
 * set needed before it, and block and if_chain store these sets in NodeRefs as they go.
 * Expressions only add names, while declarations and assignments remove the name they define. The
 * sets must be built once with node_refs_build before the lookups at the end can answer.
 */
#include "model/detail/node_refs.h"

#include "frontend/syntax/traverse.h"
#include "lib/overloaded.h"

namespace corvane::model {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;

// Adds to out and never removes, so callers can pile several expressions into one set. Only the
// first segment of a compound name counts: reading a.b adds a.
void detail::expr_read_names(const Expr& e, detail::LiveNames& out) {
    auto first_of = [&](const frontend::syntax::CompoundName& n) {
        if (!n.segments.empty())
            out.insert(n.segments.front());
    };
    visit(lib::overloaded{
              [](const Expr::BoolLiteral&) {},
              [](const Expr::IntLiteral&) {},
              [](const Expr::Otherwise&) {},
              [](const Expr::DollarLiteral&) {},
              [&](const Expr::Name& n) { first_of(n.name); },
              [&](const Expr::Call& c) {
                  first_of(c.callee);
                  for (const Expr& a : c.args)
                      detail::expr_read_names(a, out);
              },
              [&](const Expr::Unary& u) { detail::expr_read_names(*u.operand, out); },
              [&](const Expr::Binary& b) {
                  detail::expr_read_names(*b.left, out);
                  detail::expr_read_names(*b.right, out);
              },
          },
          e.kind);
}

namespace detail {

// The friend the record names: it fills the record's sets.
class NodeRefsBuilder {
  public:
    explicit NodeRefsBuilder(detail::NodeRefs& refs) : refs_(refs) {}

    // Walks the list from its last statement to its first, feeding each result to the statement
    // before it. Entry k holds the names needed just before statement k, and kAfter those needed
    // once the list has ended. The return value is the set before the whole list, equal to after
    // when the list is empty.
    detail::LiveNames block(const frontend::syntax::StmtList& list,
                            const detail::LiveNames& after) {
        const detail::NodeRefs::ListKey key = detail::NodeRefs::key_of(list);
        refs_.sets_.insert_or_assign({key, detail::NodeRefs::kAfter}, after);
        detail::LiveNames cur = after;
        for (std::size_t k = list.size(); k-- > 0;) {
            cur = stmt(list[k], cur);
            refs_.sets_.insert_or_assign({key, k}, cur);
        }
        return cur;
    }

    // Maps the names needed after s to those needed before it. Lists nested in s get their own
    // entries on the way, through block or if_chain.
    detail::LiveNames stmt(const Stmt& s, const detail::LiveNames& after) {
        auto plus_expr = [](detail::LiveNames set, const Expr& e) {
            detail::expr_read_names(e, set);
            return set;
        };
        return visit(lib::overloaded{
                         [&](const Stmt::Compound& c) { return block(c.stmts, after); },
                         [&](const frontend::syntax::VarDecl& v) {
                             detail::LiveNames out = after;
                             // The name goes out before the initialiser's reads come in; the other
                             // order would lose a name that the initialiser itself reads.
                             out.erase(v.name);
                             return plus_expr(std::move(out), v.init);
                         },
                         [&](const Stmt::Assign& a) {
                             detail::LiveNames out = after;
                             // Only a plain one-segment target is overwritten as a whole and so
                             // stops being needed. With {x} after, x = y gives {y}, but x = x + y
                             // gives {x, y}, because the reads are added after the erase.
                             if (a.target.segments.size() == 1)
                                 out.erase(a.target.segments[0]);
                             return plus_expr(std::move(out), a.value);
                         },
                         [&](const Stmt::Call& c) {
                             detail::LiveNames out = after;
                             for (const Expr& a : c.args)
                                 detail::expr_read_names(a, out);
                             if (c.callee.segments.size() == 1)
                                 out.insert(c.callee.segments[0]);
                             return out;
                         },
                         [&](const Stmt::NameStmt& n) {
                             detail::LiveNames out = after;
                             if (n.name.segments.size() == 1)
                                 out.insert(n.name.segments[0]);
                             return out;
                         },
                         [&](const Stmt::If&) { return if_chain(s, after); },
                         [&](const frontend::syntax::OnClause&) { return after; },
                         [&](const frontend::syntax::GuardedBlock& g) {
                             detail::LiveNames out = stmt(*g.body, after);
                             // The guard may fail and skip the body, so names that the body
                             // overwrites must stay needed: with {x} after, a body x = y yields
                             // {x, y} plus the names in the guard.
                             out.insert(after.begin(), after.end());
                             return plus_expr(std::move(out), g.cond);
                         },
                         [&](const Stmt::Defer& d) {
                             // The deferred body is not walked here, so its lists get no entries
                             // from this analysis; what counts at this point is the captured
                             // names.
                             detail::LiveNames out = after;
                             if (d.captures)
                                 for (const frontend::syntax::Capture& c : *d.captures)
                                     out.insert(c.name);
                             return out;
                         },
                         [&](const Stmt::Return& r) {
                             // Starts from an empty set, not from after, because control does not
                             // reach the statements that follow.
                             detail::LiveNames out;
                             if (r.value)
                                 detail::expr_read_names(*r.value, out);
                             return out;
                         },
                         [&](const Stmt::Reply& r) {
                             detail::LiveNames out = after;
                             if (r.value)
                                 detail::expr_read_names(*r.value, out);
                             return out;
                         },
                         [](const Stmt::Illegal&) { return detail::LiveNames{}; },
                         [](const Stmt::DeclarativeIllegal&) { return detail::LiveNames{}; },
                         [&](const Stmt::Empty&) { return after; },
                         [&](const Stmt::Blocking& b) { return stmt(*b.body, after); },
                     },
                     s.kind);
    }

  private:
    // An if and the ifs its else branches continue the chain with, in two loops rather than by
    // recursion (a chain is as long as it is written), every arm with the same names after it:
    // down the chain the then branches (and the blocks that hold the next if behind its marker,
    // which record what follows them first), then up from the innermost arm the sets of those
    // blocks and of each if. The sets are recorded in the order of the recursive analysis.
    detail::LiveNames if_chain(const Stmt& first, const detail::LiveNames& after) {
        // One if of the chain, with the set before its then branch kept until the upward loop can
        // join it with the else side.
        struct Arm {
            const Stmt::If* arm;
            const frontend::syntax::StmtList* block; // the block behind the arm's else, if any
            detail::LiveNames then_live;
        };
        std::vector<Arm> arms;
        std::optional<detail::LiveNames> last_else;
        for (const Stmt* at = &first; at != nullptr;) {
            const Stmt::If& i = at->as<Stmt::If>();
            arms.push_back(Arm{&i, nullptr, stmt(*i.then_branch, after)});
            // Null ends the chain, either because there is no else or because the else holds
            // something other than a chained if; that last else is analysed as an ordinary
            // statement.
            at = i.else_branch ? frontend::syntax::chained_if(**i.else_branch) : nullptr;
            if (at == nullptr) {
                if (i.else_branch)
                    last_else = stmt(**i.else_branch, after);
            } else if (const auto* c = get_if<Stmt::Compound>(&(*i.else_branch)->kind)) {
                arms.back().block = &c->stmts;
                // Such a block is never passed to block(), so its entries are written by hand:
                // kAfter here, indices 1 and 0 in the upward loop.
                refs_.sets_.insert_or_assign(
                    {detail::NodeRefs::key_of(c->stmts), detail::NodeRefs::kAfter}, after);
            }
        }
        detail::LiveNames inner;
        // With {z} after, take if (c) x = a; else if (d) z = b. The inner arm gives {b}, plus z
        // for the missing else and d for its condition; the outer arm joins {a, z} with {b, d, z}
        // and adds c, giving {a, b, c, d, z}.
        for (std::size_t k = arms.size(); k-- > 0;) {
            Arm& a = arms[k];
            detail::LiveNames out = std::move(a.then_live);
            if (k + 1 < arms.size()) {
                // The else branch: the block [marker, next if], or the next if alone.
                if (a.block != nullptr) {
                    const detail::NodeRefs::ListKey key = detail::NodeRefs::key_of(*a.block);
                    refs_.sets_.insert_or_assign({key, 1}, inner);
                    // The marker at index 0 reads nothing, so the set before it equals the set
                    // before the if at index 1.
                    refs_.sets_.insert_or_assign({key, 0}, inner);
                }
                out.insert(inner.begin(), inner.end());
            } else if (last_else) {
                out.insert(last_else->begin(), last_else->end());
            } else {
                // Without a final else the chain can fall through with no branch run, so
                // everything needed afterwards is needed here too.
                out.insert(after.begin(), after.end());
            }
            detail::expr_read_names(a.arm->cond, out);
            inner = std::move(out);
        }
        return inner;
    }

    detail::NodeRefs& refs_;
};

} // namespace detail

// Nothing is needed after the root list, so the walk starts from the empty set.
detail::NodeRefs detail::node_refs_build(const frontend::syntax::StmtList& root) {
    detail::NodeRefs refs;
    detail::NodeRefsBuilder(refs).block(root, detail::LiveNames{});
    return refs;
}

// An empty optional means the list was not recorded, which differs from a recorded set that holds
// no names.
std::optional<detail::LiveNames>
detail::NodeRefs::after(const frontend::syntax::StmtList& list) const {
    auto it = sets_.find({key_of(list), kAfter});
    return it == sets_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<detail::LiveNames> detail::NodeRefs::before(const frontend::syntax::StmtList& list,
                                                          std::size_t k) const {
    // kAfter shares the key space with the statement indices; without this test it would return
    // the set after the list as if it were one before a statement. An index past the end has no
    // entry and also yields nothing.
    if (k == kAfter)
        return std::nullopt;
    auto it = sets_.find({key_of(list), k});
    return it == sets_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<detail::LiveNames> detail::node_refs_get(const detail::NodeRefs& refs,
                                                       const frontend::syntax::StmtList& list) {
    return refs.after(list);
}

std::optional<detail::LiveNames> detail::node_refs_get_keyed(const detail::NodeRefs& refs,
                                                             const frontend::syntax::StmtList& list,
                                                             std::size_t k) {
    return refs.before(list, k);
}

} // namespace corvane::model
