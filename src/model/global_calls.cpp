// The calls in statement position that name nothing. The checks leave global functions alone:
// what their names call depends on the model that calls them (a port of that model, a function
// of its behaviour); and with the checks skipped, behaviours are not looked at either. Once a
// model is selected the names can be looked up as the interpreter will look them up, so a call
// that could only end its run in a failure is refused here, before any state is explored.
#include "frontend/syntax/traverse.h"
#include "model/detail/build_steps.h"
#include "model/expr_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <tuple>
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

template <class F> void for_each_statement_call(const Stmt& root, F&& f) {
    frontend::syntax::walk_stmts(root, [&](const Stmt& s) {
        const SrcLoc* stmt_loc = &s.loc;
        auto from_value = [&](const Expr& e) {
            if (const auto* call = get_if<Expr::Call>(&e.kind))
                f(StatementCall{&call->callee, call->loc ? &*call->loc : stmt_loc});
        };
        if (const auto* call = get_if<Stmt::Call>(&s.kind))
            f(StatementCall{&call->callee, stmt_loc});
        else if (const auto* decl = get_if<frontend::syntax::VarDecl>(&s.kind))
            from_value(decl->init);
        else if (const auto* assign = get_if<Stmt::Assign>(&s.kind))
            from_value(assign->value);
    });
}

const frontend::syntax::StmtList* statement_body(const FunctionDecl& fn) {
    const auto* body = std::get_if<frontend::syntax::FunctionBody::Statements>(&fn.body.kind);
    return body ? &body->stmts : nullptr;
}

struct Finding {
    SrcLoc loc;
    std::string callee;
    const FunctionDecl* function; // the function the call stands in; null in a behaviour
};

class Walk {
  public:
    explicit Walk(const ModelCore& core) : core_(core) {}

    std::vector<Finding> run() {
        // The behaviours' own code: handler bodies and behaviour functions.
        for (const VariableSlot& slot : core_.slots) {
            for (const HandlerArm& arm : slot.arms)
                for (const Stmt& s : arm.body)
                    for_each_statement_call(
                        s, [&](StatementCall c) { from_behaviour(slot, c, nullptr); });
            for (const auto& entry : slot.functions) {
                // A named reference, not a structured binding: clang 14 (the fuzz build) cannot
                // capture a binding in a lambda.
                const auto& fn = entry.second;
                if (const frontend::syntax::StmtList* body = statement_body(fn))
                    for (const Stmt& s : *body)
                        for_each_statement_call(
                            s, [&](StatementCall c) { from_behaviour(slot, c, &fn); });
            }
        }
        while (!pending_.empty()) {
            const FunctionDecl* fn = pending_.front();
            pending_.pop_front();
            for (const Stmt& s : *statement_body(*fn))
                for_each_statement_call(s, [&](StatementCall c) { from_global(*fn, c); });
        }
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

    void reach(const FunctionDecl* fn) {
        if (fn && statement_body(*fn) && reached_.insert(fn).second)
            pending_.push_back(fn);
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

    // Behaviour code names its own functions first, then the model-wide ones.
    void from_behaviour(const VariableSlot& slot, StatementCall c, const FunctionDecl* fn) {
        const CompoundName& name = *c.callee;
        if (name.segments.empty() || interface_out_event(name))
            return;
        if (name.segments.size() == 1 && slot.functions.contains(name.segments[0]))
            return;
        if (const FunctionDecl* target = model_function(name)) {
            reach(target);
            return;
        }
        if (name.segments.size() == 2 && core_.port_index.contains(name.segments[0]))
            return;
        undefined(*c.loc, name, fn);
    }

    void undefined(const SrcLoc& loc, const CompoundName& name, const FunctionDecl* in) {
        findings_.push_back(Finding{loc, frontend::syntax::joined_segments(name.segments), in});
    }

    // Inside a global function the model-wide functions come first, then those of the
    // behaviour that called it (any behaviour may have).
    void from_global(const FunctionDecl& fn, StatementCall c) {
        const CompoundName& name = *c.callee;
        if (name.segments.empty() || interface_out_event(name))
            return;
        if (const FunctionDecl* target = model_function(name)) {
            reach(target);
            return;
        }
        if (name.segments.size() == 1) {
            if (std::any_of(core_.slots.begin(), core_.slots.end(), [&](const VariableSlot& s) {
                    return s.functions.contains(name.segments[0]);
                }))
                return;
        } else if (name.segments.size() == 2 && core_.port_index.contains(name.segments[0])) {
            return;
        }
        undefined(*c.loc, name, &fn);
    }

    const ModelCore& core_;
    std::unordered_set<const FunctionDecl*> reached_;
    std::deque<const FunctionDecl*> pending_;
    std::vector<Finding> findings_;
};

} // namespace

std::optional<std::string> undefined_global_calls(const ModelCore& core) {
    std::vector<Finding> findings = Walk(core).run();
    if (findings.empty())
        return std::nullopt;
    // Source order, whatever order the functions were reached in.
    auto key = [](const Finding& f) {
        return std::tie(f.loc.file, f.loc.line, f.loc.col, f.callee);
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
        out += fmt::format("{}:{}:{}: error: undefined function call: \"{}\"", f.loc.file,
                           f.loc.line, f.loc.col, f.callee);
        if (f.function && f.function->loc)
            out += fmt::format("\n{}:{}:{}: info: in function `{}' defined here",
                               f.function->loc->file, f.function->loc->line, f.function->loc->col,
                               f.function->name);
    }
    return out;
}

} // namespace corvane::model::detail
