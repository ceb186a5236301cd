/*
 * Hashes a byte range of any length to 64 bits. Each whole 8-byte word costs one round, the 0 to 7
 * bytes left over share a last word with the length, and three closing rounds mix the state before
 * it is folded into one number.
 */
#pragma once
// SipHash-1-3 with both keys zero: the digest the "[dbg]" record lines print for a child's key.
#include <cstdint>
#include <cstring>
#include <span>

namespace corvane::exec::detail {

inline std::uint64_t siphash13(std::span<const unsigned char> data) {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL,
                  v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m;
        // memcpy reads the word in host byte order and asks no alignment of the data.
        std::memcpy(&m, data.data() + i, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The top byte is the length modulo 256. With n = 11, bytes 8 to 10 fill the low three bytes
    // below it.
    std::uint64_t last = std::uint64_t(n & 0xff) << 56;
    for (std::size_t k = 0; i + k < n; ++k)
        last |= std::uint64_t(data[i + k]) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace corvane::exec::detail
