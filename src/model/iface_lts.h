#pragma once
// The protocol automaton of a port (`InterfaceLts`), its construction from the interface's
// handlers, its minimisation and its queries.
//
// States are the reachable valuations of the interface variables. The variable names are held
// once per automaton (`var_names`) and each state's values live in one flat array, so that
// restoring a port state copies a few words. Source locations are held once per automaton and
// referred to by index (`LocRef`). An automaton is built once and then only read; contexts
// share it.
#include "frontend/syntax/ast.h"
#include "lts/labels.h"
#include "model/state_record.h"
#include "model/stmt_program.h"
#include "model/text_pool.h"
#include "model/value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::model {

using LocRef = std::uint32_t; // index into `InterfaceLts::locs`; kNone when absent

using lts::Modality;

// The interface values at one emission (names: the automaton's `var_names`).
struct OutEventVars {
    TextId event = kNoText;
    std::vector<ModelValue> values;
};

// The local variables at one emission.
struct OutEventLocals {
    TextId event = kNoText;
    std::vector<Binding> locals;
};

struct IfaceTransition {
    TextId event = kNoText; // an in event, "optional", "inevitable" or "<flush>"
    std::uint32_t target = 0;
    std::vector<TextId> out_events;
    ModelValue reply; // Void unless a reply ran
    bool illegal = false;
    bool range_error = false;
    LocRef illegal_loc = kNone;
    LocRef loc = kNone; // the arm's `on` keyword, else its member; absent on flush transitions
    std::vector<OutEventVars> out_event_vars;
    std::vector<OutEventLocals> out_event_locals;
    std::vector<Binding> reply_locals;
};

struct SpontaneousTransition {
    IfaceTransition transition;
    std::vector<TextId> emitted;
    Modality modality = Modality::Optional;
};

// One state; its values are the automaton's `vars(s)`, its flush transition (present only on
// transient states) `flush(s)`.
struct IfaceState {
    std::vector<IfaceTransition> transitions;
    std::vector<SpontaneousTransition> spontaneous;
    std::uint32_t flush = kNone; // index into the automaton's flush transitions
    bool idle = true;
};

struct IntRange {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    friend bool operator==(const IntRange&, const IntRange&) = default;
};

class InterfaceLts {
  public:
    std::optional<frontend::syntax::SrcLoc> behavior_lbrace_loc;
    std::optional<frontend::syntax::SrcLoc> behavior_loc;
    std::vector<IfaceState> states;
    std::vector<frontend::syntax::Expr> invariants;
    std::vector<ExprCode> invariant_codes;
    std::vector<TextId> var_names;
    // Per variable (in `var_names` order) its integer range, when it has one.
    std::vector<std::optional<IntRange>> ranges;
    std::vector<std::uint64_t> reached_tags; // sorted, without repeats
    bool has_spontaneous = false;
    std::vector<frontend::syntax::SrcLoc> locs;

    std::size_t state_count() const { return states.size(); }
    // State `s`; an index out of range is an internal error.
    const IfaceState& checked_state(std::uint32_t s) const;
    // The values of state `s`, in `var_names` order.
    std::span<const ModelValue> vars(std::uint32_t s) const {
        return {values_.data() + std::size_t(s) * var_names.size(), var_names.size()};
    }
    const frontend::syntax::SrcLoc* location(LocRef r) const {
        return r == kNone ? nullptr : &locs[r];
    }
    // The "<flush>" transition of a transient state, or null.
    const IfaceTransition* flush(std::uint32_t s) const {
        return states[s].flush == kNone ? nullptr : &flushes[states[s].flush];
    }
    std::vector<IfaceTransition> flushes;

    // The idle state holding exactly `values`, or none (`state_index`).
    std::optional<std::uint32_t> find_idle_state(std::span<const ModelValue> values) const;

    // Construction only: a new state with `values` (indexed as idle when `idle`).
    std::uint32_t add_state(std::span<const ModelValue> values, bool idle);
    std::uint32_t intern_idle_state(std::span<const ModelValue> values);

  private:
    void grow_index();
    std::uint64_t hash_values(std::span<const ModelValue> values) const;

    std::vector<ModelValue> values_;   // state_count × var count
    std::vector<std::uint32_t> index_; // open addressing over idle states; kNone empty
    std::size_t indexed_ = 0;
};

// ---- construction ----

// Bounds that keep a runaway interface from exhausting memory or the stack.
inline constexpr std::size_t kMaxProtocolStates = 1'000'000;
inline constexpr std::size_t kMaxInterfaceCallDepth = 1'000;

// What the construction needs of one port's interface.
struct IfaceLtsInput {
    TextPool* pool = nullptr;
    std::string interface_name;           // for messages
    const StmtProgram* program = nullptr; // the arms' bodies and the statement functions
    struct Arm {
        TextId event = kNoText;
        std::optional<ExprCode> guard;
        std::uint32_t body = 0;              // list in `program`
        std::optional<frontend::syntax::SrcLoc> loc; // on_kw_loc, else loc
    };
    std::vector<Arm> arms;
    struct EventInfo {
        TextId name = kNoText;
        frontend::syntax::EventDirection direction = frontend::syntax::EventDirection::In;
    };
    std::vector<EventInfo> events;
    std::vector<TextId> var_names;
    std::vector<ModelValue> initial_values;
    // Statement-bodied functions callable from the arms: name → list in `program`.
    std::vector<std::pair<TextId, std::uint32_t>> functions;
    std::vector<frontend::syntax::Expr> invariants;
    std::vector<std::optional<IntRange>> ranges; // per variable
    std::size_t max_states = kMaxProtocolStates;
};

// The automaton, or the message of a bound that was exceeded.
std::variant<InterfaceLts, std::string> build_interface_lts(const IfaceLtsInput& input);

// ---- minimisation ----

// For every state the lowest-numbered state of its class: the coarsest partition that separates
// idle from transient states and different values of the observed variables, in which states of
// one class have the same multiset of (transition label, target class).
std::vector<std::uint32_t> minimise_interface_lts(const InterfaceLts& lts,
                                                  std::span<const TextId> observed_vars);

// ---- queries ----

enum class EmittedMatch : std::uint8_t { Exact, Pending, NoMatch };

std::vector<IfaceTransition> iface_transitions_on_event(const InterfaceLts& lts,
                                                        std::uint32_t state, TextId event);
std::optional<IfaceTransition> iface_transition_with_name(const InterfaceLts& lts,
                                                          std::uint32_t state, TextId out_event);
EmittedMatch classify_emitted(const InterfaceLts& lts, std::uint32_t state,
                              std::span<const TextId> names);
std::vector<Binding> iface_state_vars(const InterfaceLts& lts, std::uint32_t state);

// ---- the automaton as a labelled transition system ----

// The label kinds the graph uses, as the LTS vocabulary names them (always with an empty port).
enum class IfaceLabelKind : std::uint8_t { Event, Modal, Flush, Verdict, InternalMarker };

struct IfaceLabelStep {
    IfaceLabelKind kind = IfaceLabelKind::Event;
    std::string text;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
};

// The automaton unfolded into single-label steps: states keep their numbers (transient ones stay
// isolated), every further node is numbered from `state_count()` on in order of creation.
struct IfaceLabelGraph {
    std::vector<IfaceLabelStep> steps;
    std::uint32_t initial = 0;
    std::uint32_t node_count = 0;
    std::vector<std::uint64_t> reached_tags;
    std::vector<std::uint32_t> idle_states;
};

// The steps of every idle state: each in event with its out events and reply label (or its
// "<explicit-illegal>" loop or "<range-error>" end), a "<declarative-illegal>" loop for each in
// event the state does not accept, each spontaneous step with its emissions and "<flush>", and
// "<invariant>" at the first invariant that does not hold. The LTS record itself is built from
// this (`interface_transition_labels`).
IfaceLabelGraph interface_label_graph(const InterfaceLts& lts, const TextPool& pool,
                                      std::span<const frontend::syntax::Event> events);

// The automaton as an `Lts`: the graph's steps as transitions (labels interned), initial state 0,
// its node count, the reached tags in `reached_statements` and the idle states in `end_states`.
// With a `port` (the automaton seen through a port of a system), every label but a verdict is
// written "{port}.{label}", and "<explicit-illegal>" as "<declarative-illegal>".
Lts interface_transition_labels(const InterfaceLts& lts, const TextPool& pool,
                                std::span<const frontend::syntax::Event> events,
                                std::string_view port = {});

} // namespace corvane::model
