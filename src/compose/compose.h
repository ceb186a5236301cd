#pragma once
// The composer: a system's LTS from its leaves. It flattens the system, explores every leaf once
// into the leaf cache, and composes the leaves by the strategy the run selects: by default the
// flat product search over the product step, optionally minimised modulo branching bisimulation.
#include "compose/leaf_cache.h"
#include "exec/session.h"
#include "frontend/syntax/ast.h"
#include "lib/result.h"
#include "model/build.h"
#include "model/context.h"
#include "search/search.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::compose {

// The composer's switches.
struct ComposerSwitches {
    bool branch_min = false; // the flat product's LTS modulo branching bisimulation
    bool debug = false;      // "[time]" and "[compose]" lines on standard error
    bool incr_probe = false; // the strategies, in the order they take precedence
    bool ltskit = false;
    bool rtc_product = false;
    bool hierarchical = false;
    // The leaf paths the incremental strategy composes first, as given (untrimmed).
    std::string incr_probe_text;
    // The incremental strategy's composite keeps its unminimised behaviour.
    bool incr_nocompress = false;
    // The rtc-product fold: a product of more states than the cap is not reduced; with
    // `rtc_noreduce` none is; `rtc_debug` writes a "[rtcprod-fold]" line per product and the
    // products' dead ends.
    std::uint64_t rtc_reduce_cap = 400'000;
    bool rtc_noreduce = false;
    bool rtc_debug = false;
    friend bool operator==(const ComposerSwitches&, const ComposerSwitches&) = default;
};

enum class Strategy : std::uint8_t { FlatProduct, Incremental, Ltskit, RtcProduct, Hierarchical };

// The strategy the switches select: the first of incremental, ltskit, rtc product and
// hierarchical that is on, else the flat product.
Strategy select_strategy(const ComposerSwitches& switches);
// The variable that selects `strategy` ("" for the flat product).
std::string_view strategy_variable(Strategy strategy);

struct ComposeOptions {
    std::uint64_t workers = 1; // 0 counts as 1
    bool compress_leaves = true;
    // The rtc-product strategy names the leaf of every "<defer>" discharge ("<defer:{leaf}>").
    bool defer_origin = false;
    ComposerSwitches switches;
    // How the leaves' contexts are built and run.
    model::BuildOptions build;
    exec::ExecOptions exec;
};

// The refusal of a system the composer cannot compose, alone on its line.
inline constexpr std::string_view cannot_compose_message =
    "the synchronized-product composer must produce an LTS for every flattened system";

// The system's LTS; refusals: `cannot_compose_message` (with the cause on a "[compose]" line
// first when debugging), a strategy this build does not have, or a leaf context that could not be
// built; and what stops the run (`ends_run`: a leaf's state explosion, too many product states).
// Warns on standard error of outer ports whose events reach no leaf.
lib::Result<search::SearchLts> compose_system(const model::ModelContext& system,
                                              const frontend::syntax::File& file,
                                              const ComposeOptions& options);

} // namespace corvane::compose
