#pragma once
// Event names as rendered traces and verdicts print them: the system under test is the instance
// path "sut", events on external ports stand under the pseudo-instance "<external>". Text only;
// nothing here changes a context.
#include "frontend/syntax/ast.h"
#include "model/core.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::model {

// One half-arrow line of a rendered trace: its kind (which side and direction the output
// writer draws) and its text.
struct HalfArrowLine {
    std::uint32_t kind = 0;
    std::string text;
    friend bool operator==(const HalfArrowLine&, const HalfArrowLine&) = default;
};

// "<external>.{port}.{event}" ("<external>.{event}" for an empty port) with the kinds 0
// ("{} -> ..."), 2 ("... <- {}") and 3 ("{} <- ...").
HalfArrowLine external_left_send_line(std::string_view port, std::string_view event);
HalfArrowLine external_right_send_line(std::string_view port, std::string_view event);
HalfArrowLine external_left_receive_line(std::string_view port, std::string_view event);

// The other endpoint (parts joined by ".") of the first binding, in stored order, one of whose
// endpoints is exactly the one part `name` (the left endpoint tested before the right).
std::optional<std::string> bound_endpoint_of(const ModelContext& ctx, std::string_view name);

// "sut.{port}.{event}"; for a system the port part is the inner endpoint the outer port is
// bound to (the port name itself when no binding names it).
std::string sut_event_name(const ModelContext& ctx, std::string_view port, std::string_view event);

} // namespace corvane::model
