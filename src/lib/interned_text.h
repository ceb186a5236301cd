#pragma once
// Interned immutable texts: a handle of one pointer to a text kept once for the whole process.
// Copying a handle copies the pointer, so a value held by millions of tree nodes (the name of the
// file they come from) costs eight bytes per node instead of a string each. Handles to equal
// texts are equal pointers. Interning takes a lock; reading never does.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace corvane::lib {

class InternedText {
  public:
    InternedText() = default; // the empty text
    InternedText(std::string_view text) : p_(intern(text)) {}
    InternedText(const std::string& text) : p_(intern(text)) {}
    InternedText(const char* text) : p_(intern(text)) {}

    const std::string& str() const { return p_ ? *p_ : empty_text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return p_ == nullptr; }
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

    friend bool operator==(InternedText a, InternedText b) { return a.p_ == b.p_; }
    friend bool operator==(InternedText a, std::string_view b) { return a.str() == b; }
    friend bool operator==(InternedText a, const std::string& b) { return a.str() == b; }
    friend bool operator==(InternedText a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(InternedText a, InternedText b) {
        return a.p_ == b.p_ ? std::strong_ordering::equal : a.str() <=> b.str();
    }

  private:
    // The pooled copy of `text`; null for the empty text.
    static const std::string* intern(std::string_view text);
    static const std::string& empty_text();

    const std::string* p_ = nullptr;
};

} // namespace corvane::lib

template <> struct fmt::formatter<corvane::lib::InternedText> : fmt::formatter<std::string_view> {
    template <class Context> auto format(const corvane::lib::InternedText& t, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view(t.str()), ctx);
    }
};
