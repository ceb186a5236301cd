#pragma once
// The anonymizer: rewrites a Talvyn text so that it can be shared without its names. Every name
// that is no keyword becomes "_" and its number in order of first appearance (a name already in
// that form, such as "_4", stays, and no other name is given its number), comments go, and
// everything else stays. The words of the flattened form's directive lines ("#file" and
// "#imported" at the start of a line) stay too, so that an anonymized flattened model still
// loads as one: its paths are anonymized like any string. Purely lexical: any text, valid Talvyn
// or not, is rewritten.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::report {

std::string anonymize_source(std::string_view text);

// The same text handed to `put` in pieces of about 64 KiB, in order, so that it is never whole in
// memory; stops at the first piece `put` refuses (returns false). True when every piece was taken.
bool anonymize_source(std::string_view text, const std::function<bool(std::string_view)>& put);
// The same for the text the pieces make when joined, read where they are (a large model is never
// joined) when each boundary between two pieces is next to a line feed, as the flattened model's
// are; joined first otherwise.
bool anonymize_pieces(std::span<const std::string_view> pieces,
                      const std::function<bool(std::string_view)>& put);

} // namespace corvane::report
