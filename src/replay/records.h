#pragma once
// The records a replay produces: the lines and steps of a rendered trace, its lifelines, the
// finished trace, and the failure of a replay that cannot render its trail. The walker, the
// engine, the cascade and the simulate printers all pass these around; nothing here reads a
// model.
#include "model/event_names.h"
#include "replay/visible_state.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::replay {

// The kinds of a rendered step's lines, in this order; the half-arrow kinds 0 to 3 are those of
// `model::HalfArrowLine`. Printed as:
//   ForwardFrom "{} -> ...", ForwardTo "... -> {}", BackFrom "... <- {}", BackTo "{} <- ...",
//   IntoQueue "{}.<q> <- ...", FromQueue "... <- {}.<q>", Text "{}", State a "(state ...)" line.
enum class StepLineKind : std::uint8_t {
    ForwardFrom,
    ForwardTo,
    BackFrom,
    BackTo,
    IntoQueue,
    FromQueue,
    Text,
    State,
};

// A visible state as the lines and steps of a rendered trace hold it: never changed once made
// (`edit` copies a shared one first), so that equal states in a row, and a step's state and its
// last state line, share one copy. A long replay's states are most of what it holds.
class SharedState {
  public:
    SharedState() = default;
    SharedState(std::vector<StateEntry> entries)
        : entries_(entries.empty()
                       ? nullptr
                       : std::make_shared<std::vector<StateEntry>>(std::move(entries))) {}
    SharedState(std::initializer_list<StateEntry> entries)
        : SharedState(std::vector<StateEntry>(entries)) {}

    const std::vector<StateEntry>& entries() const { return entries_ ? *entries_ : no_entries(); }
    operator const std::vector<StateEntry>&() const { return entries(); }
    // A copy of the entries, or the entries themselves when nothing else holds them.
    std::vector<StateEntry> take() &&;
    // The entries to change in place; a shared state is copied first.
    std::vector<StateEntry>& edit();

    const StateEntry* data() const { return entries().data(); }
    const StateEntry* begin() const { return data(); }
    const StateEntry* end() const { return data() + size(); }
    std::size_t size() const { return entries_ ? entries_->size() : 0; }
    bool empty() const { return size() == 0; }
    const StateEntry& operator[](std::size_t i) const { return (*entries_)[i]; }
    const StateEntry& at(std::size_t i) const { return entries().at(i); }
    const StateEntry& front() const { return entries_->front(); }
    const StateEntry& back() const { return entries_->back(); }

    // Both hold the same copy (and so are equal).
    bool shares(const SharedState& other) const { return entries_ == other.entries_; }

    friend bool operator==(const SharedState& a, const SharedState& b) {
        return a.shares(b) || a.entries() == b.entries();
    }
    friend bool operator==(const SharedState& a, const std::vector<StateEntry>& b) {
        return a.entries() == b;
    }

  private:
    static const std::vector<StateEntry>& no_entries();
    std::shared_ptr<std::vector<StateEntry>> entries_;
};

// One line of a rendered step: a text, or for `State` a visible state.
struct StepLine {
    StepLineKind kind = StepLineKind::Text;
    std::string text;
    SharedState state; // `State` only

    static StepLine line(StepLineKind kind, std::string text) { return {kind, std::move(text), {}}; }
    static StepLine state_line(SharedState state) {
        return {StepLineKind::State, {}, std::move(state)};
    }
    // A half-arrow line of the model's event names.
    static StepLine from_half_arrow(model::HalfArrowLine half) {
        return {static_cast<StepLineKind>(half.kind), std::move(half.text), {}};
    }
    friend bool operator==(const StepLine&, const StepLine&) = default;
};

// One rendered step: its lines, the state after it (printed unless the last line is a state),
// the trail labels it covers, and its diagnostic line.
struct RenderedStep {
    std::vector<StepLine> lines;
    SharedState state;
    std::vector<std::string> trail;
    std::optional<std::string> note;
    // Its last state line shows events still queued that a longer trail's replay shows only in
    // a later state line: it is the state where the trail ends, not where it goes on.
    bool queue_at_trail_end = false;
    friend bool operator==(const RenderedStep&, const RenderedStep&) = default;
};

// The role of a lifeline, with the word the header prints for it.
enum class LifelineRole : std::uint8_t { Provides, Requires, Component, System, Interface, Foreign };
std::string_view lifeline_role_word(LifelineRole role);

// One column of the sequence view.
struct Lifeline {
    std::vector<std::string> path;
    std::string name;
    LifelineRole role = LifelineRole::Component;
    friend bool operator==(const Lifeline&, const Lifeline&) = default;
};

// A replay that ran to an end.
struct RenderedTrace {
    std::vector<Lifeline> header;
    std::vector<StateEntry> start_state;
    std::vector<RenderedStep> steps;
    std::vector<std::string> labels;
    std::vector<std::string> eligible;
    std::vector<std::string> diagnostics; // compiler-style lines, in print order
    std::optional<std::string> tail_note;
    std::optional<std::string> epilogue;
    // The trail stopped at a label that names no event of the model: the trace shows it as
    // "<match>", and the replay refuses the trail.
    bool unmatched = false;
    // Where `unmatched`: the labels the model offers where the trail was refused.
    std::optional<std::vector<std::string>> offered = std::nullopt;
    friend bool operator==(const RenderedTrace&, const RenderedTrace&) = default;
};

// The result of one walk of the trace walker (defined by the walker).
namespace walk {
struct WalkOutcome;
}

// Where the walker got stuck, in place of a text detail: on a trail label ending in "<flush>",
// or on any other trail label.
struct StuckOnFlush {
    friend bool operator==(StuckOnFlush, StuckOnFlush) = default;
};
struct StuckOnEvent {
    friend bool operator==(StuckOnEvent, StuckOnEvent) = default;
};
// The multi-leaf driver's mark of a leaf that answered a call with a reply nobody expected.
struct UnexpectedReply {
    friend bool operator==(UnexpectedReply, UnexpectedReply) = default;
};
using FailureDetail = std::variant<std::string, StuckOnFlush, StuckOnEvent, UnexpectedReply>;

// A trail the replay cannot render (not a verdict on the model).
struct RenderFailure {
    std::string message;
    // The partial walk steps a stuck walker could still follow; empty from the builders below.
    std::vector<std::shared_ptr<const walk::WalkOutcome>> alternatives;
    FailureDetail detail;
    // The failure lies inside a run-to-completion step.
    bool mid_rtc = false;
    // The model stopped the replay (it exceeds a bound of the engine, such as a handler's state
    // budget): no trail can be rendered past it. `message` is the condition's own text.
    bool ends_run = false;
    // A trail label the model does not take where it stands: the node of the walked graph where
    // the walk stood, and the labels the model offers there (filled by the replay that owns the
    // graph, for the failure it ends with).
    std::optional<std::uint64_t> stuck_node;
    std::optional<std::vector<std::string>> offered;
};

// The line that names what the model offers where it refused a trail label, in the form of
// `lts-walk`'s stuck line: `eligible=` and the labels, each in double quotes, one blank apart.
std::optional<std::string> offered_line(const RenderFailure& failure);
std::optional<std::string> offered_line(const RenderedTrace& trace);

// The failure with `message`, its detail a copy of it.
RenderFailure render_failure_from_str(std::string_view message);
RenderFailure render_failure_from_string(std::string message);
// The same, inside a run-to-completion step.
RenderFailure render_failure_mid_rtc(std::string message);

} // namespace corvane::replay
