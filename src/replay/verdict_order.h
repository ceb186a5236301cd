#pragma once
// The order in which `verify` reports the verdicts of a component: where a trail may end in more
// than one, the replay concludes the one `verify` would name first.
#include <string_view>

namespace corvane::replay {

// Whether `verify` reports a finding of the verdict label `a` before one of `b`: its checks run
// in turn (determinism, then the illegal actions and queue overflows, then the other errors of
// the handlers in the deadlock check's order and the deadlock itself, then the livelock, then
// compliance with the provided interfaces), and the first that fails is the one it names. Every
// kind of illegal action counts as "<illegal>", a call the component refuses as
// "<non-compliance>"; a label verify reports no finding of comes after every verdict it does.
bool reported_before(std::string_view a, std::string_view b);

} // namespace corvane::replay
