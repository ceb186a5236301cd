// The two syntactic analyses of a built context: the variables whose values can influence
// behaviour, and the interface variables each port's readers observe.
#include "frontend/syntax/traverse.h"
#include "model/detail/build_steps.h"
#include "model/value.h"

#include <algorithm>

namespace corvane::model::detail {

using frontend::Expr;
using frontend::Stmt;

namespace {

// The reading of every expression and statement of a context, shared by both analyses: `on_name`
// gets each name read with the assignment target its value flows into (none for reads that are
// relevant on their own: conditions, call arguments, replies...).
template <class OnName> class ReadWalker {
  public:
    explicit ReadWalker(OnName on_name) : on_name_(std::move(on_name)) {}

    void expr(const Expr& e, const std::string* target) {
        if (const auto* n = std::get_if<Expr::Name>(&e.kind)) {
            on_name_(n->name.segments, target);
            return;
        }
        // Values handed to a call are read for themselves, not for the assigned variable.
        const std::string* inner = e.is<Expr::Call>() ? nullptr : target;
        frontend::for_each_child_expr(e, [&](const Expr& c) { expr(c, inner); });
    }

    void stmt(const Stmt& s) {
        frontend::walk_stmts(s, [&](const Stmt& x) {
            if (const auto* a = std::get_if<Stmt::Assign>(&x.kind)) {
                expr(a->value, a->target.segments.size() == 1 ? &a->target.segments[0] : nullptr);
                return;
            }
            frontend::for_each_stmt_expr(x, [&](const Expr& e) { expr(e, nullptr); });
        });
    }

    void function(const frontend::FunctionDecl& f, bool with_defers,
                  void (*defers)(const Stmt&, void*), void* defer_ctx) {
        if (const auto* e = std::get_if<Expr>(&f.body.kind)) {
            expr(*e, nullptr);
            return;
        }
        for (const Stmt& s : std::get<frontend::FunctionBody::Statements>(f.body.kind).stmts) {
            stmt(s);
            if (with_defers)
                defers(s, defer_ctx);
        }
    }

  private:
    OnName on_name_;
};

struct DeferScan {
    NameSet* seeds;
    bool capture_all = false;
};

void scan_defers(const Stmt& s, void* ctx) {
    auto& d = *static_cast<DeferScan*>(ctx);
    frontend::walk_stmts(s, [&](const Stmt& x) {
        const auto* defer = std::get_if<Stmt::Defer>(&x.kind);
        if (!defer)
            return;
        if (defer->captures)
            for (const frontend::Capture& c : *defer->captures)
                d.seeds->insert(c.name);
        else
            d.capture_all = true;
    });
}

const frontend::Behavior* behaviour_of(const frontend::ComponentDecl& c) {
    return std::get_if<frontend::Behavior>(&c.body.kind);
}

// The invariants of the model's behaviour (a system has none): precondition, then expression.
template <class Walker> void walk_invariants(const ModelCore& core, Walker& walker) {
    if (core.is_system)
        return;
    if (const frontend::Behavior* b = behaviour_of(core.model_decl))
        for (const frontend::BehaviorMember& m : b->members)
            if (const auto* inv = std::get_if<frontend::InvariantDecl>(&m.kind)) {
                if (inv->guard)
                    walker.expr(*inv->guard, nullptr);
                walker.expr(inv->expr, nullptr);
            }
}

} // namespace

NameSet compute_relevant_variables(const ModelCore& core) {
    NameSet enumerable{"bool"};
    for (const VariableSlot& s : core.slots)
        for (const auto& [name, literals] : s.enum_types)
            enumerable.insert(std::string(last_name_segment(name)));
    for (const auto& [key, iface] : core.interfaces.items())
        for (const frontend::TypeDecl& t : iface.types)
            if (const auto* e = std::get_if<frontend::EnumDecl>(&t.kind))
                enumerable.insert(e->name);

    NameSet seeds;
    auto seed_declarations = [&](const frontend::ComponentDecl& c) {
        const frontend::Behavior* b = behaviour_of(c);
        if (!b)
            return;
        for (const frontend::BehaviorMember& m : b->members)
            if (const auto* v = std::get_if<frontend::VarDecl>(&m.kind)) {
                std::string last = v->type.segments.empty() ? "" : v->type.segments.back();
                if (!enumerable.contains(last))
                    seeds.insert(v->name);
            }
    };
    seed_declarations(core.model_decl);
    for (const auto& [key, c] : core.components.items())
        seed_declarations(c);

    TextMap<NameSet> flow;
    ReadWalker walker([&](const std::vector<std::string>& segments, const std::string* target) {
        if (segments.empty())
            return;
        if (target)
            flow[segments[0]].insert(*target);
        else
            seeds.insert(segments[0]);
    });
    DeferScan defers{&seeds};
    walk_invariants(core, walker);
    for (const VariableSlot& s : core.slots) {
        for (const HandlerArm& arm : s.arms) {
            if (arm.guard)
                walker.expr(*arm.guard, nullptr);
            for (const Stmt& st : arm.body)
                walker.stmt(st);
            for (const Stmt& st : arm.body)
                scan_defers(st, &defers);
        }
        for (const auto& [name, f] : s.functions)
            walker.function(f, true, scan_defers, &defers);
    }
    for (const auto& [name, f] : core.functions)
        walker.function(f, true, scan_defers, &defers);
    if (defers.capture_all)
        for (const VariableSlot& s : core.slots)
            for (const Binding& v : s.variables)
                seeds.insert(std::string(core.text(v.name)));

    NameSet result = seeds;
    for (bool added = true; added;) {
        added = false;
        for (const auto& [read, targets] : flow) {
            if (result.contains(read))
                continue;
            if (std::any_of(targets.begin(), targets.end(),
                            [&](const std::string& t) { return result.contains(t); })) {
                result.insert(read);
                added = true;
            }
        }
    }
    return result;
}

std::vector<std::pair<std::string, std::vector<std::string>>>
observed_port_variables(const ModelCore& core) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    ReadWalker walker([&](const std::vector<std::string>& segments, const std::string*) {
        if (segments.size() < 2)
            return;
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const auto& e) { return e.first == segments[0]; });
        if (it == out.end()) {
            out.emplace_back(segments[0], std::vector<std::string>{});
            it = out.end() - 1;
        }
        if (std::find(it->second.begin(), it->second.end(), segments[1]) == it->second.end())
            it->second.push_back(segments[1]);
    });
    walk_invariants(core, walker);
    for (const VariableSlot& s : core.slots) {
        for (const HandlerArm& arm : s.arms) {
            for (const Stmt& st : arm.body)
                walker.stmt(st);
            if (arm.guard)
                walker.expr(*arm.guard, nullptr);
        }
        for (const auto& [name, f] : s.functions)
            walker.function(f, false, nullptr, nullptr);
    }
    for (const auto& [name, f] : core.functions)
        walker.function(f, false, nullptr, nullptr);
    return out;
}

} // namespace corvane::model::detail
