/*
 * Answers questions about one context: which values a type has, how a reply value reads as an
 * event label, whether a value or a slot has left its integer range, and whether an invariant
 * fails. Type names are resolved through the tables of the context's core, while variable values
 * come from the context itself. Both invariant checks share one helper, so they agree on which
 * invariant counts as failing. The checks rely on data that the core's compile step has already
 * filled in, namely the declared ranges and the compiled invariants.
 */
#include "model/checks.h"

#include "model/eval.h"

#include <fmt/format.h>

namespace corvane::model {

std::vector<ModelValue> type_values(const ModelContext& ctx, std::string_view type_name) {
    const ModelCore& core = *ctx.core;
    if (type_name == "void")
        return {ModelValue()};
    if (type_name == "bool")
        return {ModelValue::boolean(true), ModelValue::boolean(false)};
    // Enumerations are looked up before ranges, so an enumeration wins over a range of the same
    // name. One without literals gives an empty list, unlike an unknown name, which gives one
    // Void.
    if (auto it = core.enum_types.find(type_name); it != core.enum_types.end()) {
        std::vector<ModelValue> out;
        const TextId type = core.intern(type_name);
        for (const std::string& literal : it->second)
            out.push_back(ModelValue::enumeration(type, core.intern(literal)));
        return out;
    }
    if (auto it = core.int_ranges.find(type_name); it != core.int_ranges.end())
        return range_values(it->second);
    return {ModelValue()};
}

std::vector<ModelValue> range_values(const IntRange& range) {
    std::vector<ModelValue> out;
    for (std::int64_t i = range.lo; i <= range.hi; ++i) {
        out.push_back(ModelValue::integer(i));
        // With a high bound of INT64_MAX the loop condition never turns false and the next
        // increment would overflow, so the loop ends here.
        if (i == INT64_MAX)
            break;
    }
    return out;
}

std::string event_label_text(const TextPool& pool, std::string_view port, const ModelValue& v) {
    std::string out(port);
    out += '.';
    append_value_text(out, pool, v);
    return out;
}

bool int_out_of_range(const ModelContext& ctx, const ModelValue& v, std::string_view type_name,
                      SlotIndex slot) {
    if (!v.is_int())
        return false;
    const ModelCore& core = *ctx.core;
    const IntRange* r = nullptr;
    if (slot < core.slots.size()) {
        const auto& ranges = core.slots[slot].int_ranges;
        if (auto it = ranges.find(type_name); it != ranges.end())
            r = &it->second;
    }
    // The model's range counts only when the slot has none under this name. Both bounds are
    // inclusive: for 0..3 the value 3 passes, while -1 and 4 are outside. A name without a range
    // is never out of range.
    if (!r)
        if (auto it = core.int_ranges.find(type_name); it != core.int_ranges.end())
            r = &it->second;
    return r && (v.as_int() < r->lo || v.as_int() > r->hi);
}

bool check_range(const ModelContext& ctx, SlotIndex slot) {
    const ModelCore& core = *ctx.core;
    if (slot >= core.slots.size() || core.is_system)
        return false;
    const auto& info = core.slots[slot].var_info;
    auto values = ctx.slot_vars(slot);
    // Values and info are read by the same index, so var_info needs an entry for each value of the
    // slot.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& r = info[i].declared_range;
        if (r && values[i].is_int() && (values[i].as_int() < r->lo || values[i].as_int() > r->hi))
            return true;
    }
    return false;
}

namespace {

// The first invariant whose precondition holds (or that has none) and whose expression is not
// `Bool` true, evaluated in slot `slot` with one empty local scope.
const InvariantCode* failing_invariant(const ModelContext& ctx, SlotIndex slot) {
    if (ctx.core->is_system)
        return nullptr;
    LocalScopes scopes;
    scopes.push();
    EvalEnv env{ctx, scopes, slot};
    // The pointer returned points into the core's list, so it is valid only while that list is
    // unchanged.
    for (const InvariantCode& inv : ctx.core->model_invariants) {
        if (inv.precondition && !eval_expr(*inv.precondition, env).is_true())
            continue;
        if (!eval_expr(inv.expr, env).is_true())
            return &inv;
    }
    return nullptr;
}

} // namespace

bool check_invariant(const ModelContext& ctx) {
    return failing_invariant(ctx, 0) != nullptr;
}

std::optional<frontend::syntax::SrcLoc> first_failing_invariant(const ModelContext& ctx,
                                                                SlotIndex slot) {
    const InvariantCode* inv = failing_invariant(ctx, slot);
    return inv ? inv->loc : std::nullopt;
}

} // namespace corvane::model
