#pragma once
// A deadlock a system's trail claims where the leaves' runs stand at rest: the system's LTS
// decides it, as `verify` finds it there. The leaves' runs do not show the system's silent
// steps that commit it to a requires port's optional step, after which nothing else is offered.
#include "load/loader.h"
#include "model/context.h"
#include "replay/records.h"

#include <optional>
#include <span>
#include <string>

namespace corvane::replay::cascade::detail {

// Whether the system's LTS, followed along `events` (its silent and modal steps taken freely, as
// a trail leaves them out), comes to a deadlocked state after the last of them. False where the
// LTS cannot be built.
bool deadlocked_after(const load::LoadedModel& program, const model::ModelContext& system,
                      std::span<const std::string> events);

// The replay of a trail's events (`shown`) that stands at rest with no verdict, concluded with
// the deadlock the trail claims after them where `deadlocked_after` finds one: the marker's step
// in the last state shown, at the system's declaration. None where it finds none.
std::optional<RenderedTrace> deadlock_at_rest(const load::LoadedModel& program,
                                              const model::ModelContext& system,
                                              std::span<const std::string> events,
                                              RenderedTrace shown);

} // namespace corvane::replay::cascade::detail
