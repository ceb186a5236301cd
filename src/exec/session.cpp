// The session: its records, its scratch, the debug mark of lts-diagnose, and the report its run
// shares (bail audit, dispatch profile).
#include "exec/session.h"

#include "lib/result.h"

#include "lib/stderr_sink.h"
#include "lts/label_rows.h"
#include "exec/program.h"
#include "exec/detail/scratch.h"
#include "exec/detail/trace.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::exec {

namespace detail {

// The newline joins the text before the one call to write_stderr; with two calls another thread's
// line could land between a text and its line end.
void write_err_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    lib::write_stderr(text);
}

} // namespace detail

// Sums field by field. A field added to DispatchProfile has to be added here as well, or the
// report's totals would leave it out.
DispatchProfile& DispatchProfile::operator+=(const DispatchProfile& other) {
    calls += other.calls;
    leaves += other.leaves;
    setup += other.setup;
    enumerate += other.enumerate;
    complete_leaf += other.complete_leaf;
    total += other.total;
    return *this;
}

namespace {

struct FamilyText {
    std::string_view line;
    std::string_view key;
};

// Gives the two spellings of a family: `line` starts a printed bail, `key` starts an entry of the
// audit map. A step bail with reason L368 prints as "BAIL_STEP L368" and is counted under
// "STEP:L368".
FamilyText family_text(BailFamily family) {
    switch (family) {
    case BailFamily::Step:
        return {"BAIL_STEP", "STEP:"};
    case BailFamily::Provides:
        return {"BAIL_PROVIDES", "PROVIDES:"};
    case BailFamily::Spontaneous:
        return {"BAIL_SPONT", "SPONT:"};
    }
    // Reached by a value outside the three enumerators, which is reported as a step bail.
    return {"BAIL_STEP", "STEP:"};
}

} // namespace

// The key is built before the lock is taken, so the mutex covers just the map update. A reason met
// for the first time starts at zero and becomes 1.
void ExecReport::count_bail(BailFamily family, std::string_view reason) {
    std::string key(family_text(family).key);
    key += reason;
    std::lock_guard lock(mutex_);
    ++bails_[key];
}

void ExecReport::add_dispatch(const DispatchProfile& profile) {
    std::lock_guard lock(mutex_);
    dispatch_ += profile;
}

DispatchProfile ExecReport::dispatch() const {
    std::lock_guard lock(mutex_);
    return dispatch_;
}

void ExecReport::print_bail_audit() const {
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    {
        // The counts are copied out under the lock and then sorted and printed without it, so
        // sessions that are still counting do not wait for standard error.
        std::lock_guard lock(mutex_);
        rows.assign(bails_.begin(), bails_.end());
    }
    // The map yields its rows in key order, and the stable sort keeps that order among equal
    // counts: A=2, B=5, C=2 prints as B, A, C.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [key, count] : rows)
        detail::write_err_line(fmt::format("[bail-audit] {:>10} {}", count, key));
}

void ExecReport::print_dispatch_profile() const {
    const DispatchProfile p = dispatch();
    auto ms = [](std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; };
    const double total = ms(p.total);
    // What the three clocked parts leave of the total: 10 ms with parts of 2, 5 and 1 leaves 2 ms,
    // a share of 20%. The clamp keeps the row at zero when the parts add up to more than the
    // total.
    const double other = std::max(0.0, total - ms(p.setup) - ms(p.enumerate) - ms(p.complete_leaf));
    auto share = [&](double part) { return total > 0 ? part * 100.0 / total : 0.0; };
    detail::write_err_line(
        fmt::format("[prof-dispatch] calls={} leaves={} total={:.1f}ms", p.calls, p.leaves, total));
    const std::pair<const char*, double> rows[] = {{"setup", ms(p.setup)},
                                                   {"enumerate", ms(p.enumerate)},
                                                   {"complete_leaf", ms(p.complete_leaf)},
                                                   {"other", other}};
    for (const auto& [name, value] : rows)
        detail::write_err_line(fmt::format("[prof-dispatch]   {:<15} {:>8.1f}ms  ({:5.1f}%)", name,
                                           value, share(value)));
}

// `debug_target_` is copied from the member `options_`, not from the parameter, which has been
// moved from by then. This relies on `options_` being declared before `debug_target_`.
Session::Session(std::shared_ptr<const ExecProgram> program, ExecOptions options,
                 std::shared_ptr<ExecReport> report)
    : program_(std::move(program)), options_(std::move(options)), report_(std::move(report)),
      debug_target_(options_.debug_target),
      scratch_(std::make_unique<detail::SessionScratch>()) {
    CRV_ASSERT(program_ != nullptr, "a session without a program");
}

// A session that was moved from has neither report nor scratch and hands over nothing, so a
// profile is counted once, by its last owner.
Session::~Session() {
    if (report_ && scratch_ && dispatch_.calls > 0)
        report_->add_dispatch(dispatch_);
}

Session::Session(Session&& other) noexcept
    : notes(std::move(other.notes)), initial_pending(std::move(other.initial_pending)),
      exact_states(other.exact_states), program_(std::move(other.program_)),
      options_(std::move(other.options_)), report_(std::move(other.report_)),
      dispatch_(std::exchange(other.dispatch_, DispatchProfile{})),
      debug_target_(std::move(other.debug_target_)), debug_slot_(std::move(other.debug_slot_)),
      scratch_(std::move(other.scratch_)) {}

// The profile gathered so far belongs to the old report, so it is handed over before `report_` is
// replaced; afterwards it would be overwritten by the other session's counts.
Session& Session::operator=(Session&& other) noexcept {
    if (this == &other)
        return *this;
    if (report_ && scratch_ && dispatch_.calls > 0)
        report_->add_dispatch(dispatch_);
    notes = std::move(other.notes);
    initial_pending = std::move(other.initial_pending);
    exact_states = other.exact_states;
    program_ = std::move(other.program_);
    options_ = std::move(other.options_);
    report_ = std::move(other.report_);
    dispatch_ = std::exchange(other.dispatch_, DispatchProfile{});
    debug_target_ = std::move(other.debug_target_);
    debug_slot_ = std::move(other.debug_slot_);
    scratch_ = std::move(other.scratch_);
    return *this;
}

// The notes, the initial pending entries, the profile and an armed debug slot are not carried
// over; the fork starts with its own empty ones.
Session Session::fork() const {
    Session s(program_, options_, report_);
    s.debug_target_ = debug_target_;
    s.exact_states = exact_states;
    return s;
}

void Session::capture(const ModelContext& ctx, std::vector<std::uint32_t>& out) const {
    if (exact_states)
        model::snapshot_model_state(ctx, out);
    else
        model::capture_model_state(ctx, out);
}

model::StateRecord Session::capture(const ModelContext& ctx) const {
    model::StateRecord r;
    capture(ctx, r.words);
    return r;
}

// Printing and counting are separate switches: a run can print its bails without a report, and
// count them without printing.
void Session::record_bail(BailFamily family, std::string_view reason) {
    if (options_.bail_reasons)
        detail::write_err_line(fmt::format("{} {}", family_text(family).line, reason));
    if (options_.bail_audit && report_)
        report_->count_bail(family, reason);
}

void Session::end_after_bail(std::string gap, std::source_location where) const {
    if (notes.model_fault)
        lib::stop_run(*notes.model_fault);
    lib::internal_error(std::move(gap), where);
}

// The label "tau" passes for a named state whatever the trigger is. An unmatched call returns an
// arm that holds no session, so its destructor leaves the slot alone.
Session::DebugArm Session::arm_debug_target(std::uint64_t state_id, std::string_view label) {
    if (!debug_target_)
        return DebugArm(nullptr);
    const DebugTarget& t = *debug_target_;
    if (std::find(t.state_ids.begin(), t.state_ids.end(), state_id) == t.state_ids.end())
        return DebugArm(nullptr);
    if (label != t.trigger && label != lts::text::tau)
        return DebugArm(nullptr);
    debug_slot_ = DebugSlot{std::string(label), state_id, t.post_state};
    return DebugArm(this);
}

} // namespace corvane::exec
