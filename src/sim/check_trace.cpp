#include "sim/check_trace.h"

#include "lib/stderr_sink.h"
#include "lts/label_lists.h"
#include "replay/cascade/entry.h"
#include "replay/enabled.h"
#include "sim/session.h"
#include "sim/simulate.h"
#include "sim/text.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace corvane::sim {

namespace {

constexpr std::string_view kNotConcluded = "[verdict-not-concluded]";

bool in_list(const std::vector<std::string>& list, const std::string& label) {
    return std::find(list.begin(), list.end(), label) != list.end();
}

// A copy of `ctx` that counts its own end-of-trace hops (a plain copy shares the counter).
model::ModelContext working_copy(const model::ModelContext& ctx, std::uint8_t extend_mode) {
    model::ModelContext copy = ctx;
    copy.extension_hops = std::make_shared<std::atomic<std::uint64_t>>(0);
    set_extend_mode(copy, extend_mode);
    return copy;
}

void report(std::FILE* err, const std::string& line) {
    lib::write_stderr(err, line + '\n');
}

class TraceCheck {
  public:
    TraceCheck(const load::LoadedModel& model, const model::ModelContext& ctx,
               std::vector<std::string> entries, std::optional<std::size_t> loop_at,
               replay::engine::ReplaySession& rs, std::FILE* out, std::FILE* err)
        : model_(model), ctx_(ctx), remaining_(entries.begin(), entries.end()), loop_at_(loop_at),
          rs_(rs), out_(out), err_(err) {}

    int run() {
        for (;;) {
            std::optional<int> code = turn();
            if (code)
                return *code;
        }
    }

  private:
    // One turn; an exit code when the run ends, none when another turn follows.
    std::optional<int> turn() {
        bool had_remaining = !remaining_.empty();
        const bool claims =
            had_remaining && std::all_of(remaining_.begin(), remaining_.end(),
                                         [](const std::string& e) { return is_verdict_marker(e); });
        model::ModelContext work = working_copy(ctx_, remaining_.empty() || claims ? 0 : 2);
        replay::RenderedTrace trace;
        if (claims) {
            std::optional<replay::RenderedTrace> concluded = claim_turn(work);
            if (!concluded)
                return 3;
            trace = std::move(*concluded);
            had_remaining = false;
        } else {
            // The last turn, with nothing left to choose, replays whole (it runs without the
            // extension) and no turn resumes from it.
            if (remaining_.empty()) {
                resume_.clear();
                resume_.reused_steps = 0;
            }
            std::vector<std::string> marked;
            if (remaining_.empty() && loop_at_ && *loop_at_ <= consumed_.size()) {
                marked = consumed_;
                marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(*loop_at_),
                              std::string(lts::text::loop));
            }
            replay::engine::ReplayResult result = replay::cascade::render_trace_entry(
                rs_, model_, work, marked.empty() ? consumed_ : marked,
                remaining_.empty() ? nullptr : &resume_);
            if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
                // Where the trail so far leaves a leaf's choice open, the turn shows nothing and
                // waits for the entries that settle it: the last turn, on the whole trail,
                // judges it as the batch replay does.
                if (replay::cascade::parts_at_a_leaf_choice(*failure) && take_next(work, {}, {})) {
                    resume_.clear();
                    return std::nullopt;
                }
                report(err_, fmt::format("check-trace: render bailed ({})", failure->message));
                if (const std::optional<std::string> offered = replay::offered_line(*failure))
                    report(err_, *offered);
                return 2;
            }
            trace = std::get<replay::RenderedTrace>(std::move(result));
            if (const std::uint64_t hops = work.extension_hops->load(); hops != 0)
                report(err_, fmt::format("check-trace: TRAP2 end-of-trace extension drove {} "
                                         "hop(s) on an intermediate turn (prefix not "
                                         "boundary-complete?)",
                                         hops));
        }
        // A turn that reaches a verdict while events of the trail remain: the model offers only
        // the verdict there, so the check judges the whole trail as the batch replay does,
        // which refuses what goes on past it. So does a trail that claims a verdict before
        // events of its own: the check never passes entries it did not look at.
        if (!claims && events_remain() &&
            (shows_verdict(trace) || is_verdict_marker(remaining_.front()))) {
            std::optional<replay::RenderedTrace> whole = rest_turn(work);
            if (!whole)
                return 2;
            trace = std::move(*whole);
            had_remaining = false;
        }
        // Every turn replays the steps printed before; one that does not cannot be shown.
        if (trace.steps.size() < printed_) {
            report(err_, fmt::format("check-trace: render bailed (turn rendered {} steps after {} "
                                     "were printed)",
                                     trace.steps.size(), printed_));
            return 2;
        }
        print_new_steps(trace);

        // A turn that goes on shows no verdict, and a resumed replay keeps that turn's first
        // steps: only the steps after them can show one.
        const bool verdict = claims || remaining_.empty() ? shows_verdict(trace, 0)
                                                          : shows_verdict(trace);
        const std::vector<std::string> eligible =
            verdict ? eligible_after_render(trace, work) : trace.eligible;
        if (verdict || (eligible.empty() && !had_remaining))
            return close(work, trace);
        if (take_next(work, eligible, replay::enabled_modal_triggers(work))) {
            resume_.give_back(std::move(trace));
            return std::nullopt;
        }
        return close(work, trace);
    }

    // Whether the steps of `trace` that no turn before showed hold a verdict (a resumed replay
    // keeps the first steps of the turn before, which showed none); `unseen`: from that step on.
    bool shows_verdict(const replay::RenderedTrace& trace,
                       std::optional<std::size_t> unseen = std::nullopt) const {
        const std::size_t from =
            std::min(unseen.value_or(resume_.reused_steps), trace.steps.size());
        return std::any_of(trace.steps.begin() + static_cast<std::ptrdiff_t>(from),
                           trace.steps.end(),
                           [](const replay::RenderedStep& s) { return s.note.has_value(); });
    }

    // Some entry left is more than a claimed verdict.
    bool events_remain() const {
        return std::any_of(remaining_.begin(), remaining_.end(),
                           [](const std::string& e) { return !is_verdict_marker(e); });
    }

    // The whole trail, the entries left included, replayed as the batch replay does; none after
    // its refusal, with the line of what the model offers.
    std::optional<replay::RenderedTrace> rest_turn(model::ModelContext& work) {
        consumed_.insert(consumed_.end(), std::make_move_iterator(remaining_.begin()),
                         std::make_move_iterator(remaining_.end()));
        remaining_.clear();
        work = working_copy(ctx_, 0);
        replay::engine::ReplayResult result =
            replay::cascade::render_trace_entry(rs_, model_, work, consumed_);
        if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
            report(err_, fmt::format("check-trace: render bailed ({})", failure->message));
            if (const std::optional<std::string> offered = replay::offered_line(*failure))
                report(err_, *offered);
            return std::nullopt;
        }
        return std::get<replay::RenderedTrace>(std::move(result));
    }

    // Moves the entries up to the next chosen event (offered, a modal trigger, or an event of
    // the model) and the ones that travel with it onto the trail the next turn replays; whether
    // any entry moved.
    bool take_next(const model::ModelContext& work, const std::vector<std::string>& eligible,
                   const std::vector<std::string>& modal) {
        const std::size_t mark = consumed_.size();
        while (!remaining_.empty() && !is_verdict_marker(remaining_.front())) {
            std::string front = std::move(remaining_.front());
            remaining_.pop_front();
            const bool chosen = in_list(eligible, front) || in_list(modal, front) ||
                                replay::label_is_known_event(work, front);
            consumed_.push_back(std::move(front));
            if (!chosen)
                continue;
            // Assertions and deferral markers travel with the event before them.
            while (!remaining_.empty() && !is_verdict_marker(remaining_.front()) &&
                   !replay::label_is_known_event(work, remaining_.front())) {
                consumed_.push_back(std::move(remaining_.front()));
                remaining_.pop_front();
            }
            break;
        }
        return consumed_.size() > mark;
    }

    // The claim turn: the trace with its verdict markers replays as the batch replay of the
    // same trail does, which concludes the verdict it claims or refuses it; the rendered trace,
    // or none after the message.
    std::optional<replay::RenderedTrace> claim_turn(model::ModelContext& work) {
        std::string claimed;
        for (const std::string& c : remaining_) {
            if (!claimed.empty())
                claimed += ' ';
            claimed += c;
        }
        consumed_.insert(consumed_.end(), std::make_move_iterator(remaining_.begin()),
                         std::make_move_iterator(remaining_.end()));
        remaining_.clear();
        replay::engine::ReplayResult result =
            replay::cascade::render_trace_entry(rs_, model_, work, consumed_);
        if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
            report(err_, fmt::format("check-trace: {} trace claims {} but the engine cannot "
                                     "conclude it ({})",
                                     kNotConcluded, claimed, failure->message));
            return std::nullopt;
        }
        return std::get<replay::RenderedTrace>(std::move(result));
    }

    void print_new_steps(const replay::RenderedTrace& trace) {
        // A turn that waited showed nothing: the opening comes with the first steps shown.
        if (first_turn_)
            print_opening(trace, out_);
        first_turn_ = false;
        printed_ = print_steps_from(trace, printed_, out_);
    }

    int close(const model::ModelContext& work, const replay::RenderedTrace& trace) {
        if (shows_opening(trace)) {
            static const std::vector<std::string> none;
            const bool bare = reaches_verdict(trace) && !marks_deadlock(trace);
            print_rendered_tail(trace, bare ? none : trace.eligible, out_);
        }
        std::fflush(out_);
        print_walk_end(rs_, work, trace, err_);
        // A trail that named no event of the model is refused where it did.
        return trace.unmatched ? 2 : 0;
    }

    const load::LoadedModel& model_;
    const model::ModelContext& ctx_;
    std::deque<std::string> remaining_;
    // Where the trail's "<loop>" stood, among its other entries.
    std::optional<std::size_t> loop_at_;
    std::vector<std::string> consumed_;
    std::size_t printed_ = 0;
    bool first_turn_ = true;
    replay::engine::ReplaySession& rs_;
    // Each turn's trail begins with the last one's: its replay starts where that one stood.
    replay::engine::ReplayResume resume_;
    std::FILE* out_;
    std::FILE* err_;
};

} // namespace

bool is_verdict_marker(std::string_view entry) {
    return lts::is_special_label(entry) && entry.ends_with('>') && !lts::is_defer_label(entry);
}

int check_trace(const load::LoadedModel& model, const model::ModelContext& ctx,
                std::vector<std::string> entries, replay::engine::ReplaySession& rs, std::FILE* out,
                std::FILE* err) {
    // A counter-example's "<loop>" says where its loop begins: no step of the model, and no
    // claim (the replay finds the loop itself). The last turn replays the whole trail with it.
    const auto loop = std::find(entries.begin(), entries.end(), lts::text::loop);
    std::optional<std::size_t> loop_at;
    if (loop != entries.end())
        loop_at = static_cast<std::size_t>(loop - entries.begin());
    std::erase(entries, lts::text::loop);
    return TraceCheck(model, ctx, std::move(entries), loop_at, rs, out, err).run();
}

} // namespace corvane::sim
