#pragma once
// Small services on a context: the range and invariant checks of the current state, every value
// of a type, the declared type of a variable, and the event label of a reply value.
#include "model/core.h"
#include "model/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::model {

// Every value of the type, in a fixed order: one Void for "void" and for names of no type;
// true, false; the literals of an enumeration; low..high of a range.
std::vector<ModelValue> type_values(const ModelContext& ctx, std::string_view type_name);
// low..high of a range, ascending (none when high is below low).
std::vector<ModelValue> range_values(const IntRange& range);
// "{port}.true", "{port}.{n}", "{port}.{Type}:{Literal}", "{port}.return".
std::string event_label_text(const TextPool& pool, std::string_view port, const ModelValue& v);
// An Int outside the range of `type_name` (the slot's ranges first, then the model's).
bool int_out_of_range(const ModelContext& ctx, const ModelValue& v, std::string_view type_name,
                      SlotIndex slot);
// Some variable of the slot lies outside its declared range.
bool check_range(const ModelContext& ctx, SlotIndex slot);
// Some invariant of the model (whose precondition holds) is not `Bool` true.
bool check_invariant(const ModelContext& ctx);
// The location of that invariant, evaluated in slot `slot`; absent when every invariant holds,
// for a system, and when the failing invariant has no location.
std::optional<frontend::syntax::SrcLoc> first_failing_invariant(const ModelContext& ctx,
                                                                SlotIndex slot);

} // namespace corvane::model
