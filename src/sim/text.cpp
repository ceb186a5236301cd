/*
 * Lays out a rendered trace as simulate text and writes it to a stream. The line writers append
 * raw lines to a string; the printers then pass that string through `filter_sim_text`, which
 * shortens enum values on state lines, and on to `write_locked`, which reports failure as an error
 * number. A whole trace goes through `render_trace_text_in_steps`, while a turn-by-turn run gets
 * its opening, steps and tail from separate printers built on the same writers. The small
 * predicates on the trace decide which optional lines appear, so both routes share those rules.
 */
#include "sim/text.h"

#include "lts/label_lists.h"
#include "replay/enum_qualifier.h"
#include "sim/detail/trace_text.h"
#include "sim/state_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

namespace corvane::sim {

namespace {

constexpr std::string_view kInvariant = lts::text::invariant;
constexpr std::string_view kDeadlock = lts::text::deadlock;

// `word` and the labels, each in double quotes, joined by one blank.
void write_quoted_list(std::string& out, std::string_view word,
                       const std::vector<std::string>& labels) {
    // The blank after the word is written even for an empty list, giving "(labels )". Callers that
    // want another form for an empty list must test for it first, as the trail and eligible
    // writers do. The separator closes one quote and opens the next, so a and b become "a" "b".
    out += fmt::format("({} ", word);
    if (!labels.empty())
        out += fmt::format("\"{}\"", fmt::join(labels, "\" \""));
    out += ")\n";
}

void write_text_line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

const std::vector<replay::StateEntry>& last_state(const replay::RenderedTrace& trace) {
    return trace.steps.empty() ? trace.start_state : trace.steps.back().state.entries();
}

void write_closing_texts(std::string& out, const replay::RenderedTrace& trace) {
    if (trace.tail_note)
        write_text_line(out, *trace.tail_note);
    // An empty epilogue adds no line here, yet `repeats_last_state` tests only whether one is
    // present, so it still suppresses the repeated state.
    if (trace.epilogue && !trace.epilogue->empty())
        write_text_line(out, *trace.epilogue);
}

} // namespace

void write_header_sexpr(std::string& out, const std::vector<replay::Lifeline>& header) {
    out += "(header ";
    for (std::size_t i = 0; i < header.size(); ++i) {
        const replay::Lifeline& l = header[i];
        if (i)
            out += ' ';
        out += "((";
        for (std::size_t j = 0; j < l.path.size(); ++j) {
            if (j)
                out += ' ';
            out += l.path[j];
        }
        out += ") ";
        out += l.name;
        out += ' ';
        out += replay::lifeline_role_word(l.role);
        out += ')';
    }
    out += ")\n";
}

void write_step_lines(std::string& out, const std::vector<replay::StepLine>& lines) {
    using Kind = replay::StepLineKind;
    for (const replay::StepLine& line : lines) {
        // For the half-arrow kinds `line.text` is the bare name, and the arrow and queue suffix
        // are added here: p as `IntoQueue` gives "p.<q> <- ...". A `State` line takes its content
        // from `line.state` instead.
        switch (line.kind) {
        case Kind::ForwardFrom:
            out += line.text;
            out += " -> ...\n";
            break;
        case Kind::ForwardTo:
            out += "... -> ";
            write_text_line(out, line.text);
            break;
        case Kind::BackFrom:
            out += "... <- ";
            write_text_line(out, line.text);
            break;
        case Kind::BackTo:
            out += line.text;
            out += " <- ...\n";
            break;
        case Kind::IntoQueue:
            out += line.text;
            out += ".<q> <- ...\n";
            break;
        case Kind::FromQueue:
            out += "... <- ";
            out += line.text;
            out += ".<q>\n";
            break;
        case Kind::Text:
            write_text_line(out, line.text);
            break;
        case Kind::State:
            out += state_sexpr_text(line.state);
            break;
        }
    }
}

void write_trail_sexpr(std::string& out, const std::vector<std::string>& labels) {
    if (!labels.empty())
        write_quoted_list(out, "trail", labels);
}

void write_labels_sexpr(std::string& out, const std::vector<std::string>& labels) {
    write_quoted_list(out, "labels", labels);
}

void write_eligible_sexpr(std::string& out, const std::vector<std::string>& labels) {
    if (labels.empty())
        out += "(eligible)\n";
    else
        write_quoted_list(out, "eligible", labels);
}

bool reaches_verdict(const replay::RenderedTrace& trace) {
    // The presence of a note is what counts as a verdict; its text is not looked at, so an empty
    // note counts too.
    return std::any_of(trace.steps.begin(), trace.steps.end(),
                       [](const replay::RenderedStep& s) { return s.note.has_value(); });
}

bool marks_deadlock(const replay::RenderedTrace& trace) {
    return std::any_of(trace.steps.begin(), trace.steps.end(), [](const replay::RenderedStep& s) {
        return std::find(s.trail.begin(), s.trail.end(), kDeadlock) != s.trail.end();
    });
}

bool shows_opening(const replay::RenderedTrace& trace) {
    // The order of the tests matters: `front()` is reached only once the step list is known not to
    // be empty.
    return !trace.start_state.empty() || trace.steps.empty() || !trace.steps.front().note;
}

bool repeats_last_state(const replay::RenderedTrace& trace) {
    return !reaches_verdict(trace) && !trace.tail_note && !trace.epilogue;
}

// The verdict text frames the step. With note N, one text line T and trail a, the output is N, T,
// the state line, N, then the trail line; if the trail ends in `kInvariant`, the second N is
// dropped.
void write_step_text(std::string& out, const replay::RenderedStep& step) {
    if (step.note)
        write_text_line(out, *step.note);
    write_step_lines(out, step.lines);
    // A step whose lines already end in a state would otherwise show two state lines in a row.
    if (step.lines.empty() || step.lines.back().kind != replay::StepLineKind::State)
        out += state_sexpr_text(step.state);
    if (step.note && (step.trail.empty() || step.trail.back() != kInvariant))
        write_text_line(out, *step.note);
    write_trail_sexpr(out, step.trail);
}

namespace {
// The trace's text into `out`; `after_step(out)` is called after each step, so that a caller
// may hand on what is written so far.
template <class AfterStep>
void render_trace_text_in_steps(std::string& out, const replay::RenderedTrace& trace,
                                AfterStep&& after_step) {
    const bool opening = shows_opening(trace);
    write_header_sexpr(out, trace.header);
    if (opening)
        out += state_sexpr_text(trace.start_state);
    for (const replay::RenderedStep& step : trace.steps) {
        write_step_text(out, step);
        // The callback may remove text from `out`, so nothing written after this point may rely on
        // earlier content still being there.
        after_step(out);
    }
    if (repeats_last_state(trace))
        out += state_sexpr_text(last_state(trace));
    if (opening) {
        write_labels_sexpr(out, trace.labels);
        // After a verdict the eligible list is shown as empty, except when a step is marked as a
        // deadlock. `batch_eligible` makes the same choice for the JSON output, so a change to one
        // needs the other.
        if (marks_deadlock(trace) || !reaches_verdict(trace))
            write_eligible_sexpr(out, trace.eligible);
        else
            write_eligible_sexpr(out, {});
    }
    write_closing_texts(out, trace);
}
} // namespace

void detail::render_trace_text(std::string& out, const replay::RenderedTrace& trace) {
    render_trace_text_in_steps(out, trace, [](std::string&) {});
}

// Unlike the whole-trace text, this writes the labels and eligible lines whether or not the trace
// shows its opening, and takes the eligible list as the caller gives it.
void write_tail_text(std::string& out, const replay::RenderedTrace& trace,
                     const std::vector<std::string>& eligible) {
    if (repeats_last_state(trace))
        out += state_sexpr_text(last_state(trace));
    write_labels_sexpr(out, trace.labels);
    write_eligible_sexpr(out, eligible);
    write_closing_texts(out, trace);
}

std::string filter_sim_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // `next` is fixed before `end` may step back over a CR, so the scan still resumes after
        // the LF. The text "a\r\n\nb" comes out as "a\n\nb\n": the blank line is kept and the
        // unfinished last line gains a LF. A CR at the very end, with no LF after it, stays.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        else if (end > at && text[end - 1] == '\r')
            --end;
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with("(state"))
            out += replay::strip_enum_qualifier(line);
        else
            out += line;
        out += '\n';
        at = next;
    }
    return out;
}

int write_locked(std::string_view text, std::FILE* out) {
    if (text.empty())
        return 0;
    // A short write need not set `errno`, so it is cleared first; otherwise a stale number from an
    // earlier call could be reported. `EIO` stands in when none was set. A result of 0 means the
    // stream took all the bytes, which may still sit in its buffer, so batch runs flush
    // afterwards.
    errno = 0;
    ::flockfile(out);
    const std::size_t written = ::fwrite_unlocked(text.data(), 1, text.size(), out);
    ::funlockfile(out);
    if (written == text.size())
        return 0;
    return errno ? errno : EIO;
}

int print_sim_text(std::string_view text, std::FILE* out) {
    return write_locked(filter_sim_text(text), out);
}

int print_rendered_trace(const replay::RenderedTrace& trace, std::FILE* out) {
    // Written as it is made, in pieces of whole lines (the filter reads line by line, so the
    // pieces print what the whole text would): a long replay's text is never held whole, nor
    // twice.
    constexpr std::size_t piece = std::size_t{1} << 16;
    // Holds the first write error; once it is set, no further piece is written. The outer lock
    // spans all pieces, so another thread's output on this stream cannot land between two of them.
    int error = 0;
    ::flockfile(out);
    auto hand_on = [&](std::string& text, bool all) {
        // Cutting after the last LF matters because the filter ends every piece with one: a cut
        // inside a line would split it in two. With no LF at all, `npos + 1` wraps to 0 and
        // nothing is handed on.
        const std::size_t end = all ? text.size() : text.rfind('\n') + 1;
        if (end == 0 || error)
            return;
        // The stream's lock is recursive: each piece takes it again inside the whole.
        error = write_locked(filter_sim_text(std::string_view(text).substr(0, end)), out);
        text.erase(0, end);
    };
    std::string text;
    render_trace_text_in_steps(text, trace, [&](std::string& so_far) {
        // The size is tested only between steps, so a piece can exceed 65536 bytes by as much as
        // one step's text.
        if (so_far.size() >= piece)
            hand_on(so_far, false);
    });
    // Hands on what is left, including the closing lines written after the last step. A trace that
    // never reached the piece size is written here in one go.
    hand_on(text, true);
    ::funlockfile(out);
    return error;
}

int print_rendered_step(const replay::RenderedStep& step, std::FILE* out) {
    std::string text;
    write_step_text(text, step);
    return print_sim_text(text, out);
}

int print_rendered_tail(const replay::RenderedTrace& trace,
                        const std::vector<std::string>& eligible, std::FILE* out) {
    std::string text;
    write_tail_text(text, trace, eligible);
    return print_sim_text(text, out);
}

int print_opening(const replay::RenderedTrace& trace, std::FILE* out) {
    std::string text;
    write_header_sexpr(text, trace.header);
    if (shows_opening(trace))
        text += state_sexpr_text(trace.start_state);
    return print_sim_text(text, out);
}

// With `from` 2 and five steps, this prints indices 2, 3 and 4 and returns 5. Passing that result
// to the next call prints just the steps added since.
std::size_t print_steps_from(const replay::RenderedTrace& trace, std::size_t from, std::FILE* out) {
    for (std::size_t i = from; i < trace.steps.size(); ++i)
        print_rendered_step(trace.steps[i], out);
    return trace.steps.size();
}

} // namespace corvane::sim
