// Successor enumeration: the run record's copies and transfers, the breadth-first exploration
// of one handler body, the suspension choices, the recording (and merging) of child runs, and the
// enumeration's profile and trace.
#include "lib/failure.h"
#include "lib/result.h"
#include "lts/label_chain.h"
#include "lts/label_lists.h"
#include "exec/behaviour.h"
#include "exec/detail/interp.h"
#include "exec/detail/scratch.h"
#include "exec/detail/siphash.h"
#include "exec/detail/trace.h"
#include "exec/detail/words.h"
#include "exec/interpreter.h"
#include "model/checks.h"
#include "model/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace corvane::exec {

using lts::LabelId;
using known = lts::known_label;
using Clock = std::chrono::steady_clock;

// ---- run records ----

std::size_t WordsHash::operator()(const std::vector<std::uint32_t>& w) const {
    return static_cast<std::size_t>(model::state_hash(w));
}

std::uint64_t ActiveCalls::hash_key(std::span<const std::uint32_t> key) {
    return model::state_hash(key);
}

// Without an index the calls are scanned in order; with one, the slots are probed linearly from
// the hash's home slot. The probe is sure to meet a free slot, because push rebuilds the index
// before more than half of it is filled. `hash` has to be the hash_key of `key`, or an equal call
// is missed.
const ActiveCall* ActiveCalls::find(std::span<const std::uint32_t> key, std::uint64_t hash) const {
    auto same = [&](const ActiveCall& c) {
        return c.hash == hash && std::equal(c.key.begin(), c.key.end(), key.begin(), key.end());
    };
    if (slots_.empty()) {
        for (const ActiveCall& c : calls_)
            if (same(c))
                return &c;
        return nullptr;
    }
    const std::size_t mask = slots_.size() - 1;
    // The home slot is the top bits of the hash: with 64 slots shift_ is 58, which leaves 6 bits,
    // a number from 0 to 63.
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
        if (slots_[i] == kFree)
            return nullptr;
        if (same(calls_[slots_[i]]))
            return &calls_[slots_[i]];
    }
}

void ActiveCalls::push(ActiveCall call) {
    model_table_calls_ += call.model_table ? 1 : 0;
    calls_.push_back(std::move(call));
    // The index first appears when the calls outgrow kScan, and grows when they fill more than
    // half of it: 64 slots serve 32 calls, and the 33rd leads to a rebuild with 256. The rebuild
    // takes in the call just pushed, so that one is not inserted a second time.
    if (slots_.empty() ? calls_.size() > kScan : calls_.size() * 2 > slots_.size())
        rebuild_index();
    else if (!slots_.empty())
        index_insert(static_cast<std::uint32_t>(calls_.size() - 1));
}

void ActiveCalls::remove(std::uint32_t serial) {
    // The search runs from the newest call back. A serial that is not in the list leaves
    // everything as it was.
    std::size_t at = calls_.size();
    while (at > 0 && calls_[at - 1].serial != serial)
        --at;
    if (at == 0)
        return;
    --at;
    model_table_calls_ -= calls_[at].model_table ? 1 : 0;
    if (at + 1 == calls_.size()) {
        // The slot is freed before the call is popped, since index_erase still reads the hash of
        // the call at this position.
        if (!slots_.empty())
            index_erase(static_cast<std::uint32_t>(at));
        calls_.pop_back();
        return;
    }
    // Erasing from the middle moves every later call down by one. The slots store positions, so
    // the whole index is made anew.
    calls_.erase(calls_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!slots_.empty())
        rebuild_index();
}

// Finds the slot that holds `value` on the probe path of the call at `position`: kFree looks for a
// place to insert, the position itself for its own entry. The value must be there, as the loop has
// no other end.
std::size_t ActiveCalls::probe(std::uint32_t position, std::uint32_t value) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = calls_[position].hash >> shift_;
    while (slots_[i] != value)
        i = (i + 1) & mask;
    return i;
}

void ActiveCalls::index_insert(std::uint32_t position) {
    slots_[probe(position, kFree)] = position;
}

// Backward-shift deletion: the entries after the freed slot move up when their home allows, so
// that no probe sequence is cut.
void ActiveCalls::index_erase(std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = probe(position, position);
    slots_[i] = kFree;
    for (std::size_t j = (i + 1) & mask; slots_[j] != kFree; j = (j + 1) & mask) {
        const std::size_t home = calls_[slots_[j]].hash >> shift_;
        // An entry stays when its home lies after the hole i and not after j, counted around the
        // end of the table, for at i it would stand before its home and be missed. With i = 62 and
        // j = 1, an entry with home 63 stays, while one with home 60 moves into the hole.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            slots_[j] = kFree;
            i = j;
        }
    }
}

void ActiveCalls::rebuild_index() {
    // Sizes are powers of two, as the probes wrap with a mask, and leave at least four slots per
    // call. 20 calls ask for 80 slots and get 128, with bits = 7 and shift_ = 57.
    std::size_t size = 64;
    unsigned bits = 6;
    while (size < calls_.size() * 4) {
        size *= 2;
        ++bits;
    }
    shift_ = 64 - bits;
    slots_.assign(size, kFree);
    for (std::uint32_t k = 0; k < calls_.size(); ++k)
        index_insert(k);
}

std::string verdict_text(const RunVerdict& v) {
    if (v.overflow_event)
        return lts::queue_overflow_verdict(lts::label_text(*v.overflow_event));
    return std::string(lts::label_text(v.label));
}

// An overflow becomes three labels of a chain here, where verdict_text makes one string of it.
void append_verdict_labels(std::vector<LabelId>& labels, const RunVerdict& v) {
    if (v.overflow_event) {
        labels.push_back(known::queue_overflow);
        labels.push_back(*v.overflow_event);
        labels.push_back(known::illegal);
        return;
    }
    labels.push_back(v.label);
}

// A run's labels form a list linked from the newest back to the oldest, so the new part of `out`
// is filled from its end. The count ends the walk, not a mark in the oldest node. What `out` held
// before stays in front.
void ExecWorkspace::labels_of(const ExecRun& run, std::vector<LabelId>& out) const {
    const std::size_t base = out.size();
    out.resize(base + run.label_count);
    std::uint32_t node = run.label_tail;
    for (std::size_t k = run.label_count; k-- > 0;) {
        out[base + k] = label_nodes[node].label;
        node = label_nodes[node].prev;
    }
}

// Copies the finished run out of the workspace, whose words and label nodes are reset for the next
// enumeration. Records keep offsets and lengths and not pointers, since words_ and labels_ may
// move as they grow.
void Outcomes::add(const ExecWorkspace& ws, const ExecRun& run) {
    Record r;
    r.state_off = static_cast<std::uint32_t>(words_.size());
    r.state_len = run.state_len;
    auto state = ws.state_of(run);
    words_.insert(words_.end(), state.begin(), state.end());
    r.slots_off = static_cast<std::uint32_t>(words_.size());
    r.slots_len = run.slots_len;
    auto slots = ws.slots_of(run);
    words_.insert(words_.end(), slots.begin(), slots.end());
    r.labels_off = static_cast<std::uint32_t>(labels_.size());
    // labels_of appends to labels_, so the length follows from how far the vector grew past
    // labels_off.
    ws.labels_of(run, labels_);
    r.labels_len = static_cast<std::uint32_t>(labels_.size() - r.labels_off);
    r.verdict = run.verdict;
    r.reply_value = run.reply_value;
    r.state_id = run.state_id;
    r.replied = run.replied;
    records_.push_back(r);
}

model::SavedSlotLists Outcomes::slot_lists(std::size_t i) const {
    return detail::decode_slot_words(
        {words_.data() + records_[i].slots_off, records_[i].slots_len});
}

void Outcomes::load_slot_lists(ModelContext& ctx, std::size_t i) const {
    detail::load_slot_words(ctx, {words_.data() + records_[i].slots_off, records_[i].slots_len});
}

namespace {

bool pending_out_empty(const model::EvalCaches& c) {
    return c.announced_out_values.empty() && c.announced_out_cursor.empty() &&
           c.pending_out_events.empty();
}

bool pending_out_equal(const model::EvalCaches& c, const PendingOutTables& t) {
    return c.announced_out_values == t.values && c.announced_out_cursor == t.positions &&
           c.pending_out_events == t.names;
}

// `state` must not point into ws.words: a vector cannot insert a range of its own elements. The
// callers pass a capture buffer or the request's state.
void append_state(ExecWorkspace& ws, ExecRun& run, std::span<const std::uint32_t> state) {
    run.state_off = static_cast<std::uint32_t>(ws.words.size());
    run.state_len = static_cast<std::uint32_t>(state.size());
    ws.words.insert(ws.words.end(), state.begin(), state.end());
}

} // namespace

// Empty tables are stored as a null pointer. Filled ones go into an immutable shared object, which
// is kept when the context still holds the same contents, so saving a run again without a change
// copies nothing.
void exec_save_subcontext(ExecRun& run, const ModelContext& ctx) {
    const model::EvalCaches& c = ctx.eval_caches;
    if (pending_out_empty(c)) {
        run.pending_out.reset();
        return;
    }
    if (run.pending_out && pending_out_equal(c, *run.pending_out))
        return;
    run.pending_out = std::make_shared<const PendingOutTables>(PendingOutTables{
        c.announced_out_values, c.announced_out_cursor, c.pending_out_events});
}

void exec_restore_subcontext(const ExecRun& run, ModelContext& ctx) {
    model::EvalCaches& c = ctx.eval_caches;
    // Null stands for empty tables, so whatever the previous run left in the context has to be
    // cleared and not just left alone.
    if (!run.pending_out) {
        if (!pending_out_empty(c))
            model::clear_eval_caches(c);
        return;
    }
    if (pending_out_equal(c, *run.pending_out))
        return;
    c.announced_out_values = run.pending_out->values;
    c.announced_out_cursor = run.pending_out->positions;
    c.pending_out_events = run.pending_out->names;
}

// Makes a copy that can go its own way from a suspension. The offsets of the state and slot words,
// the reply value and the pending out tables are left out: refresh_child or the fork case of run
// sets the first three, record_child the last. A new field of ExecRun that steers later steps has
// to be added here, or branches lose it.
ExecRun branch_exec_run(const ExecRun& run) {
    ExecRun c;
    c.frames = run.frames;
    c.scopes = run.scopes;
    // Copying the tail is enough to share the whole label history, as the nodes link backwards and
    // each branch hangs its own new nodes behind this one.
    c.label_tail = run.label_tail;
    c.label_count = run.label_count;
    c.active_calls = run.active_calls;
    c.drain_visits = run.drain_visits;
    c.state_id = run.state_id;
    c.recorded_out_state = run.recorded_out_state;
    c.call_location = run.call_location;
    c.verdict_location = run.verdict_location;
    c.instance_index = run.instance_index;
    c.last_out_port = run.last_out_port;
    c.trigger_port = run.trigger_port;
    c.promise = run.promise;
    c.promise_from = run.promise_from;
    c.promise_sent = run.promise_sent;
    c.sends = run.sends;
    c.sends_from = run.sends_from;
    c.sends_sent = run.sends_sent;
    c.verdict = run.verdict;
    c.replied = run.replied;
    c.next_call_serial = run.next_call_serial;
    return c;
}

// Runs take turns in one context, so the model state, slot lists, reply and pending out tables
// must all be put back; a part left out would leak from the run that was stepped before.
void load_run(ModelContext& ctx, const ExecWorkspace& ws, const ExecRun& run) {
    model::restore_model_state(ctx, ws.state_of(run));
    detail::load_slot_words(ctx, ws.slots_of(run));
    ctx.eval_caches.reply_value = run.reply_value;
    exec_restore_subcontext(run, ctx);
}

void save_run(const Session& session, ExecRun& run, ExecWorkspace& ws, const ModelContext& ctx) {
    session.capture(ctx, ws.capture);
    append_state(ws, run, ws.capture);
    // The slot words go right behind the state words in the same arena, so this offset can be
    // taken only after append_state.
    run.slots_off = static_cast<std::uint32_t>(ws.words.size());
    detail::append_slot_lists(ws.words, ctx);
    run.slots_len = static_cast<std::uint32_t>(ws.words.size() - run.slots_off);
    run.reply_value = ctx.eval_caches.reply_value;
    exec_save_subcontext(run, ctx);
}

namespace {

// ---- the profile ----

struct Profile {
    bool on = false;
    Clock::time_point start;
    // Levels are passes of the search loop and acts the runs taken up in them. Outcomes counts the
    // alternatives offered at suspensions, not the finished runs; records counts calls of
    // record_child, and collisions those that ended in a merge.
    std::uint64_t levels = 0, acts = 0, outcomes = 0, records = 0, collisions = 0;
    // restore, step_one, snapshot, dedup_key, record, clone, commit, per_child
    std::chrono::nanoseconds phase[8]{};
};

// The values index Profile::phase and the names in print_profile, so the order of all three has to
// change together.
enum Phase { kRestore, kStep, kSnapshot, kDedupKey, kRecord, kClone, kCommit, kPerChild };

// Times a phase when the profile is on.
class Timed {
  public:
    // The clock is read only with the profile on, and `on` must not change while an object lives,
    // or the destructor would subtract a start time that was not taken.
    Timed(Profile& p, Phase phase) : p_(p), phase_(phase) {
        if (p_.on)
            t0_ = Clock::now();
    }
    ~Timed() {
        if (p_.on)
            p_.phase[phase_] += Clock::now() - t0_;
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

  private:
    Profile& p_;
    Phase phase_;
    Clock::time_point t0_;
};

void print_profile(const Profile& p) {
    const double total = std::chrono::duration<double>(Clock::now() - p.start).count();
    double sum = 0;
    for (auto d : p.phase)
        sum += std::chrono::duration<double>(d).count();
    // The time no phase covers. It is held at zero when the phases add up to more than the total.
    const double other = sum > total ? 0.0 : total - sum;
    detail::write_err_line(fmt::format(
        "[prof-bfs] total={:.3f}ms levels={} acts={} outcomes={} records={} collisions={}",
        total * 1000.0, p.levels, p.acts, p.outcomes, p.records, p.collisions));
    static constexpr const char* names[] = {"restore  ", "step_one ", "snapshot ", "dedup_key",
                                            "record   ", "clone    ", "commit   ", "per_child"};
    // Keeps the percentages finite when the total is zero.
    const double divisor = std::max(total, 0.000000001);
    auto line = [&](const char* name, double seconds) {
        detail::write_err_line(fmt::format("[prof-bfs]   {} {:>8.3f}ms  ({:5.1f}%)", name,
                                           seconds * 1000.0, seconds * 100.0 / divisor));
    };
    for (int k = 0; k < 8; ++k)
        line(names[k], std::chrono::duration<double>(p.phase[k]).count());
    line("other    ", other);
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The state right after a step that suspended: every alternative starts from it.
struct Snapshot {
    // Offsets into ws.words, not pointers: the children of each alternative append to that vector
    // while the snapshot is in use, and it may move.
    std::uint32_t state_off = 0, state_len = 0, slots_off = 0, slots_len = 0;
    std::optional<ModelValue> reply;
    std::shared_ptr<const PendingOutTables> pending_out;
};

// Explores one handler body level by level. Each run of a level is loaded into the shared context
// and stepped until it finishes, forks or suspends; unfinished branches go through record_child,
// which puts the ones with a new key into the next level, and finished ones go to the outcomes.
// The context belongs to one run at a time, so a branch has to be captured before the next one is
// restored.
class Enumeration {
  public:
    Enumeration(Session& session, ModelContext& ctx, const EnumerateRequest& req,
                detail::EnumerationScratch& s, StepSink& sink, Outcomes& out)
        : session_(session), ctx_(ctx), p_(session.program()), req_(req), s_(s), sink_(sink),
          out_(out), env_{ctx, p_, sink} {}

    bool run() {
        trace_setup();
        const ListInfo& body = p_.lists[req_.body];
        std::optional<frontend::syntax::SrcLoc> first_loc;
        if (body.count > 0)
            first_loc = p_.optional_location(p_.stmt(req_.body, 0).loc);

        ExecRun start;
        append_state(s_.ws, start, req_.start_state);
        start.slots_off = static_cast<std::uint32_t>(s_.ws.words.size());
        // The slot lists come from the request when it brings its own, else from the context as
        // the caller left it. The model state is taken from the request in both cases.
        if (req_.start_slot_lists)
            detail::append_saved_slot_lists(s_.ws.words, *req_.start_slot_lists);
        else
            detail::append_slot_lists(s_.ws.words, ctx_);
        start.slots_len = static_cast<std::uint32_t>(s_.ws.words.size() - start.slots_off);
        Frame body_frame;
        body_frame.kind = FrameKind::Body;
        body_frame.stmts = req_.body;
        start.frames.push_back(body_frame);
        // The body gets a scope even without initial bindings, because declarations are bound in
        // the innermost scope and one without a scope is an internal error.
        start.scopes.push();
        if (req_.initial_scope)
            for (const Binding& b : *req_.initial_scope)
                start.scopes.bind(b.name, b.value);
        start.state_id = req_.state_id;
        start.instance_index = req_.instance_index;
        start.trigger_port = req_.trigger_port;
        start.promise = req_.promise.mask;
        start.promise_from = req_.promise.from;
        // Out values the caller has set up in the context are kept with the first run, as load_run
        // would otherwise clear them before the first step.
        exec_save_subcontext(start, ctx_);

        s_.current.clear();
        s_.current.push_back(std::move(start));
        const ExecOptions& options = session_.options();
        const std::uint64_t budget = options.step_budget;
        prof_.on = options.enumeration_profile;
        if (prof_.on)
            prof_.start = Clock::now();
        cross_ = options.cross_step_dedup;
        write_only_ = p_.write_only_names(req_.body);

        while (!s_.current.empty()) {
            // The budget limits the width of one level, not the sum over all levels: with a budget
            // of 1000, a level of 1000 runs is explored and one of 1001 ends in the error.
            if (s_.current.size() > budget)
                lib::stop_run(fmt::format(
                    "{}error: state explosion in handler (exploration exceeded {} states)",
                    first_loc ? model::location_prefix(*first_loc) : std::string(), budget));
            ++prof_.levels;
            s_.next.clear();
            for (std::size_t i = 0; i < s_.current.size(); ++i) {
                ExecRun r = std::move(s_.current[i]);
                ++prof_.acts;
                {
                    Timed t(prof_, kRestore);
                    load_run(ctx_, s_.ws, r);
                }
                StepCode code;
                {
                    Timed t(prof_, kStep);
                    // Steps answered with Again stay in this loop and make no child, so stretches
                    // without a choice cost neither a capture nor a key, and a level reaches from
                    // one suspension or fork to the next.
                    do
                        code = step_one(r, ctx_, sink_);
                    while (code == StepCode::Again);
                }
                switch (code) {
                case StepCode::Done:
                    // The outcome is copied from the run's words, and those still describe the run
                    // before its steps, so the context is captured first.
                    refresh_child(r, kSnapshot);
                    finish_run(r);
                    break;
                case StepCode::Choice:
                    if (!choice(r))
                        return bailed();
                    break;
                case StepCode::Merged:
                    break;
                case StepCode::Bail:
                    return bailed();
                case StepCode::Fork: {
                    // The list is taken out of the sink while its runs are recorded, and handed
                    // back empty below so that its memory is used again.
                    std::vector<ExecRun> forks;
                    forks.swap(sink_.forks);
                    // The forks differ in their run records but share the model state the step
                    // left, so it is captured once and its offsets are given to each of them.
                    ExecRun shape;
                    refresh_child(shape, kSnapshot);
                    for (ExecRun& c : forks) {
                        c.state_off = shape.state_off;
                        c.state_len = shape.state_len;
                        c.slots_off = shape.slots_off;
                        c.slots_len = shape.slots_len;
                        c.reply_value = shape.reply_value;
                        record_child(std::move(c));
                    }
                    forks.clear();
                    forks.swap(sink_.forks);
                    break;
                }
                // The loop above does not end on Again, and Proceed is no answer for this caller.
                case StepCode::Again:
                case StepCode::Proceed:
                    lib::internal_error("step_one answered {}", static_cast<int>(code));
                }
            }
            s_.current.swap(s_.next);
        }
        if (prof_.on)
            print_profile(prof_);
        return true;
    }

  private:
    // Drops the outcomes found so far. The cross-step table goes as well, since it may name states
    // whose transitions the caller now takes back, and a later merge would point at them.
    bool bailed() {
        out_.clear();
        if (cross_)
            session_.scratch().cross_step->clear();
        return false;
    }

    void trace_setup() {
        // Taking the slot also uses up the thread's mark, so it is done for each enumeration,
        // whether or not the options trace this state. When both apply, the slot's line is the one
        // printed.
        std::optional<DebugSlot> slot = session_.take_debug_slot();
        const std::optional<std::uint64_t> traced = session_.options().traced_state;
        // The traced state is named as the `Lts` names it: the state under expansion, whatever
        // id the run starts in.
        const bool state_hit = traced && *traced == req_.expanded_id;
        sink_.trace = state_hit || slot.has_value();
        if (slot)
            detail::write_err_line(fmt::format(
                "[dbg] === enumerate start: post-trigger state {} (source {}, trigger {}) ===",
                slot->post_state, slot->source, slot->trigger));
        else if (state_hit)
            detail::write_err_line(fmt::format(
                "[dbg] === enumerate start: state {} handler trigger={} ===", req_.expanded_id,
                req_.trigger_port == kNoText
                    ? std::string("None")
                    : fmt::format("Some({})", quoted(p_.text(req_.trigger_port)))));
    }

    void refresh_child(ExecRun& c, Phase phase) {
        {
            // Gives `c` the state, slot lists and reply that the context holds now, so it must run
            // after the branch's own changes and before the next restore. The pending out tables
            // are not included; record_child adds them for the runs that go on.
            Timed t(prof_, phase);
            session_.capture(ctx_, s_.capture);
            append_state(s_.ws, c, s_.capture);
            c.slots_off = static_cast<std::uint32_t>(s_.ws.words.size());
            detail::append_slot_lists(s_.ws.words, ctx_);
            c.slots_len = static_cast<std::uint32_t>(s_.ws.words.size() - c.slots_off);
        }
        c.reply_value = ctx_.eval_caches.reply_value;
    }

    void finish_run(const ExecRun& c) { out_.add(s_.ws, c); }

    Snapshot take_snapshot() {
        Snapshot snap;
        {
            Timed t(prof_, kSnapshot);
            session_.capture(ctx_, s_.capture);
            snap.state_off = static_cast<std::uint32_t>(s_.ws.words.size());
            snap.state_len = static_cast<std::uint32_t>(s_.capture.size());
            s_.ws.words.insert(s_.ws.words.end(), s_.capture.begin(), s_.capture.end());
            snap.slots_off = static_cast<std::uint32_t>(s_.ws.words.size());
            detail::append_slot_lists(s_.ws.words, ctx_);
            snap.slots_len = static_cast<std::uint32_t>(s_.ws.words.size() - snap.slots_off);
        }
        snap.reply = ctx_.eval_caches.reply_value;
        // The empty run just carries the tables, so that the snapshot follows the same
        // null-for-empty rule as a saved run.
        ExecRun holder;
        exec_save_subcontext(holder, ctx_);
        snap.pending_out = holder.pending_out;
        return snap;
    }

    void restore_snapshot(const Snapshot& snap) {
        // Undoes what an alternative did to the context: state, slot lists, reply and pending out
        // tables. Without it the second alternative would start from the first one's result.
        model::restore_model_state(ctx_, {s_.ws.words.data() + snap.state_off, snap.state_len});
        detail::load_slot_words(ctx_, {s_.ws.words.data() + snap.slots_off, snap.slots_len});
        ctx_.eval_caches.reply_value = snap.reply;
        ExecRun holder;
        holder.pending_out = snap.pending_out;
        exec_restore_subcontext(holder, ctx_);
    }

    // A finished copy (no frames, a verdict) becomes an outcome; any other is a child.
    void finish_or_record(ExecRun& c) {
        if (c.frames.empty() && c.verdict)
            finish_run(c);
        else
            record_child(std::move(c));
    }

    // Makes one branch per alternative of a suspended run, each from the same snapshot. False is a
    // bail.
    bool choice(ExecRun& r) {
        std::vector<Choice>& alts = s_.alternatives;
        alts.clear();
        // Moves the alternatives out and leaves the sink an empty list, so that commits handed the
        // same sink cannot disturb the loop over them.
        alts.swap(sink_.choices);
        prof_.outcomes += alts.size();
        const Snapshot snap = take_snapshot();
        if (r.frames.empty())
            lib::internal_error("yield with no Awaiting* frame");
        const Frame top = r.frames.back();
        switch (top.kind) {
        case FrameKind::AwaitingReply:
            for (const Choice& a : alts) {
                ExecRun c = [&] {
                    Timed t(prof_, kClone);
                    return branch_exec_run(r);
                }();
                {
                    Timed t(prof_, kCommit);
                    restore_snapshot(snap);
                    // The awaiting frame is still on the copy when commit gets it, unlike in the
                    // value case below, which pops the frame and stores the value itself.
                    commit(c, ctx_, sink_, a);
                }
                refresh_child(c, kPerChild);
                finish_or_record(c);
            }
            break;
        case FrameKind::AwaitingValue:
            for (const Choice& a : alts) {
                ExecRun c = branch_exec_run(r);
                c.frames.pop_back();
                restore_snapshot(snap);
                // Taking a value is a tau step of its own, made even when there is no target and
                // the value is dropped.
                detail::emit_transition(env_, c, known::tau);
                if (top.target != kNoText) {
                    // A target without a type is stored as a variable that exists already. One
                    // with a type is a declaration: its value is checked against the type's range,
                    // then bound in the innermost scope. A value out of range makes the branch an
                    // outcome with the range error, and the remaining alternatives go on.
                    if (top.target_type == kNoText) {
                        detail::store_variable(ctx_, c, top.target, a.value, false);
                    } else if (p_.int_out_of_range(a.value, top.target_type, c.instance_index)) {
                        detail::finish_with_label(c, known::range_error);
                        refresh_child(c, kPerChild);
                        finish_run(c);
                        continue;
                    } else {
                        if (c.scopes.empty())
                            lib::internal_error("a declaration without a scope");
                        c.scopes.bind(top.target, a.value);
                    }
                }
                refresh_child(c, kPerChild);
                record_child(std::move(c));
            }
            break;
        case FrameKind::AwaitingExternalSpontaneous:
            return external_choice(r, top, snap, alts);
        // These frames do not wait for a choice, so alternatives on top of one cannot be applied
        // and the enumeration bails.
        case FrameKind::Body:
        case FrameKind::Block:
        case FrameKind::FunctionCall:
            return false;
        }
        return true;
    }

    // Handles a call on an external port that may act on its own first. A firing alternative lets
    // the port take its spontaneous step and leaves the call for later; any other makes the call
    // now and branches over its replies.
    bool external_choice(ExecRun& r, const Frame& top, const Snapshot& snap,
                         const std::vector<Choice>& alts) {
        std::optional<PortIndex> port;
        if (auto it = p_.core->port_index_by_id.find(top.port);
            it != p_.core->port_index_by_id.end())
            port = it->second;
        const LabelId call_label = p_.event_label(top.port, top.event);
        for (const Choice& a : alts) {
            const bool fires = a.kind == ChoiceKind::Fire;
            if (sink_.trace)
                detail::write_err_line(
                    fmt::format("[dbg]   AwaitingExternalSpontaneous: {} ({}) (port={} event={})",
                                fires ? lts::text::fire : lts::text::no_fire,
                                fires ? "spontaneous fires pre-call → tau" : "proceed with call",
                                p_.text(top.port), p_.text(top.event)));
            if (fires) {
                if (!port)
                    return false;
                // The copy keeps its awaiting frame, so the run stands at the same call again when
                // the next level takes it up, now with the port in its new state.
                ExecRun c = branch_exec_run(r);
                restore_snapshot(snap);
                // The triggers depend on the port's state, so they are asked for after the
                // restore. The first enabled one is fired.
                std::vector<EnabledTrigger> triggers = enabled_triggers(ctx_, *port);
                // The choice offers a firing only for a port with a trigger.
                if (triggers.empty())
                    return false;
                const std::optional<lts::LabelId> verdict =
                    fire_spontaneous_step(ctx_, *port, top.port, triggers.front());
                // With queued events shown, a trigger that sends two events gives two labelled
                // transitions in a row. A trigger without events, or the option off, gives a
                // single tau.
                if (session_.options().queued_events_shown && !triggers.front().events.empty())
                    for (TextId e : triggers.front().events)
                        detail::emit_transition(env_, c, p_.queued_label(top.port, e));
                else
                    detail::emit_transition(env_, c, known::tau);
                // A verdict from the port's step ends the branch as an outcome, after the labels
                // of the events, so the call itself is not made.
                if (verdict) {
                    detail::finish_with_label(c, *verdict);
                    refresh_child(c, kPerChild);
                    finish_run(c);
                } else {
                    refresh_child(c, kPerChild);
                    record_child(std::move(c));
                }
                continue;
            }
            restore_snapshot(snap);
            std::vector<Choice>& replies = s_.replies;
            replies.clear();
            if (port)
                reply_outcomes(ctx_, *port, top.event, replies);
            // reply_outcomes has worked on the context, so the snapshot is put back before the
            // legality test reads the port's state.
            restore_snapshot(snap);
            // A forbidden call still shows its call label, followed by the illegal verdict. The
            // replies collected above are then left unused.
            if (port && detail::port_event_illegal(ctx_, *port, top.event)) {
                ExecRun c = branch_exec_run(r);
                detail::emit_transition(env_, c, call_label);
                detail::finish_with_label(c, known::illegal);
                refresh_child(c, kPerChild);
                finish_run(c);
                continue;
            }
            // With no reply known, which includes a port that is not in the index, one default
            // choice lets the run go on past the call.
            if (replies.empty())
                replies.emplace_back();
            // The call label is emitted once, on a run that the replies then branch from. Three
            // replies give one call transition and three branches behind it, not three calls.
            ExecRun c1 = branch_exec_run(r);
            detail::emit_transition(env_, c1, call_label);
            for (const Choice& reply : replies) {
                ExecRun c2 = branch_exec_run(c1);
                restore_snapshot(snap);
                commit(c2, ctx_, sink_, reply);
                refresh_child(c2, kPerChild);
                finish_or_record(c2);
            }
        }
        return true;
    }

    // ---- recording a child ----

    void frame_key(const Frame& f) {
        // The kind comes first and settles how many words follow, so the keys of two different
        // frame stacks cannot run together into the same words.
        std::vector<std::uint32_t>& k = s_.key;
        k.push_back(static_cast<std::uint32_t>(f.kind));
        switch (f.kind) {
        case FrameKind::Body:
            k.push_back(p_.lists[f.stmts].first_id);
            k.push_back(f.pos);
            break;
        case FrameKind::Block:
            k.push_back(p_.lists[f.stmts].first_id);
            k.push_back(f.pos);
            k.push_back(f.owns_scope);
            break;
        case FrameKind::AwaitingReply:
            k.push_back(f.port);
            k.push_back(f.event);
            k.push_back(f.target);
            k.push_back(f.target_type);
            k.push_back(f.external);
            break;
        case FrameKind::FunctionCall:
            k.push_back(p_.lists[f.stmts].first_id);
            k.push_back(f.pos);
            k.push_back(f.owns_scope);
            k.push_back(f.has_return);
            // Without a return value a default one is written, to keep the number of words for
            // this kind fixed; has_return above tells it from a real value.
            detail::append_value(k, f.has_return ? f.return_value : ModelValue());
            k.push_back(f.target);
            k.push_back(f.target_type);
            k.push_back(f.model_table);
            break;
        case FrameKind::AwaitingValue:
            k.push_back(f.target);
            k.push_back(f.callee);
            k.push_back(f.target_type);
            break;
        case FrameKind::AwaitingExternalSpontaneous:
            k.push_back(f.port);
            k.push_back(f.event);
            k.push_back(f.target);
            k.push_back(f.target_type);
            break;
        }
    }

    // The locals that can still matter: every outer scope whole; in the innermost scope the
    // names live at the top frame's position (or, without liveness, those not write-only).
    void live_locals(const ExecRun& c) {
        std::vector<Binding>& out = s_.locals;
        out.clear();
        std::optional<std::span<const TextId>> live;
        // `live` stays unset when there is no frame or the top one awaits something, as such a
        // frame has no position in a statement list. The position is clamped to the list's count,
        // which stands for the point behind the last statement.
        if (!c.frames.empty()) {
            const Frame& top = c.frames.back();
            if (top.kind == FrameKind::Body || top.kind == FrameKind::Block ||
                top.kind == FrameKind::FunctionCall)
                live = p_.live_names(top.stmts, std::min(top.pos, p_.lists[top.stmts].count));
        }
        const std::uint32_t depth = c.scopes.depth();
        for (std::uint32_t k = 0; k < depth; ++k)
            for (const Binding& b : c.scopes.scope(k)) {
                // The live names hold for the top frame's position, so they can thin out just the
                // innermost scope; callers' scopes are kept whole. Both name lists must be sorted
                // by id for the binary search.
                if (k + 1 == depth) {
                    if (live) {
                        if (!std::binary_search(live->begin(), live->end(), b.name))
                            continue;
                    } else if (std::binary_search(write_only_.begin(), write_only_.end(), b.name)) {
                        continue;
                    }
                }
                out.push_back(b);
            }
        const model::TextPool& pool = *p_.core->pool;
        // Sorting by name makes the order of declarations irrelevant to the key. It must be
        // stable: for the same name in two scopes the outer binding stays first, so x = 1 outside
        // and x = 2 inside does not merge with the reverse.
        std::stable_sort(out.begin(), out.end(), [&](const Binding& a, const Binding& b) {
            return pool.text(a.name) < pool.text(b.name);
        });
    }

    // Writes what decides how the run goes on. The state id and the labels so far are left out,
    // since they differ between runs that came by different paths and are to be merged. Parts of
    // varying length carry their length in front, so that words of one part cannot pass for words
    // of the next.
    void build_key(const ExecRun& c) {
        std::vector<std::uint32_t>& k = s_.key;
        k.clear();
        auto state = s_.ws.state_of(c);
        k.push_back(static_cast<std::uint32_t>(state.size()));
        k.insert(k.end(), state.begin(), state.end());
        k.push_back(c.frames.size());
        for (const Frame& f : c.frames)
            frame_key(f);
        live_locals(c);
        k.push_back(static_cast<std::uint32_t>(s_.locals.size()));
        for (const Binding& b : s_.locals) {
            k.push_back(b.name);
            detail::append_value(k, b.value);
        }
        auto slots = s_.ws.slots_of(c);
        k.push_back(static_cast<std::uint32_t>(slots.size()));
        k.insert(k.end(), slots.begin(), slots.end());
        // A void reply and no reply write the same four value words; this flag keeps them apart.
        k.push_back(c.reply_value.has_value());
        detail::append_value(k, c.reply_value.value_or(ModelValue()));
        k.push_back(c.replied);
        // Runs that sent different out events of the call's promise go on differently.
        k.push_back(static_cast<std::uint32_t>(c.promise));
        k.push_back(static_cast<std::uint32_t>(c.promise >> 32));
        k.push_back(c.promise_sent);
        // So do runs that sent different out events on another provides port (only a run that
        // sent some there carries the words: the common key stays as short as it was).
        if (c.sends_sent != 0) {
            // These three words come last and make the key longer than one without them, so the
            // two forms cannot be equal.
            k.push_back(static_cast<std::uint32_t>(c.sends));
            k.push_back(static_cast<std::uint32_t>(c.sends >> 32));
            k.push_back(c.sends_sent);
        }
    }

    // Puts a branch into the next level, or merges it into an earlier one with the same key. The
    // branch must already have its state, slot and reply fields, and the context must still hold
    // its pending out tables, which are read here.
    void record_child(ExecRun c) {
        ++prof_.records;
        exec_save_subcontext(c, ctx_);
        {
            Timed t(prof_, kDedupKey);
            build_key(c);
        }
        std::uint64_t digest = 0;
        std::string reply_text;
        const bool tracing = sink_.trace;
        // The digest and the reply text serve the trace lines alone, so they are worked out just
        // for a traced run.
        if (tracing) {
            digest = detail::siphash13(
                {reinterpret_cast<const unsigned char*>(s_.key.data()), s_.key.size() * 4});
            reply_text = detail::debug_value(*p_.core->pool, c.reply_value);
        }
        Timed t(prof_, kRecord);
        // Pending out tables, active calls and drain visits are not part of the key. A run that
        // has some of them could go on differently from one with an equal key in another
        // enumeration, so it stays out of the shared table.
        const bool eligible = cross_ && pending_out_empty(ctx_.eval_caches) &&
                              (!c.active_calls || c.active_calls->empty()) &&
                              !c.drain_visits && c.trigger_port != kNoText;
        if (eligible) {
            detail::CrossStepTable& table = *session_.scratch().cross_step;
            // This table outlasts a single enumeration, so its keys get the instance index as one
            // more word.
            s_.key.push_back(c.instance_index);
            if (auto hit = table.keys.find(s_.key)) {
                ++prof_.collisions;
                const std::uint64_t canonical = table.ids[*hit];
                // All transitions in the sink that lead to the merged state are pointed at the
                // recorded one, by a pass over the whole list. The branch is then dropped, as the
                // recorded state's own continuation stands for both.
                if (canonical != c.state_id)
                    for (lts::Transition& tr : sink_.transitions)
                        if (tr.target == c.state_id)
                            tr.target = canonical;
                return;
            }
            // Takes the instance index off again, as the local table and the digest use the key
            // without it.
            s_.key.pop_back();
        }
        auto [index, fresh] = s_.local_keys.insert(s_.key);
        if (!fresh) {
            ++prof_.collisions;
            const std::uint64_t canonical = s_.local_ids[index];
            if (tracing)
                detail::write_err_line(fmt::format(
                    "[dbg]   record MERGE child-id={} -> canonical={} key=#{:016x} reply={}",
                    c.state_id, canonical, digest, reply_text));
            // The ids are equal when a branch comes back to its own state without a new
            // transition; there is nothing to redirect then.
            if (canonical != c.state_id)
                redirect(c.state_id, canonical);
            return;
        }
        if (tracing)
            detail::write_err_line(
                fmt::format("[dbg]   record NEW   child-id={} key=#{:016x} reply={}", c.state_id,
                            digest, reply_text));
        // Pushed exactly when the key was new, so that the index insert returned for the key finds
        // its state id here.
        s_.local_ids.push_back(c.state_id);
        // Reached after a miss in both tables, so the key cannot be in the shared one yet. The
        // keys and ids of that table must grow together, as a hit looks up the id by the key's
        // index.
        if (eligible) {
            detail::CrossStepTable& table = *session_.scratch().cross_step;
            s_.key.push_back(c.instance_index);
            table.keys.insert(s_.key);
            table.ids.push_back(c.state_id);
        }
        s_.next.push_back(std::move(c));
    }

    // Points the newest transitions into the merged child's state at the canonical one; a
    // "tau" joins them when none is found close by.
    void redirect(std::uint64_t child, std::uint64_t canonical) {
        // Walks back from the newest transition. With 5 to 6 and 6 to 7 as the last two, child 7
        // and canonical 4, the last one becomes 6 to 4.
        std::vector<lts::Transition>& ts = sink_.transitions;
        std::size_t redirected = 0;
        const std::size_t n = ts.size();
        // Transitions into the child were added shortly before, so the walk looks at 64 at most
        // and not at the whole list. A transition that leaves the child ends it early.
        for (std::size_t k = 0; k < 64 && k < n; ++k) {
            lts::Transition& tr = ts[n - 1 - k];
            if (tr.target == child) {
                tr.target = canonical;
                ++redirected;
            } else if (tr.source == child) {
                break;
            }
        }
        // With nothing redirected, the child's state would be left without a way on, since its run
        // is dropped. The tau links it to the canonical state.
        if (redirected == 0)
            ts.push_back(lts::Transition{child, canonical, known::tau});
    }

    Session& session_;
    ModelContext& ctx_;
    const ExecProgram& p_;
    const EnumerateRequest& req_;
    // Buffers leased by enumerate_successors, whose memory is kept from one enumeration to the
    // next.
    detail::EnumerationScratch& s_;
    StepSink& sink_;
    Outcomes& out_;
    // Built from p_, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    detail::Env env_;
    Profile prof_;
    bool cross_ = false;
    std::span<const TextId> write_only_;
};

} // namespace

// Sets up the scratch and the sink for one handler body and runs the search. The context is left
// as the last step left it, so a caller that needs the stored state restores it. On false `out` is
// empty, but transitions already appended and ids already used stay for the caller to take back.
bool enumerate_successors(Session& session, ModelContext& ctx, const EnumerateRequest& request,
                          std::vector<lts::Transition>& transitions, std::uint64_t& next_id,
                          Outcomes& out) {
    out.clear();
    auto lease = session.scratch().enumerations.lease();
    detail::EnumerationScratch& s = *lease;
    s.ws.reset();
    // Local merging is confined to one call: the ids and keys of an earlier enumeration must not
    // match runs of this one.
    s.local_keys.clear();
    s.local_ids.clear();
    StepSink sink{session, transitions, next_id, s.ws, request.recorder, false, {}, {}};
    // Lends the sink the scratch's lists and takes them back after the run, so their capacity
    // survives the sink.
    sink.choices.swap(s.choices);
    sink.forks.swap(s.forks);
    const bool ok = Enumeration(session, ctx, request, s, sink, out).run();
    sink.choices.swap(s.choices);
    sink.forks.swap(s.forks);
    // After a bail, runs may be left in both levels. Clearing them releases the shared tables they
    // hold now and not at the next enumeration.
    s.current.clear();
    s.next.clear();
    return ok;
}

} // namespace corvane::exec
