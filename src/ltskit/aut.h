#pragma once
// Aldebaran `.aut` text, as the verification side reads and writes it.
//
// The writer is byte-exact: "des (initial,edges,states)" and one "(source,"label",target)" line
// per transition, labels unescaped. The reader is lenient: CRLF, blank lines, repeated "des (",
// blanks and tabs after the header's parenthesis, header pieces that are not numbers, labels with
// commas and inner quotes, and transitions whose ends lie beyond the state count (kept, in order)
// all read. It gives nothing for an empty text,
// a header with fewer than three numbers, a transition line with fewer than two commas, a bad
// number, text that is not UTF-8, or a state count beyond what the text could describe.
#include "ltskit/flat_lts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ltskit {

// The most states a text of `text_size` bytes may declare: beyond a million states, at most one
// per byte (every state past the initial one needs an edge line to be reached).
std::uint64_t aut_state_limit(std::size_t text_size);

std::string write_aut(const FlatLts& lts);
std::optional<FlatLts> read_aut(std::string_view text);

} // namespace corvane::ltskit
