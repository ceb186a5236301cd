#pragma once
// Walking a trail of labels through an LTS: silent steps are passed without a trail entry, each
// entry is taken from the current state or from a state behind silent steps (looking one entry
// ahead to choose between targets), and optionally the same walk through a second LTS compares
// the weak refusals of both at every step.
#include "lts/transition.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/hash.h"
#include "lib/huge_vector.h"

namespace corvane::search {

// The labels of one walk by dense id, each with its silence decided once.
class WalkLabels {
  public:
    explicit WalkLabels(bool state_as_tau) : state_as_tau_(state_as_tau) {}
    std::uint32_t intern(std::string_view text);
    std::optional<std::uint32_t> find(std::string_view text) const;
    std::string_view text(std::uint32_t id) const { return texts_[id]; }
    bool silent(std::uint32_t id) const { return silent_[id]; }

  private:
    bool state_as_tau_;
    std::vector<std::string> texts_;
    std::vector<bool> silent_;
    lib::TextMap<std::uint32_t> ids_;
};

// True when the walk passes `label` without a trail entry.
bool walk_label_silent(std::string_view label, bool state_as_tau);

struct WalkEdge {
    std::uint32_t label;
    std::uint64_t target;
};

// The outgoing edges of every state, in transition order, in one flat array.
class SuccessorMap {
  public:
    // Each distinct label of `transitions` is interned into `labels` once, in transition order.
    SuccessorMap(std::span<const lts::Transition> transitions, WalkLabels& labels);
    std::span<const WalkEdge> out(std::uint64_t s) const;
    std::uint64_t num_states() const { return offsets_.size() - 1; }

  private:
    // Large and filled once: huge pages, and no zeroing of what the filling overwrites.
    lib::UnwrittenVector<std::uint64_t> offsets_;
    lib::UnwrittenVector<WalkEdge> edges_;
};

struct WalkSide {
    const SuccessorMap* map = nullptr;
    std::uint64_t initial = 0;
};

enum class WalkOutcome { Completed, Stuck, RefusalDiff };

struct WalkRequest {
    WalkSide ours;
    std::optional<WalkSide> cmp; // --compare-aut
    std::span<const std::string> trail;
    bool show_eligible = false;
    // Prints the visible state of a state of ours and returns true, or returns false when the
    // state has no stored record.
    std::function<bool(std::uint64_t)> print_state;
};

// The walk with its output lines on `out`; stops at the first step that cannot be taken or the
// first refusal difference.
WalkOutcome lts_walk(const WalkRequest& request, const WalkLabels& labels, std::FILE* out);

// The states reachable from `s` through silent edges, `s` first, in discovery order.
std::vector<std::uint64_t> tau_closure(std::uint64_t s, const SuccessorMap& map,
                                       const WalkLabels& labels);
// The labels of the non-silent edges leaving the closure of `s`, sorted byte-wise, each once.
std::vector<std::string_view> weak_outgoing_labels(std::uint64_t s, const SuccessorMap& map,
                                                   const WalkLabels& labels);
struct WalkMove {
    std::uint64_t via = 0;
    std::uint64_t target = 0;
};
std::optional<WalkMove> walk_step(std::uint64_t s, std::string_view label,
                                  std::optional<std::string_view> look_ahead,
                                  const SuccessorMap& map, const WalkLabels& labels);

} // namespace corvane::search
