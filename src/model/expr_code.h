#pragma once
// Compiled expressions: the form in which the model evaluates every guard, invariant, function
// body and assigned value.
//
// An `ExprCode` is a flat array of nodes compiled once from a syntax-tree `Expr`, with every
// name segment, literal and prefabricated fallback value interned in the context's pool, so
// that evaluation neither allocates nor hashes a text. Codes are immutable after compilation and
// shared read-only by every copy of a context. The interpreter compiles the expressions of its
// own compiled statements with `compile_expr` as well.
#include "frontend/syntax/ast.h"
#include "model/text_pool.h"
#include "model/value.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::model {

// Names as the resolver left them.
enum class NameKind : std::uint8_t {
    Unresolved,
    EnumLiteral,
    PortVarRead,
    PortVarMember,
    CompVarRead,
    GlobalFunction
};

struct ExprCode {
    enum class Op : std::uint8_t {
        BoolLit,
        IntLit,
        Otherwise,
        Dollar,
        Name,
        Call,
        Not,
        Neg,
        Binary
    };

    struct Node {
        Op op = Op::BoolLit;
        frontend::syntax::BinaryOp bop = frontend::syntax::BinaryOp::And;
        std::uint32_t a = 0; // operand, left operand, name or call index
        std::uint32_t b = 0; // right operand
        ModelValue value;    // BoolLit, IntLit, Dollar (its Extern)
    };

    // A name with everything its readers may need, prepared once.
    struct Name {
        NameKind kind = NameKind::Unresolved;
        std::uint32_t segment_count = 0;
        TextId s0 = kNoText, s1 = kNoText, s2 = kNoText; // the first three segments
        ModelValue resolved_enum;                        // EnumLiteral
        ModelValue extern_first;                         // Extern(s0)
        ModelValue extern_joined2;                       // Extern("s0.s1")
        ModelValue enum_tail; // three segments: Enum("s0.s1", s2); more: Enum(all but last, last)
        std::optional<std::int64_t> s1_number; // s1 as a signed decimal, when it is one
        std::int8_t s1_truth = -1;             // s1 is "true" (1), "false" (0), else -1
        std::int8_t s2_truth = -1;             // the same for s2
        // The last three segments (kNoText where the name is shorter) and the last one's truth:
        // the port, variable and member of qualified port-variable reads such as C.p.v.
        TextId t3 = kNoText, t2 = kNoText, t1 = kNoText;
        std::int8_t t1_truth = -1;
    };

    struct Call {
        std::uint32_t segment_count = 0;
        TextId first = kNoText;  // the first segment (the slot-function key of a one-segment name)
        TextId joined = kNoText; // all segments joined by "." (the global-function key)
        std::uint32_t first_arg = 0;
        std::uint32_t arg_count = 0;
    };

    std::vector<Node> nodes;
    std::vector<Name> names;
    std::vector<Call> calls;
    std::vector<std::uint32_t> args; // node indices of call arguments
    std::uint32_t root = 0;

    const Node& node(std::uint32_t i) const { return nodes[i]; }
};

ExprCode compile_expr(TextPool& pool, const frontend::syntax::Expr& expr);

} // namespace corvane::model
