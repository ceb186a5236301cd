#include "sim/text_repl.h"

#include "lts/label_lists.h"
#include "sim/detail/text_repl.h"
#include "sim/check_trace.h"

#include "lib/stderr_sink.h"
#include "lib/utf8.h"
#include "replay/cascade/entry.h"
#include "replay/enabled.h"
#include "sim/repl_turn.h"
#include "sim/session.h"
#include "sim/simulate.h"
#include "sim/text.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <variant>

namespace corvane::sim {

namespace {

constexpr std::string_view kPrompt = "corvane> ";
constexpr std::string_view kBanner =
    "corvane interactive simulator \u2014 choose the next environment event each turn.\n"
    "Type an event name (press Tab to complete), \"help\" for commands, \"quit\" or Ctrl-D to "
    "end.\n";
constexpr std::string_view kHelp =
    "commands:\n"
    "  <event>    fire one of the eligible events listed above (press Tab to complete)\n"
    "  <defer>    fire a pending deferred block, when it is offered\n"
    "  help, ?    show this help\n"
    "  quit, q    end the session (Ctrl-D also ends it)\n";
constexpr std::string_view kInterruptHint =
    "(^C \u2014 type \"quit\" or press Ctrl-D to end the session)\n";

bool any_step_label(const replay::RenderedTrace& trace, bool (*test)(std::string_view)) {
    return std::any_of(trace.steps.begin(), trace.steps.end(), [&](const replay::RenderedStep& s) {
        return std::any_of(s.trail.begin(), s.trail.end(),
                           [&](const std::string& label) { return test(label); });
    });
}

bool is_match_label(std::string_view label) {
    return label == lts::text::match;
}

bool contains(const std::vector<std::string>& list, std::string_view entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// One replay of a trail on a fresh copy of the session's context: open (extended by the model's
// own reactions) or closed.
struct Replay {
    model::ModelContext ctx;
    replay::engine::ReplayResult result;

    const replay::RenderFailure* failure() const {
        return std::get_if<replay::RenderFailure>(&result);
    }
    replay::RenderedTrace& trace() { return std::get<replay::RenderedTrace>(result); }
};

class TextRepl {
  public:
    TextRepl(const model::ModelContext& ctx, replay::engine::ReplaySession& rs,
             const detail::TrailRenderer& render, std::FILE* out, std::FILE* err,
             const SessionOptions& options)
        : base_(ctx), rs_(rs), render_(render), out_(out), err_(err),
          open_replays_(options.whole_turns), closed_replays_(options.whole_turns) {}

    int run(const LineInputFactory& open_input) {
        input_ = open_input(candidates_);
        if (input_->is_editor())
            say(kBanner);
        for (;;) {
            if (std::optional<int> code = turn())
                return *code;
            header_printed_ = true;
        }
    }

  private:
    // With `replays`, resumed where their last replay stood.
    Replay replay(const SharedTrail& trail, bool open, TrailReplays* replays = nullptr) {
        Replay r{base_, replay::RenderFailure{}};
        set_extend_mode(r.ctx, open ? 1 : 0);
        r.result = render_(r.ctx, trail.entries(), replays ? replays->before(trail) : nullptr);
        return r;
    }

    // A try of `trail`, resumed where the turn's replays of its kind stand and leaving them so;
    // `lent`: the trace of the turn's open replay, which the turn still shows.
    Replay probe_replay(const SharedTrail& trail, bool open, replay::RenderedTrace* lent) {
        Replay r{base_, replay::RenderFailure{}};
        set_extend_mode(r.ctx, open ? 1 : 0);
        TrailReplays& replays = open ? open_replays_ : closed_replays_;
        TrailReplays::Probe probe =
            replays.probe(trail, lent, [&](replay::engine::ReplayResume* resume) {
                return render_(r.ctx, trail.entries(), resume);
            });
        // A lent trace that lost its steps (to a replay that stopped the run) only goes back to
        // replays that drop it: the turn has shown it already.
        r.result = std::move(probe.result);
        return r;
    }

    // The session trail as the replay `trace` shows it: the seed, then its steps' trail labels.
    // Those of the first `kept` steps (the open replay's, kept from the turn before's) are there.
    void rebuild_trail(const replay::RenderedTrace& trace, std::size_t kept) {
        const std::size_t keep = seed_ == trail_seed_ ? std::min(kept, trail_ends_.size()) : 0;
        trail_ends_.resize(keep);
        std::size_t labels = keep == 0 ? 0 : trail_ends_.back();
        const std::size_t base = keep == 0 ? 0 : seed_.size() + labels;
        std::vector<std::string> more = keep == 0 ? seed_ : std::vector<std::string>{};
        for (std::size_t i = keep; i < trace.steps.size(); ++i) {
            for (const std::string& label : trace.steps[i].trail)
                if (shows_in_trail(label)) {
                    more.push_back(label);
                    ++labels;
                }
            trail_ends_.push_back(labels);
        }
        trail_ = trail_.first(base).extended(more);
        trail_seed_ = seed_;
        taken_ = std::min(taken_, trail_.size());
    }

    // At a verdict the model went on to by itself after the lines (no line claims it), lines
    // read from a stream may go on another way the model has: the lines that follow are read,
    // and taken once the batch replay of the lines with them shows the last of them, or
    // concludes the verdict it claims (the verdict was one way out of that state, the trail
    // takes another). None: the verdict ends the session; else the session goes on (no code)
    // or ended in the claim (its code).
    std::optional<std::optional<int>> past_own_verdict() {
        if (input_->is_editor() || (taken_ > 0 && is_verdict_marker(trail_.entries()[taken_ - 1])))
            return std::nullopt;
        std::vector<std::string> ahead;
        for (;;) {
            const ReadResult read = input_->read_line(kPrompt);
            if (read.kind != ReadKind::Line)
                return std::nullopt;
            std::string entry(lib::trim_white_space(read.line));
            if (entry.empty())
                return std::nullopt;
            if (entry == lts::text::loop)
                continue;
            const bool claim = is_verdict_marker(entry);
            ahead.push_back(std::move(entry));
            if (std::optional<Replay> other = another_way(ahead)) {
                if (claim) {
                    steps_.print(other->trace());
                    return close(*other, eligible_after_render(other->trace(), other->ctx));
                }
                trail_ = trail_.first(taken_).extended(ahead);
                taken_ = trail_.size();
                return std::optional<int>{};
            }
            if (claim)
                return std::nullopt;
        }
    }

    // The batch replay of the lines read so far with `lines` after them, where it takes them
    // (shows the last, or concludes the verdict it claims): the model went on by itself one
    // way after the lines, and these take another.
    std::optional<Replay> another_way(std::span<const std::string> lines) {
        const SharedTrail asked = trail_.first(taken_).extended(lines);
        const std::string& line = lines.back();
        // Judged as the batch replay judges the trail.
        Replay closed{base_, replay::RenderFailure{}};
        closed.ctx.repl_mode = false;
        closed.ctx.verdict_mode = model::VerdictMode::Strict;
        set_extend_mode(closed.ctx, 0);
        closed.result = render_(closed.ctx, asked.entries(), nullptr);
        // A trail the strict judgement of its end cannot render, the batch replay judges
        // leniently, as a session does.
        if (closed.failure())
            closed = replay(asked, false);
        if (closed.failure() || closed.trace().unmatched)
            return std::nullopt;
        if (is_verdict_marker(line))
            return reaches_verdict(closed.trace()) ? std::optional(std::move(closed))
                                                   : std::nullopt;
        const std::vector<std::string> shown = trail_labels(closed.trace().steps);
        if (shown.empty() || shown.back() != line)
            return std::nullopt;
        return closed;
    }

    // `trace` ends in the model's non-determinism, which the session trail does not claim.
    bool unsettled_choice(const replay::RenderedTrace& trace) const {
        const bool claimed =
            !trail_.empty() && trail_.entries().back() == lts::text::non_deterministic;
        return !claimed && !trace.steps.empty() &&
               contains(trace.steps.back().trail, lts::text::non_deterministic);
    }

    // The trail the replay `trace` shows: the seed, then its steps' trail labels.
    SharedTrail shown_trail(const replay::RenderedTrace& trace) const {
        std::vector<std::string> labels = seed_;
        for (const replay::RenderedStep& step : trace.steps)
            for (const std::string& label : step.trail)
                if (shows_in_trail(label))
                    labels.push_back(label);
        return SharedTrail(std::move(labels));
    }

    // The session trail followed by `line`.
    SharedTrail with_line(const std::string& line) const {
        return trail_.extended(std::span<const std::string>(&line, 1));
    }

    void say(std::string_view text) { lib::write_stderr(err_, text); }

    // Where the lines so far leave a leaf's choice open, the turn shows nothing and waits for
    // the lines that settle it, offering what the turn before offered; where the lines end
    // there, the session ends as the batch replay of its lines ends.
    std::optional<int> wait_for_settling() {
        say(offer_line_);
        if (!input_->is_editor())
            say(kPrompt);
        const ReadResult read = input_->read_line(kPrompt);
        const std::string entry =
            read.kind == ReadKind::Line ? std::string(lib::trim_white_space(read.line)) : "";
        if (read.kind == ReadKind::Interrupted) {
            say(kInterruptHint);
            return std::nullopt;
        }
        if (!entry.empty() && entry != "q" && entry != "quit") {
            if (entry != lts::text::loop) {
                trail_ = with_line(entry);
                taken_ = trail_.size();
            }
            return std::nullopt;
        }
        Replay closed = replay(trail_, false);
        if (const replay::RenderFailure* f = closed.failure()) {
            say(fmt::format("render::engine: render bailed ({})\n", f->message));
            if (const std::optional<std::string> offered = replay::offered_line(*f))
                say(*offered + '\n');
            return 2;
        }
        steps_.print(closed.trace());
        return close(closed, eligible_after_render(closed.trace(), closed.ctx));
    }

    // The end of the session where the turn's replay `r` stands, nothing offered or not: where
    // nothing is, the trail as far as the model went by itself ends as its batch replay ends,
    // in the verdict (a deadlock) the model cannot avoid there.
    int finish(Replay& r, const std::vector<std::string>& eligible, bool offers) {
        if (own_way_) {
            Replay& own = *own_way_;
            steps_.print(own.trace());
            return close(own, eligible_after_render(own.trace(), own.ctx));
        }
        if (!offers) {
            Replay closed = replay(shown_trail(r.trace()), false);
            if (!closed.failure() && reaches_verdict(closed.trace())) {
                steps_.print(closed.trace());
                return close(closed, eligible_after_render(closed.trace(), closed.ctx));
            }
        }
        return close(r, eligible);
    }

    // The closing lines of `trace` with `eligible`, then its closing diagnostics.
    int close(Replay& r, const std::vector<std::string>& eligible) {
        steps_.finish();
        print_rendered_tail(r.trace(), eligible, out_);
        std::fflush(out_);
        print_walk_end(rs_, r.ctx, r.trace(), err_);
        return 0;
    }

    // One turn; an exit code when the session ends, none when another turn follows.
    std::optional<int> turn() {
        Replay r = replay(trail_, true, &open_replays_);
        if (const replay::RenderFailure* f = r.failure()) {
            if (header_printed_ && replay::cascade::parts_at_a_leaf_choice(*f))
                return wait_for_settling();
            say(fmt::format("render::engine: render bailed ({})\n", f->message));
            if (const std::optional<std::string> offered = replay::offered_line(*f))
                say(*offered + '\n');
            return 2;
        }
        bool verdict = reaches_verdict(r.trace());
        own_way_.reset();
        // The model's non-determinism the session met only by running on past the lines is none
        // the trail names: where the trail replays closed without it, the turn shows that
        // replay and the next line may settle the arms. Where the lines end there, the session
        // ends in it, as the batch replay of the lines does.
        if (verdict && unsettled_choice(r.trace())) {
            Replay closed = replay(trail_, false, &closed_replays_);
            if (!closed.failure() && !reaches_verdict(closed.trace())) {
                own_way_.emplace(std::move(r));
                std::optional<int> code = offer(closed, false, 0);
                if (!code)
                    closed_replays_.give_back(std::move(closed.trace()));
                return code;
            }
            if (!closed.failure())
                closed_replays_.give_back(std::move(closed.trace()));
        }
        if (!verdict) {
            const bool nothing_eligible = eligible_after_render(r.trace(), r.ctx).empty() &&
                                          replay::enabled_modal_triggers(r.ctx).empty() &&
                                          r.ctx.defer_queue.empty();
            Replay closed = replay(trail_, false, &closed_replays_);
            if (!closed.failure() && reaches_verdict(closed.trace()) &&
                (nothing_eligible || any_step_label(closed.trace(), is_error_verdict_label))) {
                r = std::move(closed);
                verdict = true;
            } else if (!closed.failure()) {
                closed_replays_.give_back(std::move(closed.trace()));
            }
        }
        if (verdict)
            return offer(r, verdict, 0);
        std::optional<int> code = offer(r, verdict, open_replays_.reused_steps());
        // The session goes on: the next turn's longer trail resumes from this replay.
        if (!code)
            open_replays_.give_back(std::move(r.trace()));
        return code;
    }

    // What the turn's replay `r` shows and offers, and the line read after it; `kept`: how many
    // first steps of `r` the open replay kept from the turn before's.
    std::optional<int> offer(Replay& r, bool verdict, std::size_t kept) {
        const replay::RenderedTrace& trace = r.trace();
        if (!header_printed_)
            print_opening(trace, out_);
        steps_.print(trace);
        rebuild_trail(trace, kept);

        const std::vector<std::string> eligible = eligible_after_render(trace, r.ctx);
        std::vector<std::string> modal = replay::enabled_modal_triggers(r.ctx);
        if (!r.ctx.defer_queue.empty())
            modal.emplace_back(lts::text::defer);
        const std::vector<std::string> vocabulary = event_vocabulary(r.ctx);
        // A choice between arms the trail has not told apart yet is the verdict only where the
        // session ends there: the next line may settle it, as the batch replay of the longer
        // trail does.
        if (verdict && !(unsettled_choice(trace) && !vocabulary.empty())) {
            if (std::optional<std::optional<int>> past = past_own_verdict())
                return *past;
            return close(r, eligible);
        }
        // Nothing offered is not the end while the environment can still call: such a call
        // leads to the verdict the model reaches, as the JSON-lines session takes it.
        const bool offers = !eligible.empty() || !modal.empty();
        if (!offers && vocabulary.empty())
            return finish(r, {}, false);

        std::vector<std::string> offered = eligible;
        offered.insert(offered.end(), modal.begin(), modal.end());
        std::string line;
        write_eligible_sexpr(line, offered);
        say(line);
        offer_line_ = line;
        *candidates_ = offered;
        if (offered.empty())
            *candidates_ = vocabulary;
        candidates_->emplace_back("help");
        candidates_->emplace_back("quit");

        if (!input_->is_editor())
            say(kPrompt);
        ReadResult read = input_->read_line(kPrompt);
        switch (read.kind) {
        case ReadKind::Line:
            break;
        case ReadKind::Interrupted:
            say(kInterruptHint);
            return std::nullopt;
        case ReadKind::Eof:
        case ReadKind::Error:
            return finish(r, eligible, offers);
        }
        const std::string_view entry = lib::trim_white_space(read.line);
        if (entry == "?" || entry == "help") {
            say(kHelp);
            return std::nullopt;
        }
        if (entry == "q" || entry == "quit")
            return finish(r, eligible, offers);
        if (entry.empty()) {
            if (input_->is_editor())
                return std::nullopt;
            return finish(r, eligible, offers);
        }
        if (entry.starts_with("(state")) {
            adopt(std::string(entry));
            return std::nullopt;
        }
        // A counter-example's "<loop>" says where its loop begins: no step of the model (the
        // replay finds the loop itself).
        if (entry == lts::text::loop)
            return std::nullopt;
        if (contains(eligible, entry) || contains(modal, entry) ||
            replay::label_is_known_event(r.ctx, entry)) {
            trail_ = with_line(std::string(entry));
            taken_ = trail_.size();
            return std::nullopt;
        }
        // A line naming the step the model took by itself after the lines before it (a reply,
        // its own call) asks for what the trail shows already.
        if (taken_ < trail_.size() && trail_.entries()[taken_] == entry) {
            ++taken_;
            return std::nullopt;
        }
        // A line the model's own way does not take, but the lines as read do.
        const std::string typed(entry);
        if (taken_ < trail_.size() || is_verdict_marker(typed))
            if (std::optional<Replay> other =
                    another_way(std::span<const std::string>(&typed, 1))) {
                if (is_verdict_marker(typed)) {
                    steps_.print(other->trace());
                    return close(*other, eligible_after_render(other->trace(), other->ctx));
                }
                trail_ = trail_.first(taken_).extended(std::span<const std::string>(&typed, 1));
                taken_ = trail_.size();
                return std::nullopt;
            }
        return probe(std::string(entry), r.trace());
    }

    // A line that is neither offered nor a known event: taken when the trail with it replays,
    // the end of the session when it concludes a verdict, else refused. A replay that only
    // reports that the line matches nothing does not take it: a typing slip would otherwise end
    // the session with a verdict against the model. `shown`: the trace of the turn's open
    // replay.
    std::optional<int> probe(std::string line, replay::RenderedTrace& shown) {
        SharedTrail tried = with_line(line);
        if (Replay open = probe_replay(tried, true, &shown);
            !open.failure() && !any_step_label(open.trace(), is_match_label)) {
            trail_ = std::move(tried);
            taken_ = trail_.size();
            return std::nullopt;
        }
        Replay closed = probe_replay(tried, false, nullptr);
        if (closed.failure() || !reaches_verdict(closed.trace()) ||
            any_step_label(closed.trace(), is_match_label)) {
            say(fmt::format("not eligible: {} (choose one of the listed events; \"help\" for "
                            "commands)\n",
                            line));
            return std::nullopt;
        }
        steps_.print(closed.trace());
        const std::vector<std::string> eligible = eligible_after_render(closed.trace(), closed.ctx);
        return close(closed, eligible);
    }

    // A "(state ...)" line: taken when the trail with it replays without a mismatch; on an empty
    // trail it becomes the seed every later trail starts with.
    void adopt(std::string line) {
        SharedTrail tried = with_line(line);
        Replay r = replay(tried, true);
        if (const replay::RenderFailure* f = r.failure()) {
            say(fmt::format("state adoption refused ({})\n", f->message));
            return;
        }
        if (any_step_label(r.trace(), is_match_label)) {
            say("state adoption refused (no match)\n");
            return;
        }
        if (trail_.empty())
            seed_ = {std::move(line)};
        trail_ = std::move(tried);
        taken_ = trail_.size();
    }

    const model::ModelContext base_;
    replay::engine::ReplaySession& rs_;
    const detail::TrailRenderer& render_;
    std::FILE* out_;
    std::FILE* err_;
    CandidateList candidates_ = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<LineInput> input_;
    SharedTrail trail_;
    // How many first entries of the trail the lines read account for; the model's own steps
    // after them follow.
    std::size_t taken_ = 0;
    std::vector<std::string> seed_;
    // The size of the trail's labels after each step of the last turn's replay, and the seed the
    // trail had then.
    std::vector<std::size_t> trail_ends_;
    std::vector<std::string> trail_seed_;
    StepPrinter steps_{out_};
    bool header_printed_ = false;
    // The last eligible line said.
    std::string offer_line_;
    TrailReplays open_replays_;
    TrailReplays closed_replays_;
    // The turn's open replay, where it went on to a verdict the closed one does not reach.
    std::optional<Replay> own_way_;
};

} // namespace

namespace detail {

int run_text_repl(const model::ModelContext& ctx, replay::engine::ReplaySession& rs,
                  const TrailRenderer& render, const LineInputFactory& open_input, std::FILE* out,
                  std::FILE* err, const SessionOptions& options) {
    return TextRepl(ctx, rs, render, out, err, options).run(open_input);
}

} // namespace detail

int text_repl_loop(const load::LoadedModel& model, const model::ModelContext& ctx,
                   replay::engine::ReplaySession& rs, const LineInputFactory& open_input,
                   std::FILE* out, std::FILE* err, const SessionOptions& options) {
    // Each replay starts with the walker's hand-over slots empty, as a resumed one takes them
    // up from where it resumes: a replay must not show what the one before left there.
    const detail::TrailRenderer render = [&](model::ModelContext& copy,
                                             std::span<const std::string> trail,
                                             replay::engine::ReplayResume* resume) {
        return replay_clean(rs, model, copy, trail, resume);
    };
    return detail::run_text_repl(ctx, rs, render, open_input, out, err, options);
}

} // namespace corvane::sim
