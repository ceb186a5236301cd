#include "exec/detail/model_faults.h"

#include "exec/detail/eval.h"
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

std::optional<ModelFault> no_value_fault(const FaultSite& at, const Expr& e) {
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
            return no_value_fault(at, *u->operand);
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
                if (std::optional<ModelFault> fault = no_value_fault(at, *operand))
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
    // A call or `otherwise` inside an expression: the interpreter's own gap.
    return std::nullopt;
}

ModelFault condition_fault(const FaultSite& at, const Expr& cond) {
    return kind_fault(at, cond, model::OperandKind::Bool);
}

ModelFault assignment_target_fault(const FaultSite& at,
                                   std::span<const std::string_view> segments) {
    const model::ModelCore& core = *at.ctx.core;
    const std::string joined = fmt::format("{}", fmt::join(segments, "."));
    // A name from the root (a leading empty segment) is looked up by its next segment.
    const std::size_t first = !segments.empty() && segments[0].empty() ? 1 : 0;
    const std::string x(first < segments.size() ? segments[first] : std::string_view());
    if (first == 0 && !variable(at, x)) {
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
    const bool names_something =
        variable(at, x) || core.slots[at.slot].functions.contains(x) || core.functions.contains(x) ||
        core.enum_types.contains(x) || core.int_ranges.contains(x) ||
        core.extern_types.contains(x) || core.interfaces.find(x) || core.components.find(x);
    if (!names_something)
        return ModelFault{at.stmt_loc, fmt::format("undefined identifier `{}'", x)};
    return ModelFault{at.stmt_loc, fmt::format("undefined variable `{}'", joined)};
}

ModelFault undefined_call_fault(const SrcLoc& loc, std::string_view callee) {
    return ModelFault{loc, fmt::format("undefined function call: \"{}\"", callee)};
}

std::string fault_text(const ModelFault& fault) {
    return fmt::format("{}error: {}", model::location_prefix(fault.loc), fault.message);
}

} // namespace corvane::exec::detail
