#pragma once
// Interned texts of one family of model contexts.
//
// Every text a running model holds (enumeration types and literals, data literals, variable,
// port and event names) is interned once and handled as a 32-bit `TextId`, so that values are
// plain words: equal texts have equal ids within one pool. A pool is shared by a context and
// all its copies (and by the leaf contexts built with it); ids of different pools never meet.
//
// Nearly every text is interned while the context is built. Interning later is allowed from any
// thread (a rare slow path under a lock); reading a text by its id never locks.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::model {

using TextId = std::uint32_t;

// Id of the empty text in every pool.
inline constexpr TextId kEmptyText = 0;
// Marks "no text" in fields that may hold none; never handed out by a pool.
inline constexpr TextId kNoText = 0xffffffffu;

class TextPool {
  public:
    TextPool();
    ~TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;

    // The id of `text`, interning it when it is new. Thread-safe.
    TextId intern(std::string_view text);
    // The id of `text` when it was interned before. Thread-safe.
    std::optional<TextId> find(std::string_view text) const;
    // The text of an id this pool handed out; stable for the pool's lifetime. Lock-free.
    std::string_view text(TextId id) const;
    std::size_t size() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::model
