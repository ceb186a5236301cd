#pragma once
// One request line of a JSON-lines session, read into what the session acts on. The JSON
// library stays behind this one call.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::sim {

struct ReplRequest {
    enum class Op : std::uint8_t { Event, Back, Quit, Unknown, BadJson };
    Op op = Op::Unknown;
    // The "event" text of an event (empty when missing or not a string), or the reader's
    // description of a line that is no JSON.
    std::string text;
};

// `line` (trimmed, not empty) as a request: one JSON value, white space after it allowed.
ReplRequest parse_repl_request(std::string_view line);

} // namespace corvane::sim
