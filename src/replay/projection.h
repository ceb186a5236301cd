#pragma once
// Rewrites of a replay's rendered output: a leaf's state shown in its system's terms, a leaf
// label renamed through the system's port map, and enum values cut to their short form.
#include "replay/records.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay {

using NameMap = std::map<std::string, std::string, std::less<>>;
using NameSet = std::set<std::string, std::less<>>;

// One entry per input entry, in order: "sut" becomes (sut, `leaf`) holding first the variables
// of every other one-segment entry not in `kept` (named "{entry}.{name}"), then its own; a
// one-segment entry that `renames` maps takes the mapped path (split at "."); others are copied.
std::vector<StateEntry> project_leaf_state(const std::vector<StateEntry>& state,
                                           std::string_view leaf, const NameMap& renames,
                                           const NameSet& kept);

// "{mapped}.{rest}" when the part before the first "." is a key of `names`; else the label.
std::string lookup_label_instance(std::string_view label, const NameMap& names);

// Every variable value of the trace's states (start state, step states, state lines) in its
// short enum form; nothing else changes. The steps before `from_step` are short already (the
// form is a fixed point).
void strip_rendered_enum_qualifiers(RenderedTrace& trace, std::size_t from_step = 0);

} // namespace corvane::replay
