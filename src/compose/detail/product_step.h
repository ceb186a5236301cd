#pragma once
// The product step: every move a composed system can make from one stable product state.
//
// A move starts either in no leaf (a step of the interface behind an outer port bound straight
// to a component without behaviour, from the state that interface stands in, which the product
// state holds after the leaves' states) or at one event of one leaf port: an event of the
// environment on an outer port, a spontaneous event of a port that leads out of the leaves, a
// deferred block. The interface step lists these moves; the synchronised step follows each one that
// starts in a leaf through the cached behaviours of the leaves (calls and replies between leaves,
// out events delivered at once to a waiting caller or queued until the step would come to rest) to
// every way the system-level run-to-completion step can end; the successors put the two together
// into groups of label chains for the product search.
//
// Everything that depends only on the leaves, not on the product state, is worked out once per
// composition when the composer is built: each leaf's transitions indexed by source, the action
// of each of its labels, the state each stable state settles to, which ports offer modal events
// in which states, and the labels the steps write. The composer is then shared read-only by the
// workers; each worker steps with scratch of its own (`ProductScratch`), in which a partial path
// is a handful of indices into per-call arenas, so that a branch copies in O(1).
#include "compose/flatten.h"
#include "compose/leaf_cache.h"
#include "compose/product_search.h"
#include "frontend/syntax/ast.h"
#include "lts/label_table.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::compose::detail {

// A step that walks more partial paths than this cannot be composed.
inline constexpr std::uint64_t sync_step_budget = 200'000;
// A leaf that comes to rest is followed through at most this many silent settling moves.
inline constexpr int settle_rounds = 64;

// A port of a leaf as the product step sees it: its direction and its interface's events.
struct LeafPortInfo {
    std::string name;
    frontend::syntax::PortDirection direction = frontend::syntax::PortDirection::Provides;
    std::vector<std::pair<std::string, frontend::syntax::EventDirection>>
        events; // declaration order
    // A composite's port that stands for a port of its group while a call inside the group is
    // under way: its out events reach their receiver at once, as any sent inside a call do.
    bool at_once = false;
    // A composite's port: whether a modal event of it shows an internal step first, as the
    // group's member port it stands for does (unset: the leaf's own states decide).
    std::optional<bool> modal_tau = std::nullopt;
    // An external requires port: an out event its peer sends joins the leaf's queue, a step
    // "{port}.qout.{event}" of the leaf (`ExecOptions::queued_events_shown`), which delivers it
    // later in a step of its own.
    bool external = false;
};

// What the product step reads of one leaf besides its cache entry.
struct LeafInterface {
    std::vector<LeafPortInfo> ports; // port-array order
    // Per leaf-state index of the cached leaf: how many deferred blocks wait to run.
    std::vector<std::uint32_t> deferred_blocks;
    // The leaves of the system the leaf stands for: a composite stands for its group's.
    std::uint32_t members = 1;
};

// The name of the at-once stand-in of the boundary port `boundary` ("__b_…" becomes "__c_…").
std::string at_once_port_name(std::string_view boundary);

// The ports and deferred-block counts of a leaf context, for the states of `leaf`.
LeafInterface leaf_interface(const model::ModelContext& context, const LeafLts& leaf);

// Everything a composition reads, borrowed for the composer's life.
struct ProductInputs {
    const LeafCache* cache = nullptr;
    std::vector<LeafInterface> interfaces; // per leaf of `cache`, in its order
    const std::map<LeafPort, RouteTarget>* routes = nullptr;
    const std::map<std::string, LeafPort>* outer_ports = nullptr;
    // Outer ports bound straight to a component without behaviour: operands of the product
    // after the leaves, a product state holding each one's idle state after the leaves' states.
    const std::vector<PassthroughPort>* passthrough = nullptr;
    const std::vector<ForeignCall>* foreign_calls = nullptr;
    // A group's product, whose composite shows itself the internal step the system's product
    // shows before a member's own step: before a modal event of a boundary port, and before a
    // deferred block, whose "<defer>" then comes first, so that the composite offers the block as
    // a step of its own. The group's product leaves them out.
    bool group_product = false;
};

// Whether a leaf in the state of `expansion` offers a modal event of `port` as a first step: a
// transition from its own state labelled "{port}.inevitable" or "{port}.optional", or one whose
// label begins with the port name (no separator needed) and is of a modal class.
bool offers_modal_event(const LeafExpansion& expansion, std::string_view port);

// One trigger of a system-level step, as the interface step lists it.
struct InterfaceMove {
    std::uint32_t leaf = 0;  // `no_leaf` for a move that touches no leaf
    std::uint32_t start = 0; // the starting event (port and event of the leaf), when in a leaf
    std::span<const lts::LabelId> lead;
    std::span<const lts::LabelId> tail;
    bool skip_silent_loops = false;
    // A move of a passthrough port (no leaf): the product state's position of the port, the
    // idle state the move leaves it in, and whether it ends in a verdict instead.
    std::uint32_t operand = no_leaf;
    std::uint32_t operand_target = 0;
    bool verdict = false;
    static constexpr std::uint32_t no_leaf = 0xffffffffu;
};

// One way a synchronised step ends.
struct SyncOutcome {
    std::vector<lts::LabelId> labels;
    // (leaf, new state) of each leaf the step brought to rest, by leaf.
    std::vector<std::pair<std::uint32_t, LeafStateIndex>> leaf_updates;
    // The chain ends in a verdict (its last label loops on the state it leaves), or in a run
    // that never completes; there is no target state.
    bool is_marker = false;
    // A run that never completes: its last `loop` labels are one round, which ends back at
    // the state the round began in; 0 for every other outcome.
    std::uint32_t loop = 0;
};

// The moves of one product state: groups of chains, and whether the state idles on "tau".
struct SuccessorChain {
    std::vector<lts::LabelId> labels;
    std::vector<LeafStateIndex> target; // empty for a marker chain
    bool is_marker = false;
    std::uint32_t loop = 0; // as in `SyncOutcome`
};
struct SuccessorRecord {
    std::vector<std::vector<SuccessorChain>> groups;
    bool tau_loop = false;
};

class ProductComposer;

// A worker's scratch: reused from call to call, never shared.
class ProductScratch {
  public:
    ProductScratch();
    ~ProductScratch();
    ProductScratch(ProductScratch&&) noexcept;
    ProductScratch& operator=(ProductScratch&&) noexcept;

    // The working arrays (compose/detail/product_data.h).
    struct Data;

  private:
    friend class ProductComposer;
    std::unique_ptr<Data> d_;
};

// Why the last failed call of a scratch could not compose its state.
// The last two come only from the product of a group a folding strategy folds, whose composite
// could not stand for it: a step goes on inside the group after it answered a caller outside
// it, or an out event leaves the group ahead of one that stays inside, which the composite
// would deliver first.
enum class StepFailure : std::uint8_t {
    None,
    MissingExpansion,
    DeferredBlock,
    Budget,
    GroupAnswersEarly,
    GroupEventOrder,
};

class ProductComposer {
  public:
    explicit ProductComposer(const ProductInputs& inputs);
    ~ProductComposer();
    ProductComposer(const ProductComposer&) = delete;
    ProductComposer& operator=(const ProductComposer&) = delete;

    std::size_t leaf_count() const;
    // The leaf's position in the cache's order.
    std::optional<std::uint32_t> leaf_index(std::string_view path) const;

    // The moves that can start a step from `state`. The spans of the moves point into `scratch`
    // and stay valid until its next use.
    std::span<const InterfaceMove> product_interface_step(ProductRow state,
                                                          ProductScratch& scratch) const;
    // The outcomes of the step that starts at `event` of `port` of leaf `leaf` ("<defer>": a
    // deferred block); nothing when the step cannot be composed.
    std::optional<std::vector<SyncOutcome>>
    product_sync_step(std::uint32_t leaf, std::string_view port, std::string_view event,
                      ProductRow state, ProductScratch& scratch) const;
    // Writes the groups of chains of `state` into `out` (between its own start_state and
    // end_state); false when the state cannot be composed, the failure then in `failure`.
    bool product_successors(ProductRow state, ProductScratch& scratch, ProductMoves& out) const;
    // The same moves as a record; nothing when the state cannot be composed.
    std::optional<SuccessorRecord> successor_record(ProductRow state,
                                                    ProductScratch& scratch) const;
    // Why the scratch's last `product_successors` returned false.
    static StepFailure failure(const ProductScratch& scratch);

    // Whether every product state gets a "tau" self-loop.
    bool tau_loop() const;
    // Whether a modal event of `port` of leaf `leaf` shows an internal step first.
    bool modal_tau(std::uint32_t leaf, std::string_view port) const;
    // A move's starting port and event, as text (tests and debug output).
    std::pair<std::string_view, std::string_view> start_text(std::uint32_t start) const;

    // The tables worked out once per composition (compose/detail/product_data.h).
    struct Data;

  private:
    std::unique_ptr<Data> d_;
};

// The product step of the flat product search over a composer.
std::unique_ptr<ProductStep> make_product_step(const ProductComposer& composer);

} // namespace corvane::compose::detail
