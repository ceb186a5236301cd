#include "sim/sim_text.h"

#include "lib/utf8.h"
#include "sim/detail/sexpr.h"
#include "sim/text.h"

#include <array>

namespace corvane::sim {

namespace {

using detail::SExpr;

constexpr std::array kRoles = {
    replay::LifelineRole::Provides, replay::LifelineRole::Requires,  replay::LifelineRole::Component,
    replay::LifelineRole::System,   replay::LifelineRole::Interface, replay::LifelineRole::Foreign,
};

replay::LifelineRole role_of_word(std::string_view word) {
    for (const replay::LifelineRole role : kRoles)
        if (replay::lifeline_role_word(role) == word)
            return role;
    return replay::LifelineRole::Component;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the location match whose first ":" is at `at` (one past its third ":"), or 0.
std::size_t location_match_end(std::string_view s, std::size_t at) {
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

void push_half(std::vector<SimLine>& items, HalfArrowKind kind, std::string_view name) {
    items.push_back(SimHalfArrow{kind, std::string(name)});
}

bool ends_with_queue(std::string_view name) { return name.ends_with(".<q>"); }

void parse_arrow_line(std::string_view rest, std::size_t at, bool points_left,
                      std::vector<SimLine>& items) {
    const std::string_view left = lib::trim_white_space(rest.substr(0, at));
    std::string_view right = rest.substr(at + 4);
    right = lib::trim_white_space(right.substr(0, right.find('[')));
    const bool left_open = left == "...";
    const bool right_open = right == "...";
    if (left_open && right_open)
        return;
    if (left_open) {
        if (!points_left)
            push_half(items, HalfArrowKind::RightTarget, right);
        else if (ends_with_queue(right))
            push_half(items, HalfArrowKind::LeftQueueSource, right.substr(0, right.size() - 4));
        else
            push_half(items, HalfArrowKind::LeftSource, right);
        return;
    }
    if (right_open) {
        if (!points_left)
            push_half(items, HalfArrowKind::RightSource, left);
        else if (ends_with_queue(left))
            push_half(items, HalfArrowKind::LeftQueueTarget, left.substr(0, left.size() - 4));
        else
            push_half(items, HalfArrowKind::LeftTarget, left);
        return;
    }
    push_half(items, points_left ? HalfArrowKind::LeftTarget : HalfArrowKind::RightSource, left);
    push_half(items, points_left ? HalfArrowKind::LeftSource : HalfArrowKind::RightTarget, right);
}

void parse_message_line(std::string_view line, std::vector<SimLine>& items) {
    const std::string_view s = lib::trim_white_space_start(line);
    const auto [location, rest] = split_location(s);
    if (lib::trim_white_space_end(rest) == "<illegal>") {
        items.push_back(SimIllegal{});
        return;
    }
    const std::size_t right = rest.find(" -> ");
    const std::size_t left = rest.find(" <- ");
    if (right == std::string_view::npos && left == std::string_view::npos) {
        if (!rest.empty())
            items.push_back(SimText{std::string(rest),
                                    location ? std::optional<std::string>(*location) : std::nullopt});
        return;
    }
    const bool points_left = left < right;
    parse_arrow_line(rest, points_left ? left : right, points_left, items);
}

std::vector<std::string> element_texts(const std::vector<SExpr>& items) {
    std::vector<std::string> out;
    out.reserve(items.size() - 1);
    for (std::size_t i = 1; i < items.size(); ++i)
        out.push_back(detail::sexpr_text(items[i]));
    return out;
}

void parse_form_line(std::string_view t, std::vector<SimLine>& items) {
    SExpr e = detail::read_sexpr(t);
    if (e.kind != SExpr::Kind::List || e.items.empty())
        return;
    const std::string head = detail::sexpr_text(e.items.front());
    if (head == "header") {
        SimHeader header;
        for (std::size_t i = 1; i < e.items.size(); ++i) {
            const SExpr& g = e.items[i];
            if (g.kind != SExpr::Kind::List || g.items.size() < 3)
                continue;
            header.entries.push_back(replay::Lifeline{detail::sexpr_list_texts(g.items[0]),
                                                      detail::sexpr_text(g.items[1]),
                                                      role_of_word(detail::sexpr_text(g.items[2]))});
        }
        items.push_back(std::move(header));
    } else if (head == "state") {
        e.items.erase(e.items.begin());
        items.push_back(SimState{detail::parse_state_entries(e.items)});
    } else if (head == "labels") {
        items.push_back(SimLabels{element_texts(e.items)});
    } else if (head == "eligible") {
        items.push_back(SimEligible{element_texts(e.items)});
    }
}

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

} // namespace

void parse_sim_line(std::string_view line, std::vector<SimLine>& items) {
    const std::string_view t = lib::trim_white_space(line);
    if (t.size() >= 4 && t.starts_with("####") &&
        lib::trim_white_space_start(t.substr(4)).starts_with('>'))
        return;
    if (t.empty() || t.front() == ';')
        return;
    if (t.front() == '(') {
        parse_form_line(t, items);
        return;
    }
    parse_message_line(line, items);
}

void parse_sim_text_into(std::string_view text, std::vector<SimLine>& items) {
    for_each_lf_piece(text, [&](std::string_view piece) { parse_sim_line(piece, items); });
}

void parse_sim_text_each(std::string_view text, const std::function<void(SimLine&&)>& sink) {
    std::vector<SimLine> scratch;
    for_each_lf_piece(text, [&](std::string_view piece) {
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        parse_sim_line(piece, scratch);
        for (SimLine& line : scratch)
            sink(std::move(line));
        scratch.clear();
    });
}

std::vector<SimLine> parse_sim_text(std::string_view text) {
    std::vector<SimLine> items;
    parse_sim_text_each(text, [&](SimLine&& line) { items.push_back(std::move(line)); });
    return items;
}

std::vector<SimLine> sim_lines_from_rendered(const replay::RenderedTrace& rendered,
                                             const std::vector<std::string>& eligible) {
    std::vector<SimLine> items;
    items.push_back(SimHeader{rendered.header});
    const bool opening = shows_opening(rendered);
    if (opening)
        items.push_back(SimState{rendered.start_state});
    for (const replay::RenderedStep& step : rendered.steps) {
        if (step.note)
            parse_sim_text_into(*step.note, items);
        for (const replay::StepLine& line : step.lines) {
            switch (line.kind) {
            case replay::StepLineKind::Text:
                parse_sim_text_into(line.text, items);
                break;
            case replay::StepLineKind::State:
                items.push_back(SimState{line.state});
                break;
            default:
                items.push_back(SimHalfArrow{static_cast<HalfArrowKind>(line.kind), line.text});
            }
        }
        if (step.lines.empty() || step.lines.back().kind != replay::StepLineKind::State)
            items.push_back(SimState{step.state});
        if (step.note && (step.trail.empty() || step.trail.back() != "<invariant>"))
            parse_sim_text_into(*step.note, items);
    }
    if (repeats_last_state(rendered))
        items.push_back(
            SimState{rendered.steps.empty() ? rendered.start_state : rendered.steps.back().state});
    if (opening) {
        items.push_back(SimLabels{rendered.labels});
        items.push_back(SimEligible{eligible});
    }
    if (rendered.tail_note)
        parse_sim_text_into(*rendered.tail_note, items);
    if (rendered.epilogue && !rendered.epilogue->empty())
        parse_sim_text_into(*rendered.epilogue, items);
    for (const std::string& line : rendered.diagnostics)
        parse_sim_text_into(line, items);
    return items;
}

} // namespace corvane::sim
