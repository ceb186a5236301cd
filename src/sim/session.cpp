/*
 * Keeps what a turn-by-turn session carries from one turn to the next: trails that share storage,
 * replays that resume where an earlier one stood, and a printer that writes what is new.
 * `TrailReplays::before` remembers the trail and lends out the resume, which the next `before`
 * keeps only if `give_back` has returned the trace by then. `probe` tries a trail without
 * replacing the remembered one. `StepPrinter` compares each trace with the last step as printed,
 * and `finish` writes what it still holds back.
 */
#include "sim/session.h"

#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "replay/enabled.h"
#include "replay/engine/walk_end.h"
#include "sim/text.h"

#include <algorithm>
#include <optional>

namespace corvane::sim {

namespace {

bool is_bracketed_marker(std::string_view label) {
    return lts::is_special_label(label) && label.ends_with('>');
}

// What `now` adds to `before` when it begins with all of it; none when it does not.
std::optional<replay::RenderedStep> growth(const replay::RenderedStep& before,
                                           const replay::RenderedStep& now) {
    const auto begins_with = [](const auto& whole, const auto& part) {
        return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
    };
    // Growth needs the old lines and trail labels as a prefix and an existing note unchanged.
    // Lines a, b growing to a, b, c leave just c, while a, x, c gives none. A note that was absent
    // before may appear now and is then part of the rest.
    if (!begins_with(now.lines, before.lines) || !begins_with(now.trail, before.trail) ||
        (before.note && before.note != now.note))
        return std::nullopt;
    replay::RenderedStep rest;
    rest.lines.assign(now.lines.begin() + static_cast<std::ptrdiff_t>(before.lines.size()),
                      now.lines.end());
    rest.state = now.state;
    rest.trail.assign(now.trail.begin() + static_cast<std::ptrdiff_t>(before.trail.size()),
                      now.trail.end());
    if (now.note != before.note)
        rest.note = now.note;
    return rest;
}

} // namespace

// `size_` is read from the buffer because `entries` has been moved from by then; this relies on
// `buffer_` being declared before `size_`.
SharedTrail::SharedTrail(std::vector<std::string> entries)
    : buffer_(std::make_shared<std::vector<std::string>>(std::move(entries))),
      size_(buffer_->size()) {}

SharedTrail SharedTrail::first(std::size_t n) const {
    SharedTrail out = *this;
    out.size_ = std::min(n, size_);
    return out;
}

// The view ends at `size_`, not at the buffer's end, because a longer trail may have written more
// entries there.
std::span<const std::string> SharedTrail::entries() const {
    if (!buffer_)
        return {};
    return std::span<const std::string>(buffer_->data(), size_);
}

// With a buffer of a, b, c and this trail being its first two entries, asking for a, b, c, d
// matches c in place and appends only d. Asking for a, b, x stops at c, which another trail may
// still show, so the result gets a buffer of its own. This trail keeps its own size either way.
SharedTrail SharedTrail::with(std::span<const std::string> head,
                              std::span<const std::string> rest) const {
    const std::size_t total = head.size() + rest.size();
    const auto at = [&](std::size_t i) -> const std::string& {
        return i < head.size() ? head[i] : rest[i - head.size()];
    };
    const auto begins_with_this = [&] {
        if (head.data() == buffer_->data() && head.size() >= size_)
            return true;
        for (std::size_t i = 0; i < size_; ++i)
            if ((*buffer_)[i] != at(i))
                return false;
        return true;
    };
    if (buffer_ && size_ <= total && begins_with_this()) {
        // What the buffer holds past this trail may be the rest already; else it is written
        // there when nothing is.
        std::size_t n = size_;
        while (n < total && n < buffer_->size() && (*buffer_)[n] == at(n))
            ++n;
        if (n == total || n == buffer_->size()) {
            // Copied first: `head` and `rest` may lie in the buffer that grows.
            std::vector<std::string> more;
            for (; n < total; ++n)
                more.push_back(at(n));
            buffer_->insert(buffer_->end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
            SharedTrail out;
            out.buffer_ = buffer_;
            out.size_ = total;
            return out;
        }
    }
    std::vector<std::string> entries;
    entries.reserve(total);
    for (std::size_t i = 0; i < total; ++i)
        entries.push_back(at(i));
    return SharedTrail(std::move(entries));
}

bool TrailReplays::extends_last(const SharedTrail& trail) const {
    const std::span<const std::string> last = trail_.entries(), now = trail.entries();
    return last.size() <= now.size() &&
           (trail_.shares(trail) || std::equal(last.begin(), last.end(), now.begin()));
}

// A `lent_` still set here means that the last replay's trace never came back, so the resume lacks
// its steps and is cleared. The new trail is remembered before its replay runs.
replay::engine::ReplayResume* TrailReplays::before(const SharedTrail& trail) {
    if (whole_)
        return nullptr;
    // A trail that does not begin with the last one may pass the same last entry at the same
    // place all the same: the engine would take the point up.
    if (!extends_last(trail) || lent_)
        resume_.clear();
    trail_ = trail;
    lent_ = true;
    return &resume_;
}

TrailReplays::Probe TrailReplays::probe(
    const SharedTrail& trail, replay::RenderedTrace* lent,
    const std::function<replay::engine::ReplayResult(replay::engine::ReplayResume*)>& replay) {
    // The replay runs whole when resuming is off, when the trail goes another way, or when the
    // last trace is still out and the caller cannot lend it. `trail_` and `lent_` stay as they are
    // on both paths.
    if (whole_ || !extends_last(trail) || (lent_ && (!lent || !resume_.lend(*lent))))
        return {replay(nullptr)};
    struct Leaving {
        bool& flag;
        // The flag is lowered in a destructor so that it falls even when `replay` throws; left
        // raised, it would also apply to the next replay that `before` prepares.
        explicit Leaving(bool& f) : flag(f) { flag = true; }
        ~Leaving() { flag = false; }
    };
    Probe probe;
    {
        const Leaving leaving(resume_.leave_point);
        probe.result = replay(&resume_);
    }
    if (lent_ && !resume_.take_back(*lent)) {
        resume_.clear();
        probe.lent_whole = false;
    }
    return probe;
}

void TrailReplays::give_back(replay::RenderedTrace trace) {
    if (!lent_)
        return;
    lent_ = false;
    resume_.give_back(std::move(trace));
}

void StepPrinter::print(const replay::RenderedTrace& trace) {
    std::string text;
    // A trace with fewer steps than were printed leaves them as printed.
    const bool goes_on = !trace.steps.empty() && trace.steps.size() >= printed_;
    // Starts again at the last step printed, since that one may have grown. With 3 printed and 5
    // in the trace, index 2 is compared with `last_` and indexes 3 and 4 are new; with 2 in the
    // trace the loop does not run.
    for (std::size_t i = printed_ == 0 ? 0 : printed_ - 1; i < trace.steps.size(); ++i) {
        const replay::RenderedStep& step = trace.steps[i];
        const bool grows = i + 1 == printed_;
        if (goes_on && i + 1 == trace.steps.size() && step.queue_at_trail_end) {
            // Printed without its last state line and trail line, which wait in `held_`.
            replay::RenderedStep shown = step;
            shown.lines.pop_back();
            shown.queue_at_trail_end = false;
            const std::optional<replay::RenderedStep> rest =
                grows ? growth(last_, shown) : std::nullopt;
            write_step_lines(text, rest ? rest->lines : shown.lines);
            // `shown.trail` becomes the labels already printed, so that `growth(shown, step)`
            // leaves the remaining ones in `held_` along with the state line.
            shown.trail = rest ? last_.trail : std::vector<std::string>{};
            held_ = growth(shown, step);
            last_ = std::move(shown);
            continue;
        }
        if (!grows) {
            write_step_text(text, step);
        } else if (!(step == last_)) {
            const std::optional<replay::RenderedStep> rest = growth(last_, step);
            write_step_text(text, rest ? *rest : step);
        }
        if (goes_on && i + 1 == trace.steps.size()) {
            last_ = step;
            // `last_` did not include the held part, so the growth printed above has covered it;
            // keeping it would print it twice.
            held_.reset();
        }
    }
    if (goes_on)
        printed_ = trace.steps.size();
    print_sim_text(text, out_);
    std::fflush(out_);
}

void StepPrinter::finish() {
    if (!held_)
        return;
    std::string text;
    write_step_text(text, *held_);
    held_.reset();
    print_sim_text(text, out_);
    std::fflush(out_);
}

bool shows_in_trail(std::string_view label) {
    return !is_bracketed_marker(label) || lts::is_defer_label(label);
}

std::vector<std::string> trail_labels(const std::vector<replay::RenderedStep>& steps) {
    std::vector<std::string> labels;
    for (const replay::RenderedStep& step : steps)
        for (const std::string& label : step.trail)
            if (shows_in_trail(label))
                labels.push_back(label);
    return labels;
}

std::vector<std::string> eligible_after_render(const replay::RenderedTrace& trace,
                                               const model::ModelContext& ctx) {
    if (!reaches_verdict(trace))
        return trace.eligible;
    if (!marks_deadlock(trace))
        return {};
    if (ctx.model().is_system)
        return trace.eligible;
    return replay::enabled_labels(ctx, false);
}

bool is_error_verdict_label(std::string_view label) {
    return lts::in_label_list(lts::LabelList::SessionVerdict, label);
}

void print_walk_end(replay::engine::ReplaySession& rs, const model::ModelContext& ctx,
                    const replay::RenderedTrace& trace, std::FILE* err) {
    // The lines are joined first so that they go out in one write, and in none when there are no
    // lines.
    std::string text;
    for (const std::string& line : replay::engine::render_walk_end(rs, ctx, trace)) {
        text += line;
        text += '\n';
    }
    if (text.empty())
        return;
    lib::write_stderr(err, text);
}

} // namespace corvane::sim
