#include "sim/json_repl.h"

#include "lib/failure.h"
#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "lib/utf8.h"
#include "lts/label_lists.h"
#include "replay/cascade/entry.h"
#include "replay/enabled.h"
#include "replay/verdicts.h"
#include "sim/check_trace.h"
#include "sim/json_writer.h"
#include "sim/repl_request.h"
#include "sim/repl_turn.h"
#include "sim/sim_text.h"
#include "sim/simulate.h"
#include "sim/trace_document.h"

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace corvane::sim {

namespace {

void append_string_array(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            out += ',';
        append_json_string(out, items[i]);
    }
    out += ']';
}

// The whole line, given in pieces, in one write on the stream's descriptor (after whatever the
// stream still holds), so that a client reading line by line never sees part of a reply.
int write_whole_line(std::span<const std::string_view> pieces, std::FILE* out) {
    flockfile(out);
    int error = 0;
    errno = 0;
    if (std::fflush(out) != 0)
        error = errno ? errno : EIO;
    const int fd = fileno(out);
    if (fd < 0 && error == 0) {
        // A stream without a descriptor (a memory stream in tests) has no pieces to fear.
        for (const std::string_view piece : pieces)
            if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
                error = errno ? errno : EIO;
        if (error == 0 && std::fflush(out) != 0)
            error = errno ? errno : EIO;
    }
    std::vector<iovec> rest;
    for (const std::string_view piece : pieces)
        if (!piece.empty())
            rest.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    std::size_t first = 0;
    while (fd >= 0 && error == 0 && first < rest.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, rest.data() + first, count);
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        // Past the pieces written whole, into the one written in part.
        auto done = static_cast<std::size_t>(n);
        while (first < rest.size() && done >= rest[first].iov_len)
            done -= rest[first++].iov_len;
        if (first < rest.size()) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    funlockfile(out);
    return error;
}

// The reply's "trail" elements (labels as JSON strings, joined by ","), step by step: the steps
// an output shares with the one before keep the text they gave.
class TrailElements {
  public:
    std::string_view of(const replay::RenderedTrace& output, std::size_t unchanged) {
        const std::size_t keep = std::min({unchanged, output.steps.size(), ends_.size()});
        ends_.resize(keep);
        text_.resize(keep == 0 ? 0 : ends_.back());
        for (std::size_t i = keep; i < output.steps.size(); ++i) {
            append_step(text_, output.steps[i]);
            ends_.push_back(text_.size());
        }
        return text_;
    }
    static void append_step(std::string& out, const replay::RenderedStep& step) {
        for (const std::string& label : step.trail) {
            if (!shows_in_trail(label))
                continue;
            if (!out.empty())
                out += ',';
            append_json_string(out, label);
        }
    }

  private:
    std::string text_;
    std::vector<std::size_t> ends_; // the text's size after each step
};

// One reply record around its document, given as the pieces that make it (none: null), and its
// trail's elements.
int write_reply(std::span<const std::string_view> doc, std::string_view trail,
                const std::vector<std::string>& eligible, std::string_view status, bool ok,
                const std::optional<std::string>& error,
                const std::vector<std::string>& diagnostics, std::FILE* out) {
    std::string rest = "],\"eligible\":";
    append_string_array(rest, eligible);
    rest += ",\"status\":";
    append_json_string(rest, status);
    rest += ok ? ",\"ok\":true" : ",\"ok\":false";
    rest += ",\"error\":";
    if (error)
        append_json_string(rest, *error);
    else
        rest += "null";
    rest += ",\"stderr\":";
    append_string_array(rest, diagnostics);
    rest += "}\n";
    std::vector<std::string_view> pieces = {"{\"protocol\":1,\"trace\":"};
    if (doc.empty())
        pieces.emplace_back("null");
    pieces.insert(pieces.end(), doc.begin(), doc.end());
    pieces.insert(pieces.end(), {",\"trail\":[", trail, rest});
    return write_whole_line(pieces, out);
}

bool offered_in(const std::vector<std::string>& list, std::string_view label) {
    return std::find(list.begin(), list.end(), label) != list.end();
}

// The next line of `in` without its LF; none at the end of the input or when reading fails.
std::optional<std::string> read_request_line(std::FILE* in) {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&buffer, &capacity, in);
    std::optional<std::string> line;
    if (n >= 0) {
        line.emplace(buffer, static_cast<std::size_t>(n));
        if (!line->empty() && line->back() == '\n')
            line->pop_back();
    }
    std::free(buffer);
    return line;
}

class JsonSession {
  public:
    JsonSession(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                const model::ModelContext& ctx, const SessionOptions& options, std::FILE* in,
                std::FILE* out)
        : rs_(rs), model_(model), self_check_(options.self_check),
          whole_replies_(options.whole_turns), in_(in), out_(out) {
        state_.base_context = ctx;
        state_.open_replays = TrailReplays(options.whole_turns);
        state_.closed_replays = TrailReplays(options.whole_turns);
    }

    int run() {
        for (;;) {
            TurnResult turn = run_turn(rs_, model_, state_, self_check_);
            if (const auto* fatal = std::get_if<TurnFatal>(&turn)) {
                write_repl_error(fatal->message, out_);
                return 2;
            }
            const TurnReply& values = std::get<TurnReply>(turn);
            unchanged_ = state_.output_unchanged;
            reply("running", values.ok, values.error);
            if (client_gone_)
                return 1;
            if (!next_change())
                return client_gone_ ? 1 : 0;
            state_.carried_error.reset();
        }
    }

  private:
    enum class Handled : std::uint8_t { Replied, Changed };

    // A reply from the turn's output. Its document and trail keep the text of the steps the
    // output shares with the one the reply before showed.
    void reply(std::string_view status, bool ok, const std::optional<std::string>& error) {
        const replay::RenderedTrace& output = state_.output;
        if (whole_replies_) {
            note_write(write_repl_reply(output, output.eligible, state_.eligible, status, ok, error,
                                        out_));
            return;
        }
        const std::span<const std::string_view> doc =
            documents_.pieces(output, output.eligible, unchanged_);
        const std::string_view trail = trail_.of(output, unchanged_);
        unchanged_ = output.steps.size();
        note_write(
            write_reply(doc, trail, state_.eligible, status, ok, error, output.diagnostics, out_));
    }

    void refuse(std::string message) { reply("running", false, std::move(message)); }

    // A reply that cannot be written ends the session: a client that closed its end quietly, as
    // any writer to a closed pipe ends; any other failure (a full disk) is said, as nobody reads.
    void note_write(int error) {
        if (error == 0 || client_gone_)
            return;
        client_gone_ = true;
        if (error != EPIPE)
            lib::print_stderr("{}\n", lib::stdout_write_error(error));
    }

    // Reads requests until one changes the state (true), or the session ends (false, after
    // its last reply).
    bool next_change() {
        for (;;) {
            std::optional<std::string> line = read_request_line(in_);
            if (!line || !lib::is_valid_utf8(*line)) {
                note_write(write_final_reply(rs_, model_, state_, out_));
                return false;
            }
            const std::string_view text = lib::trim_white_space(*line);
            if (text.empty())
                continue;
            ReplRequest request = parse_repl_request(text);
            switch (request.op) {
            case ReplRequest::Op::BadJson:
                refuse("bad json: " + request.text);
                break;
            case ReplRequest::Op::Unknown:
                refuse("unknown op");
                break;
            case ReplRequest::Op::Quit:
                note_write(write_final_reply(rs_, model_, state_, out_));
                return false;
            case ReplRequest::Op::Back:
                if (state_.history.size() > 1) {
                    state_.history.pop_back();
                    return true;
                }
                refuse("nothing to undo");
                break;
            case ReplRequest::Op::Event:
                if (event(request.text) == Handled::Changed)
                    return true;
                break;
            }
            if (client_gone_)
                return false;
        }
    }

    Handled accept(SharedTrail trail, bool verdict_accepted = false) {
        state_.history.push_back(HistoryEntry{std::move(trail), verdict_accepted});
        return Handled::Changed;
    }

    // A replay of `trail` from a fresh copy of the prepared context, open.
    replay::engine::ReplayResult open_replay(std::span<const std::string> trail, bool repl_mode) {
        model::ModelContext copy = state_.base_context;
        copy.repl_mode = repl_mode;
        set_extend_mode(copy, 1);
        return replay_clean(rs_, model_, copy, trail);
    }

    // The label the session took by itself right after the requests so far (a reply the model
    // gave at once): a request naming it asks for what the trail shows already.
    bool taken_by_itself(const std::string& e) const {
        const SharedTrail& asked = state_.history.back().trail;
        const SharedTrail& shown = state_.full_trail;
        if (shown.size() <= asked.size() || shown.entries()[asked.size()] != e)
            return false;
        const std::span<const std::string> a = asked.entries(), s = shown.entries();
        return asked.shares(shown) || std::equal(a.begin(), a.end(), s.begin());
    }

    // `trail` replayed closed as a turn replays it (no extension); `strict`: as the batch
    // replay judges it.
    replay::engine::ReplayResult closed_replay(std::span<const std::string> trail, bool strict) {
        model::ModelContext copy = state_.base_context;
        copy.repl_mode = false;
        if (strict)
            copy.verdict_mode = model::VerdictMode::Strict;
        set_extend_mode(copy, 0);
        return replay_clean(rs_, model_, copy, trail);
    }

    // Whether `trail`, replayed closed, renders.
    bool closed_renders(std::span<const std::string> trail, bool strict = false) {
        replay::engine::ReplayResult result = closed_replay(trail, strict);
        const auto* trace = std::get_if<replay::RenderedTrace>(&result);
        return trace && !trace->unmatched;
    }

    // Whether the batch replay of `trail` concludes with the verdict `claim`.
    bool claim_concluded(std::span<const std::string> trail, std::string_view claim) {
        replay::engine::ReplayResult result = closed_replay(trail, true);
        const auto* trace = std::get_if<replay::RenderedTrace>(&result);
        if (!trace || trace->steps.empty())
            return false;
        const std::vector<std::string>& shown = trace->steps.back().trail;
        return replay::claim_concluded(claim, shown);
    }

    SharedTrail extended(const std::string& e) const {
        return state_.full_trail.extended(std::span<const std::string>(&e, 1));
    }

    // Whether the session stands at a verdict it reached by itself where the trail stops (no
    // claim of it), and `trail` goes on as a path of the model: the verdict was one way out
    // of that state, the trail takes another.
    bool goes_past_own_verdict(const SharedTrail& trail) {
        const SharedTrail& asked = state_.history.back().trail;
        if (!asked.empty() && is_verdict_marker(asked.entries().back()))
            return false;
        replay::engine::ReplayResult result = closed_replay(trail.entries(), true);
        const auto* trace = std::get_if<replay::RenderedTrace>(&result);
        if (!trace || trace->unmatched)
            return false;
        // The replay shows the new label: it went on where the session's verdict stood.
        const std::vector<std::string> shown = trail_labels(trace->steps);
        return !shown.empty() && shown.back() == trail.entries().back();
    }

    Handled event(const std::string& e) {
        const std::span<const std::string> one(&e, 1);
        // The trail as the requests asked it, without the labels the session took by itself
        // after them (a way of its own choosing, where the model may also go another); made only
        // where it is read, as it need not share the full trail's entries.
        const bool took_more = state_.full_trail.size() > state_.history.back().trail.size();
        const auto asked = [&] { return state_.history.back().trail.extended(one); };
        if (state_.finished) {
            if (!is_verdict_marker(e) && took_more)
                if (SharedTrail a = asked(); goes_past_own_verdict(a))
                    return accept(std::move(a), true);
            if (is_verdict_marker(e) || !goes_past_own_verdict(extended(e))) {
                reply("verdict", true, state_.message);
                return Handled::Replied;
            }
        }
        if (e.starts_with("(state"))
            return adopt_state(e);
        if (e.ends_with(lts::text::flush_suffix))
            if (std::optional<SharedTrail> placed = place_flush(e))
                return accept(std::move(*placed));
        SharedTrail trail = extended(e);
        // A counter-example's "<loop>" says where its loop begins: no step of the model, and
        // the replay finds the loop itself.
        if (e == lts::text::loop) {
            reply("running", true, state_.message);
            return Handled::Replied;
        }
        // A verdict the trail claims is judged as the batch replay judges the same trail.
        if (is_verdict_marker(e)) {
            if (took_more)
                if (SharedTrail a = asked(); claim_concluded(a.entries(), e))
                    return accept(std::move(a), true);
            if (claim_concluded(trail.entries(), e))
                return accept(std::move(trail), true);
            refuse(fmt::format("not eligible: {}", e));
            return Handled::Replied;
        }
        if (taken_by_itself(e))
            return accept(state_.history.back().trail.extended(one));
        // A request the session's own way does not offer next, but the trail as asked takes.
        if (took_more && !offered_in(state_.eligible, e))
            if (SharedTrail a = asked(); closed_renders(a.entries(), true))
                return accept(std::move(a), true);
        if (offered_in(state_.eligible, e) || replay::label_is_known_event(state_.context, e))
            return accept(std::move(trail));
        replay::engine::ReplayResult result = probe_turn(rs_, model_, state_, trail);
        const auto* failure = std::get_if<replay::RenderFailure>(&result);
        // A label that names no event of the model is refused, as the text session refuses it.
        if (const auto* trace = std::get_if<replay::RenderedTrace>(&result); trace && trace->unmatched) {
            refuse(fmt::format("not eligible: {}", e));
            return Handled::Replied;
        }
        if (!failure)
            return accept(std::move(trail));
        // A label of a path that the open replay cannot show where it goes on by itself: the
        // turn shows it as the batch replay does.
        if (closed_renders(trail.entries()))
            return accept(std::move(trail), true);
        // Inside a step, or where the trail leaves a leaf's choice open, the label waits with
        // the trail for the next ones.
        if (failure->mid_rtc || replay::cascade::parts_at_a_leaf_choice(*failure)) {
            // A repeated event inside a step the trail already stops in changes nothing.
            if (failure->mid_rtc && offered_in(state_.trail, e)) {
                reply("running", true, state_.message);
                return Handled::Replied;
            }
            return accept(std::move(trail));
        }
        auto outcome = probe_outcome(rs_, model_, state_, trail);
        if (const auto* o = std::get_if<TrailOutcome>(&outcome); o && o->verdict)
            return accept(std::move(trail), true);
        refuse(fmt::format("not eligible: {}", e));
        return Handled::Replied;
    }

    Handled adopt_state(const std::string& e) {
        if (state_.fallback) {
            refuse("state adoption refused: mid-RTC");
            return Handled::Replied;
        }
        SharedTrail trail = extended(e);
        replay::engine::ReplayResult result =
            open_replay(trail.entries(), state_.base_context.repl_mode);
        if (const auto* failure = std::get_if<replay::RenderFailure>(&result)) {
            refuse(fmt::format("state adoption refused: {}", failure->message));
            return Handled::Replied;
        }
        const auto& trace = std::get<replay::RenderedTrace>(result);
        if (has_match_mark(trace) || reports_no_match(trace)) {
            refuse("state adoption refused: no match");
            return Handled::Replied;
        }
        return accept(std::move(trail));
    }

    // The latest place in the trail where the flush replays to exactly the trail with it.
    std::optional<SharedTrail> place_flush(const std::string& e) {
        const std::vector<std::string>& trail = state_.trail;
        for (std::size_t k = trail.size() + 1; k-- > 0;) {
            std::vector<std::string> candidate = trail;
            candidate.insert(candidate.begin() + static_cast<std::ptrdiff_t>(k), e);
            std::vector<std::string> full = state_.seed;
            full.insert(full.end(), candidate.begin(), candidate.end());
            replay::engine::ReplayResult result = open_replay(full, false);
            if (const auto* trace = std::get_if<replay::RenderedTrace>(&result);
                trace && trail_labels(trace->steps) == candidate)
                return SharedTrail(std::move(full));
        }
        return std::nullopt;
    }

    replay::engine::ReplaySession& rs_;
    const load::LoadedModel& model_;
    ReplState state_;
    bool self_check_;
    bool whole_replies_;
    std::FILE* in_;
    std::FILE* out_;
    bool client_gone_ = false;
    SessionDocument documents_;
    TrailElements trail_;
    std::size_t unchanged_ = 0; // first steps of the output the last reply showed as they are
};

} // namespace

int write_repl_reply(const replay::RenderedTrace& output,
                     const std::vector<std::string>& doc_labels,
                     const std::vector<std::string>& eligible, std::string_view status, bool ok,
                     const std::optional<std::string>& error, std::FILE* out) {
    if (doc_labels != output.eligible)
        lib::internal_error("envelope P5 labels must be exactly output.eligible");
    std::string trail;
    for (const replay::RenderedStep& step : output.steps)
        TrailElements::append_step(trail, step);
    const TraceDocument doc = trace_json_from_rendered(output, doc_labels);
    std::vector<std::string_view> pieces;
    if (const auto* text = std::get_if<std::string>(&doc))
        pieces.emplace_back(*text);
    return write_reply(pieces, trail, eligible, status, ok, error, output.diagnostics, out);
}

int write_repl_error(std::string_view message, std::FILE* out) {
    std::string line =
        R"({"protocol":1,"trace":null,"eligible":[],"status":"error","ok":false,"error":)";
    append_json_string(line, message);
    line += ",\"stderr\":[]}\n";
    const std::string_view piece = line;
    return write_whole_line(std::span<const std::string_view>(&piece, 1), out);
}

int write_final_reply(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                      const ReplState& state, std::FILE* out) {
    const auto reply = [&](const replay::RenderedTrace& output, std::string_view status,
                           const std::optional<std::string>& error) {
        return write_repl_reply(output, output.eligible, state.eligible, status, true, error, out);
    };
    // The verdict of the whole trail, replayed as the session's context prepares it.
    const auto concluded = [&](std::span<const std::string> trail) {
        return render_outcome(rs, model, state.base_context, trail);
    };
    if (state.verdict) {
        const std::vector<std::string> shown =
            trail_from_lines(sim_lines_from_rendered(state.output, state.output.eligible));
        if (std::all_of(state.trail.begin(), state.trail.end(),
                        [&](const std::string& label) { return offered_in(shown, label); }))
            return reply(state.output, "verdict", state.message);
        auto outcome = concluded(state.full_trail.entries());
        if (const auto* o = std::get_if<TrailOutcome>(&outcome); o && o->verdict)
            return reply(o->output, "verdict", o->message);
        return reply(state.output, "verdict", state.message);
    }
    if (state.covered) {
        auto outcome = concluded(state.full_trail.entries());
        if (const auto* o = std::get_if<TrailOutcome>(&outcome); o && o->verdict)
            return reply(o->output, "verdict", o->message);
        return reply(state.output, "done", state.message);
    }
    auto outcome = concluded(state.history.back().trail.entries());
    if (const auto* o = std::get_if<TrailOutcome>(&outcome))
        return reply(o->output, o->verdict ? "verdict" : "done", o->message);
    return write_repl_error(
        fmt::format("render::engine: render bailed ({})", std::get<std::string>(outcome)), out);
}

int json_repl_loop(replay::engine::ReplaySession& rs, const load::LoadedModel& model,
                   const model::ModelContext& ctx, const SessionOptions& options, std::FILE* in,
                   std::FILE* out) {
    return JsonSession(rs, model, ctx, options, in, out).run();
}

} // namespace corvane::sim
