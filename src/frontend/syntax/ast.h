#pragma once
// The syntax tree of a Talvyn model set.
//
// Lifecycle: the tree is built once by the parser, normalised and rewritten in place by the
// front-end stages on the loading thread, and afterwards only read (from any thread). Statement
// lists (`StmtList`) are shared between copies and are read-only while shared: every stage that
// changes statements after building must call `StmtList::make_unshared()` first, which copies the
// list when another holder still refers to it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/syntax/boxed_variant.h"
#include "frontend/syntax/name_segments.h"
#include "lib/failure.h"
#include "lib/interned_text.h"

namespace corvane::frontend::syntax {

// ---------------------------------------------------------------------------------------------
// Ids

using AstId = std::uint32_t;

// A counter of ids, owned by whoever numbers a tree. Starts at 1 (0: no id); two counters that
// start alike number the same steps alike.
class IdCounter {
  public:
    IdCounter() = default;
    explicit IdCounter(AstId first) : next_(first) {}
    AstId next() { return next_++; }
    // The id the next draw gives.
    AstId peek() const { return next_; }

  private:
    AstId next_ = 1;
};

// The numbers one parse session draws, owned by its caller (the files of one load share one):
// the names and declaration records, which the symbol table keys by id, and the statements,
// which every pass that adds statements to the same model's bodies goes on counting (from
// `File::next_stmt_id`), so that no two statements of one model share an id. The two counts are
// independent.
struct ParseIds {
    IdCounter decls;
    IdCounter stmts;
};

// ---------------------------------------------------------------------------------------------
// Helpers

// ---------------------------------------------------------------------------------------------
// Locations and names

class OptLoc;

// The entry tag of a location, or none, in four bytes: tags count statements, so the largest
// numbers are free to stand for none (and, inside `OptLoc`, for an absent location).
class LocTag {
  public:
    constexpr LocTag() noexcept = default;
    constexpr LocTag(std::nullopt_t) noexcept {}
    constexpr LocTag(std::uint32_t v) noexcept : v_(v) {}

    constexpr explicit operator bool() const noexcept { return v_ < kAbsentLoc; }
    constexpr bool has_value() const noexcept { return v_ < kAbsentLoc; }
    constexpr std::uint32_t operator*() const noexcept { return v_; }
    constexpr operator std::optional<std::uint32_t>() const noexcept {
        return has_value() ? std::optional<std::uint32_t>(v_) : std::nullopt;
    }
    friend constexpr bool operator==(LocTag, LocTag) = default;

  private:
    friend class OptLoc;
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};
    static constexpr std::uint32_t kAbsentLoc = kNone - 1;
    std::uint32_t v_ = kNone;
};

// Every node holds one, so it is kept small: the file name is interned (a number, not a copy
// per node), and lines, columns and entry tags fit 32 bits (a parsed text is shorter than 4 GB,
// and entry tags count statements).
struct SrcLoc {
    lib::InternedText file; // empty for raw text locations and for the unset location
    std::uint32_t line = 0;
    std::uint32_t col = 0; // 1-based, counted in characters
    LocTag tag{};          // set only on Empty statements by the entry numbering
    bool operator==(const SrcLoc&) const = default;
};

// A location or none, in the space of one location (a std::optional would add a word to every
// name and node that holds one): absence is a tag value no location carries.
class OptLoc {
  public:
    OptLoc() noexcept { v_.tag.v_ = LocTag::kAbsentLoc; }
    OptLoc(std::nullopt_t) noexcept : OptLoc() {}
    OptLoc(const SrcLoc& loc) noexcept : v_(loc) {}
    OptLoc(const std::optional<SrcLoc>& loc) noexcept : OptLoc() {
        if (loc)
            v_ = *loc;
    }

    explicit operator bool() const noexcept { return has_value(); }
    bool has_value() const noexcept { return v_.tag.v_ != LocTag::kAbsentLoc; }
    const SrcLoc& operator*() const noexcept { return v_; }
    SrcLoc& operator*() noexcept { return v_; }
    const SrcLoc* operator->() const noexcept { return &v_; }
    SrcLoc* operator->() noexcept { return &v_; }
    SrcLoc value_or(const SrcLoc& other) const { return has_value() ? v_ : other; }
    void reset() noexcept { *this = OptLoc(); }
    operator std::optional<SrcLoc>() const {
        return has_value() ? std::optional<SrcLoc>(v_) : std::nullopt;
    }
    // Absent locations are all alike: absence resets every field.
    bool operator==(const OptLoc&) const = default;

  private:
    SrcLoc v_;
};

struct Resolution {
    struct Unresolved {
        bool operator==(const Unresolved&) const = default;
    };
    // Interned: every occurrence of a literal or function names the same few texts.
    struct EnumLiteral {
        lib::InternedText qualified_type;
        lib::InternedText member;
        bool operator==(const EnumLiteral&) const = default;
    };
    struct PortVarRead {
        bool operator==(const PortVarRead&) const = default;
    };
    struct PortVarMember {
        bool operator==(const PortVarMember&) const = default;
    };
    struct CompVarRead {
        bool operator==(const CompVarRead&) const = default;
    };
    struct GlobalFunction {
        lib::InternedText fqn;
        bool operator==(const GlobalFunction&) const = default;
    };
    using Kind = std::variant<Unresolved, EnumLiteral, PortVarRead, PortVarMember, CompVarRead,
                              GlobalFunction>;
    Kind kind{};
    bool operator==(const Resolution&) const = default;
};

struct CompoundName {
    NameSegments segments; // a leading "." gives an empty first segment
    AstId id = 0;
    OptLoc loc{}; // raw text location when parsed; absent when synthesized
    Resolution resolved{};
};

// The one way a dotted name is built: the segments joined with "." (a leading empty segment
// gives a leading "."). With `last`, the segments and then `last`; `last` alone for none.
std::string joined_segments(std::span<const std::string> segments);
std::string joined_segments(std::span<const std::string> segments, std::string_view last);
// "{first}.{last}": two segments without a list to hold them (the checks' hot paths).
std::string joined_segments(std::string_view first, std::string_view last);
inline std::string joined_segments(const CompoundName& name) {
    return joined_segments(name.segments);
}

// ---------------------------------------------------------------------------------------------
// Expressions

enum class UnaryOp : std::uint8_t { Not, Neg };
enum class BinaryOp : std::uint8_t { And, Or, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Implies };

struct Expr {
    struct BoolLiteral {
        bool value;
    };
    struct IntLiteral {
        std::int64_t value;
    };
    struct Otherwise {};
    struct DollarLiteral {
        std::string text; // including both "$"
        OptLoc loc;
    };
    struct Name {
        CompoundName name;
        OptLoc loc; // mapped location of the whole name
    };
    struct Call {
        CompoundName callee;
        std::vector<Expr> args;
        OptLoc loc;
    };
    // Operators hold their operands by value (below: `Expr` is complete only there).
    struct Unary;
    struct Binary;

    // Variant order is part of the data model. Every payload larger than a word lives out of
    // line: an expression is then two words, which every operand, guard and statement that
    // holds one pays, and an operator's one block holds its operands.
    using Kind = BoxedVariant<BoolLiteral, IntLiteral, Otherwise, Box<DollarLiteral>, Box<Name>,
                              Box<Call>, Box<Unary>, Box<Binary>>;
    Kind kind{};

    template <class T> bool is() const { return kind.template holds<T>(); }
    template <class T> const T& as() const { return kind.template get<T>(); }
    template <class T> T& as() { return kind.template get<T>(); }
};

struct Expr::Unary {
    UnaryOp op;
    Held<Expr> operand;
};
struct Expr::Binary {
    Held<Expr> left;
    BinaryOp op;
    Held<Expr> right;
};

static_assert(sizeof(Expr) == 2 * sizeof(void*));

// ---------------------------------------------------------------------------------------------
// Statements

struct Stmt;

// A reference-counted statement list, shared by every copy of its holder. Read access is const;
// writing requires `make_unshared()` (copy on write). The count and the statements live in one
// heap block (a tree holds hundreds of thousands of lists, most of one to three statements), and
// an empty list holds no block at all. The count is atomic, so copies may be dropped on any
// thread.
class StmtList {
  public:
    StmtList() noexcept = default;
    explicit StmtList(std::vector<Stmt> stmts);
    StmtList(const StmtList& o) noexcept : h_(o.h_) { share(); }
    StmtList(StmtList&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    StmtList& operator=(const StmtList& o) noexcept;
    StmtList& operator=(StmtList&& o) noexcept;
    ~StmtList() { release(std::exchange(h_, nullptr)); }

    std::span<const Stmt> get() const noexcept;
    std::size_t size() const noexcept { return h_ ? h_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    const Stmt& operator[](std::size_t i) const;
    const Stmt* begin() const noexcept;
    const Stmt* end() const noexcept;

    // Gives the statements of a list this holder owns alone, copying the shared one when others
    // refer to it.
    std::span<Stmt> make_unshared();
    // Puts `s` first (a list of this holder's own afterwards).
    void prepend(Stmt s);

    // True when this holder is the only one (an empty list has none).
    bool owned_alone() const noexcept {
        return h_ && h_->refs.load(std::memory_order_acquire) == 1;
    }
    // True when both holders refer to the same list object.
    bool shares_with(const StmtList& o) const noexcept { return h_ && h_ == o.h_; }
    // The list object's identity; one for all empty lists.
    const void* identity() const noexcept { return h_; }

  private:
    // Followed by `size` statements; a list has far fewer than 2^32.
    struct alignas(8) Header {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
    };

    static Stmt* items(Header* h) noexcept;
    // A block for `n` statements, none constructed yet, held once.
    static Header* allocate(std::size_t n);
    // Copies (`copy`) or moves the statements of `from` into `to` from position `at` on, and
    // counts them in `to`.
    static void fill(Header* to, std::size_t at, Header* from, bool copy);
    void share() noexcept {
        if (h_)
            h_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(Header* h) noexcept;

    Header* h_ = nullptr;
};

enum class ParamDirection : std::uint8_t { In, Out, InOut };

struct VarDecl {
    CompoundName type;
    OptLoc loc{};
    Expr init{}; // "$0$" DollarLiteral without location when written without a value
    std::string name;
    AstId id = 0;
    bool type_replaced = false;
};

struct Trigger {
    SrcLoc loc;
    CompoundName name;
    NameSegments params; // names before "<-" only; shared like the parts of a name
    bool has_parens = false;
};

struct OnClause {
    SrcLoc loc;
    OptLoc on_loc{};
    std::optional<Expr> guard{};
    std::vector<Trigger> triggers;
    Box<Stmt> body;
    bool blocking = false;
};

struct GuardedBlock {
    SrcLoc loc;
    Expr cond{};
    Box<Stmt> body;
    bool was_otherwise = false;
};

struct Capture {
    std::string name;
    OptLoc loc{};
};

// Index of each statement kind in `Stmt::Kind`.
enum class StmtKind : std::uint8_t {
    Compound,
    VarDecl,
    Assign,
    Call,
    NameStmt,
    If,
    On,
    Guard,
    Defer,
    Return,
    Reply,
    Illegal,
    DeclarativeIllegal,
    Empty,
    Blocking,
};

struct Stmt {
    struct Compound {
        StmtList stmts;
    };
    struct Assign {
        CompoundName target;
        Expr value;
    };
    struct Call {
        CompoundName callee;
        std::vector<Expr> args;
    };
    struct NameStmt {
        CompoundName name;
    };
    struct If {
        Expr cond;
        Box<Stmt> then_branch;
        std::optional<Box<Stmt>> else_branch;
    };
    struct Defer {
        std::optional<std::vector<Capture>> captures; // absent without "(", empty for "()"
        Box<Stmt> body;
    };
    struct Return {
        std::optional<Expr> value;
    };
    struct Reply {
        std::optional<Expr> value;
    };
    struct Illegal {};
    // Never built by the parser; treated like Illegal by the tree queries.
    struct DeclarativeIllegal {};
    struct Empty {};
    struct Blocking {
        Box<Stmt> body;
    };

    // Variant order matches `StmtKind`. Only the payloads that fit in three words stay inline:
    // entry markers, blocks and the bare statements are most of a tree, and each is a
    // statement of its own.
    using Kind = BoxedVariant<Compound, Box<VarDecl>, Box<Assign>, Box<Call>, Box<NameStmt>,
                              Box<If>, Box<OnClause>, Box<GuardedBlock>, Box<Defer>, Box<Return>,
                              Box<Reply>, Illegal, DeclarativeIllegal, Empty, Blocking>;

    Stmt() = default;
    Stmt(SrcLoc l, Kind k, AstId i = 0) : loc(std::move(l)), id(i), kind(std::move(k)) {}
    Stmt(const Stmt&) = default;
    Stmt(Stmt&&) = default;
    Stmt& operator=(const Stmt&) = default;
    Stmt& operator=(Stmt&&) = default;
    // An else-if chain goes arm by arm, not by the members' destructors, whose recursion would be
    // as deep as the chain is long.
    ~Stmt() {
        if (If* i = kind.template get_if_held<If>())
            drop_else_chain(*i);
    }

    SrcLoc loc;
    AstId id = 0;
    Kind kind{Empty{}};

    StmtKind kind_index() const { return static_cast<StmtKind>(kind.index()); }
    template <class T> bool is() const { return kind.template holds<T>(); }
    template <class T> const T& as() const { return kind.template get<T>(); }
    template <class T> T& as() { return kind.template get<T>(); }

  private:
    static void drop_else_chain(If& first) noexcept;
};

static_assert(alignof(Stmt) <= 8 && sizeof(StmtList) == sizeof(void*));

inline Stmt* StmtList::items(Header* h) noexcept {
    return std::launder(reinterpret_cast<Stmt*>(h + 1));
}
inline StmtList::Header* StmtList::allocate(std::size_t n) {
    void* mem = ::operator new(sizeof(Header) + n * sizeof(Stmt));
    return new (mem) Header{{1}, 0};
}
inline void StmtList::fill(Header* to, std::size_t at, Header* from, bool copy) {
    try {
        if (copy)
            std::uninitialized_copy_n(items(from), from->size, items(to) + at);
        else
            std::uninitialized_move_n(items(from), from->size, items(to) + at);
    } catch (...) {
        std::destroy_n(items(to), to->size);
        ::operator delete(to);
        throw;
    }
    to->size += from->size;
}
inline void StmtList::release(Header* h) noexcept {
    if (h && h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::destroy_n(items(h), h->size);
        h->~Header();
        ::operator delete(h);
    }
}

inline StmtList::StmtList(std::vector<Stmt> stmts) {
    if (stmts.empty())
        return;
    h_ = allocate(stmts.size());
    std::uninitialized_move(stmts.begin(), stmts.end(), items(h_));
    h_->size = static_cast<std::uint32_t>(stmts.size());
}
// Shared before the old list is let go: `o` may live inside it.
inline StmtList& StmtList::operator=(const StmtList& o) noexcept {
    Header* old = std::exchange(h_, o.h_);
    share();
    release(old);
    return *this;
}
inline StmtList& StmtList::operator=(StmtList&& o) noexcept {
    Header* old = std::exchange(h_, std::exchange(o.h_, nullptr));
    release(old);
    return *this;
}

inline const Stmt& StmtList::operator[](std::size_t i) const {
    CRV_ASSERT(i < size(), "statement {} of a list of {}", i, size());
    return begin()[i];
}
inline const Stmt* StmtList::begin() const noexcept {
    return h_ ? items(h_) : nullptr;
}
inline const Stmt* StmtList::end() const noexcept {
    return begin() + size();
}
inline std::span<const Stmt> StmtList::get() const noexcept {
    return {begin(), size()};
}
inline std::span<Stmt> StmtList::make_unshared() {
    if (!h_)
        return {};
    if (!owned_alone()) {
        Header* own = allocate(h_->size);
        fill(own, 0, h_, true);
        release(std::exchange(h_, own));
    }
    return {items(h_), h_->size};
}
inline void StmtList::prepend(Stmt s) {
    Header* own = allocate(size() + 1);
    new (items(own)) Stmt(std::move(s));
    own->size = 1;
    if (h_)
        fill(own, 1, h_, !owned_alone());
    release(std::exchange(h_, own));
}

// ---------------------------------------------------------------------------------------------
// Declarations

struct Param {
    SrcLoc loc;
    std::optional<ParamDirection> direction{};
    CompoundName type;
    std::optional<std::string> name{};
    AstId id = 0;
    bool type_replaced = false;
};

struct FunctionBody {
    struct Statements {
        StmtList stmts;
    };
    // `Expr`: written as "=" expression; `Statements`: a block or ";" alone.
    std::variant<Expr, Statements> kind{Statements{}};
};

struct FunctionDecl {
    CompoundName return_type;
    OptLoc loc{};
    FunctionBody body{};
    std::string name;
    std::vector<Param> params;
    AstId id = 0;
    bool return_type_replaced = false;
};

struct ExternDecl {
    SrcLoc loc;
    std::string name;
    std::string data; // the dollar literal including both "$"
    AstId id = 0;
};

struct EnumMember {
    SrcLoc loc;
    std::string name;
    AstId id = 0;
};

struct EnumDecl {
    SrcLoc loc;
    std::string name;
    std::vector<EnumMember> members;
    AstId id = 0;
};

struct SubintDecl {
    SrcLoc loc;
    std::string name;
    std::int64_t low = 0;
    std::int64_t high = 0;
    AstId id = 0;
};

// A type declared inside an interface; variant order Enum, Subint, Extern.
struct TypeDecl {
    std::variant<EnumDecl, SubintDecl, ExternDecl> kind{};
};

enum class EventDirection : std::uint8_t { In, Out };

struct Event {
    SrcLoc loc;
    EventDirection direction = EventDirection::In;
    CompoundName return_type;
    std::string name;
    std::vector<Param> params;
    AstId id = 0;
    bool return_type_replaced = false;
};

struct InvariantDecl {
    OptLoc loc{};
    Expr expr{};
    std::optional<Expr> guard{};
};

// A member of an interface's or component's behaviour; variant order is part of the data model.
struct BehaviorMember {
    std::variant<EnumDecl, SubintDecl, VarDecl, FunctionDecl, InvariantDecl, OnClause, GuardedBlock>
        kind{};
};

struct Behavior {
    OptLoc loc{};
    OptLoc lbrace_loc{};
    std::vector<BehaviorMember> members;
};

struct InterfaceDecl {
    SrcLoc loc;
    std::string name;
    std::vector<Event> events;
    std::vector<TypeDecl> types;
    std::optional<Behavior> behavior{};
    AstId id = 0;
};

enum class PortDirection : std::uint8_t { Provides, Requires };

struct Port {
    SrcLoc loc;
    PortDirection direction = PortDirection::Provides;
    bool external = false;
    bool injected = false;
    bool blocking = false;
    CompoundName interface;
    std::string name;
    AstId id = 0;
};

struct InstanceDecl {
    SrcLoc loc;
    CompoundName component;
    std::string name;
    AstId id = 0;
};

struct BindingDecl {
    SrcLoc loc;
    CompoundName left; // a wildcard is the segment "*"
    CompoundName right;
};

struct SystemBody {
    std::vector<InstanceDecl> instances;
    std::vector<BindingDecl> bindings;
};

struct ComponentBody {
    std::variant<Behavior, SystemBody> kind{};
};

struct ComponentDecl {
    SrcLoc loc;
    std::string name;
    std::vector<Port> ports;
    ComponentBody body{};
    bool foreign = false; // neither behaviour nor system body written
    AstId id = 0;
};

struct Decl;

struct NamespaceDecl {
    CompoundName name;
    std::vector<Decl> decls;
};

// Variant order: Function, Namespace, Extern, Enum, Subint, Interface, Component.
struct Decl {
    std::variant<FunctionDecl, NamespaceDecl, ExternDecl, EnumDecl, SubintDecl, InterfaceDecl,
                 ComponentDecl>
        kind{};

    template <class T> bool is() const { return std::holds_alternative<T>(kind); }
    template <class T> const T& as() const { return std::get<T>(kind); }
    template <class T> T& as() { return std::get<T>(kind); }
};

// One loaded model set.
struct File {
    std::vector<std::string> imports; // import paths of the main file as written
    std::vector<Decl> decls;          // imported files' declarations first, then the file's own
    // The first statement id its parse session left undrawn: where the passes that add
    // statements to a model built from it start counting.
    AstId next_stmt_id = 1;
};

// Debug text of tree values, for debug output only: records with field names, variants with
// their payloads, None/Some(..), lists in brackets, texts quoted with escapes.
std::string debug_text(const SrcLoc& v);
std::string debug_text(const CompoundName& v);
std::string debug_text(const Resolution& v);
std::string debug_text(const Expr& v);
std::string debug_text(const Stmt& v);
std::string debug_text(const Decl& v);
std::string debug_text(const File& v);

} // namespace corvane::frontend::syntax
