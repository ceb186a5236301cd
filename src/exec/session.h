#pragma once
// An interpreter session: what one line of work needs to run handler bodies of one model, besides
// the model context it works on.
//
// A session owns
//   - the compiled program of the model (`ExecProgram`), shared read-only with other sessions;
//   - the options of the run (`ExecOptions`), plain values its caller chose;
//   - its scratch: every buffer an enumeration, a try or a state expansion reuses from call to
//     call, leased per nesting depth, so that a nested or recursive use (an expansion inside a
//     try, a replay inside a walk) takes a level of its own and never overwrites its caller's;
//   - its profile (the provides dispatch profile) and the records a run leaves besides the model
//     state (`notes`, the initial pending entries, the exact-states switch of the replay);
//   - an optional shared `ExecReport`, where the sessions of one run count their bails and hand
//     over their profiles.
//
// One session per worker, per leaf run, per replay: a session is used by one thread at a time
// and never shared. Sessions of one run are made from one another with `fork` (same program,
// options and report; own scratch, profile and records). The model context is separate: the
// caller owns it and passes it to every call (`expand_state`, `explore_state`,
// `enumerate_successors`, the step-level calls of interpreter.h).
//
// Typical use:
//     exec::Session session(exec::compile_exec_program(ctx.core), options);
//     exec::Successors out = exec::explore_state(session, ctx, state);
#include "lts/lts.h"
#include "model/context.h"
#include "model/state_record.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::exec {

class ExecProgram;
namespace detail {
struct SessionScratch;
} // namespace detail

using model::ModelContext;

// The state lts-diagnose traces: the candidate source states, the trigger label of the traced
// run, and the diagnosed post-trigger state.
struct DebugTarget {
    std::vector<std::uint64_t> state_ids;
    std::string trigger;
    std::uint64_t post_state = 0;
    friend bool operator==(const DebugTarget&, const DebugTarget&) = default;
};

// The switches of the interpreter and the executor. The command line fills them from the
// environment (the variable named beside each); a library caller sets them as it needs.
struct ExecOptions {
    // The largest breadth-first level of one enumeration (CRV_STEP_FRONTIER_BUDGET).
    std::uint64_t step_budget = 500'000;
    // Children are also merged with equal children of earlier enumerations of the same state
    // expansion (CRV_CROSS_STEP_DEDUP).
    bool cross_step_dedup = false;
    // Stale deferred blocks are pruned before a state's triggers are tried (off:
    // CRV_DISABLE_LAZY_PRUNE).
    bool lazy_prune = true;
    // In-process compliance: the native compliance step and the cross-port verdicts
    // (CRV_NATIVE_COMPLIANCE).
    bool native_compliance = false;
    // "[dbg]" trace of the enumerations of this expanded state (CRV_DBG_STATE).
    std::optional<std::uint64_t> traced_state;
    // "[dbg]" trace of the run lts-diagnose looks for.
    std::optional<DebugTarget> debug_target;
    // "[prof-bfs]" report of every enumeration (CRV_PROF).
    bool enumeration_profile = false;
    // "[prof]" lines around provides and spontaneous tries (CRV_PROFILE).
    bool try_profile = false;
    // The provides dispatch profile is clocked (CRV_PROF_DISPATCH).
    bool dispatch_profile = false;
    // Every bail reason is printed (CRV_BAIL_REASONS).
    bool bail_reasons = false;
    // Bail reasons are counted in the report (CRV_BAIL_AUDIT).
    bool bail_audit = false;
    // "[cv] emit" lines while a step recorder is on (CRV_DBG_CV).
    bool recorder_trace = false;
    // Provides tries of plain handlers are replayed from the outcome cache (off: every try
    // runs, as the tests that hold the two together need).
    bool provides_cache = true;
    // An event that joins an external port's queue (with a call's reply, or as a step of the
    // port's own) shows as a step "{port}.qout.{event}" where a component's LTS shows none or
    // "tau": the composer's leaves, whose external ports another leaf may serve, take such an
    // event only when that leaf sends it.
    bool queued_events_shown = false;
    // A provides call's run sends out events on the called port only: one it sends on another
    // provides port ends it in non-compliance where it is sent, since the provides interfaces,
    // composed, take one port at a time off rest. Off for the composer's leaves, whose provides
    // ports answer other leaves: there such an event is judged by its port's interface, as that
    // of any run that answers no call on the port.
    bool calls_hold_other_ports = true;

    friend bool operator==(const ExecOptions&, const ExecOptions&) = default;
};

// The provides-event dispatch profile: how the provides tries spent their time.
struct DispatchProfile {
    std::uint64_t calls = 0;
    std::uint64_t leaves = 0;
    std::chrono::nanoseconds setup{0};
    std::chrono::nanoseconds enumerate{0};
    std::chrono::nanoseconds complete_leaf{0};
    std::chrono::nanoseconds total{0};

    DispatchProfile& operator+=(const DispatchProfile& other);
};

// Which part of the executor bailed (the prefix of its reason lines and audit keys).
enum class BailFamily : std::uint8_t { Step, Provides, Spontaneous };

// What the sessions of one run report besides their transitions: the bail audit (counts per
// reason) and the sum of their dispatch profiles. Shared by the sessions of the run and safe to
// use from several threads at once.
class ExecReport {
  public:
    void count_bail(BailFamily family, std::string_view reason);
    void add_dispatch(const DispatchProfile& profile);
    DispatchProfile dispatch() const;
    // The audit table: one "[bail-audit] {:>10} {}" line per reason, largest count first
    // (equal counts in key order), on standard error. The table keeps its counts.
    void print_bail_audit() const;
    // The dispatch profile on standard error: the totals, then setup, enumerate,
    // complete_leaf and the rest with their shares.
    void print_dispatch_profile() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> bails_;
    DispatchProfile dispatch_;
};

// What running triggers notes besides the model state: the interpreter and the executor write
// these, LTS generation and the replay read them. Never part of a stored state.
struct RangeErrorReport {
    std::string message;
    std::optional<std::string> type_name;
    std::optional<frontend::syntax::SrcLoc> decl_loc;
    std::string subject; // "variable" or "formal"
    std::optional<frontend::syntax::SrcLoc> site_loc;
};

struct NoncomplianceDetail {
    std::string port;
    std::string event;
    std::vector<std::string> expected_out_events;
    std::optional<model::ModelValue> expected_reply;
};

// The tags of executed Empty statements, each once, in the order first reached. Tags are the
// markers' dense numbers and a run enters a tagged branch at nearly every step: a flag per tag
// and a list reused from expansion to expansion cost no hashing and no allocation.
class ReachedTags {
  public:
    void insert(std::uint64_t tag) {
        if (tag >= seen_.size())
            seen_.resize(tag + 1, 0);
        if (seen_[tag])
            return;
        seen_[tag] = 1;
        tags_.push_back(tag);
    }
    bool empty() const { return tags_.empty(); }
    std::size_t size() const { return tags_.size(); }
    std::vector<std::uint64_t>::const_iterator begin() const { return tags_.begin(); }
    std::vector<std::uint64_t>::const_iterator end() const { return tags_.end(); }
    void clear() {
        for (std::uint64_t tag : tags_)
            seen_[tag] = 0;
        tags_.clear();
    }

  private:
    std::vector<std::uint8_t> seen_;
    std::vector<std::uint64_t> tags_;
};

struct RunNotes {
    // Tags of the executed Empty statements that carry one.
    ReachedTags reached_tags;
    // (state id, trigger text) where more than one handler could take one trigger.
    std::vector<std::pair<std::uint64_t, std::string>> ambiguous_triggers;
    std::optional<RangeErrorReport> range_error_report;
    std::optional<frontend::syntax::SrcLoc> defer_overflow_location;
    std::optional<NoncomplianceDetail> noncompliance_detail;
    // The line of the last bail of a step when the model is to blame for it (see
    // detail/model_faults.h); reset by every bail of a step.
    std::optional<std::string> model_fault;
};

// The slot `arm_debug_target` fills for the next enumeration.
struct DebugSlot {
    std::string trigger;
    std::uint64_t source = 0;
    std::uint64_t post_state = 0;
};

class Session {
  public:
    explicit Session(std::shared_ptr<const ExecProgram> program, ExecOptions options = {},
                     std::shared_ptr<ExecReport> report = nullptr);
    // Hands the session's dispatch profile to the report.
    ~Session();
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A new session of the same run: the same program, options and report; its own scratch,
    // profile and records. Only reads this one, so several threads may fork one session at once.
    Session fork() const;

    const ExecProgram& program() const { return *program_; }
    const ExecOptions& options() const { return options_; }
    ExecReport* report() const { return report_.get(); }

    // ---- the run records ----

    // What running triggers noted besides the model state (tags reached, ambiguous triggers,
    // the last range error, defer overflow and non-compliance details). Never part of a state.
    RunNotes notes;
    // Entries of the first instance's queue to work off at the initial state (a caller such as
    // the system cascade places them); the first expansion of the initial state consumes them.
    std::vector<model::PendingCall> initial_pending;
    // The replay's setting: states are captured raw (no interface-state classes, no interned
    // values) and the native cross-port rule of provides completions is skipped.
    bool exact_states = false;

    // The state of the context as this session records states: canonical, or raw with
    // `exact_states`. `out` is overwritten.
    void capture(const ModelContext& ctx, std::vector<std::uint32_t>& out) const;
    model::StateRecord capture(const ModelContext& ctx) const;

    // ---- diagnostics ----

    // This session's provides dispatch profile (clocked under `options().dispatch_profile`).
    DispatchProfile& dispatch_profile() { return dispatch_; }
    // Prints the bail reason ("BAIL_STEP {}", "BAIL_PROVIDES {}", "BAIL_SPONT {}") when asked
    // and counts it in the report under the audit.
    void record_bail(BailFamily family, std::string_view reason);
    // Ends the command after a bail ended an expansion: with the model's fault when the last
    // bail of a step noted one (`lib::stop_run`), else as the internal error `gap` (a bail is a
    // gap of the interpreter).
    [[noreturn]] void
    end_after_bail(std::string gap,
                   std::source_location where = std::source_location::current()) const;

    // Clears the armed slot when the trigger it was armed for ends.
    class [[nodiscard]] DebugArm {
      public:
        explicit DebugArm(Session* session) : session_(session) {}
        DebugArm(DebugArm&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
        DebugArm& operator=(DebugArm&&) = delete;
        ~DebugArm() {
            if (session_)
                session_->debug_slot_.reset();
        }

      private:
        Session* session_;
    };
    // Called by the tries before an enumeration: when the target names this state and the
    // trigger (or the trigger is "tau"), the next enumeration of the trigger is traced.
    DebugArm arm_debug_target(std::uint64_t state_id, std::string_view label);
    // Whether an lts-diagnose target is set.
    bool debugging() const { return debug_target_.has_value(); }
    // Takes what `arm_debug_target` armed, leaving the slot empty.
    std::optional<DebugSlot> take_debug_slot() { return std::exchange(debug_slot_, std::nullopt); }

    // The scratch of the interpreter and the executor (detail/scratch.h).
    detail::SessionScratch& scratch() { return *scratch_; }

  private:
    std::shared_ptr<const ExecProgram> program_;
    ExecOptions options_;
    std::shared_ptr<ExecReport> report_;
    DispatchProfile dispatch_;
    std::optional<DebugTarget> debug_target_;
    std::optional<DebugSlot> debug_slot_;
    std::unique_ptr<detail::SessionScratch> scratch_;
};

} // namespace corvane::exec
