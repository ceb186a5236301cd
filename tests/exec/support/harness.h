#pragma once
// The expansion harness: runs scripted trigger steps of a fixture model through the interpreter
// and prints every appended transition as "src -label-> dst" in append order, each outcome, and
// a small completion of each outcome (its verdict chain, or its closing label to a numbered
// successor state). The oracle of the interpreter until the executor exists.
//
// A script is the fixture's lines that begin with "//!":
//   //! model: NAME                       the model to build (default: the file's default)
//   //! queue-size: N / queue-size-defer: N / queue-size-external: N
//   //! skip-checks                        load without the well-formedness checks
//   //! exact-states                       capture raw states (the replay's setting)
//   //! reach-markers                      tag the reachability markers (as `verify` builds)
//   //! option: NAME[=N]                   an interpreter switch of the session (`apply_option`)
//   //! step: provides PORT.EVENT [from S]   the arms of the first instance on PORT.EVENT
//   //! step: pending PORT.EVENT... [from S] queued entries drained by an empty body
//   //! step: defer [from S]                 the first deferred block
// S names a numbered state ("S0" is the initial state, id 0); successors are numbered in order.
#include "lts/transition.h"
#include "exec/interpreter.h"
#include "exec/program.h"
#include "exec/session.h"
#include "model/core.h"
#include "model/state.h"

#include <string>
#include <vector>

namespace corvane::exec::testing {

// Sets the switch `name` of the options ("step-budget=N", "cross-step-dedup", "no-lazy-prune",
// "native-compliance", "traced-state=N", "enumeration-profile", "try-profile",
// "dispatch-profile", "bail-reasons", "bail-audit", "recorder-trace", "no-provides-cache"); an
// unknown name throws.
void apply_option(ExecOptions& options, const std::string& name);
// The default options with the one switch `name` set.
ExecOptions exec_option(const std::string& name);

class ExpansionHarness {
  public:
    // Loads and builds the fixture (a failure is returned as the dump's text); the session runs
    // with `options` and the fixture's own switches on top.
    explicit ExpansionHarness(const std::string& path, ExecOptions options = {});

    // Runs the whole script; returns the dump.
    std::string run();

    // Runs one script line ("provides p.e from S1").
    void step(const std::string& line);
    const std::string& dump() const { return out_; }
    ModelContext& context() { return ctx_; }
    Session& session() { return *session_; }
    const ExecProgram& program() const { return session_->program(); }
    ExecReport& report() { return *report_; }

  private:
    struct Known {
        std::uint64_t id;
        model::StateRecord record;
        model::SavedSlotLists slots;
    };
    const Known& state_named(const std::string& name);
    void print_from(std::size_t mark);
    void print_notes();
    std::string describe(std::span<const std::uint32_t> record) const;
    void print_outcomes(const Outcomes& out, std::size_t mark, std::optional<TextId> reply_port,
                        std::optional<TextId> event);
    // Numbers a successor state: its id when known, else a new id.
    std::uint64_t intern_successor(const Outcomes& out, std::size_t i, bool& fresh);

    std::vector<std::string> script_;
    std::string error_;
    ModelContext ctx_;
    std::shared_ptr<ExecReport> report_ = std::make_shared<ExecReport>();
    std::optional<Session> session_;
    std::vector<lts::Transition> transitions_;
    std::uint64_t next_id_ = 1;
    model::StateTable seen_;
    std::vector<Known> known_;
    std::string out_;
    int step_no_ = 0;
};

} // namespace corvane::exec::testing
