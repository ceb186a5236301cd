#pragma once
// The values a leading "(state ...)" entry of a system trail asserts, imposed on the leaves
// before the first hop.
#include "model/text_pool.h"
#include "model/value.h"
#include "replay/cascade/cascade_state.h"
#include "replay/records.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::replay::cascade::detail {

// One group of the entry: a leaf path, or "@port:" and an outer port name, with its
// (name, value text) pairs.
struct StateGroup {
    std::string path;
    std::vector<std::pair<std::string, std::string>> pairs;
    friend bool operator==(const StateGroup&, const StateGroup&) = default;
};

// The value's text as a trail writes it: "{type's last segment}:{literal}" for an enum, else
// "true"/"false", the number, "void", or the data text; compared exactly with `text`.
bool value_matches_text(const model::TextPool& pool, const model::ModelValue& value,
                        std::string_view text);

// The value `text` asserts for a variable currently holding `current`; none when the text is
// no value of that kind (void and data values take no assertion).
std::optional<model::ModelValue> parse_asserted_value(model::TextPool& pool,
                                                      const model::ModelValue& current,
                                                      std::string_view text);

// Imposes the groups on the leaves' start states and visible states, carries asserted interface
// nodes across bindings, and appends two state lines. With `warn_to`, a name that matches no
// variable is reported there.
std::optional<RenderFailure> state_assertions(CascadeState& state, std::vector<StateGroup> groups,
                                              std::FILE* warn_to);

} // namespace corvane::replay::cascade::detail
