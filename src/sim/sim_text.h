#pragma once
// Reading simulate text back. Each line that the sequence diagram uses becomes one `SimLine`;
// the reader never fails: a line it does not recognise yields nothing. The same items are built
// straight from a rendered trace, without printing it and reading it back.
#include "replay/records.h"
#include "replay/visible_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::sim {

// Which end of a message a half-arrow line names; the numbers are those of the half-arrow kinds
// of a rendered step's lines ("{} -> ...", "... -> {}", "... <- {}", "{} <- ...",
// "{}.<q> <- ...", "... <- {}.<q>").
enum class HalfArrowKind : std::uint8_t {
    RightSource,
    RightTarget,
    LeftSource,
    LeftTarget,
    LeftQueueTarget,
    LeftQueueSource,
};

struct SimHeader {
    std::vector<replay::Lifeline> entries;
    friend bool operator==(const SimHeader&, const SimHeader&) = default;
};
struct SimState {
    std::vector<replay::StateEntry> entries;
    friend bool operator==(const SimState&, const SimState&) = default;
};
struct SimLabels {
    std::vector<std::string> labels;
    friend bool operator==(const SimLabels&, const SimLabels&) = default;
};
struct SimEligible {
    std::vector<std::string> labels;
    friend bool operator==(const SimEligible&, const SimEligible&) = default;
};
struct SimText {
    std::string text;
    std::optional<std::string> location; // "file:line:column:" as it stood before the text
    friend bool operator==(const SimText&, const SimText&) = default;
};
struct SimIllegal {
    friend bool operator==(SimIllegal, SimIllegal) = default;
};
struct SimHalfArrow {
    HalfArrowKind kind = HalfArrowKind::RightSource;
    std::string name; // for the queue kinds without the ".<q>" suffix
    friend bool operator==(const SimHalfArrow&, const SimHalfArrow&) = default;
};

using SimLine =
    std::variant<SimHeader, SimState, SimLabels, SimEligible, SimText, SimIllegal, SimHalfArrow>;

// The items of a whole text, in line order; lines end at LF, a CR before it is dropped.
std::vector<SimLine> parse_sim_text(std::string_view text);

// The items the simulate text of `rendered` holds, with `eligible` as its eligible line (the
// list the caller shows; the trace's own is not read).
std::vector<SimLine> sim_lines_from_rendered(const replay::RenderedTrace& rendered,
                                             const std::vector<std::string>& eligible);

} // namespace corvane::sim
