/*
 * Compiles a model's syntax trees into flat tables that refer to each other by index, and answers
 * label and transition lookups on the result. ProgramBuilder first registers variables, ports and
 * functions, then compiles handler and deferred bodies, recording the names each statement reads
 * as it goes. A backward pass over the compiled nodes turns those reads into live-name sets, while
 * a separate walk over the syntax finds names that are written but not read. Labels and integer
 * ranges are filled in last. The ExecProgram lookups at the end use these tables and build the
 * label text on demand when a key is not in them.
 */
#include "exec/program.h"

#include "frontend/syntax/traverse.h"
#include "lib/failure.h"
#include "lib/overloaded.h"
#include "lts/label_lists.h"
#include "model/checks.h"
#include "model/value.h"

#include <algorithm>

namespace corvane::exec {

using frontend::syntax::Expr;
using frontend::syntax::Stmt;
using model::ModelCore;

namespace {

using NameVec = std::vector<TextId>;

// The label "{port}{suffix}" of one of a port's special labels, such as "{port}.<flush>".
lts::LabelId port_label(std::string_view port, std::string_view suffix) {
    std::string text(port);
    text += suffix;
    return lts::intern_label(text);
}

// Puts a name list into the form the set operations below depend on: ascending by id, without
// duplicates.
void sort_unique(NameVec& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Both inputs must be sorted and free of duplicates; the result then is too, so unions can be
// nested without sorting again.
NameVec set_union(const NameVec& a, const NameVec& b) {
    NameVec out;
    out.reserve(a.size() + b.size());
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Works on its own copy and keeps the order of the remaining names, so the result can go straight
// into set_union.
NameVec without(NameVec v, TextId name) {
    v.erase(std::remove(v.begin(), v.end(), name), v.end());
    return v;
}

// Packs a into the high 32 bits and b into the low 32, so keys order by a first and then by b.
// With a = 2 and b = 5 the key is 0x200000005, which event_of_label splits back into 2 and 5.
std::uint64_t pair_key(TextId a, TextId b) {
    return std::uint64_t(a) << 32 | b;
}

} // namespace

// Builds an `ExecProgram`; one builder per program.
class ProgramBuilder {
  public:
    // The references bind to the model itself, not to the pointer, so they stay good after the
    // pointer is moved into the program, which then keeps the model alive.
    explicit ProgramBuilder(std::shared_ptr<const ModelCore> core)
        : core_(*core), pool_(*core->pool) {
        p_ = std::make_shared<ExecProgram>();
        p_->core = std::move(core);
    }

    // Must be called once per builder, since it gives the program away at the end. The order of
    // the steps matters: a table has to be filled before a later step reads it.
    std::shared_ptr<const ExecProgram> build() {
        // List 0: the empty body; a handler root with no names.
        p_->lists.push_back(ListInfo{});
        // lone_ and analysed_ are indexed by list id, so they have to grow together with
        // p_->lists, here as well as in open_list.
        lone_.push_back(0);
        analysed_.push_back(0);
        analyse_root(kEmptyList);
        // Has to come before any body is compiled, because an assignment looks up its target in
        // declared_by_name while it is being compiled.
        declared_vars();
        ports();
        functions();
        for (const model::VariableSlot& slot : core_.slots) {
            std::vector<ListId>& bodies = p_->arm_bodies.emplace_back();
            for (const model::HandlerArm& arm : slot.arms) {
                ListId l = compile_list(arm.body.get());
                // Liveness works on compiled nodes and their recorded reads, so a body is analysed
                // only after the whole of it has been compiled.
                analyse_root(l);
                p_->lists[l].write_only = add_set(write_only_names(arm.body.get()));
                bodies.push_back(l);
            }
        }
        for (const frontend::syntax::StmtList& body : core_.defer_bodies) {
            ListId l = compile_list(body.get());
            analyse_root(l);
            p_->lists[l].write_only = add_set(write_only_names(body.get()));
            p_->defer_bodies.push_back(l);
        }
        // add_function only queued these bodies; their live sets are therefore numbered after
        // those of the handlers and deferred bodies.
        for (ListId l : analysed_functions_)
            analyse_root(l);
        // Reads declared_ports, which ports() has filled by now.
        labels();
        int_ranges();
        return std::move(p_);
    }

  private:
    // ---- names and locations ----

    TextId intern(std::string_view s) { return pool_.intern(s); }

    std::uint32_t add_loc(const frontend::syntax::SrcLoc& loc) {
        p_->locs.push_back(loc);
        return static_cast<std::uint32_t>(p_->locs.size() - 1);
    }
    // An absent location becomes kNone, so users of the index must test for that before looking
    // into p_->locs.
    std::uint32_t add_loc(const std::optional<frontend::syntax::SrcLoc>& loc) {
        return loc ? add_loc(*loc) : kNone;
    }

    // Stores a name's segments side by side and caches the parts that are looked up often. For a
    // name with segments a, b, c the first is a, the second b and the last c. A name without
    // segments keeps the NameInfo defaults and gets only a location.
    std::uint32_t add_name(const frontend::syntax::CompoundName& n) {
        NameInfo info;
        info.seg_begin = static_cast<std::uint32_t>(p_->segments.size());
        info.seg_count = static_cast<std::uint32_t>(n.segments.size());
        for (const std::string& s : n.segments)
            p_->segments.push_back(intern(s));
        if (!n.segments.empty()) {
            info.first = p_->segments[info.seg_begin];
            // The segments were appended just above with nothing added since, so the table's last
            // entry is this name's last segment.
            info.last = p_->segments.back();
            if (n.segments.size() >= 2)
                info.second = p_->segments[info.seg_begin + 1];
            info.joined = intern(frontend::syntax::joined_segments(n.segments));
            // The key is the joined text unless a name of two or more segments was resolved to a
            // global function; then the resolved full name replaces it, so different spellings of
            // one function share a key.
            info.function_key = info.joined;
            if (const auto* g =
                    std::get_if<frontend::syntax::Resolution::GlobalFunction>(&n.resolved.kind);
                g && n.segments.size() >= 2)
                info.function_key = intern(g->fqn);
            if (auto it = core_.port_index.find(n.segments.front()); it != core_.port_index.end())
                info.first_port = it->second;
        }
        info.loc = add_loc(n.loc);
        p_->names.push_back(info);
        return static_cast<std::uint32_t>(p_->names.size() - 1);
    }

    // exprs and expr_sources are parallel and must grow together. The source is kept as a plain
    // pointer, so the syntax tree must outlive the program's use of it and must not be moved.
    ExprId add_expr(const Expr& e) {
        p_->exprs.push_back(model::compile_expr(pool_, e));
        p_->expr_sources.push_back(&e);
        return static_cast<ExprId>(p_->exprs.size() - 1);
    }

    // Records a call so that its callee and arguments can be reached one by one. For a call used
    // as a value, source is the whole call expression, which the caller has also compiled as an
    // expression; for a call statement it is null.
    std::uint32_t add_call(const frontend::syntax::CompoundName& callee,
                           const std::vector<Expr>& args, const Expr* source) {
        CallInfo c;
        c.name = add_name(callee);
        std::vector<ExprId> ids;
        for (const Expr& a : args)
            ids.push_back(add_expr(a));
        // The argument ids go into call_args as one run, so a start and a count are enough to find
        // them.
        c.arg_begin = static_cast<std::uint32_t>(p_->call_args.size());
        c.arg_count = static_cast<std::uint32_t>(ids.size());
        p_->call_args.insert(p_->call_args.end(), ids.begin(), ids.end());
        c.source = source;
        p_->calls.push_back(c);
        return static_cast<std::uint32_t>(p_->calls.size() - 1);
    }

    // Appends the set even if an equal one is already stored. live_block relies on this:
    // consecutive calls have to yield consecutive indices.
    std::uint32_t add_set(NameVec names) {
        sort_unique(names);
        NameSetRef r{static_cast<std::uint32_t>(p_->name_set_items.size()),
                     static_cast<std::uint32_t>(names.size())};
        p_->name_set_items.insert(p_->name_set_items.end(), names.begin(), names.end());
        p_->name_sets.push_back(r);
        return static_cast<std::uint32_t>(p_->name_sets.size() - 1);
    }

    // ---- statements ----

    // A list of statements; every list gets its own id, also when the tree shares it.
    ListId compile_list(std::span<const Stmt> stmts) {
        // Nested lists place their own items while these statements compile, so this list's items
        // are gathered aside and placed at the end to stay contiguous. With an empty item table, a
        // list of two statements whose second is a block of one takes its id first, yet the
        // block's item lands at 0 and the outer two at 1 and 2.
        const ListId id = open_list();
        std::vector<std::uint32_t> items;
        items.reserve(stmts.size());
        for (const Stmt& s : stmts)
            items.push_back(compile_stmt(s));
        // An empty list has no first statement to take an id from, so it gets 0.
        close_list(id, items, stmts.empty() ? 0 : stmts.front().id);
        return id;
    }

    // A list's id is drawn before its statements are compiled, its items placed after.
    ListId open_list() {
        // The slot is filled with placeholders now and completed by close_list; until then the
        // list reads as a default ListInfo.
        const auto id = static_cast<ListId>(p_->lists.size());
        p_->lists.push_back(ListInfo{});
        lone_.push_back(0);
        analysed_.push_back(0);
        return id;
    }
    // Must be called once for each id from open_list, after all nested lists are closed, because
    // it places the items at the current end of the shared table.
    void close_list(ListId id, std::span<const std::uint32_t> items,
                    frontend::syntax::AstId first) {
        ListInfo& info = p_->lists[id];
        info.begin = static_cast<std::uint32_t>(p_->list_items.size());
        info.count = static_cast<std::uint32_t>(items.size());
        info.first_id = first;
        p_->list_items.insert(p_->list_items.end(), items.begin(), items.end());
    }

    // A list made for a lone branch statement: no liveness entries of its own.
    ListId compile_lone(const Stmt& s) {
        ListId l = compile_list(std::span<const Stmt>(&s, 1));
        // Only this list is marked. Blocks nested inside the statement went through compile_list
        // and still get live sets of their own.
        lone_[l] = 1;
        return l;
    }

    // Reduces the three shapes of a branch to one list. A block of exactly two statements led by
    // an empty one is the second statement behind an entry marker, and becomes a lone list; any
    // other block becomes an ordinary list; a bare statement becomes a lone list.
    std::uint32_t compile_branch(const Stmt& s) {
        Branch b;
        if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
            const auto& list = c->stmts.get();
            if (list.size() == 2 && list[0].is<Stmt::Empty>()) {
                // The marker itself is not compiled, so its tag would be lost if it were not
                // copied to the branch here.
                if (list[0].loc.tag)
                    b.tag = *list[0].loc.tag;
                b.list = compile_lone(list[1]);
            } else {
                b.list = compile_list(list);
            }
        } else {
            b.list = compile_lone(s);
        }
        p_->branches.push_back(b);
        return static_cast<std::uint32_t>(p_->branches.size() - 1);
    }

    // An if and the ifs its else branches continue the chain with (each such branch a lone list
    // of the next if, marked by the branch's entry marker), in two loops rather than by recursion:
    // a chain is as long as it is written. Down the chain each arm's location, condition and then
    // branch, and the list the next arm will stand in; up from the innermost arm each list, branch
    // and node. Everything is numbered and interned in the order of the recursive build.
    std::uint32_t compile_if_chain(const Stmt& first) {
        // What the way down has to remember about one arm until the way up can finish its node.
        struct Arm {
            const Stmt* stmt;
            StmtNode node;
            Branch next_branch; // the branch holding the next arm, when there is one
            ListId next_list = kEmptyList;
        };
        std::vector<Arm> arms;
        // Runs from the first if to the innermost one; next stays null when there is no else or
        // when the else is not a chained if, which ends the loop.
        for (const Stmt* at = &first; at != nullptr;) {
            const auto& x = at->as<Stmt::If>();
            Arm arm{at, StmtNode{}, Branch{}};
            arm.node.op = Op::If;
            arm.node.id = at->id;
            arm.node.loc = add_loc(at->loc);
            arm.node.a_ = add_expr(x.cond);
            arm.node.b_ = compile_branch(*x.then_branch);
            const Stmt* next =
                x.else_branch ? frontend::syntax::chained_if(**x.else_branch) : nullptr;
            if (next != nullptr) {
                // This else does not pass through compile_branch, so the marker's tag has to be
                // picked up here as well.
                if (const auto* c = get_if<Stmt::Compound>(&(*x.else_branch)->kind))
                    if (const auto& marker = c->stmts[0].loc; marker.tag)
                        arm.next_branch.tag = *marker.tag;
                // Drawn before the next arm is compiled, so that this list gets a lower id than
                // the lists inside that arm.
                arm.next_list = open_list();
            } else if (x.else_branch) {
                arm.node.c_ = compile_branch(**x.else_branch);
            }
            arms.push_back(std::move(arm));
            at = next;
        }
        // Holds the node built last. For "if a, else if b, else c" the node of b is finished first
        // with c as its else branch; then a list holding just b is closed, a branch is made for
        // it, and the node of a refers to that branch. The node of a is returned.
        std::uint32_t inner = kNone;
        for (std::size_t k = arms.size(); k-- > 0;) {
            Arm& arm = arms[k];
            if (k + 1 < arms.size()) {
                const std::uint32_t item = inner;
                close_list(arm.next_list, std::span<const std::uint32_t>(&item, 1),
                           arms[k + 1].stmt->id);
                // Marked as in compile_lone; chained_arm depends on the mark to recognise the next
                // arm.
                lone_[arm.next_list] = 1;
                arm.next_branch.list = arm.next_list;
                p_->branches.push_back(arm.next_branch);
                arm.node.c_ = static_cast<std::uint32_t>(p_->branches.size() - 1);
            }
            NameVec reads;
            live_expr_reads(arm.stmt->as<Stmt::If>().cond, reads);
            sort_unique(reads);
            p_->nodes.push_back(arm.node);
            // node_reads_ is indexed by node, so nodes and reads are appended in pairs, here and
            // in compile_stmt.
            node_reads_.push_back(std::move(reads));
            inner = static_cast<std::uint32_t>(p_->nodes.size() - 1);
        }
        return inner;
    }

    std::uint32_t compile_stmt(const Stmt& s) {
        if (s.is<Stmt::If>())
            return compile_if_chain(s);
        StmtNode n;
        // The variant index is used directly as the opcode, so the enumerators of Op must stay in
        // the same order as the alternatives of Stmt's kind.
        n.op = static_cast<Op>(s.kind.index());
        n.id = s.id;
        n.loc = add_loc(s.loc);
        NameVec reads; // names the statement reads (liveness)
        // What a_, b_, c_ and d_ hold depends on the opcode: the same field can be an expression,
        // a list, a branch, a text or a name index. Fields that a statement does not set keep
        // their defaults.
        visit(
            lib::overloaded{
                [&](const Stmt::Compound& c) { n.a_ = compile_list(c.stmts.get()); },
                [&](const frontend::syntax::VarDecl& v) {
                    n.a_ = add_expr(v.init);
                    n.b_ = intern(v.name);
                    n.c_ = intern(frontend::syntax::joined_segments(v.type.segments));
                    // An initialiser that is itself a call is recorded a second time as a
                    // CallInfo; a call deeper inside the expression is not.
                    if (const auto* call = get_if<Expr::Call>(&v.init.kind))
                        n.d_ = add_call(call->callee, call->args, &v.init);
                    live_expr_reads(v.init, reads);
                },
                [&](const Stmt::Assign& a) {
                    n.a_ = add_expr(a.value);
                    n.b_ = add_name(a.target);
                    // Only a one-segment target can match a declared variable, and the match is by
                    // name alone. Without a match c_ keeps its default.
                    if (a.target.segments.size() == 1)
                        if (auto it = p_->declared_by_name.find(intern(a.target.segments[0]));
                            it != p_->declared_by_name.end())
                            n.c_ = it->second;
                    if (const auto* call = get_if<Expr::Call>(&a.value.kind))
                        n.d_ = add_call(call->callee, call->args, &a.value);
                    live_expr_reads(a.value, reads);
                },
                [&](const Stmt::Call& c) {
                    n.d_ = add_call(c.callee, c.args, nullptr);
                    for (const Expr& e : c.args)
                        live_expr_reads(e, reads);
                    // A callee of one segment counts as a read of that name; one with more
                    // segments does not, unlike a call inside an expression, where the first
                    // segment is always counted.
                    if (c.callee.segments.size() == 1)
                        reads.push_back(intern(c.callee.segments[0]));
                },
                [&](const Stmt::NameStmt& x) {
                    if (x.name.segments.size() == 1)
                        reads.push_back(intern(x.name.segments[0]));
                },
                [](const Stmt::If&) {}, // compile_if_chain
                [&](const frontend::syntax::OnClause&) {},
                [&](const frontend::syntax::GuardedBlock& g) {
                    n.a_ = add_expr(g.cond);
                    n.b_ = compile_branch(*g.body);
                    live_expr_reads(g.cond, reads);
                },
                [&](const Stmt::Defer& d) {
                    // The deferred body is not compiled here; build() compiles the bodies from
                    // core_.defer_bodies as separate roots. The surrounding liveness therefore
                    // sees of it only the captured names.
                    DeferInfo info;
                    auto site = core_.defer_site(s.id);
                    if (!site)
                        lib::internal_error("defer statement {} has no deferred body", s.id);
                    info.site = *site;
                    // has_captures tells a missing capture list from an empty one: an empty list
                    // gives true with a count of 0.
                    if (d.captures) {
                        info.has_captures = true;
                        info.capture_begin = static_cast<std::uint32_t>(p_->segments.size());
                        info.capture_count = static_cast<std::uint32_t>(d.captures->size());
                        for (const frontend::syntax::Capture& c : *d.captures) {
                            // Captured names share the segments table with compound names, again
                            // as one contiguous run.
                            p_->segments.push_back(intern(c.name));
                            reads.push_back(p_->segments.back());
                        }
                    }
                    p_->defers.push_back(info);
                    n.a_ = static_cast<std::uint32_t>(p_->defers.size() - 1);
                },
                [&](const Stmt::Return& r) {
                    if (r.value) {
                        n.a_ = add_expr(*r.value);
                        live_expr_reads(*r.value, reads);
                    }
                },
                [&](const Stmt::Reply& r) {
                    if (r.value) {
                        n.a_ = add_expr(*r.value);
                        live_expr_reads(*r.value, reads);
                    }
                },
                [&](lib::one_of<Stmt::Illegal, Stmt::DeclarativeIllegal, Stmt::Blocking> auto&) {},
                [&](const Stmt::Empty&) {
                    if (s.loc.tag) {
                        n.has_tag = true;
                        n.tag = *s.loc.tag;
                    }
                },
            },
            s.kind);
        // live_stmt passes these reads to set_union, which needs them sorted, while the collecting
        // code above appends in source order and may repeat names.
        sort_unique(reads);
        p_->nodes.push_back(n);
        node_reads_.push_back(std::move(reads));
        return static_cast<std::uint32_t>(p_->nodes.size() - 1);
    }

    // The names an expression reads for liveness: a name's first segment, a call's callee's
    // first segment and its arguments.
    void live_expr_reads(const Expr& e, NameVec& out) {
        // Appends in the order met and may repeat a name, so the caller has to run sort_unique
        // before using the result as a set.
        visit(lib::overloaded{
                  [&](const Expr::Name& n) {
                      if (!n.name.segments.empty())
                          out.push_back(intern(n.name.segments.front()));
                  },
                  [&](const Expr::Call& c) {
                      if (!c.callee.segments.empty())
                          out.push_back(intern(c.callee.segments.front()));
                      for (const Expr& a : c.args)
                          live_expr_reads(a, out);
                  },
                  [&](const Expr::Unary& u) { live_expr_reads(*u.operand, out); },
                  [&](const Expr::Binary& b) {
                      live_expr_reads(*b.left, out);
                      live_expr_reads(*b.right, out);
                  },
                  [](lib::one_of<Expr::BoolLiteral, Expr::IntLiteral, Expr::Otherwise,
                                 Expr::DollarLiteral> auto&) {},
              },
              e.kind);
    }

    // ---- liveness (backward, by name) ----

    void analyse_root(ListId l) {
        // Prevents a second run on the same root, which would store its sets again and point the
        // list at the new copies.
        if (analysed_[l])
            return;
        analysed_[l] = 1;
        // Nothing counts as live after a root, so the analysis starts from the empty set.
        live_block(l, {});
    }

    // Walks the statements backward and returns the names live before the list. For "x = y; z = x"
    // with nothing live after, the set before the second statement is {x} and before the first is
    // {y}, so the stored sets are {y}, {x} and {}.
    NameVec live_block(ListId l, const NameVec& after) {
        const bool record = !lone_[l];
        auto items = p_->list(l);
        std::vector<NameVec> sets(items.size() + 1);
        sets[items.size()] = after;
        NameVec cur = after;
        for (std::size_t k = items.size(); k-- > 0;) {
            cur = live_stmt(items[k], cur);
            sets[k] = cur;
        }
        if (record) {
            // The sets of one list are contiguous: before each statement, then after the list.
            std::uint32_t first = static_cast<std::uint32_t>(p_->name_sets.size());
            // Nested lists have stored their sets by now, so these n + 1 sets get consecutive
            // indices and the set before statement k is at live + k. They are moved away here,
            // which is why the result comes from cur.
            for (NameVec& s : sets)
                add_set(std::move(s));
            p_->lists[l].live = first;
        }
        return cur;
    }

    NameVec live_branch(std::uint32_t branch, const NameVec& after) {
        return live_block(p_->branches[branch].list, after);
    }

    // Turns the names live after a statement into those live before it, according to what the
    // statement reads, writes and where control can go.
    NameVec live_stmt(std::uint32_t node, const NameVec& after) {
        const StmtNode& n = p_->nodes[node];
        const NameVec& reads = node_reads_[node];
        switch (n.op) {
        case Op::Compound:
            return live_block(n.list(), after);
        case Op::VarDecl:
            // The written name is removed before the reads are added, so an initialiser or value
            // that mentions the name itself keeps it live, as in x = x + 1.
            return set_union(without(after, n.var()), reads);
        case Op::Assign: {
            const NameInfo& t = p_->names[n.target()];
            // Writing through a name of several segments does not replace the whole of its first
            // segment, so nothing is removed from the set.
            return set_union(t.seg_count == 1 ? without(after, t.first) : after, reads);
        }
        case Op::Call:
        case Op::NameStmt:
        case Op::Reply:
        case Op::Defer:
            return set_union(after, reads);
        case Op::If:
            return live_if_chain(node, after);
        case Op::Guard:
            // The body may be skipped, so what is live after the statement stays live before it,
            // next to the body's own needs.
            return set_union(set_union(live_branch(n.then_branch(), after), after), reads);
        case Op::Return:
            // Statements after a return are not reached, so their names are dropped and only those
            // in the returned value remain.
            return reads;
        case Op::Illegal:
        case Op::DeclarativeIllegal:
            // These end the path as well, and read nothing.
            return {};
        // These pass the set through unchanged; the body of an on clause is not compiled into the
        // node and adds no names.
        case Op::On:
        case Op::Empty:
        case Op::Blocking:
            return after;
        }
        // Reached only by an opcode that has no case above.
        return after;
    }

    // The if whose lone list a branch is (how compile_if_chain places the next arm of a chain),
    // else kNone.
    std::uint32_t chained_arm(std::uint32_t branch) const {
        // Only a lone list qualifies. An if standing alone in an ordinary block must go through
        // live_block, since that list needs its own recorded sets.
        const ListId l = p_->branches[branch].list;
        if (!lone_[l])
            return kNone;
        const auto items = p_->list(l);
        return items.size() == 1 && p_->nodes[items[0]].op == Op::If ? items[0] : kNone;
    }

    // An else-if chain in two loops, as it was compiled: every arm has the same names after it;
    // the then branches are analysed down the chain, the sets combined up from the innermost arm.
    NameVec live_if_chain(std::uint32_t first, const NameVec& after) {
        std::vector<std::pair<std::uint32_t, NameVec>> arms; // node, its then branch's set
        // Without a final else, falling past the last condition leads straight to what follows, so
        // the starting value is the set after the chain.
        NameVec last_else = after;
        for (std::uint32_t node = first; node != kNone;) {
            const StmtNode& n = p_->nodes[node];
            arms.emplace_back(node, live_branch(n.then_branch(), after));
            const std::uint32_t e = n.else_branch();
            // The loop ends at an arm with no else or with an else that is not another arm; in the
            // second case that branch is analysed right away as the final else.
            node = e == kNone ? kNone : chained_arm(e);
            if (e != kNone && node == kNone)
                last_else = live_branch(e, after);
        }
        NameVec inner = std::move(last_else);
        // An arm needs what its then branch needs, what the rest of the chain needs and what its
        // condition reads. With z live after "if a, else if b", and then sets {x, z} and {y, z},
        // the inner arm gives {b, y, z} and the outer {a, b, x, y, z}.
        for (std::size_t k = arms.size(); k-- > 0;)
            inner = set_union(set_union(arms[k].second, inner), node_reads_[arms[k].first]);
        return inner;
    }

    // ---- write-only names of a handler body ----

    void rw_expr_reads(const Expr& e, NameVec& out) {
        // Unlike live_expr_reads, this does not count the callee of a call as read, only its
        // arguments.
        visit(lib::overloaded{
                  [&](const Expr::Name& n) {
                      if (!n.name.segments.empty())
                          out.push_back(intern(n.name.segments.front()));
                  },
                  [&](const Expr::Call& c) {
                      for (const Expr& a : c.args)
                          rw_expr_reads(a, out);
                  },
                  [&](const Expr::Unary& u) { rw_expr_reads(*u.operand, out); },
                  [&](const Expr::Binary& b) {
                      rw_expr_reads(*b.left, out);
                      rw_expr_reads(*b.right, out);
                  },
                  [](lib::one_of<Expr::BoolLiteral, Expr::IntLiteral, Expr::Otherwise,
                                 Expr::DollarLiteral> auto&) {},
              },
              e.kind);
    }

    // Every statement but those under an `on`, depth first in source order.
    void rw_stmt(const Stmt& root, NameVec& written, NameVec& read) {
        // The value returned by the callback decides whether the walk goes into the statement's
        // children; the on clause returns false and is thereby left out.
        frontend::syntax::walk_entered_stmts(root, [&](const Stmt& s) {
            return visit(
                lib::overloaded{
                    [](const lib::one_of<Stmt::Compound, Stmt::Defer, Stmt::Blocking> auto&) {
                        return true;
                    },
                    [&](const frontend::syntax::VarDecl& v) {
                        written.push_back(intern(v.name));
                        rw_expr_reads(v.init, read);
                        return true;
                    },
                    [&](const Stmt::Assign& a) {
                        // Assigning to a name of several segments is not counted as a write of its
                        // first segment.
                        if (a.target.segments.size() == 1)
                            written.push_back(intern(a.target.segments[0]));
                        rw_expr_reads(a.value, read);
                        return true;
                    },
                    [&](const Stmt::Call& c) {
                        for (const Expr& e : c.args)
                            rw_expr_reads(e, read);
                        return true;
                    },
                    [&](const Stmt::If& x) {
                        rw_expr_reads(x.cond, read);
                        return true;
                    },
                    [&](const frontend::syntax::GuardedBlock& g) {
                        rw_expr_reads(g.cond, read);
                        return true;
                    },
                    [&](const lib::one_of<Stmt::Return, Stmt::Reply> auto& r) {
                        if (r.value)
                            rw_expr_reads(*r.value, read);
                        return true;
                    },
                    [](const frontend::syntax::OnClause&) { return false; },
                    [](const lib::one_of<Stmt::NameStmt, Stmt::Illegal, Stmt::DeclarativeIllegal,
                                         Stmt::Empty> auto&) { return true; },
                },
                s.kind);
        });
    }

    // Ignores order and branches: a single read anywhere in the body takes a name out of the
    // result. For "x = 1; y = x" the written names are x and y, x is read, and the result is y
    // alone.
    NameVec write_only_names(std::span<const Stmt> stmts) {
        NameVec written, read;
        for (const Stmt& s : stmts)
            rw_stmt(s, written, read);
        // std::set_difference needs both ranges sorted.
        sort_unique(written);
        sort_unique(read);
        NameVec out;
        std::set_difference(written.begin(), written.end(), read.begin(), read.end(),
                            std::back_inserter(out));
        return out;
    }

    // ---- declarations and functions ----

    void declared_vars() {
        // Only a behaviour body declares variables; for other kinds of model both tables stay
        // empty.
        const auto* behaviour =
            std::get_if<frontend::syntax::Behavior>(&core_.model_decl.body.kind);
        if (!behaviour)
            return;
        for (const frontend::syntax::BehaviorMember& m : behaviour->members)
            if (const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind)) {
                TextId name = intern(v->name);
                // The first declaration of a name wins. A repeated one is skipped before anything
                // is appended, so it uses up no index.
                if (p_->declared_by_name.contains(name))
                    continue;
                p_->declared_vars.push_back(DeclaredVar{
                    intern(frontend::syntax::joined_segments(v->type.segments)), add_loc(v->loc)});
                p_->declared_by_name.emplace(
                    name, static_cast<std::uint32_t>(p_->declared_vars.size() - 1));
            }
    }

    // Compiles one function and returns its index. The info is built in a local and stored at the
    // end, after parameters, expressions and lists have gone to their own tables. The flag decides
    // whether a statement body is queued for liveness.
    FunctionId add_function(const std::string& key, const frontend::syntax::FunctionDecl& f,
                            bool analysed) {
        FunctionInfo info;
        info.name = intern(f.name);
        info.key = intern(key);
        info.return_type = intern(frontend::syntax::joined_segments(f.return_type.segments));
        info.param_begin = static_cast<std::uint32_t>(p_->params.size());
        info.param_count = static_cast<std::uint32_t>(f.params.size());
        for (const frontend::syntax::Param& prm : f.params)
            p_->params.push_back(ParamInfo{
                // An unnamed parameter keeps its place in the run with kNoText, so positions still
                // match the arguments of a call.
                prm.name ? intern(*prm.name) : kNoText,
                intern(frontend::syntax::joined_segments(prm.type.segments)), add_loc(prm.loc)});
        std::visit(lib::overloaded{
                       [&](const Expr& e) {
                           info.expression_body = true;
                           info.expr = add_expr(e);
                       },
                       [&](const frontend::syntax::FunctionBody::Statements& st) {
                           info.body = compile_list(st.stmts.get());
                           // Also true for a body with no statements, since all_of holds on an
                           // empty range.
                           info.only_empty =
                               std::all_of(st.stmts.begin(), st.stmts.end(),
                                           [](const Stmt& s) { return s.is<Stmt::Empty>(); });
                           if (analysed)
                               analysed_functions_.push_back(info.body);
                       },
                   },
                   f.body.kind);
        p_->functions.push_back(info);
        return static_cast<FunctionId>(p_->functions.size() - 1);
    }

    // Function tables are hash maps: compile them in name order so that the program is the same
    // on every run.
    template <class Map> static std::vector<const typename Map::value_type*> sorted(const Map& m) {
        // The result points into the map, so the map must not change while it is in use. Keys are
        // unique, so the order is fully determined.
        std::vector<const typename Map::value_type*> out;
        for (const auto& e : m)
            out.push_back(&e);
        std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
        return out;
    }

    void functions() {
        // Liveness covers the first slot's functions and the model-wide ones, as a handler's
        // analysis does.
        for (const auto* f : sorted(core_.functions))
            p_->model_functions.emplace(intern(f->first), add_function(f->first, f->second, true));
        for (std::size_t s = 0; s < core_.slots.size(); ++s) {
            // Added for a slot without functions too, so the table can be indexed by slot.
            auto& table = p_->local_functions.emplace_back();
            for (const auto* f : sorted(core_.slots[s].functions))
                table.emplace(intern(f->first), add_function(f->first, f->second, s == 0));
        }
    }

    // ---- labels ----

    void label_for_event(TextId port, TextId event) {
        // Builds "port.event" and records it in both directions: from the pair to the label for
        // event_label, and from the label back to the pair for event_of_label.
        std::string text(pool_.text(port));
        text += '.';
        text += pool_.text(event);
        lts::LabelId id = lts::intern_label(text);
        p_->event_labels_.emplace(pair_key(port, event), id);
        p_->label_events_.emplace(id.value, pair_key(port, event));
    }

    void reply_label(TextId port, const ModelValue& v) {
        ExecProgram::ReplyKey key{port, v};
        // Several events of a port can share a return type; checking first avoids building the
        // same label text again.
        if (!p_->reply_labels_.contains(key))
            p_->reply_labels_.emplace(
                key, lts::intern_label(model::event_label_text(pool_, pool_.text(port), v)));
    }

    void reply_labels_of_type(TextId port, const std::string& type) {
        // The default value gets a label whatever the type is. For a type that is not bool, an
        // enum or a known integer range it is the only one.
        reply_label(port, ModelValue());
        if (type == "bool") {
            reply_label(port, ModelValue::boolean(true));
            reply_label(port, ModelValue::boolean(false));
        } else if (auto e = core_.enum_types.find(type); e != core_.enum_types.end()) {
            for (const std::string& lit : e->second)
                reply_label(port, ModelValue::enumeration(intern(type), intern(lit)));
        } else if (auto r = core_.int_ranges.find(type); r != core_.int_ranges.end()) {
            // The limit is on hi - lo, so a range 0 to 1024 gets 1025 labels and 0 to 1025 gets
            // none. Labels for wider ranges are built on demand in ExecProgram::reply_label.
            if (r->second.hi - r->second.lo <= 1024)
                for (std::int64_t i = r->second.lo; i <= r->second.hi; ++i)
                    reply_label(port, ModelValue::integer(i));
        }
    }

    void ports() {
        p_->void_text = intern("void");
        p_->optional_text = intern(lts::text::optional);
        p_->inevitable_text = intern(lts::text::inevitable);
        p_->reply_text = intern("reply");
        p_->default_port_text = intern(core_.default_port_name);
        for (const model::ModelPort& port : core_.ports) {
            // Counts along with core_.ports, since one entry is appended per port; the same number
            // serves as port index in the tables below.
            const auto p = static_cast<std::uint32_t>(p_->port_events.size());
            auto& events = p_->port_events.emplace_back();
            for (const frontend::syntax::Event& ev : port.events) {
                events.push_back(PortEventInfo{
                    intern(ev.name), ev.direction,
                    intern(frontend::syntax::joined_segments(ev.return_type.segments))});
                // Here the high half of the key is the port's index, not its text id as in
                // event_labels_. If two events share a name, the first one keeps the entry.
                p_->port_event_index_.emplace(pair_key(p, events.back().name),
                                              static_cast<std::uint32_t>(events.size() - 1));
            }
            iface_index(port, events);
            // Stays kNone for a port without an automaton or without a declaration of the same
            // name, and is still stored, so the table lines up with the ports.
            std::uint32_t loc = kNone;
            if (port.automaton)
                for (const frontend::syntax::Port& decl : core_.model_decl.ports)
                    if (decl.name == port.name) {
                        loc = add_loc(decl.loc);
                        break;
                    }
            p_->port_decl_locs.push_back(loc);
        }
        for (const frontend::syntax::Port& decl : core_.model_decl.ports) {
            DeclaredPort d{intern(decl.name), kNone, decl.direction, decl.external};
            // A declared port that the core does not list keeps kNone as its port index.
            if (auto it = core_.port_index.find(decl.name); it != core_.port_index.end())
                d.port = it->second;
            // Takes the size before the append below, which is the position the port is about to
            // get; reversing the two would shift the index by one.
            p_->declared_index_.emplace(d.name,
                                        static_cast<std::uint32_t>(p_->declared_ports.size()));
            p_->declared_ports.push_back(d);
        }
        for (const model::VariableSlot& slot : core_.slots) {
            auto& locs = p_->arm_locs.emplace_back();
            // The place of the on keyword is preferred, with the arm's own location as the
            // fallback.
            for (const model::HandlerArm& arm : slot.arms)
                locs.push_back(add_loc(arm.on_kw_loc ? *arm.on_kw_loc : arm.loc));
        }
        trigger_arms();
    }

    // The first instance's arms by the trigger they name, each list in declaration order.
    void trigger_arms() {
        if (core_.slots.empty())
            return;
        const auto& arms = core_.slots[0].arms;
        // Arm numbers are sorted rather than the arms themselves, because other tables refer to
        // arms by declaration position.
        std::vector<std::uint32_t> order(arms.size());
        for (std::uint32_t a = 0; a < order.size(); ++a)
            order[a] = a;
        auto key = [&](std::uint32_t a) { return pair_key(arms[a].port_id, arms[a].event_id); };
        // The stable sort is what keeps arms with the same trigger in declaration order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
        p_->trigger_arm_items_ = order;
        // Each run of equal keys becomes a start and a count. If arms 0 and 2 share a key lower
        // than that of arm 1, the order is 0, 2, 1 and the ranges are {0, 2} and {2, 1}.
        for (std::uint32_t i = 0; i < order.size();) {
            std::uint32_t j = i;
            while (j < order.size() && key(order[j]) == key(order[i]))
                ++j;
            p_->trigger_arms_.emplace(key(order[i]), NameSetRef{i, j - i});
            i = j;
        }
    }

    // The index of a port's automaton by state and event (ExecProgram::iface_transitions).
    void iface_index(const model::ModelPort& port, const std::vector<PortEventInfo>& events) {
        std::vector<TextId>& named = p_->port_arm_events_.emplace_back();
        for (const model::PortArm& arm : port.arms)
            named.push_back(arm.event_id);
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        // Appended before the test for an automaton, so a port without one has an empty index
        // instead of shifting the entries of later ports.
        ExecProgram::IfaceIndex& index = p_->iface_index_.emplace_back();
        if (!port.automaton)
            return;
        const model::InterfaceLts& lts = *port.automaton;
        std::vector<std::uint32_t> order;
        for (const model::IfaceState& st : lts.states) {
            // The states share flat arrays, and these offsets mark where the entries of each state
            // begin.
            index.state_begin.push_back(static_cast<std::uint32_t>(index.events.size()));
            index.accepted_begin.push_back(static_cast<std::uint32_t>(index.accepted.size()));
            order.resize(st.transitions.size());
            for (std::uint32_t t = 0; t < order.size(); ++t)
                order[t] = t;
            // Sorting by event allows a binary search later, and stability keeps transitions of
            // one event in their given order. Events 7, 3, 7 become 3, 7, 7 with positions 1, 0,
            // 2, so looking up 7 yields 0 and 2.
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                return st.transitions[a].event < st.transitions[b].event;
            });
            for (std::uint32_t t : order) {
                index.events.push_back(st.transitions[t].event);
                index.positions.push_back(t);
            }
            // Views only this state's part of index.events. It is valid until the next state
            // appends there, so it has to be made anew for each state.
            const std::span<const TextId> sorted(index.events.data() + index.state_begin.back(),
                                                 order.size());
            // Collects the In events that have a transition from this state, as positions in the
            // port's event list and in that list's order.
            for (std::uint32_t e = 0; e < events.size(); ++e)
                if (events[e].direction == frontend::syntax::EventDirection::In &&
                    std::binary_search(sorted.begin(), sorted.end(), events[e].name))
                    index.accepted.push_back(e);
        }
        // A closing offset, so that the last state's range also ends where the next entry begins.
        index.state_begin.push_back(static_cast<std::uint32_t>(index.events.size()));
        index.accepted_begin.push_back(static_cast<std::uint32_t>(index.accepted.size()));
    }

    void int_ranges() {
        for (const auto& [name, r] : core_.int_ranges)
            p_->int_ranges_.emplace(intern(name), r);
        for (const model::VariableSlot& slot : core_.slots) {
            // Starts from a copy of the model-wide ranges and lets the slot's own override them,
            // so a lookup for a slot needs only this one table.
            auto& ranges = p_->slot_int_ranges_.emplace_back(p_->int_ranges_);
            for (const auto& [name, r] : slot.int_ranges)
                ranges.insert_or_assign(intern(name), r);
        }
    }

    void port_labels(TextId port) {
        // A port can come from the declared ports as well as from the core's ports; the second
        // visit does nothing.
        if (p_->port_labels_.contains(port))
            return;
        const std::string base(pool_.text(port));
        p_->port_labels_.emplace(
            port, ExecProgram::PortLabels{port_label(base, lts::text::optional_suffix),
                                          port_label(base, lts::text::inevitable_suffix),
                                          port_label(base, lts::text::external_suffix)});
    }

    // Interns ahead of time the labels that follow from declared ports, events and return types,
    // so that common lookups need no text building.
    void labels() {
        for (const DeclaredPort& d : p_->declared_ports)
            port_labels(d.name);
        for (const model::ModelPort& port : core_.ports)
            port_labels(intern(port.name));
        if (core_.is_interface) {
            const TextId dp = intern(core_.default_port_name);
            p_->flush_labels_.emplace(dp,
                                      port_label(core_.default_port_name, lts::text::flush_suffix));
        }
        for (const model::ModelPort& port : core_.ports) {
            const TextId pn = intern(port.name);
            p_->flush_labels_.emplace(pn, port_label(port.name, lts::text::flush_suffix));
            // Gives the port its label for a reply without a value, even if it has no events.
            reply_labels_of_type(pn, "void");
            for (const frontend::syntax::Event& ev : port.events) {
                const TextId en = intern(ev.name);
                label_for_event(pn, en);
                p_->text_labels_.emplace(en, lts::intern_label(ev.name));
                reply_labels_of_type(pn,
                                     frontend::syntax::joined_segments(ev.return_type.segments));
            }
        }
    }

    // Both references point into the model that p_->core owns.
    const ModelCore& core_;
    model::TextPool& pool_;
    std::shared_ptr<ExecProgram> p_;
    // Per node: the names the statement itself reads, sorted and without duplicates; statements
    // nested in it have their own entries.
    std::vector<NameVec> node_reads_;
    std::vector<char> lone_;     // per list: made for a lone branch statement
    std::vector<char> analysed_; // per list: analysed as a root
    // Function bodies waiting for the analysis at the end of build().
    std::vector<ListId> analysed_functions_;
};

// A pair that is not among the model's ports and events gets the same "port.event" text interned
// on the spot. The result is not added to the table, as the program is const.
lts::LabelId ExecProgram::event_label(TextId port, TextId event) const {
    if (auto it = event_labels_.find(pair_key(port, event)); it != event_labels_.end())
        return it->second;
    std::string text(this->text(port));
    text += '.';
    text += this->text(event);
    return lts::intern_label(text);
}

// No table covers these labels, so the text is built on each call.
lts::LabelId ExecProgram::queued_label(TextId port, TextId event) const {
    std::string text(this->text(port));
    text += lts::text::qout_fragment;
    text += this->text(event);
    return lts::intern_label(text);
}

// Knows only the labels made by label_for_event. One that event_label had to build on demand gives
// nullopt, even though its text has the same form.
std::optional<std::pair<TextId, TextId>> ExecProgram::event_of_label(lts::LabelId label) const {
    auto it = label_events_.find(label.value);
    if (it == label_events_.end())
        return std::nullopt;
    return std::pair<TextId, TextId>(static_cast<TextId>(it->second >> 32),
                                     static_cast<TextId>(it->second));
}

// Returns positions into the state's transition list, ascending for one event. The port must be a
// valid index, as it is not checked. The span points into the program and must not outlive it.
std::span<const std::uint32_t> ExecProgram::iface_transitions(PortIndex port, std::uint32_t state,
                                                              TextId event) const {
    const IfaceIndex& index = iface_index_[port];
    // There is one offset more than there are states, so the state just past the last one gives
    // nothing; a port without an automaton has no offsets and also gives nothing.
    if (state + 1 >= index.state_begin.size())
        return {};
    const auto first = index.events.begin() + index.state_begin[state];
    const auto last = index.events.begin() + index.state_begin[state + 1];
    const auto [from, to] = std::equal_range(first, last, event);
    // events and positions are parallel, so the distance found in one is the place to start in the
    // other.
    return {index.positions.data() + (from - index.events.begin()),
            static_cast<std::size_t>(to - from)};
}

// Returns positions in port_events of the port, not text ids, under the same conditions on port
// and lifetime as iface_transitions.
std::span<const std::uint32_t> ExecProgram::iface_events(PortIndex port,
                                                         std::uint32_t state) const {
    const IfaceIndex& index = iface_index_[port];
    if (state + 1 >= index.accepted_begin.size())
        return {};
    return {index.accepted.data() + index.accepted_begin[state],
            index.accepted_begin[state + 1] - index.accepted_begin[state]};
}

lts::LabelId ExecProgram::flush_label(TextId port) const {
    if (auto it = flush_labels_.find(port); it != flush_labels_.end())
        return it->second;
    return port_label(text(port), lts::text::flush_suffix);
}

// Looks up all three labels together, or builds the three texts for a port the builder did not
// register.
ExecProgram::PortLabels ExecProgram::port_labels(TextId port) const {
    if (auto it = port_labels_.find(port); it != port_labels_.end())
        return it->second;
    const std::string base(text(port));
    return {port_label(base, lts::text::optional_suffix),
            port_label(base, lts::text::inevitable_suffix),
            port_label(base, lts::text::external_suffix)};
}

lts::LabelId ExecProgram::modal_label(TextId port, lts::Modality modality) const {
    const PortLabels l = port_labels(port);
    // Any modality other than Inevitable is treated as optional.
    return modality == lts::Modality::Inevitable ? l.inevitable : l.optional;
}

lts::LabelId ExecProgram::external_label(TextId port) const {
    return port_labels(port).external;
}

lts::LabelId ExecProgram::text_label(TextId text) const {
    if (auto it = text_labels_.find(text); it != text_labels_.end())
        return it->second;
    return lts::intern_label(this->text(text));
}

// The fallback serves values without a prepared label, such as integers from a range too wide for
// reply_labels_of_type.
lts::LabelId ExecProgram::reply_label(TextId port, const ModelValue& value) const {
    if (auto it = reply_labels_.find(ReplyKey{port, value}); it != reply_labels_.end())
        return it->second;
    return lts::intern_label(model::event_label_text(*core->pool, text(port), value));
}

// The builder lives just for this one call; the returned program shares ownership of the model, so
// the caller need not keep it.
std::shared_ptr<const ExecProgram> compile_exec_program(std::shared_ptr<const ModelCore> core) {
    return ProgramBuilder(std::move(core)).build();
}

} // namespace corvane::exec
