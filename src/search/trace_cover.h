#pragma once
// The trace cover: a finite list of traces of an LTS, built by one depth-first walk that takes
// every edge it considers once, each trace continued along a shortest route to the nearest end
// state (a run-to-completion node). Runs on the calling thread and keeps nothing between calls.
#include "lts/transition.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::search {

struct CoverInput {
    // In the order of the `Lts` transition list. The cover takes them over and maps their labels
    // in place: an LTS worth covering is large, and a copy would double its largest part.
    lts::Transitions transitions;
    std::string_view default_port;
    std::uint64_t initial = 0;
    std::uint64_t num_states = 0;
    // One entry per state id (shorter: the missing states are no end states).
    std::vector<bool> end_states;
    bool flush = false;   // record labels that contain "<flush>"
    bool illegal = false; // end traces at the first illegal step instead of avoiding it
    bool strip_default_port = false; // drop "<default port>." from labels (interfaces)
};

struct TraceCoverOptions {
    // Reduce the LTS by the flagged branching quotient first; its numbering decides the order of
    // the traces. Off: the walk runs on the state ids of the input.
    bool reduce = true;
    // The walk enters no further state once this many traces exist (absent: no limit); edges
    // pending in states already entered still end traces of their own.
    std::optional<std::uint64_t> max_traces;

    friend bool operator==(const TraceCoverOptions&, const TraceCoverOptions&) = default;
};

// The traces, each a run of label ids into `labels`.
struct TraceList {
    std::vector<std::string> labels;
    std::vector<std::uint32_t> items;
    std::vector<std::size_t> starts; // trace i is items[starts[i] .. starts[i+1])

    std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::span<const std::uint32_t> trace(std::size_t i) const {
        return std::span<const std::uint32_t>(items).subspan(starts[i], starts[i + 1] - starts[i]);
    }
};

// The mapping of one label onto the vocabulary of traces; nothing when the label is kept as is.
// "tau" stands for every label a trace passes silently.
std::optional<std::string> cover_label_filter(std::string_view label, std::string_view default_port,
                                              bool flush, bool strip_default_port);

// Receives a cover's traces one by one, in their order: first the label vocabulary, then each
// trace as label ids into it (the ids last for the call only).
class TraceSink {
  public:
    virtual void labels(std::vector<std::string> labels) = 0;
    virtual void trace(std::span<const std::uint32_t> ids) = 0;

  protected:
    ~TraceSink() = default;
};

// The whole cover, duplicates dropped (the first of equal traces stays, at its own position).
// Its state ids are 32-bit, as the quotient's are: an LTS of 2^32 - 1 states or more is an
// internal error.
TraceList trace_cover(CoverInput input, const TraceCoverOptions& options);
// The same traces handed to `sink` as the walk finds them, without a list: besides the graph it
// keeps a word per trace and the traces whose hash another one shares (the walk runs twice,
// once to find those; the list takes one).
void trace_cover(CoverInput input, const TraceCoverOptions& options, TraceSink& sink);

} // namespace corvane::search
