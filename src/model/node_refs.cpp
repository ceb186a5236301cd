#include "model/detail/node_refs.h"

#include "lib/overloaded.h"

namespace corvane::model {

using frontend::Expr;
using frontend::Stmt;

void expr_read_names(const Expr& e, LiveNames& out) {
    auto first_of = [&](const frontend::CompoundName& n) {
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
                      expr_read_names(a, out);
              },
              [&](const Expr::Unary& u) { expr_read_names(*u.operand, out); },
              [&](const Expr::Binary& b) {
                  expr_read_names(*b.left, out);
                  expr_read_names(*b.right, out);
              },
          },
          e.kind);
}

class NodeRefsBuilder {
  public:
    explicit NodeRefsBuilder(NodeRefs& refs) : refs_(refs) {}

    LiveNames block(const frontend::StmtList& list, const LiveNames& after) {
        const NodeRefs::ListKey key = NodeRefs::key_of(list);
        refs_.sets_.insert_or_assign({key, NodeRefs::kAfter}, after);
        LiveNames cur = after;
        for (std::size_t k = list.size(); k-- > 0;) {
            cur = stmt(list[k], cur);
            refs_.sets_.insert_or_assign({key, k}, cur);
        }
        return cur;
    }

    LiveNames stmt(const Stmt& s, const LiveNames& after) {
        auto plus_expr = [](LiveNames set, const Expr& e) {
            expr_read_names(e, set);
            return set;
        };
        return visit(lib::overloaded{
                         [&](const Stmt::Compound& c) { return block(c.stmts, after); },
                         [&](const frontend::VarDecl& v) {
                             LiveNames out = after;
                             out.erase(v.name);
                             return plus_expr(std::move(out), v.init);
                         },
                         [&](const Stmt::Assign& a) {
                             LiveNames out = after;
                             if (a.target.segments.size() == 1)
                                 out.erase(a.target.segments[0]);
                             return plus_expr(std::move(out), a.value);
                         },
                         [&](const Stmt::Call& c) {
                             LiveNames out = after;
                             for (const Expr& a : c.args)
                                 expr_read_names(a, out);
                             if (c.callee.segments.size() == 1)
                                 out.insert(c.callee.segments[0]);
                             return out;
                         },
                         [&](const Stmt::NameStmt& n) {
                             LiveNames out = after;
                             if (n.name.segments.size() == 1)
                                 out.insert(n.name.segments[0]);
                             return out;
                         },
                         [&](const Stmt::If& i) {
                             LiveNames out = stmt(*i.then_branch, after);
                             if (i.else_branch) {
                                 LiveNames e = stmt(**i.else_branch, after);
                                 out.insert(e.begin(), e.end());
                             } else {
                                 out.insert(after.begin(), after.end());
                             }
                             return plus_expr(std::move(out), i.cond);
                         },
                         [&](const frontend::OnClause&) { return after; },
                         [&](const frontend::GuardedBlock& g) {
                             LiveNames out = stmt(*g.body, after);
                             out.insert(after.begin(), after.end());
                             return plus_expr(std::move(out), g.cond);
                         },
                         [&](const Stmt::Defer& d) {
                             LiveNames out = after;
                             if (d.captures)
                                 for (const frontend::Capture& c : *d.captures)
                                     out.insert(c.name);
                             return out;
                         },
                         [&](const Stmt::Return& r) {
                             LiveNames out;
                             if (r.value)
                                 expr_read_names(*r.value, out);
                             return out;
                         },
                         [&](const Stmt::Reply& r) {
                             LiveNames out = after;
                             if (r.value)
                                 expr_read_names(*r.value, out);
                             return out;
                         },
                         [](const Stmt::Illegal&) { return LiveNames{}; },
                         [](const Stmt::DeclarativeIllegal&) { return LiveNames{}; },
                         [&](const Stmt::Empty&) { return after; },
                         [&](const Stmt::Blocking& b) { return stmt(*b.body, after); },
                     },
                     s.kind);
    }

  private:
    NodeRefs& refs_;
};

NodeRefs node_refs_build(const frontend::StmtList& root) {
    NodeRefs refs;
    NodeRefsBuilder(refs).block(root, LiveNames{});
    return refs;
}

std::optional<LiveNames> NodeRefs::after(const frontend::StmtList& list) const {
    auto it = sets_.find({key_of(list), kAfter});
    return it == sets_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<LiveNames> NodeRefs::before(const frontend::StmtList& list, std::size_t k) const {
    if (k == kAfter)
        return std::nullopt;
    auto it = sets_.find({key_of(list), k});
    return it == sets_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<LiveNames> node_refs_get(const NodeRefs& refs, const frontend::StmtList& list) {
    return refs.after(list);
}

std::optional<LiveNames> node_refs_get_keyed(const NodeRefs& refs, const frontend::StmtList& list,
                                             std::size_t k) {
    return refs.before(list, k);
}

} // namespace corvane::model
