// The names in the code a selected model runs that name nothing. The checks leave global
// functions alone: what their names denote depends on the models that call them (a variable or
// a port of that model, a function of its behaviour); and with the checks skipped, behaviours
// are not looked at either. Once a model is selected the names can be looked up as the
// interpreter will look them up, so a name that could only end its run in a failure, or that it
// would read as a text of its own (a variable that is not there reads as its name), is refused
// here, before any state is explored: the calls in statement position of the behaviours and of
// the global functions the model reaches, and every name those global functions read, assign,
// test or call.
#include "frontend/syntax/traverse.h"
#include "model/detail/build_steps.h"
#include "model/expr_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace corvane::model::detail {

namespace {

using frontend::syntax::CompoundName;
using frontend::syntax::Expr;
using frontend::syntax::FunctionDecl;
using frontend::syntax::SrcLoc;
using frontend::syntax::Stmt;

// A call in statement position: a call statement, or a declaration or assignment whose value is
// a call. These run a function's statements; calls inside expressions never do.
struct StatementCall {
    const CompoundName* callee = nullptr;
    const SrcLoc* loc = nullptr; // the call's own, else its statement's
};

// The call a declaration or an assignment makes with its whole value, if it does.
const Expr::Call* value_call(const Stmt& s) {
    const Expr* value = nullptr;
    if (const auto* decl = get_if<frontend::syntax::VarDecl>(&s.kind))
        value = &decl->init;
    else if (const auto* assign = get_if<Stmt::Assign>(&s.kind))
        value = &assign->value;
    return value ? get_if<Expr::Call>(&value->kind) : nullptr;
}

template <class F> void for_each_statement_call(const Stmt& root, F&& f) {
    frontend::syntax::walk_stmts(root, [&](const Stmt& s) {
        if (const auto* call = get_if<Stmt::Call>(&s.kind))
            f(StatementCall{&call->callee, &s.loc});
        else if (const auto* call_value = value_call(s))
            f(StatementCall{&call_value->callee, call_value->loc ? &*call_value->loc : &s.loc});
    });
}

// The calls inside the expressions of a statement tree (the whole value of a declaration or an
// assignment is a call in statement position, not one of these), with the location of each.
template <class F> void for_each_expression_call(const Expr& e, const SrcLoc& at, F&& f) {
    if (const auto* call = get_if<Expr::Call>(&e.kind))
        f(call->callee, call->loc ? *call->loc : at);
    frontend::syntax::for_each_child_expr(
        e, [&](const Expr& x) { for_each_expression_call(x, at, f); });
}

template <class F> void for_each_expression_call(const Stmt& root, F&& f) {
    frontend::syntax::walk_stmts(root, [&](const Stmt& s) {
        const Expr::Call* whole = value_call(s);
        frontend::syntax::for_each_stmt_expr(s, [&](const Expr& e) {
            if (whole != nullptr && get_if<Expr::Call>(&e.kind) == whole) {
                for (const Expr& a : whole->args)
                    for_each_expression_call(a, s.loc, f);
                return;
            }
            for_each_expression_call(e, s.loc, f);
        });
    });
}

const frontend::syntax::StmtList* statement_body(const FunctionDecl& fn) {
    const auto* body = std::get_if<frontend::syntax::FunctionBody::Statements>(&fn.body.kind);
    return body ? &body->stmts : nullptr;
}

const Expr* expression_body(const FunctionDecl& fn) {
    return std::get_if<Expr>(&fn.body.kind);
}

struct Finding {
    SrcLoc loc;
    std::string message;
    const FunctionDecl* function; // the function the name stands in; null in a behaviour
    std::optional<std::pair<SrcLoc, std::string>> note = std::nullopt; // last, when set
};

class Walk {
  public:
    explicit Walk(const ModelCore& core) : core_(core) {}

    std::vector<Finding> run() {
        // The behaviours' own code: handler guards and bodies, and behaviour functions.
        for (SlotIndex si = 0; si < core_.slots.size(); ++si) {
            const VariableSlot& slot = core_.slots[si];
            auto calls_in = [&](const Stmt& s, const FunctionDecl* fn) {
                for_each_statement_call(s, [&](StatementCall c) { from_behaviour(si, c, fn); });
                for_each_expression_call(
                    s, [&](const CompoundName& callee, const SrcLoc&) { reach_from(si, callee); });
            };
            for (const HandlerArm& arm : slot.arms) {
                if (arm.guard)
                    for_each_expression_call(
                        *arm.guard, arm.loc,
                        [&](const CompoundName& callee, const SrcLoc&) { reach_from(si, callee); });
                for (const Stmt& s : arm.body)
                    calls_in(s, nullptr);
            }
            for (const auto& entry : slot.functions) {
                // A named reference, not a structured binding: clang 14 (the fuzz build) cannot
                // capture a binding in a lambda.
                const auto& fn = entry.second;
                if (const frontend::syntax::StmtList* body = statement_body(fn))
                    for (const Stmt& s : *body)
                        calls_in(s, &fn);
                else if (const Expr* e = expression_body(fn))
                    for_each_expression_call(
                        *e, fn.loc.value_or(SrcLoc{}),
                        [&](const CompoundName& callee, const SrcLoc&) { reach_from(si, callee); });
            }
        }
        while (!pending_.empty()) {
            const auto [fn, si] = pending_.front();
            pending_.pop_front();
            global_calls(*fn, si);
        }
        for (const FunctionDecl* fn : reached_order_)
            check_names(*fn, callers_.at(fn));
        return std::move(findings_);
    }

  private:
    // A model-wide function by the key the interpreter uses for the name.
    const FunctionDecl* model_function(const CompoundName& name) const {
        std::string key = name.segments.size() == 1
                              ? name.segments[0]
                              : frontend::syntax::joined_segments(name.segments);
        if (const auto* g =
                std::get_if<frontend::syntax::Resolution::GlobalFunction>(&name.resolved.kind);
            g && name.segments.size() >= 2)
            key = g->fqn.str();
        auto it = core_.functions.find(key);
        return it == core_.functions.end() ? nullptr : &it->second;
    }

    // A global function is run with the variables of the model whose code called it: its names
    // are looked up once per calling model.
    void reach(const FunctionDecl* fn, SlotIndex si) {
        if (!fn || (!statement_body(*fn) && !expression_body(*fn)))
            return;
        auto [it, fresh] = callers_.try_emplace(fn);
        if (fresh)
            reached_order_.push_back(fn);
        if (!it->second.insert(si).second)
            return;
        pending_.emplace_back(fn, si);
    }

    // A call inside an expression of a behaviour: its own functions first.
    void reach_from(SlotIndex si, const CompoundName& callee) {
        if (callee.segments.size() == 1 && core_.slots[si].functions.contains(callee.segments[0]))
            return;
        reach(model_function(callee), si);
    }

    bool interface_out_event(const CompoundName& name) const {
        if (!core_.is_interface || name.segments.size() != 1)
            return false;
        auto port = core_.port_index.find(core_.default_port_name);
        if (port == core_.port_index.end())
            return false;
        const auto& events = core_.ports[port->second].events;
        return std::any_of(events.begin(), events.end(), [&](const frontend::syntax::Event& e) {
            return e.name == name.segments[0] &&
                   e.direction == frontend::syntax::EventDirection::Out;
        });
    }

    bool port_event(const CompoundName& name) const {
        return name.segments.size() == 2 && core_.port_index.contains(name.segments[0]);
    }

    // Behaviour code names its own functions first, then the model-wide ones.
    void from_behaviour(SlotIndex si, StatementCall c, const FunctionDecl* fn) {
        const CompoundName& name = *c.callee;
        if (name.segments.empty() || interface_out_event(name))
            return;
        if (name.segments.size() == 1 && core_.slots[si].functions.contains(name.segments[0]))
            return;
        if (const FunctionDecl* target = model_function(name)) {
            reach(target, si);
            return;
        }
        if (port_event(name))
            return;
        undefined_call(*c.loc, name, fn);
    }

    void undefined_call(const SrcLoc& loc, const CompoundName& name, const FunctionDecl* in) {
        findings_.push_back(Finding{loc,
                                    fmt::format("undefined function call: \"{}\"",
                                                frontend::syntax::joined_segments(name.segments)),
                                    in});
    }

    // Whether every model in `callers` has a behaviour function of that name.
    bool function_of_all(const std::unordered_set<SlotIndex>& callers,
                         const std::string& name) const {
        return std::all_of(callers.begin(), callers.end(),
                           [&](SlotIndex si) { return core_.slots[si].functions.contains(name); });
    }

    // Inside a global function a call in statement position finds the model-wide functions
    // first, then those of the behaviour that called it; one inside an expression the other way
    // round.
    void global_calls(const FunctionDecl& fn, SlotIndex si) {
        const std::unordered_set<SlotIndex> caller{si};
        auto call = [&](const CompoundName& name, const SrcLoc& loc, bool statement) {
            if (name.segments.empty() || interface_out_event(name))
                return;
            const bool own = name.segments.size() == 1 && function_of_all(caller, name.segments[0]);
            if (own && !statement)
                return;
            if (const FunctionDecl* target = model_function(name)) {
                reach(target, si);
                return;
            }
            if (own || port_event(name))
                return;
            undefined_call(loc, name, &fn);
        };
        if (const frontend::syntax::StmtList* body = statement_body(fn)) {
            for (const Stmt& s : *body) {
                for_each_statement_call(s, [&](StatementCall c) { call(*c.callee, *c.loc, true); });
                for_each_expression_call(s, [&](const CompoundName& callee, const SrcLoc& loc) {
                    call(callee, loc, false);
                });
            }
        } else if (const Expr* e = expression_body(fn)) {
            for_each_expression_call(
                *e, fn.loc.value_or(SrcLoc{}),
                [&](const CompoundName& callee, const SrcLoc& loc) { call(callee, loc, false); });
        }
    }

    // ---- the names of a global function ----

    // The locals in scope, innermost last: a flat list with the start of each scope, since a
    // chain of else-ifs opens scopes as deep as it is long while a function declares few names.
    struct NameScope {
        const FunctionDecl& fn;
        const std::unordered_set<SlotIndex>& callers;
        std::vector<std::string_view> locals; // parameters first
        std::vector<std::size_t> starts;
    };

    bool variable_of_all(const NameScope& ns, std::string_view name) const {
        const TextId id = core_.intern(name);
        return std::all_of(ns.callers.begin(), ns.callers.end(), [&](SlotIndex si) {
            const auto& vars = core_.slots[si].variables;
            return std::any_of(vars.begin(), vars.end(),
                               [&](const Binding& b) { return b.name == id; });
        });
    }

    // A local, a parameter or a variable of every calling model.
    bool variable(const NameScope& ns, std::string_view name) const {
        return std::find(ns.locals.begin(), ns.locals.end(), name) != ns.locals.end() ||
               variable_of_all(ns, name);
    }

    // The port of that name of a calling model.
    std::optional<PortIndex> caller_port(SlotIndex si, const std::string& port) const {
        const TextMap<PortIndex>& ports =
            si < core_.slot_port_maps.size() ? core_.slot_port_maps[si] : core_.port_index;
        auto it = ports.find(port);
        return it == ports.end() ? std::nullopt : std::optional(it->second);
    }

    // A port of every calling model.
    bool port_of_all(const NameScope& ns, const std::string& port) const {
        return std::all_of(ns.callers.begin(), ns.callers.end(),
                           [&](SlotIndex si) { return caller_port(si, port).has_value(); });
    }

    // A variable of the interface behind the port of that name, for every calling model.
    bool port_variable(const NameScope& ns, const std::string& port, const std::string& var) const {
        return std::all_of(ns.callers.begin(), ns.callers.end(), [&](SlotIndex si) {
            const std::optional<PortIndex> p = caller_port(si, port);
            return p && core_.ports[*p].var_types.contains(var);
        });
    }

    bool enum_literal(std::span<const std::string> segments) const {
        const std::string type =
            frontend::syntax::joined_segments(segments.first(segments.size() - 1));
        auto it = core_.enum_types.find(type);
        return it != core_.enum_types.end() &&
               std::find(it->second.begin(), it->second.end(), segments.back()) != it->second.end();
    }

    // A name read, assigned or tested: a local or parameter, a variable of every calling model, an
    // enumeration literal, a function, or a port's interface variable.
    bool declared(const NameScope& ns, const CompoundName& name) const {
        using R = frontend::syntax::Resolution;
        if (std::holds_alternative<R::EnumLiteral>(name.resolved.kind) ||
            std::holds_alternative<R::GlobalFunction>(name.resolved.kind))
            return true;
        const auto& seg = name.segments;
        if (seg.empty())
            return true;
        if (seg.size() == 1)
            return variable(ns, seg[0]) || model_function(name) ||
                   function_of_all(ns.callers, seg[0]);
        if (seg.size() == 2 && variable(ns, seg[0]))
            return true; // a test of the variable's value: x.Idle, b.true, n.3
        return port_variable(ns, seg[0], seg[1]) || enum_literal(seg);
    }

    // An assignment writes a local, a parameter or a variable of the calling models. Any other
    // target names no variable the function may write (as the checks word it for a behaviour):
    // one segment that names a function, a port, a type or a model; more segments (a port's
    // variable is its interface's own).
    void check_target(const NameScope& ns, const CompoundName& target, const SrcLoc& at) {
        const auto& seg = target.segments;
        if (seg.size() == 1 && variable(ns, seg[0]))
            return;
        const std::string joined = frontend::syntax::joined_segments(seg);
        std::string message = fmt::format("undefined variable `{}'", joined);
        const std::size_t first = seg[0].empty() ? 1 : 0;
        if (first == 0 && !variable(ns, seg[0]) && port_of_all(ns, seg[0])) {
            // The port itself is no variable either.
            if (seg.size() >= 2 && !port_variable(ns, seg[0], seg[1]))
                message = fmt::format("undefined variable `{}'", seg[1]);
            else if (seg.size() == 2)
                message = fmt::format("cannot use port variable `{}' as assignment target", joined);
        } else {
            // The first segment, as the function would read it (a name of one segment with what
            // its resolution found).
            CompoundName head;
            head.segments = {seg[first]};
            const CompoundName& read = seg.size() == 1 ? target : head;
            const std::string& x = seg[first];
            if (!declared(ns, read) && !core_.enum_types.contains(x) &&
                !core_.int_ranges.contains(x) && !core_.extern_types.contains(x) &&
                !core_.interfaces.find(x) && !core_.components.find(x)) {
                check_name(ns, read, at);
                return;
            }
        }
        findings_.push_back(Finding{at, std::move(message), &ns.fn});
    }

    void check_name(const NameScope& ns, const CompoundName& name, const SrcLoc& at) {
        if (declared(ns, name))
            return;
        const auto& seg = name.segments;
        // p.zz: the ports are there, their interfaces have no such variable.
        if (seg.size() >= 2 && !seg[0].empty() && !variable(ns, seg[0]) &&
            port_of_all(ns, seg[0])) {
            findings_.push_back(
                Finding{at, fmt::format("undefined variable `{}'", seg[1]), &ns.fn});
            return;
        }
        const auto first =
            std::find_if(seg.begin(), seg.end(), [](const std::string& s) { return !s.empty(); });
        const std::string shown = first == seg.end() ? std::string() : *first;
        Finding f{at, fmt::format("undefined identifier `{}'", shown), &ns.fn};
        if (const VariableSlot* lacking = lacking_caller(ns, shown))
            if (const frontend::syntax::ComponentDecl* c =
                    core_.components.find(lacking->component_name))
                f.note.emplace(c->loc, fmt::format("component `{}' calls `{}' and declares no "
                                                   "variable `{}'",
                                                   lacking->component_name, ns.fn.name, shown));
        findings_.push_back(std::move(f));
    }

    // When some calling models have the variable and others not (instances of a system), the
    // first of the others, in instance order: the one to name.
    const VariableSlot* lacking_caller(const NameScope& ns, std::string_view name) const {
        const TextId id = core_.intern(name);
        bool some_have = false;
        std::optional<SlotIndex> lacking;
        for (SlotIndex si : ns.callers) {
            const auto& vars = core_.slots[si].variables;
            if (std::any_of(vars.begin(), vars.end(),
                            [&](const Binding& b) { return b.name == id; }))
                some_have = true;
            else if (!lacking || si < *lacking)
                lacking = si;
        }
        return some_have && lacking ? &core_.slots[*lacking] : nullptr;
    }

    void check_expr(const NameScope& ns, const Expr& e, const SrcLoc& at) {
        if (const auto* n = get_if<Expr::Name>(&e.kind))
            check_name(ns, n->name, n->loc ? *n->loc : at);
        frontend::syntax::for_each_child_expr(e, [&](const Expr& x) { check_expr(ns, x, at); });
    }

    // An expression runs no statements: a call in it to a model-wide function whose body is
    // statements has no value there (it read as no value, so a guard through it never held). As
    // the checks word it for a behaviour's own expression function; the first such call noted.
    void check_predicate(const FunctionDecl& fn, const std::unordered_set<SlotIndex>& callers,
                         const Expr& e, const SrcLoc& fn_loc) {
        std::optional<std::pair<SrcLoc, std::string>> first;
        for_each_expression_call(e, fn_loc, [&](const CompoundName& callee, const SrcLoc& at) {
            std::span<const std::string> segs = callee.segments;
            if (!segs.empty() && segs[0].empty())
                segs = segs.subspan(1);
            if (first || segs.empty() || (segs.size() == 1 && function_of_all(callers, segs[0])))
                return;
            if (const FunctionDecl* g = model_function(callee); g && statement_body(*g))
                first.emplace(at, fmt::format("call to function `{}' not allowed here",
                                              frontend::syntax::joined_segments(segs)));
        });
        if (first)
            findings_.push_back(Finding{
                fn_loc,
                fmt::format("expression of expression function `{}' is not a predicate", fn.name),
                nullptr, std::move(first)});
    }

    // Depth first in source order, the statements still to check on a stack of their own (a
    // chain of else-ifs nests as deep as it is long): a block and every branch or body is a
    // scope; a declaration is seen from the statement after it.
    void check_names(const FunctionDecl& fn, const std::unordered_set<SlotIndex>& callers) {
        NameScope ns{fn, callers, {}, {}};
        for (const frontend::syntax::Param& p : fn.params)
            if (p.name)
                ns.locals.push_back(*p.name);
        const SrcLoc fn_loc = fn.loc.value_or(SrcLoc{});
        if (const Expr* e = expression_body(fn)) {
            check_expr(ns, *e, fn_loc);
            check_predicate(fn, callers, *e, fn_loc);
            return;
        }
        const frontend::syntax::StmtList* body = statement_body(fn);
        if (!body)
            return;
        enum class Step : std::uint8_t { Check, Open, Close };
        struct Work {
            Step step;
            const Stmt* stmt = nullptr;
        };
        std::vector<Work> work;
        // A scope of statements: opened, its statements in order, closed.
        auto scope = [&](std::span<const Stmt> stmts) {
            work.push_back(Work{Step::Close});
            for (auto it = stmts.rbegin(); it != stmts.rend(); ++it)
                work.push_back(Work{Step::Check, &*it});
            work.push_back(Work{Step::Open});
        };
        auto branch = [&](const Stmt& s) { scope(std::span<const Stmt>(&s, 1)); };
        scope(body->get());
        while (!work.empty()) {
            const Work w = work.back();
            work.pop_back();
            if (w.step == Step::Open) {
                ns.starts.push_back(ns.locals.size());
                continue;
            }
            if (w.step == Step::Close) {
                ns.locals.resize(ns.starts.back());
                ns.starts.pop_back();
                continue;
            }
            const Stmt& s = *w.stmt;
            if (const auto* c = get_if<Stmt::Compound>(&s.kind)) {
                scope(c->stmts.get());
            } else if (const auto* v = get_if<frontend::syntax::VarDecl>(&s.kind)) {
                check_expr(ns, v->init, s.loc);
                ns.locals.push_back(v->name);
            } else if (const auto* a = get_if<Stmt::Assign>(&s.kind)) {
                check_expr(ns, a->value, s.loc);
                if (!a->target.segments.empty())
                    check_target(ns, a->target, s.loc);
            } else if (const auto* i = get_if<Stmt::If>(&s.kind)) {
                check_expr(ns, i->cond, s.loc);
                // The then branch first: it is pushed last.
                if (i->else_branch)
                    branch(**i->else_branch);
                branch(*i->then_branch);
            } else if (const auto* g = get_if<frontend::syntax::GuardedBlock>(&s.kind)) {
                check_expr(ns, g->cond, s.loc);
                branch(*g->body);
            } else if (const auto* d = get_if<Stmt::Defer>(&s.kind)) {
                if (d->captures)
                    for (const frontend::syntax::Capture& capture : *d->captures) {
                        CompoundName name;
                        name.segments = {capture.name};
                        check_name(ns, name, capture.loc.value_or(s.loc));
                    }
                branch(*d->body);
            } else {
                frontend::syntax::for_each_stmt_expr(
                    s, [&](const Expr& e) { check_expr(ns, e, s.loc); });
            }
        }
    }

    const ModelCore& core_;
    std::unordered_map<const FunctionDecl*, std::unordered_set<SlotIndex>> callers_;
    std::vector<const FunctionDecl*> reached_order_;
    std::deque<std::pair<const FunctionDecl*, SlotIndex>> pending_;
    std::vector<Finding> findings_;
};

} // namespace

std::optional<std::string> undefined_global_calls(const ModelCore& core) {
    std::vector<Finding> findings = Walk(core).run();
    if (findings.empty())
        return std::nullopt;
    // Source order, whatever order the functions were reached in.
    auto key = [](const Finding& f) {
        return std::tie(f.loc.file, f.loc.line, f.loc.col, f.message);
    };
    std::sort(findings.begin(), findings.end(),
              [&](const Finding& a, const Finding& b) { return key(a) < key(b); });
    findings.erase(std::unique(findings.begin(), findings.end(),
                               [&](const Finding& a, const Finding& b) { return key(a) == key(b); }),
                   findings.end());
    std::string out;
    for (const Finding& f : findings) {
        if (!out.empty())
            out += '\n';
        out += fmt::format("{}:{}:{}: error: {}", f.loc.file, f.loc.line, f.loc.col, f.message);
        if (f.function && f.function->loc)
            out += fmt::format("\n{}:{}:{}: info: in function `{}' defined here",
                               f.function->loc->file, f.function->loc->line, f.function->loc->col,
                               f.function->name);
        if (f.note)
            out += fmt::format("\n{}:{}:{}: info: {}", f.note->first.file, f.note->first.line,
                               f.note->first.col, f.note->second);
    }
    return out;
}

} // namespace corvane::model::detail
