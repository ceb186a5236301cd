/*
 * Builds the closing lines of a trace's expected outcome from the last rendered step alone. The
 * labels in that step's trail pick the form: a failed match and a second reply each try to add an
 * explanatory line after the note, a non-deterministic verdict is broken into its lines, and a
 * label from the trace-end list gives the bare note. Two searches over statement bodies complete
 * it, and the second-reply case uses one of them to find the earlier reply. No state is kept
 * between calls, and the model context is only read.
 */
#include "replay/end_verdicts.h"

#include "lts/label_lists.h"
#include "model/core.h"
#include "replay/predicates.h"
#include "replay/verdicts.h"

#include <algorithm>

namespace corvane::replay {

namespace {

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
    std::size_t at = 0;
    return find_equal_string(labels, label, at);
}

// Splits the note at its first ": error: " and treats the rest as the input received. With match
// label `p.a`, the note `f:3: error: p.b` gains the line `f:3: error: no match; at "p.a", got
// input "p.b"`, give or take the quote marks. A note without the marker comes back alone.
std::vector<std::string> no_match_lines(const model::ModelContext& ctx, const std::string& note) {
    const std::string_view marker = ": error: ";
    const std::size_t at = note.find(marker);
    if (at == std::string::npos)
        return {note};
    const std::string before = note.substr(0, at);
    const std::string after = note.substr(at + marker.size());
    std::string line = ctx.match_label
                           ? before + ": error: no match; at `\"" + *ctx.match_label +
                                 "\"', got input `\"" + after + "\"'"
                           : before + ": error: no match; got input `\"" + after + "\"'";
    return {note, std::move(line)};
}

std::vector<std::string> second_reply_lines(const model::ModelContext& ctx,
                                            const RenderedStep& step, const std::string& note) {
    std::vector<std::string> out{note};
    // The trail mixes events with verdict labels, so the first label that is no verdict is taken
    // as the triggering event.
    auto label = std::find_if(step.trail.begin(), step.trail.end(),
                              [](const std::string& l) { return !is_verdict_label(l); });
    if (label == step.trail.end())
        return out;
    const model::ModelCore& core = ctx.model();
    std::string port;
    std::string event;
    // Only the first dot separates, so `p.q.e` gives port `p` and event `q.e`.
    const std::size_t dot = label->find('.');
    if (core.is_interface && dot == std::string::npos) {
        port = core.default_port_name;
        event = *label;
    } else if (dot == std::string::npos) {
        event = *label;
    } else {
        port = label->substr(0, dot);
        event = label->substr(dot + 1);
    }
    if (core.slots.empty())
        return out;
    // The arm that replied twice: the one whose second reply the note names (else the first arm
    // of the event).
    const model::HandlerArm* replied = nullptr;
    // Several arms can share one port and event, so the search goes on past the first until the
    // note's location settles it.
    for (const model::HandlerArm& arm : core.slots[0].arms) {
        if (arm.port != port || arm.event != event)
            continue;
        if (!replied)
            replied = &arm;
        const std::vector<frontend::syntax::SrcLoc> replies = arm.sites.reply_locs();
        // The added colon makes the whole location match; without it, one ending in 1 would also
        // match a note whose location ends in 12.
        if (replies.size() >= 2 &&
            note.starts_with(model::location_text(replies[1]) + ":")) {
            replied = &arm;
            break;
        }
    }
    if (replied)
        if (auto loc = first_reply_loc(replied->sites))
            out.push_back(model::location_text(*loc) +
                          ": info: reply previously set here");
    return out;
}

// Never returns an empty list: an empty note gives one empty line, and a trailing newline leaves
// an empty last one.
std::vector<std::string> split_lines(const std::string& note) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = note.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(note.substr(start, nl - start));
    out.push_back(note.substr(start));
    return out;
}

} // namespace

std::vector<std::string> end_of_trace_verdict(const model::ModelContext& ctx,
                                              std::span<const RenderedStep> steps) {
    if (steps.empty() || !steps.back().note || steps.back().trail.empty())
        return {};
    const RenderedStep& last = steps.back();
    const std::string& note = *last.note;
    // The first test that holds decides, so the list test comes last; earlier, it could return the
    // bare note for a label that has its own form.
    if (has_label(last.trail, lts::text::match))
        return no_match_lines(ctx, note);
    if (has_label(last.trail, lts::text::second_reply))
        return second_reply_lines(ctx, last, note);
    if (has_label(last.trail, lts::text::non_deterministic))
        return split_lines(note);
    if (std::any_of(last.trail.begin(), last.trail.end(), [](const std::string& label) {
            return lts::in_label_list(lts::LabelList::TraceEndVerdict, label);
        }))
        return {note};
    return {};
}

namespace {

bool block_or_if(const model::StmtSite& s) {
    return s.kind == frontend::syntax::StmtKind::Compound ||
           s.kind == frontend::syntax::StmtKind::If;
}

} // namespace

std::optional<frontend::syntax::SrcLoc> first_reply_loc(const model::StmtSites& body) {
    // A reply written as a call of "reply" counts as one.
    const model::StmtSite* found =
        body.find_entering(block_or_if, [](const model::StmtSite& s) { return s.is_reply(); });
    return found ? std::optional(found->loc) : std::nullopt;
}

std::vector<frontend::syntax::SrcLoc>
tree_collect_entries(const model::StmtSites& body,
                     const std::set<std::string, std::less<>>& names) {
    std::vector<frontend::syntax::SrcLoc> out;
    // The visitor returns false even on a hit, so the search runs through the whole body, and a
    // name used twice gives two locations.
    body.find_entering(
        [](const model::StmtSite& s) {
            return block_or_if(s) || s.kind == frontend::syntax::StmtKind::Guard;
        },
        [&](const model::StmtSite& s) {
            if (s.named && names.count(s.joined) && s.loc.line != 0)
                out.push_back(s.loc);
            return false;
        });
    return out;
}

} // namespace corvane::replay
