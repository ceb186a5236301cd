#pragma once
// The outer provides ports of a system that are bound straight to a component without
// behaviour: each walked through its interface's graph as the trail names its calls, out events
// and replies, one port's run to completion at a time. A system without behavioural leaves is
// nothing else; beside a leaf they run between the leaf's runs.
#include "compose/outer_interfaces.h"
#include "model/context.h"
#include "replay/records.h"
#include "replay/visible_state.h"

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::replay::cascade::detail {

struct PassthroughPort;

class PassthroughPorts {
  public:
    // The ports of `ifaces`, all idle in their initial states; `system` and `ifaces` outlive it.
    PassthroughPorts(const model::ModelContext& system,
                     std::span<const compose::OuterInterface> ifaces);
    ~PassthroughPorts();
    PassthroughPorts(PassthroughPorts&&) noexcept;
    PassthroughPorts& operator=(PassthroughPorts&&) noexcept;

    bool has(std::string_view port) const;
    // Whether a port's run to completion is under way: no other port moves before it ends.
    bool running() const { return running_ != kIdle; }

    // What taking a trail label did: it opened or continued a run; it ended the run (the caller
    // closes the step); it ended the replay with the interface's verdict (the step is complete,
    // its diagnostic line given back); the trail named a flush already taken; or the label is
    // not offered where the port stands.
    enum class Took { Open, Closed, Verdict, Passed, Refused };
    // Takes `label` (port `port`, event `event`), appending its lines and trail entry to `open`.
    Took take(const std::string& label, std::string_view port, std::string_view event,
              RenderedStep& open, std::string& line);

    // The state lines' entries of the ports: (P) and (sut far_instance far_port) for each.
    std::vector<StateEntry> entries() const;
    // What may come next: the visible steps of the running port, else of every port.
    std::vector<std::string> eligible() const;

  private:
    static constexpr std::size_t kIdle = std::numeric_limits<std::size_t>::max();
    const model::ModelContext* system_;
    std::vector<PassthroughPort> ports_;
    std::size_t running_ = kIdle;
};

// The refusal of a trail label that the ports do not offer where they stand.
RenderFailure passthrough_refusal(std::string_view label);

} // namespace corvane::replay::cascade::detail
