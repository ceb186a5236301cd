/*
 * Turns simulator text, or a rendered trace, into items sent to a sink: headers, states, label
 * lists, half arrows, texts and the illegal mark. `read_sim_line` sorts each line into a
 * parenthesised form, a message or nothing. The `read_rendered` functions send a trace's
 * structured parts straight to the sink and pass its embedded text through that same line reader,
 * in the order head, steps, tail. `parse_sim_text` and `sim_lines_from_rendered` run these over
 * `ItemsSink`, which collects the items in a list. One reader object serves all the lines of a
 * run.
 */
#include "sim/sim_text.h"

#include "lts/label_lists.h"
#include "sim/detail/sexpr.h"
#include "sim/detail/sim_line_reader.h"
#include "sim/text.h"

#include <array>

namespace corvane::sim {

namespace {

using detail::SExpr;

// The roles that `role_of_word` tries; a role left out here would be read as `Component` even when
// its own word is written.
constexpr std::array kRoles = {
    replay::LifelineRole::Provides,  replay::LifelineRole::Requires,
    replay::LifelineRole::Component, replay::LifelineRole::System,
    replay::LifelineRole::Interface, replay::LifelineRole::Foreign,
};

replay::LifelineRole role_of_word(std::string_view word) {
    for (const replay::LifelineRole role : kRoles)
        if (replay::lifeline_role_word(role) == word)
            return role;
    return replay::LifelineRole::Component;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the location match whose first ":" is at `at` (one past its third ":"), or 0.
std::size_t location_match_end(std::string_view s, std::size_t at) {
    // For ":12:5: x" with `at` 0, the first field ends at the ":" at index 3 and the second at
    // index 5, so the result is 6. A match ends at 5 or later, which leaves 0 free to mean none.
    // The caller has already checked that `s[at]` is a ":".
    std::size_t i = at;
    for (int field = 0; field < 2; ++field) {
        ++i; // the ":" before the digits
        const std::size_t digits = i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        if (i == digits || i >= s.size() || s[i] != ':')
            return 0;
    }
    return i + 1;
}

// Splits a message line into its location (through the third ":" of the rightmost match of
// ":{digits}:{digits}:" that does not begin the line) and the rest.
std::pair<std::optional<std::string_view>, std::string_view> split_location(std::string_view s) {
    // The test sees `at` before the decrement, so the body runs from the last index down to 1 and
    // index 0 is left out; an empty line does not enter the loop. Going from the right, "a:3:7:
    // b:1:2: hi" splits into the location "a:3:7: b:1:2:" and the rest "hi".
    for (std::size_t at = s.size(); at-- > 1;) {
        if (s[at] != ':')
            continue;
        if (const std::size_t end = location_match_end(s, at)) {
            std::size_t rest = end;
            while (rest < s.size() && (s[rest] == ' ' || s[rest] == '\t'))
                ++rest;
            return {s.substr(0, end), s.substr(rest)};
        }
    }
    return {std::nullopt, s};
}

bool ends_with_queue(std::string_view name) {
    return name.ends_with(".<q>");
}

// `at` is the index of a four-character arrow, " -> " or " <- ", and anything from a "[" on the
// right side is cut off. "p -> q [x]" sends p as `RightSource` and then q as `RightTarget`. When
// one side is "..." only the other is sent, so "p.<q> <- ..." sends p as `LeftQueueTarget`.
void read_arrow_line(std::string_view rest, std::size_t at, bool points_left,
                     detail::LineSink& sink) {
    const std::string_view left = detail::trim(rest.substr(0, at));
    std::string_view right = rest.substr(at + 4);
    right = detail::trim(right.substr(0, right.find('[')));
    const bool left_open = left == "...";
    const bool right_open = right == "...";
    // With both ends open there is no name to send.
    if (left_open && right_open)
        return;
    if (left_open) {
        if (!points_left)
            sink.half(HalfArrowKind::RightTarget, right);
        else if (ends_with_queue(right))
            sink.half(HalfArrowKind::LeftQueueSource, right.substr(0, right.size() - 4));
        else
            sink.half(HalfArrowKind::LeftSource, right);
        return;
    }
    if (right_open) {
        if (!points_left)
            sink.half(HalfArrowKind::RightSource, left);
        else if (ends_with_queue(left))
            sink.half(HalfArrowKind::LeftQueueTarget, left.substr(0, left.size() - 4));
        else
            sink.half(HalfArrowKind::LeftTarget, left);
        return;
    }
    // The left name is sent first whichever way the arrow points. A queue suffix is neither looked
    // for nor removed when both names are given.
    sink.half(points_left ? HalfArrowKind::LeftTarget : HalfArrowKind::RightSource, left);
    sink.half(points_left ? HalfArrowKind::LeftSource : HalfArrowKind::RightTarget, right);
}

void read_message_line(std::string_view line, detail::LineSink& sink) {
    const std::string_view s = detail::trim_start(line);
    const auto [location, rest] = split_location(s);
    if (detail::trim_end(rest) == lts::text::illegal) {
        sink.illegal();
        return;
    }
    const std::size_t right = rest.find(" -> ");
    const std::size_t left = rest.find(" <- ");
    if (right == std::string_view::npos && left == std::string_view::npos) {
        // A line that holds only a location sends nothing. The location goes out with plain text
        // alone; arrows and the illegal mark drop it.
        if (!rest.empty())
            sink.text(rest, location);
        return;
    }
    // `npos` is the largest value, so a missing arrow loses the comparison; when both occur, the
    // first in the line decides.
    const bool points_left = left < right;
    read_arrow_line(rest, points_left ? left : right, points_left, sink);
}

std::vector<std::string> element_texts(const detail::SexprReader& r,
                                       std::span<const detail::SexprNode> elements) {
    std::vector<std::string> out;
    out.reserve(elements.size());
    // One scratch string serves every element, so each text is copied into `out` before the next
    // call can overwrite it.
    std::string scratch;
    for (const detail::SexprNode& e : elements)
        out.emplace_back(detail::sexpr_text(r, e, scratch));
    return out;
}

void read_form_line(std::string_view t, detail::SexprReader& r, detail::LineSink& sink) {
    // Most lines tell their head without being read whole; a state line is read by its sink.
    if (const std::optional<std::string_view> head = r.plain_list_head(t)) {
        if (*head == "state") {
            sink.state(t, r);
            return;
        }
        // Forms with any other head are ignored without being read whole.
        if (*head != "header" && *head != "labels" && *head != "eligible")
            return;
    }
    const detail::SexprNode& e = r.read(t);
    // An empty list has no head, and `items.front()` below needs one.
    if (e.kind != SExpr::Kind::List || e.count == 0)
        return;
    const std::span<const detail::SexprNode> items = r.elements(e);
    std::string scratch;
    const std::string_view head = detail::sexpr_text(r, items.front(), scratch);
    const std::span<const detail::SexprNode> rest = items.subspan(1);
    if (head == "header") {
        SimHeader header;
        for (const detail::SexprNode& g : rest) {
            // An entry needs three parts, in the order path, name, role word; shorter ones are
            // skipped and further parts are ignored.
            if (g.kind != SExpr::Kind::List || g.count < 3)
                continue;
            const std::span<const detail::SexprNode> parts = r.elements(g);
            // Copied into a string of its own because reading the role word uses `scratch` again.
            std::string name(detail::sexpr_text(r, parts[1], scratch));
            header.entries.push_back(
                replay::Lifeline{detail::sexpr_list_texts(r, parts[0]), std::move(name),
                                 role_of_word(detail::sexpr_text(r, parts[2], scratch))});
        }
        sink.line(std::move(header));
    } else if (head == "state") {
        // Reached when the head could not be told without a full read. The sink may read `t` again
        // with the same reader, so `items` must not be used after this call.
        sink.state(t, r);
    } else if (head == "labels") {
        sink.line(SimLabels{element_texts(r, rest)});
    } else if (head == "eligible") {
        sink.line(SimEligible{element_texts(r, rest)});
    }
}

// Appends every item to a list, each with copies of its strings. Each item is built whole and then
// moved in: clang 14 (the fuzz build) cannot build an aggregate from parenthesised arguments.
class ItemsSink final : public detail::RenderedSink {
  public:
    // Holds a reference to the caller's list, which must outlive the sink.
    explicit ItemsSink(std::vector<SimLine>& items) : items_(items) {}
    void line(SimLine&& line) override { items_.push_back(std::move(line)); }
    void state(std::string_view t, detail::SexprReader& r) override {
        items_.emplace_back(std::in_place_type<SimState>,
                            SimState{detail::state_line_entries(t, r)});
    }
    void text(std::string_view text, std::optional<std::string_view> location) override {
        items_.emplace_back(std::in_place_type<SimText>,
                            SimText{std::string(text), location
                                                           ? std::optional<std::string>(*location)
                                                           : std::nullopt});
    }
    void illegal() override { items_.emplace_back(std::in_place_type<SimIllegal>, SimIllegal{}); }
    void header(const std::vector<replay::Lifeline>& entries) override {
        items_.emplace_back(std::in_place_type<SimHeader>, SimHeader{entries});
    }
    void state_entries(const std::vector<replay::StateEntry>& entries) override {
        items_.emplace_back(std::in_place_type<SimState>, SimState{entries});
    }
    void labels(const std::vector<std::string>& labels) override {
        items_.emplace_back(std::in_place_type<SimLabels>, SimLabels{labels});
    }
    void eligible(const std::vector<std::string>& labels) override {
        items_.emplace_back(std::in_place_type<SimEligible>, SimEligible{labels});
    }
    void half(HalfArrowKind kind, std::string_view name) override {
        items_.emplace_back(std::in_place_type<SimHalfArrow>,
                            SimHalfArrow{kind, std::string(name)});
    }

  private:
    std::vector<SimLine>& items_;
};

} // namespace

// Lines that are empty, start with ";", or have "####" and then ">" with or without blanks between
// are skipped: "#### > x" sends nothing, while "#### x" is read as a message.
void detail::read_sim_line(std::string_view line, SexprReader& r, LineSink& sink) {
    const std::string_view t = detail::trim(line);
    if (t.size() >= 4 && t.starts_with("####") && detail::trim_start(t.substr(4)).starts_with('>'))
        return;
    if (t.empty() || t.front() == ';')
        return;
    if (t.front() == '(') {
        read_form_line(t, r, sink);
        return;
    }
    // Passes `line` rather than `t`: the message reader trims only the start, so a plain text
    // keeps its trailing blanks.
    read_message_line(line, sink);
}

// `t` must be a state line, read as a list with at least its head, because `subspan(1)` steps over
// that head. The entries are built from nodes that the reader holds, so they are made before it
// reads anything else.
std::vector<replay::StateEntry> detail::state_line_entries(std::string_view t, SexprReader& r) {
    return parse_state_entries(r, r.elements(r.read(t)).subspan(1));
}

void detail::visit_state_line(std::string_view t, SexprReader& r, StateVisitor& v) {
    visit_state_entries(r, r.elements(r.read(t)).subspan(1), v);
}

std::vector<SimLine> parse_sim_text(std::string_view text) {
    std::vector<SimLine> items;
    detail::SexprReader r;
    ItemsSink sink(items);
    detail::for_each_lf_piece(text, [&](std::string_view piece) {
        // Takes off one CR so that text with CRLF line ends reads like text with LF alone.
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        detail::read_sim_line(piece, r, sink);
    });
    return items;
}

namespace {

void read_rendered_text(std::string_view text, detail::SexprReader& r, detail::LineSink& sink) {
    detail::for_each_lf_piece(
        text, [&](std::string_view piece) { detail::read_sim_line(piece, r, sink); });
}

} // namespace

void detail::read_rendered_head(const replay::RenderedTrace& rendered, RenderedSink& sink) {
    // The header is sent even when the opening is not shown; the start state depends on
    // `shows_opening`, as do the labels and the eligible list in `read_rendered_tail`.
    sink.header(rendered.header);
    if (shows_opening(rendered))
        sink.state_entries(rendered.start_state);
}

void detail::read_rendered_step(const replay::RenderedStep& step, SexprReader& r,
                                RenderedSink& sink) {
    // A note is read here and again after the state, so it can send its items twice; the second
    // reading is left out when the trail ends in the invariant label.
    if (step.note)
        read_rendered_text(*step.note, r, sink);
    for (const replay::StepLine& line : step.lines) {
        switch (line.kind) {
        case replay::StepLineKind::Text:
            read_rendered_text(line.text, r, sink);
            break;
        case replay::StepLineKind::State:
            sink.state_entries(line.state);
            break;
        default:
            // The cast relies on each line kind other than `Text` and `State` having the same
            // number as its `HalfArrowKind`; a change to either enum must keep them matched.
            sink.half(static_cast<HalfArrowKind>(line.kind), line.text);
        }
    }
    // A step whose last line is already a state has shown where it ends, so its own state is sent
    // only when that line is absent.
    if (step.lines.empty() || step.lines.back().kind != replay::StepLineKind::State)
        sink.state_entries(step.state);
    if (step.note && (step.trail.empty() || step.trail.back() != lts::text::invariant))
        read_rendered_text(*step.note, r, sink);
}

void detail::read_rendered_tail(const replay::RenderedTrace& rendered,
                                const std::vector<std::string>& eligible, SexprReader& r,
                                RenderedSink& sink) {
    // With no steps, the state to repeat is the start state.
    if (repeats_last_state(rendered))
        sink.state_entries(rendered.steps.empty() ? rendered.start_state
                                                  : rendered.steps.back().state.entries());
    if (shows_opening(rendered)) {
        sink.labels(rendered.labels);
        // The list is the caller's argument, not `rendered.eligible`, so a caller can pass one
        // worked out after the render.
        sink.eligible(eligible);
    }
    if (rendered.tail_note)
        read_rendered_text(*rendered.tail_note, r, sink);
    if (rendered.epilogue && !rendered.epilogue->empty())
        read_rendered_text(*rendered.epilogue, r, sink);
    for (const std::string& line : rendered.diagnostics)
        read_rendered_text(line, r, sink);
}

void detail::read_rendered(const replay::RenderedTrace& rendered,
                           const std::vector<std::string>& eligible, RenderedSink& sink) {
    SexprReader r;
    read_rendered_head(rendered, sink);
    for (const replay::RenderedStep& step : rendered.steps)
        read_rendered_step(step, r, sink);
    read_rendered_tail(rendered, eligible, r, sink);
}

std::vector<SimLine> sim_lines_from_rendered(const replay::RenderedTrace& rendered,
                                             const std::vector<std::string>& eligible) {
    std::vector<SimLine> items;
    ItemsSink sink(items);
    detail::read_rendered(rendered, eligible, sink);
    return items;
}

} // namespace corvane::sim
