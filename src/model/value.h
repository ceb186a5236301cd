#pragma once
// Run-time values of a model and the texts through which values and source locations reach
// labels, state lines and diagnostics.
//
// A `ModelValue` is 16 bytes, trivially copyable, with its texts interned in the context's
// `TextPool`: copying never allocates, and structural equality is two word comparisons. Texts
// are written through the pool that interned them.
#include "frontend/syntax/ast.h"
#include "model/text_pool.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvane::model {

// The five variants, in this order.
enum class ValueKind : std::uint8_t { Bool, Int, Enum, Void, Extern };

class ModelValue {
  public:
    // `Void`.
    constexpr ModelValue() = default;

    static constexpr ModelValue boolean(bool b) {
        ModelValue v(ValueKind::Bool);
        v.a_ = b ? 1 : 0;
        return v;
    }
    static constexpr ModelValue integer(std::int64_t i) {
        ModelValue v(ValueKind::Int);
        v.b_ = static_cast<std::uint64_t>(i);
        return v;
    }
    static constexpr ModelValue enumeration(TextId type_name, TextId literal) {
        ModelValue v(ValueKind::Enum);
        v.a_ = type_name;
        v.b_ = literal;
        return v;
    }
    static constexpr ModelValue external(TextId text) {
        ModelValue v(ValueKind::Extern);
        v.a_ = text;
        return v;
    }

    // Not a value: the marker of a slot variable that is not in the slot's variable list (a
    // capture dropped its Extern value). Only slot storage holds it.
    static constexpr ModelValue absent() { return ModelValue(static_cast<ValueKind>(0xff)); }
    constexpr bool is_absent() const { return kind_ == static_cast<ValueKind>(0xff); }

    constexpr ValueKind kind() const { return kind_; }
    constexpr bool is_bool() const { return kind_ == ValueKind::Bool; }
    constexpr bool is_int() const { return kind_ == ValueKind::Int; }
    constexpr bool is_enum() const { return kind_ == ValueKind::Enum; }
    constexpr bool is_void() const { return kind_ == ValueKind::Void; }
    constexpr bool is_extern() const { return kind_ == ValueKind::Extern; }
    // Exactly `Bool` true.
    constexpr bool is_true() const { return kind_ == ValueKind::Bool && a_ != 0; }

    // Payload readers; each is meaningful only for its own variant.
    constexpr bool as_bool() const { return a_ != 0; }
    constexpr std::int64_t as_int() const { return static_cast<std::int64_t>(b_); }
    constexpr TextId enum_type() const { return a_; }
    constexpr TextId enum_literal() const { return static_cast<TextId>(b_); }
    constexpr TextId extern_text() const { return a_; }

    // Structural equality: same variant, equal payload (texts by id).
    friend constexpr bool operator==(const ModelValue& x, const ModelValue& y) {
        return x.kind_ == y.kind_ && x.a_ == y.a_ && x.b_ == y.b_;
    }

    // The two payload words, for hashing (the kind is folded into the first).
    constexpr std::uint64_t word0() const { return std::uint64_t(kind_) << 32 | a_; }
    constexpr std::uint64_t word1() const { return b_; }

  private:
    constexpr explicit ModelValue(ValueKind k) : kind_(k) {}

    ValueKind kind_ = ValueKind::Void;
    std::uint8_t pad_[3] = {0, 0, 0};
    std::uint32_t a_ = 0; // Bool 0/1; Enum type; Extern text
    std::uint64_t b_ = 0; // Int; Enum literal
};

static_assert(sizeof(ModelValue) == 16);
static_assert(std::is_trivially_copyable_v<ModelValue>);

// A named value of a variable list; copying one is `clone_binding_value`.
struct Binding {
    TextId name = kEmptyText;
    ModelValue value;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// The `int_view` of the order comparisons and of + and -: Bool as 0/1, Int itself, else 0.
constexpr std::int64_t int_view(const ModelValue& v) {
    return v.is_int() ? v.as_int() : v.is_bool() ? (v.as_bool() ? 1 : 0) : 0;
}

// "true"/"false", the decimal number, "{type's last segment}:{literal}", "return" for Void and
// Extern.
std::string value_text(const TextPool& pool, const ModelValue& v);
void append_value_text(std::string& out, const TextPool& pool, const ModelValue& v);
// Bool(true), Int(-3), Enum("ns.Color", "Red"), Void, Extern("$x$").
std::string value_debug_text(const TextPool& pool, const ModelValue& v);

// The part after the last "." (all of it without a "."; empty when it ends with ".").
std::string_view last_name_segment(std::string_view text);

// "{file}:{line}:{col}" with every "\" of the file turned into "/".
std::string location_text(const frontend::syntax::SrcLoc& loc);
// "{location_text}: ".
std::string location_prefix(const frontend::syntax::SrcLoc& loc);
// "{location_text}: error: {message}".
std::string error_line_text(const frontend::syntax::SrcLoc& loc, std::string_view message);

} // namespace corvane::model
