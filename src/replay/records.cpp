/*
 * Implements the shared visible states, the failure builders and the `eligible=` lines of a
 * replay's records. A null pointer stands for an empty state, so empty states allocate nothing
 * until `edit` is called, and `edit` copies a state that others still hold before handing it out.
 * The failure builders all end in `render_failure_from_string`, and both `offered_line` overloads
 * in one formatter.
 */
#include "replay/records.h"

#include "lts/label_lists.h"

#include <utility>

namespace corvane::replay {

const std::vector<StateEntry>& SharedState::no_entries() {
    static const std::vector<StateEntry> none;
    return none;
}

std::vector<StateEntry> SharedState::take() && {
    if (!entries_)
        return {};
    // Moving the pointer out first leaves this object empty on both paths and keeps its own
    // reference out of the count tested next.
    std::shared_ptr<std::vector<StateEntry>> held = std::move(entries_);
    if (held.use_count() == 1)
        return std::move(*held);
    return *held;
}

std::vector<StateEntry>& SharedState::edit() {
    if (!entries_)
        entries_ = std::make_shared<std::vector<StateEntry>>();
    else if (entries_.use_count() > 1)
        entries_ = std::make_shared<std::vector<StateEntry>>(*entries_);
    return *entries_;
}

std::string_view lifeline_role_word(LifelineRole role) {
    switch (role) {
    case LifelineRole::Provides:
        return "provides";
    case LifelineRole::Requires:
        return "requires";
    case LifelineRole::Component:
        return "component";
    case LifelineRole::System:
        return "system";
    case LifelineRole::Interface:
        return "interface";
    case LifelineRole::Foreign:
        break;
    }
    return "foreign";
}

RenderFailure render_failure_from_str(std::string_view message) {
    return render_failure_from_string(std::string(message));
}

RenderFailure render_failure_from_string(std::string message) {
    RenderFailure failure;
    // Copied before the move below, which leaves `message` unspecified.
    failure.detail = message;
    failure.message = std::move(message);
    return failure;
}

RenderFailure render_failure_mid_rtc(std::string message) {
    RenderFailure failure = render_failure_from_string(std::move(message));
    failure.mid_rtc = true;
    return failure;
}

namespace {

std::optional<std::string> offered_text(const std::optional<std::vector<std::string>>& offered) {
    // No list gives no line, while a list whose labels are all skipped still gives a bare
    // `eligible=`; kept labels a and b give `eligible="a" "b"`.
    if (!offered)
        return std::nullopt;
    std::string line = "eligible=";
    bool first = true;
    for (const std::string& label : *offered) {
        // The model's own marks of a state that no walk of its LTS shows are no offer.
        if (!lts::aut_label_text(label))
            continue;
        if (!std::exchange(first, false))
            line += ' ';
        line += '"';
        line += label;
        line += '"';
    }
    return line;
}

} // namespace

std::optional<std::string> offered_line(const RenderFailure& failure) {
    return offered_text(failure.offered);
}

std::optional<std::string> offered_line(const RenderedTrace& trace) {
    return trace.unmatched ? offered_text(trace.offered) : std::nullopt;
}

} // namespace corvane::replay
