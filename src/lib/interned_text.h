#pragma once
// Interned immutable texts: a handle of one 32-bit number naming a text kept once for the whole
// process. Copying a handle copies the number, so a value held by millions of tree nodes (the
// name of the file they come from) costs four bytes per node instead of a string each. Handles
// to equal texts are equal numbers. Interning takes a lock; reading never does.
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::lib {

class InternedText {
  public:
    InternedText() = default; // the empty text
    InternedText(std::string_view text) : id_(intern(text)) {}
    InternedText(const std::string& text) : id_(intern(text)) {}
    InternedText(const char* text) : id_(intern(text)) {}

    const std::string& str() const { return id_ ? *text_of(id_) : empty_text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return id_ == 0; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    std::string substr(std::size_t pos, std::size_t n = std::string::npos) const {
        return str().substr(pos, n);
    }
    std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
    std::size_t rfind(char c, std::size_t pos = std::string::npos) const {
        return str().rfind(c, pos);
    }
    friend std::string operator+(const std::string& a, InternedText b) { return a + b.str(); }
    friend std::string operator+(InternedText a, const std::string& b) { return a.str() + b; }

    friend bool operator==(InternedText a, InternedText b) { return a.id_ == b.id_; }
    friend bool operator==(InternedText a, std::string_view b) { return a.str() == b; }
    friend bool operator==(InternedText a, const std::string& b) { return a.str() == b; }
    friend bool operator==(InternedText a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(InternedText a, InternedText b) {
        return a.id_ == b.id_ ? std::strong_ordering::equal : a.str() <=> b.str();
    }

  private:
    // The texts by number, in chunks that never move once made: readers look up without a lock
    // (a handle reaches another thread only through some synchronisation of its own).
    static constexpr unsigned kChunkBits = 14;
    static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
    static constexpr std::uint32_t kChunks = 1u << 14;

    // The number of the pooled copy of `text`; 0 for the empty text.
    static std::uint32_t intern(std::string_view text);
    static const std::string& empty_text();
    static const std::string* text_of(std::uint32_t id) {
        return chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunkSize - 1)];
    }

    static std::atomic<const std::string**> chunks_[kChunks];

    std::uint32_t id_ = 0;
};

} // namespace corvane::lib

template <> struct fmt::formatter<corvane::lib::InternedText> : fmt::formatter<std::string_view> {
    template <class Context> auto format(const corvane::lib::InternedText& t, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(t.str()), ctx);
    }
};
