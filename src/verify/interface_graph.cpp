/*
 * Relabels a port's graph with the port's name, and composes several port graphs into one product
 * graph. A product state is a key of one state per port plus a slot for the busy port.
 * `interface_verify_graph` steps the ports that may move from each key and enters the results in
 * `KeyTable`, whose dense numbers serve as the new state numbers and as the work queue.
 * `rest_flags` settles beforehand which targets free the busy slot. The composition copies labels
 * as they stand, so names that tell the ports apart have to be put on first with
 * `prefix_port_labels`.
 */
#include "verify/interface_graph.h"

#include "lib/failure.h"
#include "lib/hash.h"
#include "lts/label_lists.h"

#include <limits>
#include <string>

namespace corvane::verify {

namespace {

std::string port_label(std::string_view port, std::string_view label) {
    std::string out(port);
    out += '.';
    out += label;
    return out;
}

// The tests run from specific to general: flush and explicit-illegal have their own rewriting, so
// they come before the special-label test, which would return a label unchanged.
LabelId prefixed(LabelId label, std::string_view port) {
    const std::string_view t = lts::label_text(label);
    if (t == lts::text::tau || t == lts::text::illegal || t == lts::text::declarative_illegal)
        return label;
    if (t == lts::text::flush)
        return lts::intern_label(port_label(port, lts::text::flush));
    if (t == lts::text::explicit_illegal)
        return lts::intern_label(lts::text::declarative_illegal);
    if (lts::is_special_label(t))
        return label;
    return lts::intern_label(port_label(port, t));
}

// One flag per state of a port graph: whether the port rests there.
std::vector<std::uint8_t> rest_flags(const VerifyGraph& g) {
    std::vector<std::uint8_t> rest(g.num_states, 0);
    auto mark = [&](std::uint64_t s) {
        // Numbers beyond the graph's states are dropped here, since they would write past the
        // vector.
        if (s < rest.size())
            rest[s] = 1;
    };
    // Listed rest states replace the fallback entirely: the initial state then counts as resting
    // only if it is listed.
    if (!g.rest_states.empty()) {
        for (std::uint64_t s : g.rest_states)
            mark(s);
        return rest;
    }
    mark(g.initial);
    const LabelTable closes = LabelTable::of([](LabelId label) {
        const std::string_view t = lts::label_text(label);
        // The suffix forms catch labels already put under a port name, so the fallback works on
        // graphs that went through `prefix_port_labels`.
        return t == lts::text::reply || t.ends_with(lts::text::reply_suffix) ||
               t == lts::text::flush || t.ends_with(lts::text::flush_suffix);
    });
    for (const GraphEdge& e : g.edges)
        if (closes[e.label])
            mark(e.target);
    return rest;
}

// Cannot clash with a port index, which stays below the number of ports.
constexpr std::uint64_t not_busy = std::numeric_limits<std::uint64_t>::max();

// The composed states: each key is the ports' states followed by the busy port (or `not_busy`),
// kept flat, with an open-addressing index of key numbers.
class KeyTable {
  public:
    explicit KeyTable(std::size_t width) : width_(width), slots_(1024, empty) {}

    // The number of the key, entering it when new; `fresh` tells which.
    std::uint64_t enter(std::span<const std::uint64_t> key, bool& fresh) {
        // Growing at half load keeps empty slots, without which the probe for a new key would
        // never end. With 1024 slots, the call that finds 512 keys doubles the table. The size
        // stays a power of two, as the mask needs.
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        std::size_t i = hash(key) & (slots_.size() - 1);
        for (;; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == empty) {
                slots_[i] = count_;
                keys_.insert(keys_.end(), key.begin(), key.end());
                fresh = true;
                return count_++;
            }
            if (std::equal(key.begin(), key.end(), keys_.begin() + slots_[i] * width_)) {
                fresh = false;
                return slots_[i];
            }
        }
    }
    // The span points into `keys_`, so a later `enter` that adds a key may leave it dangling.
    std::span<const std::uint64_t> key(std::uint64_t number) const {
        return {keys_.data() + number * width_, width_};
    }
    std::uint64_t count() const { return count_; }

  private:
    static constexpr std::uint64_t empty = std::numeric_limits<std::uint64_t>::max();
    static std::size_t hash(std::span<const std::uint64_t> key) {
        lib::FastHasher h;
        for (std::uint64_t w : key)
            h.add_word(w);
        // The mask keeps only low bits, so higher ones are folded into them.
        return static_cast<std::size_t>(h.finish() ^ (h.finish() >> 29));
    }
    void grow() {
        std::vector<std::uint64_t> slots(slots_.size() * 2, empty);
        // Stored keys are distinct, so rehashing needs no comparison, and their numbers do not
        // change.
        for (std::uint64_t n = 0; n < count_; ++n) {
            std::size_t i = hash(key(n)) & (slots.size() - 1);
            while (slots[i] != empty)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = n;
        }
        slots_ = std::move(slots);
    }

    std::size_t width_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> slots_;
    std::uint64_t count_ = 0;
};

} // namespace

void prefix_port_labels(VerifyGraph& graph, std::string_view port) {
    // Each distinct label is rewritten once.
    std::vector<LabelId> renamed;
    std::vector<std::uint8_t> done;
    for (GraphEdge& e : graph.edges) {
        if (e.label.value >= done.size()) {
            done.resize(e.label.value + 1, 0);
            renamed.resize(e.label.value + 1);
        }
        if (!done[e.label.value]) {
            renamed[e.label.value] = prefixed(e.label, port);
            done[e.label.value] = 1;
        }
        e.label = renamed[e.label.value];
    }
    graph.index_edges();
}

VerifyGraph interface_verify_graph(const std::vector<VerifyGraph>& ports) {
    const std::size_t n = ports.size();
    if (n == 0)
        return graph_from_edges({}, 1);
    // A single graph keeps its own state numbers, its unreachable states and its rest and
    // unexpanded lists.
    if (n == 1) {
        VerifyGraph copy = graph_from_edges(ports[0].edges, ports[0].num_states);
        copy.initial = ports[0].initial;
        copy.rest_states = ports[0].rest_states;
        copy.unexpanded_states = ports[0].unexpanded_states;
        return copy;
    }
    std::vector<std::vector<std::uint8_t>> rest;
    rest.reserve(n);
    for (const VerifyGraph& g : ports)
        rest.push_back(rest_flags(g));

    KeyTable table(n + 1);
    std::vector<std::uint64_t> key(n + 1);
    for (std::size_t v = 0; v < n; ++v)
        key[v] = ports[v].initial;
    // No port is busy at the start, even one whose initial state is not a rest state: only a step
    // sets this slot.
    key[n] = not_busy;
    bool fresh = false;
    table.enter(key, fresh);
    GraphEdges edges;
    std::vector<std::uint64_t> next(n + 1);
    // Keys are numbered in the order they are queued, so the queue is the numbers in order.
    for (std::uint64_t c = 0; c < table.count(); ++c) {
        const std::span<const std::uint64_t> current = table.key(c);
        // Copied out because `enter` below may reallocate the storage behind `current`.
        std::copy(current.begin(), current.end(), key.begin());
        const std::uint64_t busy = key[n];
        // A busy port narrows the range to itself: busy 1 of three ports gives first 1 and last 2,
        // otherwise the range is 0 to 3.
        const std::size_t first = busy == not_busy ? 0 : busy;
        const std::size_t last = busy == not_busy ? n : busy + 1;
        for (std::size_t v = first; v < last; ++v) {
            const VerifyGraph& g = ports[v];
            const std::uint64_t s = key[v];
            if (s >= g.num_states)
                continue;
            for (const GraphEdge& e : g.adjacency(s)) {
                std::copy(key.begin(), key.end(), next.begin());
                next[v] = e.target;
                // With two ports at (0, 0, free), port 1 stepping to a non-rest state 4 gives (0,
                // 4, 1), from which only port 1 moves. Its step back to a rest state 0 gives (0,
                // 0, free) again, which is found under its old number.
                next[n] = e.target < rest[v].size() && rest[v][e.target] ? not_busy : v;
                const std::uint64_t number = table.enter(next, fresh);
                edges.push_back(GraphEdge{c, number, e.label});
            }
        }
    }
    return graph_from_edges(std::move(edges), table.count());
}

} // namespace corvane::verify
