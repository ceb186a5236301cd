#pragma once
// The fast non-cryptographic hash shared by every name- and id-keyed map, and those maps.
// Per word: rotate the state left by 5, xor the word, multiply by 0xf1357aea2e62a9c5. Iteration
// order of these maps is unspecified: whatever reaches output must be ordered another way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvane::lib {

struct FastHasher {
    std::uint64_t state = 0;
    void add_word(std::uint64_t word) {
        state = ((state << 5) | (state >> 59)) ^ word;
        state *= 0xf1357aea2e62a9c5ULL;
    }
    // Bytes go in 8-byte little-endian words, then a 4-, 2- and 1-byte tail; a 0xff word ends a
    // text so that concatenations of different splits hash apart.
    void add_bytes(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            add_word(w);
        }
        if (n >= 4) {
            std::uint32_t w;
            std::memcpy(&w, p, 4);
            add_word(w);
            p += 4;
            n -= 4;
        }
        if (n >= 2) {
            std::uint16_t w;
            std::memcpy(&w, p, 2);
            add_word(w);
            p += 2;
            n -= 2;
        }
        if (n >= 1)
            add_word(static_cast<unsigned char>(*p));
    }
    void add_text(std::string_view text) {
        add_bytes(text);
        add_word(0xff);
    }
    std::uint64_t finish() const { return state; }
};

// A run of 32-bit words, two per step, then its length: the hash of packed states, which the
// model's tables and the search's store share (the search spreads it further). A long run goes
// through four chains side by side, eight words a round, which are then hashed in turn: one
// chain waits for its multiply at every step, and the states of a component with many ports are
// long.
inline std::uint64_t hash_word_run(const std::uint32_t* words, std::size_t n) {
    auto pair = [words](std::size_t i) {
        return std::uint64_t{words[i]} | std::uint64_t{words[i + 1]} << 32;
    };
    FastHasher h;
    std::size_t i = 0;
    if (n >= 32) {
        // Seeded apart: a chain started at 0 stays there over zero words, and runs whose one
        // set word sits in different chains would meet. (Four named chains, not an array, which
        // the compiler keeps in memory.)
        FastHasher a{0x9e3779b97f4a7c15ULL}, b{0x3c6ef372fe94f82aULL}, c{0xdaa66d2c7ddf743fULL},
            d{0x78dde6e5fd29f054ULL};
        for (; i + 8 <= n; i += 8) {
            a.add_word(pair(i));
            b.add_word(pair(i + 2));
            c.add_word(pair(i + 4));
            d.add_word(pair(i + 6));
        }
        h.add_word(a.finish());
        h.add_word(b.finish());
        h.add_word(c.finish());
        h.add_word(d.finish());
    }
    for (; i + 2 <= n; i += 2)
        h.add_word(pair(i));
    if (i < n)
        h.add_word(words[i]);
    h.add_word(n);
    return h.finish();
}

struct FastTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        FastHasher h;
        h.add_text(s);
        return static_cast<std::size_t>(h.finish());
    }
};

struct FastTextEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct FastIdHash {
    std::size_t operator()(std::uint32_t id) const {
        FastHasher h;
        h.add_word(id);
        return static_cast<std::size_t>(h.finish());
    }
};

// For a key of two ids in one word (such as a port's and an event's).
struct FastKeyHash {
    std::size_t operator()(std::uint64_t key) const {
        FastHasher h;
        h.add_word(key);
        return static_cast<std::size_t>(h.finish());
    }
};

template <class V> using TextMap = std::unordered_map<std::string, V, FastTextHash, FastTextEq>;
template <class V> using IdMap = std::unordered_map<std::uint32_t, V, FastIdHash>;
template <class V> using KeyMap = std::unordered_map<std::uint64_t, V, FastKeyHash>;
using TextSet = std::unordered_set<std::string, FastTextHash, FastTextEq>;

} // namespace corvane::lib
