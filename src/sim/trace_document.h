#pragma once
// The sequence-diagram document of a simulated trace: lifelines with their activities and labels,
// the messages as events, the state after each step and the trail, written as one compact JSON
// text; and the `trace` command, which makes it from simulate text.
#include "sim/json_writer.h"
#include "sim/sim_text.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::sim {

// A failed document: the message, beginning "trace: ".
struct TraceError {
    std::string message;
    friend bool operator==(const TraceError&, const TraceError&) = default;
};
using TraceDocument = std::variant<std::string, TraceError>;

// Items, merge, document.
TraceDocument trace_json_from_lines(const std::vector<SimLine>& lines);
// The document of simulate text, its items kept as byte ranges of it where they can be.
TraceDocument trace_json_from_text(std::string_view text);
// The document of the items of a rendered trace (as `sim_lines_from_rendered` gives them), made
// without copying them.
TraceDocument trace_json_from_rendered(const replay::RenderedTrace& rendered,
                                      const std::vector<std::string>& eligible);
// The documents of a session's outputs, one turn after another, with the bytes of
// `trace_json_from_rendered`: the steps a trace shares with the one before keep the text they
// gave, and only the rest is written. A trace whose items reach beyond their place (a half arrow
// whose partner is missing, a loop, a labels or eligible line inside a step) is written whole.
class SessionDocument {
  public:
    SessionDocument();
    ~SessionDocument();
    SessionDocument(SessionDocument&&) noexcept;
    SessionDocument& operator=(SessionDocument&&) noexcept;

    // The document of `rendered` with `eligible` as pieces of text that make it one after
    // another, valid until the next call; none when no document can be made. `unchanged`: how
    // many first steps of `rendered` are, unchanged, those of the trace of the last call.
    std::span<const std::string_view> pieces(const replay::RenderedTrace& rendered,
                                             const std::vector<std::string>& eligible,
                                             std::size_t unchanged);
    // The same document whole (or why there is none).
    TraceDocument of(const replay::RenderedTrace& rendered,
                     const std::vector<std::string>& eligible, std::size_t unchanged);

  private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// The "trail" of the document the same lines make.
std::vector<std::string> trail_from_lines(const std::vector<SimLine>& lines);
// "file:line:column:" (the file may hold ":"); none unless both numbers fit in 64 bits.
std::optional<JsonLocation> parse_location(std::string_view text);

// The `trace` command: reads FILE (absent: the descriptor `in_fd`), writes the document to `out`
// and messages to `err`; the exit code: 0, 1 when no document can be made or written, 2 when the
// input cannot be read.
int run_trace(const std::optional<std::string>& file, int in_fd, std::FILE* out, std::FILE* err);

} // namespace corvane::sim
