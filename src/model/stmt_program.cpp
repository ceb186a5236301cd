/*
 * Flattens a statement tree into the parallel arrays of one `StmtProgram`, where nodes, lists,
 * expressions and locations refer to each other by index instead of by pointer. `add_stmt` is the
 * central recursion: it adds a statement's expressions and children first and the statement's own
 * node last, so a child's number is lower than its parent's. Blocks go through `add_list`, and ifs
 * through `add_if_chain`, which calls back into `add_stmt` for the branches. Names and reply
 * labels are interned in the pool given to the constructor, the same pool the expressions are
 * compiled with.
 */
#include "model/stmt_program.h"

#include "frontend/syntax/traverse.h"

#include <algorithm>

namespace corvane::model {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;
using frontend::syntax::StmtKind;

StmtProgramBuilder::StmtProgramBuilder(TextPool& pool, std::vector<std::string> function_keys)
    : pool_(pool), function_keys_(std::move(function_keys)) {}

// Appends without looking for an equal expression, so the same condition written twice gets two
// entries.
std::uint32_t StmtProgramBuilder::add_expr(const Expr& e) {
    program_.exprs.push_back(compile_expr(pool_, e));
    return static_cast<std::uint32_t>(program_.exprs.size() - 1);
}

std::uint32_t StmtProgramBuilder::add_list(std::span<const Stmt> stmts) {
    // The numbers are gathered here first because a nested block appends its own run to
    // `list_items` while its statement is being added; writing directly would split this list's
    // run.
    std::vector<std::uint32_t> items;
    items.reserve(stmts.size());
    for (const Stmt& s : stmts)
        items.push_back(add_stmt(s));
    return add_list_items(items);
}

// Looks for a call whose joined callee name is not among `function_keys_`, compared as whole text.
// A listed call does not end the search: its arguments are searched too, so a listed `f` around an
// unlisted `g` still gives true.
bool StmtProgramBuilder::calls_unlisted_function(const Expr& e) const {
    if (const auto* u = get_if<Expr::Unary>(&e.kind))
        return calls_unlisted_function(*u->operand);
    if (const auto* b = get_if<Expr::Binary>(&e.kind))
        return calls_unlisted_function(*b->left) || calls_unlisted_function(*b->right);
    if (const auto* c = get_if<Expr::Call>(&e.kind)) {
        std::string name = frontend::syntax::joined_segments(c->callee.segments);
        if (std::find(function_keys_.begin(), function_keys_.end(), name) == function_keys_.end())
            return true;
        return std::any_of(c->args.begin(), c->args.end(),
                           [&](const Expr& a) { return calls_unlisted_function(a); });
    }
    return false;
}

namespace {

// The label text a reply value gives: literals, and names of two or more segments as their last
// two segments joined by ":".
std::optional<std::string> reply_label_text(const Expr& e) {
    if (const auto* b = get_if<Expr::BoolLiteral>(&e.kind))
        return b->value ? "true" : "false";
    if (const auto* i = get_if<Expr::IntLiteral>(&e.kind))
        return std::to_string(i->value);
    if (const auto* n = get_if<Expr::Name>(&e.kind)) {
        const auto& seg = n->name.segments;
        // Segments `a`, `b`, `C` give "b:C". A name of one segment gives no label.
        if (seg.size() >= 2)
            return seg[seg.size() - 2] + ":" + seg.back();
    }
    return std::nullopt;
}

} // namespace

std::uint32_t StmtProgramBuilder::add_list_items(std::span<const std::uint32_t> items) {
    // The start is read before the insert moves the end. An empty list still gets its own entry,
    // with length zero.
    StmtProgram::ListRef ref{static_cast<std::uint32_t>(program_.list_items.size()),
                             static_cast<std::uint32_t>(items.size())};
    program_.list_items.insert(program_.list_items.end(), items.begin(), items.end());
    program_.lists.push_back(ref);
    return static_cast<std::uint32_t>(program_.lists.size() - 1);
}

// An if and the ifs its else branches continue the chain with, in two loops rather than by
// recursion (a chain is as long as it is written): down the chain each condition, then branch
// and entry marker, then up from the innermost arm each if node and the block node that holds it
// behind its marker. Nodes, lists and conditions are numbered as a recursive build numbers them.
std::uint32_t StmtProgramBuilder::add_if_chain(const Stmt& first) {
    using K = StmtProgram::Kind;
    // What the way down learns about one if and the way up needs to build its node.
    struct Arm {
        const Stmt* stmt;
        std::uint32_t expr;
        bool undecidable;
        std::uint32_t then_node;
        const Stmt* block;         // the block behind the arm's else, holding the next if
        std::uint32_t marker_node; // that block's first statement
    };
    std::vector<Arm> arms;
    // Stays `kNone` when the chain ends without a plain else.
    std::uint32_t last_else = kNone;
    for (const Stmt* at = &first; at != nullptr;) {
        const auto& i = at->as<Stmt::If>();
        const std::uint32_t expr = add_expr(i.cond);
        const bool undecidable = calls_unlisted_function(i.cond);
        const std::uint32_t then_node = add_stmt(*i.then_branch);
        arms.push_back(Arm{at, expr, undecidable, then_node, nullptr, kNone});
        const Stmt* next = i.else_branch ? frontend::syntax::chained_if(**i.else_branch) : nullptr;
        if (next == nullptr) {
            if (i.else_branch)
                last_else = add_stmt(**i.else_branch);
        } else if ((*i.else_branch)->is<Stmt::Compound>()) {
            arms.back().block = &**i.else_branch;
            // The marker is added before the next arm's condition and branch, which keeps the
            // numbering of a recursive build. When the else holds the next if directly, `block`
            // stays null and no block node is made.
            arms.back().marker_node = add_stmt((*i.else_branch)->as<Stmt::Compound>().stmts[0]);
        }
        at = next;
    }
    auto node_of = [&](const Stmt& s) {
        StmtProgram::Node n;
        n.source_kind = s.kind_index();
        if (s.loc.tag)
            n.tag = *s.loc.tag;
        return n;
    };
    auto push = [&](const StmtProgram::Node& n) {
        program_.nodes.push_back(n);
        return static_cast<std::uint32_t>(program_.nodes.size() - 1);
    };
    std::uint32_t inner = kNone;
    // Innermost arm first, because each outer node needs the number of the one inside it. For `if
    // A {} else { marker; if B {} }` the way down adds A's branch as 0, the marker as 1 and B's
    // branch as 2; the way up adds B's if as 3, the block as 4 and A's if as 5, which is returned.
    for (std::size_t k = arms.size(); k-- > 0;) {
        const Arm& a = arms[k];
        StmtProgram::Node n = node_of(*a.stmt);
        n.kind = K::If;
        n.expr = a.expr;
        n.undecidable = a.undecidable;
        n.then_node = a.then_node;
        // Holds for the innermost arm only; the others are redirected to the next arm below.
        n.else_node = last_else;
        if (k + 1 < arms.size()) {
            n.else_node = inner;
            if (a.block != nullptr) {
                StmtProgram::Node b = node_of(*a.block);
                b.kind = K::Compound;
                const std::uint32_t items[] = {a.marker_node, inner};
                b.list = add_list_items(items);
                n.else_node = push(b);
            }
        }
        inner = push(n);
    }
    return inner;
}

std::uint32_t StmtProgramBuilder::add_stmt(const Stmt& s) {
    using K = StmtProgram::Kind;
    if (s.is<Stmt::If>())
        return add_if_chain(s);
    // Built as a local and appended at the end: adding children grows `nodes`, which could move a
    // node already stored there.
    StmtProgram::Node n;
    n.source_kind = s.kind_index();
    if (s.loc.tag)
        n.tag = *s.loc.tag;
    switch (s.kind_index()) {
    case StmtKind::Compound: {
        n.kind = K::Compound;
        const auto& list = s.as<Stmt::Compound>().stmts.get();
        n.list = add_list(list);
        break;
    }
    case StmtKind::VarDecl: {
        const auto& v = s.as<frontend::syntax::VarDecl>();
        n.kind = K::VarDecl;
        n.name = pool_.intern(v.name);
        n.expr = add_expr(v.init);
        break;
    }
    case StmtKind::Assign: {
        const auto& a = s.as<Stmt::Assign>();
        n.kind = K::Assign;
        // A target of several segments leaves `name` unset; the assigned value is compiled either
        // way.
        if (a.target.segments.size() == 1)
            n.name = pool_.intern(a.target.segments[0]);
        n.expr = add_expr(a.value);
        break;
    }
    case StmtKind::Call: {
        const auto& c = s.as<Stmt::Call>();
        n.kind = K::Call;
        const auto& seg = c.callee.segments;
        n.call_last = pool_.intern(seg.empty() ? std::string() : seg.back());
        // `f` sets both names to `f`, while `a.f` sets only `call_last`, so an unset `call_first`
        // marks a qualified callee. The arguments are not compiled into the program.
        if (seg.size() == 1)
            n.call_first = pool_.intern(seg[0]);
        break;
    }
    case StmtKind::If:
        break; // add_if_chain
    case StmtKind::Guard: {
        const auto& g = s.as<frontend::syntax::GuardedBlock>();
        n.kind = K::Guard;
        n.expr = add_expr(g.cond);
        n.then_node = add_stmt(*g.body);
        break;
    }
    case StmtKind::Reply: {
        const auto& r = s.as<Stmt::Reply>();
        n.kind = K::Reply;
        if (r.value) {
            n.expr = add_expr(*r.value);
            // The label is kept beside the compiled expression, not in place of it. A value such
            // as a sum or a single variable has only the expression.
            if (auto t = reply_label_text(*r.value))
                n.reply_text = pool_.intern(*t);
        }
        break;
    }
    case StmtKind::Illegal:
    case StmtKind::DeclarativeIllegal:
        n.kind = K::Illegal;
        program_.locs.push_back(s.loc);
        n.loc = static_cast<std::uint32_t>(program_.locs.size() - 1);
        break;
    // These keep only their source kind and tag; nothing nested in them is added to the program.
    case StmtKind::NameStmt:
    case StmtKind::On:
    case StmtKind::Defer:
    case StmtKind::Return:
    case StmtKind::Empty:
    case StmtKind::Blocking:
        n.kind = K::Other;
        break;
    }
    program_.nodes.push_back(n);
    return static_cast<std::uint32_t>(program_.nodes.size() - 1);
}

} // namespace corvane::model
