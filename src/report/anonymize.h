#pragma once
// The anonymizer: rewrites a Talvyn text so that it can be shared without its names. Every name
// that is no keyword becomes "_" and its number in order of first appearance, comments go, and
// everything else stays. Purely lexical: any text, valid Talvyn or not, is rewritten.
#include <string>
#include <string_view>

namespace corvane::report {

std::string anonymize_source(std::string_view text);

} // namespace corvane::report
