// Minimisation of a protocol automaton by partition refinement.
//
// Two states share a class when they agree on idleness and on the observed variables and, for
// every transition label (an in event with its reply, flags and out events; a spontaneous step
// with its modality and emissions; a flush), have the same number of transitions into each
// class. The coarsest such partition is computed with splitters: each block is processed once
// when it appears, and of the pieces of a split block that is not waiting in the queue all but
// the largest are queued (the largest one's counts follow by subtraction). Cost O(m log n · log m)
// instead of the O(n · m) of refining by whole signatures, which matters for long chains such as
// ranged counters.
#include "model/iface_lts.h"

#include "lib/failure.h"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

namespace corvane::model {

namespace {

using Key = std::vector<std::uint64_t>;

class Interner {
  public:
    std::uint32_t operator()(Key key) {
        auto [it, inserted] = ids_.emplace(std::move(key), static_cast<std::uint32_t>(ids_.size()));
        return it->second;
    }

  private:
    std::map<Key, std::uint32_t> ids_;
};

struct Edge {
    std::uint32_t source;
    std::uint32_t label;
};

class Refiner {
  public:
    explicit Refiner(std::size_t n) : elems_(n), pos_(n), block_(n) {}

    // Initial blocks from one key per state.
    void init(const std::vector<std::uint32_t>& key) {
        std::iota(elems_.begin(), elems_.end(), 0u);
        std::stable_sort(elems_.begin(), elems_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
        for (std::size_t i = 0; i < elems_.size(); ++i) {
            std::uint32_t s = elems_[i];
            pos_[s] = static_cast<std::uint32_t>(i);
            if (i == 0 || key[s] != key[elems_[i - 1]])
                new_block(static_cast<std::uint32_t>(i));
            block_[s] = static_cast<std::uint32_t>(begin_.size() - 1);
            end_.back() = static_cast<std::uint32_t>(i + 1);
        }
        for (std::uint32_t b = 0; b < begin_.size(); ++b)
            enqueue(b);
    }

    void run(const std::vector<std::uint32_t>& pred_begin, const std::vector<Edge>& preds) {
        std::vector<std::array<std::uint32_t, 2>> pairs; // (source, label)
        std::vector<Touched> touched;
        while (!queue_.empty()) {
            const std::uint32_t b = queue_.back();
            queue_.pop_back();
            in_queue_[b] = false;
            pairs.clear();
            for (std::uint32_t i = begin_[b]; i < end_[b]; ++i) {
                const std::uint32_t t = elems_[i];
                for (std::uint32_t k = pred_begin[t]; k < pred_begin[t + 1]; ++k)
                    pairs.push_back({preds[k].source, preds[k].label});
            }
            if (pairs.empty())
                continue;
            std::sort(pairs.begin(), pairs.end());
            // Per source the run of (label, count), in label order.
            counts_.clear();
            touched.clear();
            for (std::size_t i = 0; i < pairs.size();) {
                const std::uint32_t s = pairs[i][0];
                Touched t{s, block_[s], static_cast<std::uint32_t>(counts_.size()), 0};
                while (i < pairs.size() && pairs[i][0] == s) {
                    const std::uint32_t label = pairs[i][1];
                    std::uint32_t c = 0;
                    while (i < pairs.size() && pairs[i][0] == s && pairs[i][1] == label) {
                        ++c;
                        ++i;
                    }
                    counts_.push_back(label);
                    counts_.push_back(c);
                }
                t.run_end = static_cast<std::uint32_t>(counts_.size());
                touched.push_back(t);
            }
            std::sort(touched.begin(), touched.end(), [&](const Touched& x, const Touched& y) {
                if (x.block != y.block)
                    return x.block < y.block;
                return std::lexicographical_compare(
                    counts_.begin() + x.run_begin, counts_.begin() + x.run_end,
                    counts_.begin() + y.run_begin, counts_.begin() + y.run_end);
            });
            for (std::size_t i = 0; i < touched.size();) {
                std::size_t j = i;
                while (j < touched.size() && touched[j].block == touched[i].block)
                    ++j;
                split(std::span(touched).subspan(i, j - i));
                i = j;
            }
        }
    }

    std::vector<std::uint32_t> representatives() const {
        std::vector<std::uint32_t> first(begin_.size(), kNone);
        std::vector<std::uint32_t> out(block_.size());
        for (std::uint32_t s = 0; s < block_.size(); ++s) {
            std::uint32_t& f = first[block_[s]];
            if (f == kNone)
                f = s;
            out[s] = f;
        }
        return out;
    }

  private:
    struct Touched {
        std::uint32_t state;
        std::uint32_t block;
        std::uint32_t run_begin;
        std::uint32_t run_end;
    };

    bool same_run(const Touched& x, const Touched& y) const {
        return std::equal(counts_.begin() + x.run_begin, counts_.begin() + x.run_end,
                          counts_.begin() + y.run_begin, counts_.begin() + y.run_end);
    }

    std::uint32_t new_block(std::uint32_t begin) {
        begin_.push_back(begin);
        end_.push_back(begin);
        in_queue_.push_back(false);
        return static_cast<std::uint32_t>(begin_.size() - 1);
    }

    void enqueue(std::uint32_t b) {
        if (!in_queue_[b]) {
            in_queue_[b] = true;
            queue_.push_back(b);
        }
    }

    // Splits one block by the count runs of its touched states (sorted, grouped by run); the
    // untouched states form a piece of their own.
    void split(std::span<const Touched> group) {
        const std::uint32_t x = group.front().block;
        const std::uint32_t size = end_[x] - begin_[x];
        // Piece sizes: untouched first, then each run group in order.
        std::vector<std::uint32_t> piece_sizes;
        piece_sizes.push_back(size - static_cast<std::uint32_t>(group.size()));
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i == 0 || !same_run(group[i - 1], group[i]))
                piece_sizes.push_back(0);
            ++piece_sizes.back();
        }
        const std::size_t nonempty = std::count_if(piece_sizes.begin(), piece_sizes.end(),
                                                   [](std::uint32_t c) { return c > 0; });
        if (nonempty <= 1)
            return;
        // Move the touched states to the block's tail, group by group in order.
        std::uint32_t mark = begin_[x] + piece_sizes[0];
        for (const Touched& t : group) {
            const std::uint32_t from = pos_[t.state];
            const std::uint32_t other = elems_[mark];
            std::swap(elems_[from], elems_[mark]);
            pos_[other] = from;
            pos_[t.state] = mark;
            ++mark;
        }
        // The block keeps its largest piece when it is not queued, else its first.
        std::size_t keep = 0;
        if (!in_queue_[x]) {
            for (std::size_t p = 1; p < piece_sizes.size(); ++p)
                if (piece_sizes[p] > piece_sizes[keep])
                    keep = p;
        } else {
            while (piece_sizes[keep] == 0)
                ++keep;
        }
        std::uint32_t start = begin_[x];
        for (std::size_t p = 0; p < piece_sizes.size(); ++p) {
            const std::uint32_t piece_end = start + piece_sizes[p];
            if (piece_sizes[p] > 0) {
                if (p == keep) {
                    begin_[x] = start;
                    end_[x] = piece_end;
                } else {
                    const std::uint32_t b = new_block(start);
                    end_[b] = piece_end;
                    for (std::uint32_t i = start; i < piece_end; ++i)
                        block_[elems_[i]] = b;
                    enqueue(b);
                }
            }
            start = piece_end;
        }
    }

    std::vector<std::uint32_t> elems_, pos_, block_;
    std::vector<std::uint32_t> begin_, end_;
    std::vector<bool> in_queue_;
    std::vector<std::uint32_t> queue_;
    std::vector<std::uint32_t> counts_;
};

} // namespace

std::vector<std::uint32_t> minimise_interface_lts(const InterfaceLts& lts,
                                                  std::span<const TextId> observed_vars) {
    const std::size_t n = lts.states.size();
    if (n == 0)
        return {};
    // Initial classes: idleness and the multiset of observed (name, value) pairs.
    std::vector<std::size_t> observed;
    for (std::size_t i = 0; i < lts.var_names.size(); ++i)
        if (std::find(observed_vars.begin(), observed_vars.end(), lts.var_names[i]) !=
            observed_vars.end())
            observed.push_back(i);
    Interner attribute_ids;
    std::vector<std::uint32_t> attribute(n);
    std::vector<std::array<std::uint64_t, 3>> pairs;
    for (std::uint32_t s = 0; s < n; ++s) {
        pairs.clear();
        auto values = lts.vars(s);
        for (std::size_t i : observed)
            pairs.push_back({lts.var_names[i], values[i].word0(), values[i].word1()});
        std::sort(pairs.begin(), pairs.end());
        Key key{lts.states[s].idle ? 1u : 0u};
        for (const auto& p : pairs)
            key.insert(key.end(), p.begin(), p.end());
        attribute[s] = attribute_ids(std::move(key));
    }
    // Labelled edges, collected per target.
    Interner lists, labels;
    auto list_id = [&](const std::vector<TextId>& names) {
        return lists(Key(names.begin(), names.end()));
    };
    std::vector<std::uint32_t> pred_begin(n + 1, 0);
    std::vector<std::array<std::uint32_t, 3>> edges; // (target, source, label)
    auto check_target = [&](std::uint32_t t) {
        if (t >= n)
            lib::internal_error("transition target {} out of range ({} states)", t, n);
        return t;
    };
    for (std::uint32_t s = 0; s < n; ++s) {
        const IfaceState& st = lts.states[s];
        for (const IfaceTransition& t : st.transitions) {
            std::uint32_t label = labels({0, t.event, t.illegal, t.range_error, t.reply.word0(),
                                          t.reply.word1(), list_id(t.out_events)});
            edges.push_back({check_target(t.target), s, label});
        }
        for (const SpontaneousTransition& sp : st.spontaneous) {
            std::uint32_t label =
                labels({1, static_cast<std::uint64_t>(sp.modality), list_id(sp.emitted)});
            edges.push_back({check_target(sp.transition.target), s, label});
        }
        if (const IfaceTransition* flush = lts.flush(s)) {
            std::uint32_t label = labels({2, list_id(flush->out_events)});
            edges.push_back({check_target(flush->target), s, label});
        }
    }
    for (const auto& e : edges)
        ++pred_begin[e[0] + 1];
    for (std::size_t t = 0; t < n; ++t)
        pred_begin[t + 1] += pred_begin[t];
    std::vector<Edge> preds(edges.size());
    {
        std::vector<std::uint32_t> fill(pred_begin.begin(), pred_begin.end() - 1);
        for (const auto& e : edges)
            preds[fill[e[0]]++] = {e[1], e[2]};
    }
    Refiner r(n);
    r.init(attribute);
    r.run(pred_begin, preds);
    return r.representatives();
}

} // namespace corvane::model
