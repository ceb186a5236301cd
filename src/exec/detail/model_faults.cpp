#include "exec/detail/model_faults.h"

#include "exec/detail/eval.h"
#include "lib/result.h"
#include "model/eval.h"
#include "model/expr_code.h"
#include "model/value.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace corvane::exec::detail {

namespace {

using frontend::syntax::Expr;
using frontend::syntax::SrcLoc;

// The value of a part of an expression, as the interpreter evaluates the whole: evaluation
// changes nothing, so the part alone gives what it gives inside.
std::optional<ModelValue> value_of(const FaultSite& at, const Expr& e) {
    return eval_expr(at.ctx, at.slot, at.scopes, model::compile_expr(*at.ctx.core->pool, e));
}

// Where the checks place an expression: at its first operand that has a location.
std::optional<SrcLoc> own_loc(const Expr& e) {
    if (const auto* n = get_if<Expr::Name>(&e.kind))
        return n->loc;
    if (const auto* c = get_if<Expr::Call>(&e.kind))
        return c->loc;
    if (const auto* d = get_if<Expr::DollarLiteral>(&e.kind))
        return d->loc;
    if (const auto* u = get_if<Expr::Unary>(&e.kind))
        return own_loc(*u->operand);
    if (const auto* b = get_if<Expr::Binary>(&e.kind)) {
        std::optional<SrcLoc> left = own_loc(*b->left);
        return left ? left : own_loc(*b->right);
    }
    return std::nullopt;
}

// Else at its statement. A literal's location is one in the text read, without its file: the
// statement's file is the one (as the checks take it).
SrcLoc place(const FaultSite& at, const Expr& e) {
    SrcLoc loc = own_loc(e).value_or(at.stmt_loc);
    if (loc.file.empty())
        loc.file = at.stmt_loc.file;
    return loc;
}

bool variable(const FaultSite& at, const std::string& name) {
    const std::optional<TextId> id = at.ctx.core->pool->find(name);
    return id && (at.scopes.find(*id) || at.ctx.find_slot_var(at.slot, *id));
}

// The port a name's first segment names, when it names one.
std::optional<PortIndex> port_of(const FaultSite& at, const std::string& name) {
    const std::optional<TextId> id = at.ctx.core->pool->find(name);
    return id ? at.ctx.core->find_port(*id) : std::nullopt;
}

bool port_has_variable(const FaultSite& at, PortIndex p, const std::string& var) {
    const std::optional<TextId> id = at.ctx.core->pool->find(var);
    return id && at.ctx.core->port_var_index(p, *id);
}

// A name the interpreter reads as a variable and, finding none, as a text of its own: a name
// that names nothing.
const frontend::syntax::CompoundName* undefined_name(const FaultSite& at, const Expr& e) {
    const auto* n = get_if<Expr::Name>(&e.kind);
    if (!n || n->name.segments.size() != 1)
        return nullptr;
    using R = frontend::syntax::Resolution;
    const auto& kind = n->name.resolved.kind;
    if (!std::holds_alternative<R::Unresolved>(kind) &&
        !std::holds_alternative<R::GlobalFunction>(kind))
        return nullptr;
    return variable(at, n->name.segments[0]) ? nullptr : &n->name;
}

ModelFault undefined_identifier(const FaultSite& at, const Expr& e, std::string_view name) {
    return ModelFault{place(at, e), fmt::format("undefined identifier `{}'", name)};
}

// An operand whose value is not of the kind its operator or place takes.
ModelFault kind_fault(const FaultSite& at, const Expr& operand, model::OperandKind kind) {
    if (const auto* name = undefined_name(at, operand))
        return undefined_identifier(at, operand, name->segments[0]);
    return ModelFault{place(at, operand),
                      fmt::format("<{}> expression expected",
                                  kind == model::OperandKind::Bool ? "bool" : "int")};
}

} // namespace

namespace {

// Calls of expression functions looked into, one inside another, at most this deep: the checks
// refuse a recursion, `-p` does not, and the run stops at a depth of its own.
constexpr int kMaxCallsLookedInto = 64;

std::optional<ModelFault> no_value_fault_in(const FaultSite& at, const Expr& e, int depth);

// The expression function a call runs, as the model's evaluator finds it: the behaviour's own
// first, then a model-wide one; null for anything else.
const frontend::syntax::FunctionDecl* expression_function(const FaultSite& at,
                                                          const Expr::Call& call) {
    const model::ModelCore& core = *at.ctx.core;
    const auto& seg = call.callee.segments;
    const frontend::syntax::FunctionDecl* fn = nullptr;
    if (seg.size() == 1)
        if (auto it = core.slots[at.slot].functions.find(seg[0]);
            it != core.slots[at.slot].functions.end())
            fn = &it->second;
    if (!fn) {
        std::string key = frontend::syntax::joined_segments(seg);
        if (const auto* g = std::get_if<frontend::syntax::Resolution::GlobalFunction>(
                &call.callee.resolved.kind))
            key = g->fqn.str();
        if (auto it = core.functions.find(key); it != core.functions.end())
            fn = &it->second;
    }
    return fn && std::holds_alternative<Expr>(fn->body.kind) ? fn : nullptr;
}

// A call inside a guard or an expression has no value in the interpreter's evaluation; the
// model's evaluation runs an expression function's body, with its parameters bound to the
// arguments: the fault may be in an argument or in the body.
std::optional<ModelFault> call_fault(const FaultSite& at, const Expr::Call& call, int depth) {
    const frontend::syntax::FunctionDecl* fn = expression_function(at, call);
    if (!fn || depth >= kMaxCallsLookedInto)
        return std::nullopt;
    Scopes bound{};
    bound.push();
    for (std::size_t k = 0; k < call.args.size(); ++k) {
        const std::optional<ModelValue> v = value_of(at, call.args[k]);
        if (!v)
            return no_value_fault_in(at, call.args[k], depth);
        if (k < fn->params.size() && fn->params[k].name)
            if (const std::optional<TextId> id = at.ctx.core->pool->find(*fn->params[k].name))
                bound.bind(*id, *v);
    }
    const FaultSite body_site{at.ctx, at.slot, bound, fn->loc.value_or(at.stmt_loc)};
    const Expr& body = std::get<Expr>(fn->body.kind);
    if (value_of(body_site, body))
        return std::nullopt;
    return no_value_fault_in(body_site, body, depth + 1);
}

std::optional<ModelFault> no_value_fault_in(const FaultSite& at, const Expr& e, int depth) {
    if (const auto* n = get_if<Expr::Name>(&e.kind)) {
        const auto& seg = n->name.segments;
        if (seg.empty())
            return std::nullopt;
        // p.zz: a port whose interface has no such variable, worded as the checks word it.
        if (seg.size() >= 2 && !variable(at, seg[0]))
            if (const std::optional<PortIndex> p = port_of(at, seg[0]);
                p && !port_has_variable(at, *p, seg[1]))
                return ModelFault{place(at, e), fmt::format("undefined variable `{}'", seg[1])};
        // A test x.Idle of a variable there is not, or one its value cannot answer.
        if (seg.size() == 2 && variable(at, seg[0]))
            return undefined_identifier(at, e, frontend::syntax::joined_segments(seg));
        const auto first =
            std::find_if(seg.begin(), seg.end(), [](const std::string& s) { return !s.empty(); });
        return undefined_identifier(at, e, first == seg.end() ? "" : *first);
    }
    if (const auto* u = get_if<Expr::Unary>(&e.kind)) {
        const std::optional<ModelValue> v = value_of(at, *u->operand);
        if (!v)
            return no_value_fault_in(at, *u->operand, depth);
        const model::OperandKind kind = model::operand_kind(u->op);
        if (!model::of_kind(*v, kind))
            return kind_fault(at, *u->operand, kind);
        return std::nullopt;
    }
    if (const auto* b = get_if<Expr::Binary>(&e.kind)) {
        // An operand without a value that is not the model's fault (a call) leaves the other
        // to blame.
        for (const Expr* operand : {&*b->left, &*b->right})
            if (!value_of(at, *operand))
                if (std::optional<ModelFault> fault = no_value_fault_in(at, *operand, depth))
                    return fault;
        const std::optional<model::OperandKind> kind = model::operand_kind(b->op);
        if (!kind)
            return std::nullopt;
        for (const Expr* operand : {&*b->left, &*b->right})
            if (const std::optional<ModelValue> v = value_of(at, *operand);
                v && !model::of_kind(*v, *kind))
                return kind_fault(at, *operand, *kind);
        return std::nullopt;
    }
    if (const auto* c = get_if<Expr::Call>(&e.kind))
        return call_fault(at, *c, depth);
    // `otherwise`, or a call of something else, inside an expression: the interpreter's own gap.
    return std::nullopt;
}

} // namespace

std::optional<ModelFault> no_value_fault(const FaultSite& at, const Expr& e) {
    return no_value_fault_in(at, e, 0);
}

ModelFault condition_fault(const FaultSite& at, const Expr& cond) {
    return kind_fault(at, cond, model::OperandKind::Bool);
}

namespace {

// The declaration of the component whose code the run runs (for an interface, the component the
// build made of it).
const frontend::syntax::ComponentDecl* slot_declaration(const FaultSite& at) {
    const model::ModelCore& core = *at.ctx.core;
    if (const frontend::syntax::ComponentDecl* d =
            core.components.find(core.slots[at.slot].component_name))
        return d;
    return at.slot == 0 ? &core.model_decl : nullptr;
}

// A variable the behaviour declares, whether the run keeps it or not.
bool declared_variable(const FaultSite& at, std::string_view name) {
    const frontend::syntax::ComponentDecl* decl = slot_declaration(at);
    const auto* behaviour =
        decl ? std::get_if<frontend::syntax::Behavior>(&decl->body.kind) : nullptr;
    if (!behaviour)
        return false;
    return std::any_of(behaviour->members.begin(), behaviour->members.end(),
                       [&](const frontend::syntax::BehaviorMember& m) {
                           const auto* v = std::get_if<frontend::syntax::VarDecl>(&m.kind);
                           return v && v->name == name;
                       });
}

// An event of the interface whose behaviour the run runs.
bool own_event(const FaultSite& at, const std::string& name) {
    const model::ModelCore& core = *at.ctx.core;
    if (!core.is_interface)
        return false;
    auto port = core.port_index.find(core.default_port_name);
    if (port == core.port_index.end())
        return false;
    const auto& events = core.ports[port->second].events;
    return std::any_of(events.begin(), events.end(),
                       [&](const frontend::syntax::Event& e) { return e.name == name; });
}

} // namespace

std::optional<ModelFault> lone_target_fault(const FaultSite& at, std::string_view name) {
    if (declared_variable(at, name))
        return std::nullopt;
    const std::string_view segments[] = {name};
    return assignment_target_fault(at, segments);
}

ModelFault assignment_target_fault(const FaultSite& at,
                                   std::span<const std::string_view> segments) {
    const model::ModelCore& core = *at.ctx.core;
    const std::string joined = fmt::format("{}", fmt::join(segments, "."));
    // A name from the root (a leading empty segment) is looked up by its next segment.
    const std::size_t first = !segments.empty() && segments[0].empty() ? 1 : 0;
    const std::string x(first < segments.size() ? segments[first] : std::string_view());
    if (first == 0 && segments.size() >= 2 && !variable(at, x)) {
        if (const std::optional<PortIndex> p = port_of(at, x)) {
            const std::string v(segments[1]);
            if (!port_has_variable(at, *p, v))
                return ModelFault{at.stmt_loc, fmt::format("undefined variable `{}'", v)};
            if (segments.size() == 2)
                return ModelFault{at.stmt_loc,
                                  fmt::format("cannot use port variable `{}' as assignment target",
                                              joined)};
            return ModelFault{at.stmt_loc, fmt::format("undefined variable `{}'", joined)};
        }
    }
    // The first segment's lookup, as the checks make it: a variable, a function, a type or a
    // model; else the name names nothing.
    const bool names_something = variable(at, x) || core.slots[at.slot].functions.contains(x) ||
                                 core.functions.contains(x) || core.enum_types.contains(x) ||
                                 core.int_ranges.contains(x) || core.extern_types.contains(x) ||
                                 core.interfaces.find(x) || core.components.find(x) ||
                                 port_of(at, x) || own_event(at, x);
    if (!names_something)
        return ModelFault{at.stmt_loc, fmt::format("undefined identifier `{}'", x)};
    return ModelFault{at.stmt_loc, fmt::format("undefined variable `{}'", joined)};
}

void stop_at_guard_fault(const model::ModelContext& ctx, SlotIndex slot,
                         const model::HandlerArm& arm) {
    const Scopes none{};
    const FaultSite at{ctx, slot, none, arm.loc};
    const Expr& cond = *arm.guard;
    std::optional<ModelFault> fault;
    if (const std::optional<ModelValue> v = value_of(at, cond); !v)
        fault = no_value_fault(at, cond);
    else if (!v->is_bool())
        fault = condition_fault(at, cond);
    if (fault)
        lib::stop_run(fault_text(*fault));
}

ModelFault undefined_call_fault(const SrcLoc& loc, std::string_view callee) {
    return ModelFault{loc, fmt::format("undefined function call: \"{}\"", callee)};
}

std::string fault_text(const ModelFault& fault) {
    return fmt::format("{}error: {}", model::location_prefix(fault.loc), fault.message);
}

} // namespace corvane::exec::detail
