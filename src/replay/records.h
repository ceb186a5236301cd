#pragma once
// The records a replay produces: the lines and steps of a rendered trace, its lifelines, the
// finished trace, and the failure of a replay that cannot render its trail. The walker, the
// engine, the cascade and the simulate printers all pass these around; nothing here reads a
// model.
#include "model/event_names.h"
#include "replay/visible_state.h"

#include <cstdint>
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

// One line of a rendered step: a text, or for `State` a visible state.
struct StepLine {
    StepLineKind kind = StepLineKind::Text;
    std::string text;
    std::vector<StateEntry> state; // `State` only

    static StepLine line(StepLineKind kind, std::string text) { return {kind, std::move(text), {}}; }
    static StepLine state_line(std::vector<StateEntry> state) {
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
    std::vector<StateEntry> state;
    std::vector<std::string> trail;
    std::optional<std::string> note;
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
    friend bool operator==(const RenderedTrace&, const RenderedTrace&) = default;
};

// The result of one walk of the trace walker (defined by the walker).
struct WalkOutcome;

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
    std::vector<std::shared_ptr<const WalkOutcome>> alternatives;
    FailureDetail detail;
    // The failure lies inside a run-to-completion step.
    bool mid_rtc = false;
    // The model stopped the replay (it exceeds a bound of the engine, such as a handler's state
    // budget): no trail can be rendered past it. `message` is the condition's own text.
    bool ends_run = false;
};

// The failure with `message`, its detail a copy of it.
RenderFailure render_failure_from_str(std::string_view message);
RenderFailure render_failure_from_string(std::string message);
// The same, inside a run-to-completion step.
RenderFailure render_failure_mid_rtc(std::string message);

} // namespace corvane::replay
