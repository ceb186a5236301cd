#pragma once
// Enum values appear qualified in some places of a model (a variable's default) and bare in others
// (after an assignment); shown states, goldens and the judge compare them in one short form.
#include <string>
#include <string_view>

namespace corvane::replay {

// Every qualified enum value in `text` ("I.Door:NoDoor", "a.b.E:F") reduced to "Door:NoDoor",
// "E:F"; everything else, non-ASCII text included, copied unchanged.
std::string strip_enum_qualifier(std::string_view text);

}  // namespace corvane::replay
