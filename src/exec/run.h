#pragma once
// The run record of one handler execution (`ExecRun`) with its frame stack, the answers of a
// step, the alternatives of a suspension and the finished runs of an enumeration.
//
// A run is a plain value: it is copied at every alternative and stored between steps. The large
// parts are shared or kept elsewhere so that copies stay cheap and the common step allocates
// nothing: frames and scopes sit inline (up to a few of each), the labels a run emitted are a
// chain of nodes in the workspace (copies share their common prefix), the saved model state is
// a run of words in the workspace arena, and the rarely used tables (pending out events, active
// calls, drain visits) are shared and copied on write.
#include "lts/label_table.h"
#include "lts/transition.h"
#include "exec/small_vec.h"
#include "exec/program.h"
#include "exec/session.h"
#include "model/core.h"
#include "model/state.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane::exec {

class Session;

using model::Binding;
using model::ModelContext;

enum class FrameKind : std::uint8_t {
    Body,
    Block,
    AwaitingReply,
    FunctionCall,
    AwaitingValue,
    AwaitingExternalSpontaneous,
};

// One frame of the stack; which fields mean something depends on `kind`. Absent names are
// `kNoText`.
struct Frame {
    FrameKind kind = FrameKind::Body;
    bool owns_scope = false;
    bool external = false;    // AwaitingReply: the called port is external
    bool model_table = false; // FunctionCall: names prefer the model-wide functions
    bool has_return = false;  // FunctionCall: `return_value` is set
    ListId stmts = kEmptyList;
    std::uint32_t pos = 0;
    TextId port = kNoText;
    TextId event = kNoText;
    TextId label_port = kNoText;
    TextId target = kNoText;
    TextId target_type = kNoText;
    TextId callee = kNoText;
    std::uint32_t call_serial = 0; // FunctionCall: its entry in the active calls, 0 for none
    ModelValue return_value;
};

// The local variables of a run: scopes innermost last, a name at most once per scope, each
// scope in the order its names were bound. A mask of the names bound (one bit per name, by a
// hash) lets a name that no scope binds, such as an instance variable read inside a deep
// recursion, be passed over without scanning every binding.
class Scopes {
  public:
    void push() { starts_.push_back({static_cast<std::uint32_t>(entries_.size()), mask_}); }
    void pop() {
        entries_.resize(starts_.back().entry);
        mask_ = starts_.back().mask;
        starts_.pop_back();
    }
    std::uint32_t depth() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    void clear() {
        entries_.clear();
        starts_.clear();
        mask_ = 0;
    }
    // The innermost binding of `name`, or null.
    const ModelValue* find(TextId name) const {
        if ((mask_ & bit(name)) == 0)
            return nullptr;
        for (std::uint32_t i = entries_.size(); i-- > 0;)
            if (entries_[i].name == name)
                return &entries_[i].value;
        return nullptr;
    }
    ModelValue* find(TextId name) {
        return const_cast<ModelValue*>(static_cast<const Scopes*>(this)->find(name));
    }
    // Binds `name` in the innermost scope, replacing its value there. Needs a scope.
    void bind(TextId name, const ModelValue& value) {
        for (std::uint32_t i = starts_.back().entry; i < entries_.size(); ++i)
            if (entries_[i].name == name) {
                entries_[i].value = value;
                return;
            }
        entries_.push_back({name, value});
        mask_ |= bit(name);
    }
    std::span<const Binding> entries() const { return entries_; }
    // Scope k's bindings.
    std::span<const Binding> scope(std::uint32_t k) const {
        std::uint32_t end = k + 1 < starts_.size() ? starts_[k + 1].entry : entries_.size();
        return {entries_.data() + starts_[k].entry, end - starts_[k].entry};
    }

  private:
    struct Start {
        std::uint32_t entry; // the scope's first binding
        std::uint64_t mask;  // the names bound before it
    };
    static std::uint64_t bit(TextId name) {
        return std::uint64_t{1} << ((name * 0x9e3779b97f4a7c15ULL) >> 58);
    }

    detail::SmallVec<Binding, 8> entries_;
    detail::SmallVec<Start, 4> starts_;
    std::uint64_t mask_ = 0;
};

// The answer of `step_one` and of every statement handler.
enum class StepCode : std::uint8_t { Done, Again, Choice, Merged, Bail, Fork, Proceed };

// One alternative of a suspension: a reply (with the out events that come with it), a value,
// or one of the two external-suspension markers.
enum class ChoiceKind : std::uint8_t { Reply, Value, NoFire, Fire };
struct Choice {
    ChoiceKind kind = ChoiceKind::Reply;
    ModelValue value;
    detail::SmallVec<TextId, 4> out_events;
};

// What a provides call promises its caller: the in-transitions of the handled port's interface
// state `from` on the call, as bits by their place in the state's list (`call_promise`).
struct CallPromise {
    std::uint64_t mask = 0;
    std::uint32_t from = 0;
};

// A run's terminal verdict: a verdict label, or the event-queue overflow marker with the label of
// the event that did not fit.
struct RunVerdict {
    lts::LabelId label;
    std::optional<lts::LabelId> overflow_event;
    friend bool operator==(const RunVerdict&, const RunVerdict&) = default;
};
// The verdict as one text, as the run record keeps it ("<illegal>", "__queue_full__\x1f{event}").
std::string verdict_text(const RunVerdict& v);
// The chain labels the verdict stands for: the overflow marker, its event and "<illegal>"; any
// other verdict itself.
void append_verdict_labels(std::vector<lts::LabelId>& labels, const RunVerdict& v);

// The out-event tables of the context (`eval_caches`) as a run keeps them.
struct PendingOutTables {
    decltype(model::EvalCaches::announced_out_values) values;
    decltype(model::EvalCaches::announced_out_cursor) positions;
    decltype(model::EvalCaches::pending_out_events) names;
};

// A model-function call entered and not yet returned.
struct ActiveCall {
    std::uint32_t serial = 0;
    std::vector<std::uint32_t> key; // instance variables, port states, callee, arguments
    std::uint64_t hash = 0;         // of `key`
    std::uint64_t label_count = 0;
    std::uint64_t state_id = 0;
    bool model_table = false; // its names prefer the model-wide functions
};

// The calls a run has entered and not yet returned, innermost last: one per `FunctionCall`
// frame. A deep recursion must not make each call cost its depth, so a call is found by its key
// through an index (built once the chain is longer than a short scan), and the frames need not
// be searched for a call that prefers the model-wide functions.
class ActiveCalls {
  public:
    static std::uint64_t hash_key(std::span<const std::uint32_t> key);
    // The entered call with this key, or null.
    const ActiveCall* find(std::span<const std::uint32_t> key, std::uint64_t hash) const;
    void push(ActiveCall call);
    // Removes the call with this serial (the innermost, as frames return in order).
    void remove(std::uint32_t serial);
    std::size_t size() const { return calls_.size(); }
    bool empty() const { return calls_.empty(); }
    bool any_model_table() const { return model_table_calls_ > 0; }
    // The entered calls, outermost first.
    std::span<const ActiveCall> calls() const { return calls_; }
    // Every call entered in a state numbered `at_least` or above now names state `to` (a caller
    // that numbers states after a step fixes the provisional ids the step used).
    void retarget_states(std::uint64_t at_least, std::uint64_t to) {
        for (ActiveCall& c : calls_)
            if (c.state_id >= at_least)
                c.state_id = to;
    }

  private:
    static constexpr std::size_t kScan = 16; // up to this many calls, no index
    static constexpr std::uint32_t kFree = 0xffffffffu;
    // The first slot holding `value` on the probe sequence of call `position`.
    std::size_t probe(std::uint32_t position, std::uint32_t value) const;
    void index_insert(std::uint32_t position);
    void index_erase(std::uint32_t position);
    void rebuild_index();

    std::vector<ActiveCall> calls_;
    // Open addressing over positions in `calls_`, at most half full; empty while short.
    std::vector<std::uint32_t> slots_;
    unsigned shift_ = 64;
    std::uint32_t model_table_calls_ = 0;
};

struct WordsHash {
    std::size_t operator()(const std::vector<std::uint32_t>& w) const;
};
// States met at the queue-drain points of a run: (state, slot lists) -> (label count, state id).
using DrainVisits = std::unordered_map<std::vector<std::uint32_t>,
                                       std::pair<std::uint64_t, std::uint64_t>, WordsHash>;

struct ExecRun {
    detail::SmallVec<Frame, 4> frames;
    Scopes scopes;
    // The labels emitted so far: the last node of a chain in the workspace, and their number.
    std::uint32_t label_tail = kNone;
    std::uint32_t label_count = 0;
    // The saved model state and slot lists, as word runs in the workspace arena.
    std::uint32_t state_off = 0, state_len = 0;
    std::uint32_t slots_off = 0, slots_len = 0;
    std::optional<ModelValue> reply_value;
    std::shared_ptr<const PendingOutTables> pending_out;         // null: all three empty
    std::shared_ptr<ActiveCalls> active_calls; // null: none; shared by copies, copied on write
    std::shared_ptr<DrainVisits> drain_visits;                   // null: absent
    std::uint64_t state_id = 0;
    std::optional<std::uint64_t> recorded_out_state;
    std::uint32_t call_location = kNone;    // program location
    std::uint32_t verdict_location = kNone; // program location
    SlotIndex instance_index = 0;
    TextId last_out_port = kNoText;
    TextId trigger_port = kNoText;
    // The promise of the provides call the run answers: bit i for the i-th transition of the
    // handled port's interface state `promise_from` on the call whose out events begin with the
    // `promise_sent` the run has sent on the port so far. An out event that leaves no bit ends
    // the run in its non-compliance there. 0: nothing holds the run.
    std::uint64_t promise = 0;
    std::uint32_t promise_from = 0;
    std::uint32_t promise_sent = 0;
    // What the interface of the provides port the run sends out events on, when that is not a
    // call's handled port, may send by itself: bit i for the i-th spontaneous step of its state
    // `sends_from` before the run whose out events begin with the `sends_sent` the run has sent
    // there. An out event that leaves no bit ends the run in non-compliance there, so that no
    // run goes on (nor merges with one that sent nothing) past an event no protocol explains.
    // `sends_sent` 0: the run sent nothing there, or the port's steps are not followed.
    std::uint64_t sends = 0;
    std::uint32_t sends_from = 0;
    std::uint32_t sends_sent = 0;
    std::optional<RunVerdict> verdict;
    bool replied = false;
    std::uint32_t next_call_serial = 1;
};

// Where the labels and saved states of runs live while an enumeration (or a caller that keeps
// runs as checkpoints) works with them. Runs refer into it by index; `reset` drops everything.
class ExecWorkspace {
  public:
    struct LabelNode {
        lts::LabelId label;
        std::uint32_t prev = kNone;
    };
    std::vector<LabelNode> label_nodes;
    std::vector<std::uint32_t> words;
    // A buffer for one captured state on its way into `words`.
    std::vector<std::uint32_t> capture;

    void reset() {
        label_nodes.clear();
        words.clear();
    }
    void append_label(ExecRun& run, lts::LabelId label) {
        label_nodes.push_back({label, run.label_tail});
        run.label_tail = static_cast<std::uint32_t>(label_nodes.size() - 1);
        ++run.label_count;
    }
    // The run's labels in emission order, appended to `out`.
    void labels_of(const ExecRun& run, std::vector<lts::LabelId>& out) const;
    std::span<const std::uint32_t> state_of(const ExecRun& run) const {
        return {words.data() + run.state_off, run.state_len};
    }
    std::span<const std::uint32_t> slots_of(const ExecRun& run) const {
        return {words.data() + run.slots_off, run.slots_len};
    }
};

// What the step recorder of a recorded exploration keeps (the replay reads it).
// A dequeue happens at `state_id`, the source of its silent edge; one without an edge of its
// own (a later out event of a spontaneous group whose earlier handlers sent nothing) happens
// at that node, in the state `before`, which its handler starts from.
struct RecordedEnqueue {
    TextId port = kNoText;
    std::uint64_t state_id = 0;
    bool dequeue = false;
    TextId event = kNoText;
    bool edgeless = false;
    model::StateRecord before{};
    friend bool operator==(const RecordedEnqueue&, const RecordedEnqueue&) = default;
};
struct StepRecorder {
    std::map<std::uint64_t, model::StateRecord> recorded_states;
    std::map<std::uint64_t, std::vector<std::vector<Binding>>> recorded_scopes;
    // (state id, out event) -> (port, interface values in the automaton's variable order).
    std::map<std::pair<std::uint64_t, TextId>, std::pair<PortIndex, std::vector<ModelValue>>>
        recorded_port_values;
    std::map<std::uint64_t, frontend::syntax::SrcLoc> recorded_out_locations;
    std::vector<RecordedEnqueue> recorded_enqueues;
    std::map<std::uint64_t, std::vector<ModelValue>> recorded_writes;
    // The range error of the run that ended at each state; the session's own record keeps only
    // the last one of the whole exploration.
    std::map<std::uint64_t, RangeErrorReport> recorded_range_errors;
    // The `defer` that overflowed the defer queue in the run that ended at each state.
    std::map<std::uint64_t, frontend::syntax::SrcLoc> recorded_defer_overflows;
};

// Where a step writes: the session it runs in, the transitions and the id counter of the caller,
// the workspace of the runs, the optional recorder, whether the steps are traced ("[dbg]"
// lines), and the payloads of a `Choice` or `Fork` answer.
struct StepSink {
    Session& session;
    std::vector<lts::Transition>& transitions;
    std::uint64_t& next_id;
    ExecWorkspace& workspace;
    StepRecorder* recorder = nullptr;
    bool trace = false;
    std::vector<Choice> choices; // filled with a Choice answer
    std::vector<ExecRun> forks;  // filled with a Fork answer
};

// The runs of one enumeration that finished, in the order they finished. The records refer
// into the object's own arenas; `clear` keeps their capacity for the next enumeration.
class Outcomes {
  public:
    struct Record {
        std::uint32_t state_off = 0, state_len = 0;
        std::uint32_t slots_off = 0, slots_len = 0;
        std::uint32_t labels_off = 0, labels_len = 0;
        std::optional<RunVerdict> verdict;
        std::optional<ModelValue> reply_value;
        std::uint64_t state_id = 0;
        bool replied = false;
    };

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const Record& operator[](std::size_t i) const { return records_[i]; }
    std::span<const std::uint32_t> state(std::size_t i) const {
        return {words_.data() + records_[i].state_off, records_[i].state_len};
    }
    std::span<const lts::LabelId> labels(std::size_t i) const {
        return {labels_.data() + records_[i].labels_off, records_[i].labels_len};
    }
    // The outcome's slot lists in the model's form.
    model::SavedSlotLists slot_lists(std::size_t i) const;
    // Loads the outcome's slot lists into the context (as `load_slot_lists` does).
    void load_slot_lists(ModelContext& ctx, std::size_t i) const;
    void clear() {
        records_.clear();
        words_.clear();
        labels_.clear();
    }

    // Appends the finished run (its saved state in `ws`).
    void add(const ExecWorkspace& ws, const ExecRun& run);

  private:
    std::vector<Record> records_;
    std::vector<std::uint32_t> words_;
    std::vector<lts::LabelId> labels_;
};

} // namespace corvane::exec
