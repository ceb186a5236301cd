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
