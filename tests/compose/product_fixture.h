#pragma once
// Leaf caches written by hand, for the product step's scenario tables: each leaf's stable states
// with their expansions as the executor would have found them, its ports, and the routes, outer
// ports and foreign contributions of the system around them.
#include "compose/detail/product_step.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::compose::testing {

// One stable state's expansion: edges "source label target; ..." between local ids, and for
// each local id the leaf state it stands for (-1 inside a step; local 0 is the state itself).
struct HandExpansion {
    std::string edges;
    std::vector<int> locals;
};

// A state without moves.
inline const HandExpansion idle_state{"", {0}};

struct HandLeaf {
    std::string path;
    std::vector<detail::LeafPortInfo> ports;
    std::vector<HandExpansion> states;
    std::vector<std::uint32_t> deferred; // per state; empty: no deferred blocks anywhere
};

using frontend::syntax::EventDirection;
using frontend::syntax::PortDirection;

inline detail::LeafPortInfo provides(std::string name,
                                     std::vector<std::pair<std::string, EventDirection>> events) {
    return {std::move(name), PortDirection::Provides, std::move(events)};
}
inline detail::LeafPortInfo
requires_port(std::string name, std::vector<std::pair<std::string, EventDirection>> events) {
    return {std::move(name), PortDirection::Requires, std::move(events)};
}
inline RouteTarget to_leaf(std::string inst, std::string port) {
    return RouteTarget{RouteTarget::Leaf{std::move(inst), std::move(port), 0}};
}
inline RouteTarget to_outer(std::string port) {
    return RouteTarget{RouteTarget::External{std::move(port), 0, false}};
}
inline RouteTarget to_foreign(std::string port) {
    return RouteTarget{RouteTarget::External{std::move(port), 0, true}};
}

struct HandSystem {
    std::vector<HandLeaf> leaves;
    std::map<LeafPort, RouteTarget> routes;
    std::map<std::string, LeafPort> outer_ports;
    std::vector<PassthroughPort> passthrough;
    std::vector<ForeignCall> foreign_calls;
};

// The composer over a hand-written system. Leaves are ordered by path; leaf i's state s is
// stored as the record (i, s), so that no two leaves share a record.
class HandComposer {
  public:
    explicit HandComposer(HandSystem system) : system_(std::move(system)) {
        std::sort(system_.leaves.begin(), system_.leaves.end(),
                  [](const HandLeaf& a, const HandLeaf& b) { return a.path < b.path; });
        for (std::uint32_t i = 0; i < system_.leaves.size(); ++i) {
            const HandLeaf& leaf = system_.leaves[i];
            cache_.leaf_paths.push_back(leaf.path);
            LeafLts lts;
            for (std::uint32_t s = 0; s < leaf.states.size(); ++s)
                lts.states.insert(std::vector<std::uint32_t>{i, s});
            for (const HandExpansion& e : leaf.states) {
                std::vector<LeafEdge> edges;
                std::istringstream in(e.edges);
                std::string item;
                while (std::getline(in, item, ';')) {
                    std::istringstream words(item);
                    std::uint32_t source = 0, target = 0;
                    std::string label;
                    if (!(words >> source >> label >> target))
                        continue;
                    edges.push_back({source, target, lts::intern_label(label)});
                }
                std::vector<LeafStateIndex> locals;
                for (int l : e.locals)
                    locals.push_back(l < 0 ? no_leaf_state : static_cast<LeafStateIndex>(l));
                lts.add_expansion(edges, locals);
            }
            cache_.leaves.push_back(std::move(lts));
            cache_.explored_states.emplace_back();
            detail::LeafInterface iface;
            iface.ports = leaf.ports;
            iface.deferred_blocks = leaf.deferred;
            iface.deferred_blocks.resize(leaf.states.size(), 0);
            inputs_.interfaces.push_back(std::move(iface));
        }
        inputs_.cache = &cache_;
        inputs_.routes = &system_.routes;
        inputs_.outer_ports = &system_.outer_ports;
        inputs_.passthrough = &system_.passthrough;
        inputs_.foreign_calls = &system_.foreign_calls;
        composer_ = std::make_unique<detail::ProductComposer>(inputs_);
    }

    const detail::ProductComposer& composer() const { return *composer_; }
    std::uint32_t leaf(std::string_view path) const { return *composer_->leaf_index(path); }

    // "label label ... -> a=1 b=0", or "... -> marker", or "... -> loop N" for a run that
    // never completes, whose last N labels are a round.
    std::string outcome_text(const detail::SyncOutcome& o) const {
        std::string out = labels_text(o.labels);
        out += " ->";
        if (o.is_marker)
            out += o.loop ? fmt::format(" loop {}", o.loop) : std::string(" marker");
        for (const auto& [leaf, state] : o.leaf_updates)
            out += fmt::format(" {}={}", cache_.leaf_paths[leaf], state);
        return out;
    }
    static std::string labels_text(std::span<const lts::LabelId> labels) {
        std::string out;
        for (lts::LabelId l : labels)
            out += (out.empty() ? "" : " ") + std::string(lts::label_text(l));
        return out;
    }

    // Every outcome of the step, or {"none"} when it cannot be composed.
    std::vector<std::string> sync(std::string_view leaf, std::string_view port,
                                  std::string_view event, std::vector<std::uint32_t> row) {
        auto outcomes = composer_->product_sync_step(this->leaf(leaf), port, event, row, scratch_);
        if (!outcomes)
            return {"none"};
        std::vector<std::string> out;
        for (const detail::SyncOutcome& o : *outcomes)
            out.push_back(outcome_text(o));
        return out;
    }

    // Every move: "leaf port.event [lead] [tail] skip" ("-" for a move in no leaf; a
    // passthrough port's move ends "-> {its idle state after}" or "verdict").
    std::vector<std::string> moves(std::vector<std::uint32_t> row) {
        std::vector<std::string> out;
        for (const detail::InterfaceMove& m : composer_->product_interface_step(row, scratch_)) {
            std::string text;
            if (m.leaf == detail::InterfaceMove::no_leaf) {
                text = "-";
            } else {
                const auto [port, event] = composer_->start_text(m.start);
                text = fmt::format("{} {}.{}", cache_.leaf_paths[m.leaf], port, event);
            }
            text += fmt::format(" [{}] [{}]{}", labels_text(m.lead), labels_text(m.tail),
                                m.skip_silent_loops ? " skip" : "");
            if (m.operand != detail::InterfaceMove::no_leaf)
                text +=
                    m.verdict ? std::string(" verdict") : fmt::format(" -> {}", m.operand_target);
            out.push_back(text);
        }
        return out;
    }

    // The groups of the state: one text per group, its chains joined by " | ", each chain
    // "labels -> row", "labels -> marker" or "labels -> loop N"; then "tau loop" when set;
    // {"none"} when the state cannot be composed.
    std::vector<std::string> successors(std::vector<std::uint32_t> row) {
        auto record = composer_->successor_record(row, scratch_);
        if (!record)
            return {"none"};
        std::vector<std::string> out;
        for (const auto& group : record->groups) {
            std::string text;
            for (const detail::SuccessorChain& c : group) {
                if (!text.empty())
                    text += " | ";
                text += labels_text(c.labels) + " -> ";
                text += c.is_marker ? (c.loop ? fmt::format("loop {}", c.loop) : "marker")
                                    : fmt::format("{}", fmt::join(c.target, ","));
            }
            out.push_back(text);
        }
        if (record->tau_loop)
            out.push_back("tau loop");
        return out;
    }

    detail::StepFailure failure() const { return detail::ProductComposer::failure(scratch_); }

  private:
    HandSystem system_;
    LeafCache cache_;
    detail::ProductInputs inputs_;
    std::unique_ptr<detail::ProductComposer> composer_;
    detail::ProductScratch scratch_;
};

} // namespace corvane::compose::testing
