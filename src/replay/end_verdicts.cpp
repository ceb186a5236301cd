#include "replay/end_verdicts.h"

#include "frontend/check/queries.h"
#include "lts/label_lists.h"
#include "model/core.h"
#include "replay/verdicts.h"

#include <algorithm>

namespace corvane::replay {

namespace {

using frontend::Stmt;
using frontend::StmtKind;

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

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
    auto label = std::find_if(step.trail.begin(), step.trail.end(),
                              [](const std::string& l) { return !is_verdict_label(l); });
    if (label == step.trail.end())
        return out;
    const model::ModelCore& core = ctx.model();
    std::string port;
    std::string event;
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
    for (const model::HandlerArm& arm : core.slots[0].arms) {
        if (arm.port != port || arm.event != event)
            continue;
        if (auto loc = first_reply_loc(arm.body.get()))
            out.push_back(model::source_location_text(ctx, *loc) +
                          ": info: reply previously set here");
        break;
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& note) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = note.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(note.substr(start, nl - start));
    out.push_back(note.substr(start));
    return out;
}

void collect_entries(const Stmt& s, const std::set<std::string, std::less<>>& names,
                     std::vector<frontend::SrcLoc>& out) {
    auto take = [&](const frontend::CompoundName& name) {
        if (names.count(frontend::joined_segments(name)) && s.loc.line != 0)
            out.push_back(s.loc);
    };
    switch (s.kind_index()) {
    case StmtKind::Call:
        take(s.as<Stmt::Call>().callee);
        break;
    case StmtKind::NameStmt:
        take(s.as<Stmt::NameStmt>().name);
        break;
    case StmtKind::Guard:
        collect_entries(*s.as<frontend::GuardedBlock>().body, names, out);
        break;
    case StmtKind::If: {
        const Stmt::If& branch = s.as<Stmt::If>();
        collect_entries(*branch.then_branch, names, out);
        if (branch.else_branch)
            collect_entries(**branch.else_branch, names, out);
        break;
    }
    case StmtKind::Compound:
        for (const Stmt& x : s.as<Stmt::Compound>().stmts)
            collect_entries(x, names, out);
        break;
    default:
        break;
    }
}

} // namespace

std::vector<std::string> end_of_trace_verdict(const model::ModelContext& ctx,
                                              std::span<const RenderedStep> steps) {
    if (steps.empty() || !steps.back().note || steps.back().trail.empty())
        return {};
    const RenderedStep& last = steps.back();
    const std::string& note = *last.note;
    if (has_label(last.trail, "<match>"))
        return no_match_lines(ctx, note);
    if (has_label(last.trail, lts::text::second_reply))
        return second_reply_lines(ctx, last, note);
    if (has_label(last.trail, lts::text::non_deterministic))
        return split_lines(note);
    for (std::string_view verdict :
         {lts::text::illegal, lts::text::deadlock, lts::text::livelock, lts::text::invariant,
          lts::text::queue_full, lts::text::missing_reply, lts::text::explicit_illegal,
          lts::text::declarative_illegal})
        if (has_label(last.trail, verdict))
            return {note};
    return {};
}

std::optional<frontend::SrcLoc> first_reply_loc(std::span<const Stmt> stmts) {
    for (const Stmt& s : stmts) {
        // A reply written as a call of "reply" counts as one.
        if (frontend::is_reply_stmt(s))
            return s.loc;
        switch (s.kind_index()) {
        case StmtKind::Compound:
            if (auto loc = first_reply_loc(s.as<Stmt::Compound>().stmts.get()))
                return loc;
            break;
        case StmtKind::If: {
            const Stmt::If& branch = s.as<Stmt::If>();
            if (auto loc = first_reply_loc({&*branch.then_branch, 1}))
                return loc;
            if (branch.else_branch)
                if (auto loc = first_reply_loc({&**branch.else_branch, 1}))
                    return loc;
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}

std::vector<frontend::SrcLoc> tree_collect_entries(std::span<const Stmt> stmts,
                                                   const std::set<std::string, std::less<>>& names) {
    std::vector<frontend::SrcLoc> out;
    for (const Stmt& s : stmts)
        collect_entries(s, names, out);
    return out;
}

} // namespace corvane::replay
