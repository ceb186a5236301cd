/*
 * Formats event names as traces and verdicts print them. The three external line functions share
 * one formatter and differ in the kind number they pass, and sut_event_name asks bound_endpoint_of
 * for the inner endpoint when the model is a system.
 */
#include "model/event_names.h"

#include <fmt/format.h>

namespace corvane::model {

namespace {

HalfArrowLine external_line(std::uint32_t kind, std::string_view port, std::string_view event) {
    if (port.empty())
        return {kind, fmt::format("<external>.{}", event)};
    return {kind, fmt::format("<external>.{}.{}", port, event)};
}

bool is_single(const PathTable& paths, PathId endpoint, std::string_view name) {
    // The size test matters: an endpoint a.p does not match the name p, although its last part
    // does.
    return paths.size(endpoint) == 1 && paths.last(endpoint) == name;
}

} // namespace

HalfArrowLine external_left_send_line(std::string_view port, std::string_view event) {
    return external_line(0, port, event);
}
HalfArrowLine external_right_send_line(std::string_view port, std::string_view event) {
    return external_line(2, port, event);
}
HalfArrowLine external_left_receive_line(std::string_view port, std::string_view event) {
    return external_line(3, port, event);
}

std::optional<std::string> bound_endpoint_of(const ModelContext& ctx, std::string_view name) {
    const PathTable& paths = ctx.core->paths;
    for (const PortBinding& b : ctx.core->bindings) {
        if (is_single(paths, b.left, name))
            return std::string(paths.text(b.right));
        if (is_single(paths, b.right, name))
            return std::string(paths.text(b.left));
    }
    return std::nullopt;
}

std::string sut_event_name(const ModelContext& ctx, std::string_view port, std::string_view event) {
    // In a system, port p bound to a.q makes event e print as sut.a.q.e; otherwise it prints as
    // sut.p.e.
    if (ctx.core->is_system)
        if (auto inner = bound_endpoint_of(ctx, port))
            return fmt::format("sut.{}.{}", *inner, event);
    return fmt::format("sut.{}.{}", port, event);
}

} // namespace corvane::model
