#pragma once
// The types of the well-formedness checks, their matching and display, and the two location
// helpers every check uses to place its messages.
#include "frontend/check/symres.h"
#include "frontend/syntax/ast.h"
#include "lib/interned_text.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::frontend::check::detail {

// The literal names of an enum type, shared by every copy of the type: types are copied freely
// while expressions are typed, and the list would otherwise be copied each time.
class EnumLiterals {
  public:
    EnumLiterals() = default;
    // Implicit, as the helpers that list an enum's literals return a vector.
    EnumLiterals(std::vector<std::string> names)
        : names_(names.empty()
                     ? nullptr
                     : std::make_shared<const std::vector<std::string>>(std::move(names))) {}
    EnumLiterals(std::initializer_list<std::string> names)
        : EnumLiterals(std::vector<std::string>(names)) {}

    const std::vector<std::string>& names() const {
        static const std::vector<std::string> none;
        return names_ ? *names_ : none;
    }
    std::size_t size() const { return names().size(); }
    bool empty() const { return names().empty(); }
    const std::string& operator[](std::size_t i) const { return names()[i]; }
    auto begin() const { return names().begin(); }
    auto end() const { return names().end(); }
    bool operator==(const EnumLiterals& o) const {
        return names_ == o.names_ || names() == o.names();
    }
    bool operator==(const std::vector<std::string>& o) const { return names() == o; }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
};

struct CheckType {
    struct Bool {
        bool operator==(const Bool&) const = default;
    };
    struct Void {
        bool operator==(const Void&) const = default;
    };
    // A plain integer: integer literals, results of "+" and "-", negation.
    struct Int {
        bool operator==(const Int&) const = default;
    };
    // Type names are interned: types are copied whenever an expression is typed.
    struct Enum {
        std::optional<syntax::SrcLoc> loc;
        lib::InternedText name; // as the declaration table knows it
        EnumLiterals literals;
        bool operator==(const Enum&) const = default;
    };
    struct Subint {
        lib::InternedText name;
        bool operator==(const Subint&) const = default;
    };
    struct Extern {
        lib::InternedText name; // "<dollar>" for the type of a data literal
        bool operator==(const Extern&) const = default;
    };
    // Already reported, unresolved, or naming nothing: matches everything.
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    // Variant order is part of the data model.
    using Kind = std::variant<Bool, Void, Int, Enum, Subint, Extern, Unknown>;
    Kind kind{Unknown{}};

    template <class T> bool is() const { return std::holds_alternative<T>(kind); }
    template <class T> const T& as() const { return std::get<T>(kind); }
    bool operator==(const CheckType&) const = default;

    static CheckType boolean() { return {Bool{}}; }
    static CheckType void_type() { return {Void{}}; }
    static CheckType integer() { return {Int{}}; }
    static CheckType unknown() { return {Unknown{}}; }
    static CheckType dollar() {
        static const lib::InternedText name("<dollar>");
        return {Extern{name}};
    }
};

inline constexpr std::string_view kDollarTypeName = "<dollar>";

bool is_integer_type(const CheckType& t);     // Int or any Subint
bool accepts_expect_bool(const CheckType& t); // Bool or Unknown
bool accepts_expect_int(const CheckType& t);  // Int, Subint or Unknown
// Void, Extern and Unknown operands are left out of the "==" / "!=" comparison.
bool excluded_from_equality(const CheckType& t);

bool types_match(const CheckType& a, const CheckType& b);
std::string type_display_name(const CheckType& t);

// "bool" and "void" directly; any other (already qualified) name from `types`, else Unknown.
CheckType type_of_type_name(const TextMap<CheckType>& types, std::string_view name);

std::optional<syntax::SrcLoc> expr_loc(const syntax::Expr& e);
syntax::SrcLoc loc_or_unknown(const std::optional<syntax::SrcLoc>& loc);
syntax::SrcLoc unknown_loc();

} // namespace corvane::frontend::check::detail
