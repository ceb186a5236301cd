#pragma once
// Sorting 64-bit keys: a refinement sorts every dirty state of a block by its signature hash
// each round, and on a graph of millions of states in a few blocks that sort was as costly as
// computing the signatures.
#include "lib/huge_vector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::ltskit::detail {

// Sorts `keys[from, to)` ascending. Long runs go by least-significant-digit radix passes of 11
// bits, skipping a digit that every key shares (the high bits of state ids, of hashes of few
// blocks). The counts take 48 KiB, from the ordinary heap; the working room is handed back at
// once, so that it never adds to the peak the signatures of a round make.
inline void sort_keys(lib::PooledVector<std::uint64_t>& keys, std::size_t from, std::size_t to) {
    const std::size_t n = to - from;
    if (n < 4096) {
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from),
                  keys.begin() + static_cast<std::ptrdiff_t>(to));
        return;
    }
    constexpr int bits = 11;
    constexpr int digits = (64 + bits - 1) / bits;
    constexpr std::size_t buckets = std::size_t{1} << bits;
    constexpr std::uint64_t mask = buckets - 1;
    std::vector<std::uint32_t> count(digits * buckets, 0);
    for (std::size_t i = from; i < to; ++i)
        for (int d = 0; d < digits; ++d)
            ++count[d * buckets + ((keys[i] >> (bits * d)) & mask)];
    lib::UnwrittenVector<std::uint64_t> scratch(n);
    std::uint64_t* in = keys.data() + from;
    std::uint64_t* out = scratch.data();
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = count.data() + d * buckets;
        if (c[(in[0] >> (bits * d)) & mask] == n)
            continue; // one value of this digit: the pass would change nothing
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < buckets; ++b)
            sum += std::exchange(c[b], sum);
        for (std::size_t i = 0; i < n; ++i)
            out[c[(in[i] >> (bits * d)) & mask]++] = in[i];
        std::swap(in, out);
    }
    if (in != keys.data() + from)
        std::copy(in, in + n, keys.data() + from);
}

} // namespace corvane::ltskit::detail
