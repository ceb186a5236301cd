#pragma once
// The Aldebaran `.aut` text of an `Lts` as `lts` writes it: the header "des (initial,edges,states)"
// and one line "(source,"label",target)" per edge, in transition order. On the way out the
// non-compliance refusal and inevitable edges are left out (and not counted), the cross-port
// non-compliance becomes "<non-compliance>", "<explicit-illegal>" becomes
// "<declarative-illegal>" and every handler-entry or queue-dispatch marker becomes "tau". Labels
// are written as they are, nothing escaped.
#include "lib/result.h"
#include "lts/lts.h"

#include <cstdio>
#include <span>
#include <string>

namespace corvane::lts {

// Writes the text to `out` through a large buffer. A failed write is an error with the message
// "failed printing to {stream_name}: {system error}".
lib::Result<bool> write_lts_aut(std::span<const Transition> transitions, std::uint64_t initial,
                                std::uint64_t num_states, std::FILE* out,
                                std::string_view stream_name = "stdout");

template <typename Record>
lib::Result<bool> write_lts_aut(const BasicLts<Record>& lts, std::FILE* out,
                                std::string_view stream_name = "stdout") {
    return write_lts_aut(lts.transitions, lts.initial, lts.num_states, out, stream_name);
}

// The same text in a string.
std::string lts_aut_text(std::span<const Transition> transitions, std::uint64_t initial,
                         std::uint64_t num_states);

} // namespace corvane::lts
