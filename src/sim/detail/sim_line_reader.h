#pragma once
// The reading of one simulate text line, handed to a sink as views of the line: the plain item
// list copies them, and the document road keeps most of them as byte ranges of its input.
#include "lib/utf8.h"
#include "sim/detail/sexpr.h"
#include "sim/sim_text.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvane::sim::detail {

// White space trimmed as `lib` trims it, with a shortcut for an end that is printable ASCII,
// which is never white space.
inline bool is_printable_ascii(char c) { return c > 0x20 && c < 0x7f; }
inline std::string_view trim_start(std::string_view s) {
    return s.empty() || is_printable_ascii(s.front()) ? s : lib::trim_white_space_start(s);
}
inline std::string_view trim_end(std::string_view s) {
    return s.empty() || is_printable_ascii(s.back()) ? s : lib::trim_white_space_end(s);
}
inline std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

class LineSink {
  public:
    // A header, labels or eligible line, whole.
    virtual void line(SimLine&& line) = 0;
    // A "(state ...)" line `t` (trimmed); `r` reads it when its entries are wanted.
    virtual void state(std::string_view t, SexprReader& r) = 0;
    virtual void text(std::string_view text, std::optional<std::string_view> location) = 0;
    virtual void illegal() = 0;
    virtual void half(HalfArrowKind kind, std::string_view name) = 0;

  protected:
    ~LineSink() = default;
};

// The items of a rendered trace: its own lists as they stand, its texts read as lines.
class RenderedSink : public LineSink {
  public:
    virtual void header(const std::vector<replay::Lifeline>& entries) = 0;
    virtual void state_entries(const std::vector<replay::StateEntry>& entries) = 0;
    virtual void labels(const std::vector<std::string>& labels) = 0;
    virtual void eligible(const std::vector<std::string>& labels) = 0;

  protected:
    ~RenderedSink() = default;
};

// Hands the items of `rendered`, with `eligible` as its eligible line, to `sink` in order.
void read_rendered(const replay::RenderedTrace& rendered, const std::vector<std::string>& eligible,
                   RenderedSink& sink);
// The same in three parts: the items before the steps (the header, the start state when the
// trace shows it), those of one step, and those after the steps.
void read_rendered_head(const replay::RenderedTrace& rendered, RenderedSink& sink);
void read_rendered_step(const replay::RenderedStep& step, SexprReader& r, RenderedSink& sink);
void read_rendered_tail(const replay::RenderedTrace& rendered,
                        const std::vector<std::string>& eligible, SexprReader& r,
                        RenderedSink& sink);

// Reads one line (without its LF) with `r`, handing its items to `sink`.
void read_sim_line(std::string_view line, SexprReader& r, LineSink& sink);
// The state entries of a line `state` was given.
std::vector<replay::StateEntry> state_line_entries(std::string_view t, SexprReader& r);
// The same, visited.
void visit_state_line(std::string_view t, SexprReader& r, StateVisitor& v);

// Calls `f` with every piece of `text` between LFs, the piece after the last one included.
template <class F> void for_each_lf_piece(std::string_view text, F&& f) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            f(text.substr(from));
            return;
        }
        f(text.substr(from, lf - from));
        from = lf + 1;
    }
}

} // namespace corvane::sim::detail
