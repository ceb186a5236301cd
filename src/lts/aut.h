#pragma once
// Aldebaran `.aut` text: the one writer and the one reader.
//
// The writer is byte-exact: the header "des (initial,edges,states)" and one line
// "(source,"label",target)" per edge, in transition order, labels written as they are, nothing
// escaped. As the `lts` command writes it (`AutLabels::as_generated`), the non-compliance refusal
// and inevitable edges are left out (and not counted), the cross-port non-compliance becomes
// "<non-compliance>", "<explicit-illegal>" becomes "<declarative-illegal>" and every
// handler-entry or queue-dispatch marker becomes "tau".
//
// The reader is lenient: CRLF, blank lines, repeated "des (", blanks and tabs after the header's
// parenthesis, header pieces that are not numbers, labels with commas and inner quotes, and
// transitions whose ends lie beyond the state count (kept, in order) all read. It gives nothing
// for an empty text, a header with fewer than three numbers, a transition line with fewer than
// two commas, a bad number, text that is not UTF-8, or a state count beyond what the text could
// describe.
#include "lib/result.h"
#include "lts/lts.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::lts {

enum class AutLabels : std::uint8_t {
    as_generated, // rewritten on the way out as the `lts` command writes them
    verbatim,     // every edge, its label's text as it is
};

// Writes the text of `lts` to `out` through a large buffer, formatted on the calling thread's
// worker pool while the last piece is written. A failed write is an error with the message
// `lib::stdout_write_error` for standard output, else "failed printing to {stream_name}: {system
// error}".
lib::Result<void> write_aut(const Lts& lts, AutLabels labels, std::FILE* out,
                            std::string_view stream_name = "stdout");

// The same text in a string.
std::string aut_text(const Lts& lts, AutLabels labels);

// A graph held elsewhere (its edges are not copied), written the same way.
struct AutGraph {
    std::span<const Transition> transitions;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;
};
lib::Result<void> write_aut(const AutGraph& graph, AutLabels labels, std::FILE* out,
                            std::string_view stream_name);
std::string aut_text(const AutGraph& graph, AutLabels labels);

// The most states a text of `text_size` bytes may declare: beyond a million states, at most one
// per byte (every state past the initial one needs an edge line to be reached).
std::uint64_t aut_state_limit(std::size_t text_size);

// The graph of an `.aut` text, its labels interned.
std::optional<Lts> read_aut(std::string_view text);

} // namespace corvane::lts
