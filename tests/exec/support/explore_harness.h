#pragma once
// The exploration harness: expands the states of a fixture model breadth-first through the
// executor's `expand_state` and prints, per expanded state, every transition it appended in
// append order ("src -label-> dst"), the successor states it registered, and the notes it left
// (ambiguous triggers, non-compliance detail, the reachability tags its runs reached).
//
// One sink serves the whole exploration, so every id in the dump is the id the executor handed
// out and a successor met again is found under its first id. Script lines ("//!") besides the
// model options of the expansion harness:
//   //! limit: N                      expand at most N states (default 40)
//   //! initial-pending: P.E ...      queue entries placed for the initial state
//   //! expand-initial-as: N          expand the initial state under id N (not the initial id)
#include "exec/expand.h"
#include "exec/session.h"
#include "model/core.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::exec::testing {

class ExploreHarness {
  public:
    // The session runs with `options` and the fixture's own switches on top.
    explicit ExploreHarness(const std::string& path, ExecOptions options = {});
    // Runs the exploration; returns the dump (or the load error).
    std::string run();
    ModelContext& context() { return ctx_; }
    Session& session() { return *session_; }

    // One state as "ports [...] vars [...]" with its deferred blocks and queues.
    static std::string describe(const ModelContext& ctx, std::span<const std::uint32_t> record);

  private:
    std::string error_;
    ModelContext ctx_;
    std::optional<Session> session_;
    std::size_t limit_ = 40;
    std::optional<std::uint64_t> initial_as_;
};

} // namespace corvane::exec::testing
