/*
 * Compiles a syntax tree into the flat arrays of an ExprCode, so that evaluation works on indices
 * and interned ids instead of strings. Compiler::expr walks the tree and appends a node after its
 * children, while names and calls go to side tables that nodes refer to by index. For a name, the
 * values it could stand for under different readings are prepared here, because which one applies
 * may depend on the state at evaluation.
 */
#include "model/expr_code.h"

#include <charconv>

namespace corvane::model {

namespace {

// A decimal with an optional sign that fits a signed 64-bit integer.
std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Refuses an empty text, a lone sign and a second sign, so "+-5" is no number.
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    // `ec` catches magnitudes beyond 64 bits, and the end test refuses trailing text such as
    // "12a".
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further than INT64_MAX: a magnitude of exactly 2^63 is
        // allowed, and the unsigned negation below turns it into INT64_MIN.
        if (magnitude > (std::uint64_t(1) << 63))
            return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::int8_t truth_of(const std::string& s) {
    // -1 stands for neither word, so users must test for a negative value and not for zero, which
    // means "false".
    return s == "true" ? 1 : s == "false" ? 0 : -1;
}

class Compiler {
  public:
    Compiler(TextPool& pool, ExprCode& code) : pool_(pool), code_(code) {}

    std::uint32_t expr(const frontend::syntax::Expr& e) {
        using frontend::syntax::Expr;
        // Filled as a local and stored at the end, because compiling the children appends to
        // `code_.nodes` and may move its elements.
        ExprCode::Node n;
        visit(
            [&](const auto& k) {
                using T = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<T, Expr::BoolLiteral>) {
                    n.op = ExprCode::Op::BoolLit;
                    n.value = ModelValue::boolean(k.value);
                } else if constexpr (std::is_same_v<T, Expr::IntLiteral>) {
                    n.op = ExprCode::Op::IntLit;
                    n.value = ModelValue::integer(k.value);
                } else if constexpr (std::is_same_v<T, Expr::Otherwise>) {
                    n.op = ExprCode::Op::Otherwise;
                    n.value = ModelValue::boolean(true);
                } else if constexpr (std::is_same_v<T, Expr::DollarLiteral>) {
                    n.op = ExprCode::Op::Dollar;
                    n.value = ModelValue::external(pool_.intern(k.text));
                } else if constexpr (std::is_same_v<T, Expr::Name>) {
                    n.op = ExprCode::Op::Name;
                    n.a = name(k.name);
                } else if constexpr (std::is_same_v<T, Expr::Call>) {
                    n.op = ExprCode::Op::Call;
                    n.a = call(k.callee, k.args);
                } else if constexpr (std::is_same_v<T, Expr::Unary>) {
                    n.op = k.op == frontend::syntax::UnaryOp::Not ? ExprCode::Op::Not
                                                                  : ExprCode::Op::Neg;
                    n.a = expr(*k.operand);
                } else if constexpr (std::is_same_v<T, Expr::Binary>) {
                    n.op = ExprCode::Op::Binary;
                    n.bop = k.op;
                    n.a = expr(*k.left);
                    n.b = expr(*k.right);
                }
            },
            e.kind);
        // Children come first, so a parent's index is higher than theirs and the root is the last
        // node. For `a && !b` the order is a at 0, b at 1, ! at 2 and && at 3.
        code_.nodes.push_back(n);
        return static_cast<std::uint32_t>(code_.nodes.size() - 1);
    }

  private:
    std::uint32_t name(const frontend::syntax::CompoundName& cn) {
        using R = frontend::syntax::Resolution;
        ExprCode::Name n;
        const auto& seg = cn.segments;
        n.kind = std::visit(
            [](const auto& k) {
                using T = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<T, R::EnumLiteral>)
                    return NameKind::EnumLiteral;
                else if constexpr (std::is_same_v<T, R::PortVarRead>)
                    return NameKind::PortVarRead;
                else if constexpr (std::is_same_v<T, R::PortVarMember>)
                    return NameKind::PortVarMember;
                else if constexpr (std::is_same_v<T, R::CompVarRead>)
                    return NameKind::CompVarRead;
                else if constexpr (std::is_same_v<T, R::GlobalFunction>)
                    return NameKind::GlobalFunction;
                else
                    return NameKind::Unresolved;
            },
            cn.resolved.kind);
        // Type and member come from the resolution, not from the segments as written, so the value
        // does not depend on how far the name was qualified.
        if (const auto* lit = std::get_if<R::EnumLiteral>(&cn.resolved.kind))
            n.resolved_enum = ModelValue::enumeration(pool_.intern(lit->qualified_type),
                                                      pool_.intern(lit->member));
        n.segment_count = static_cast<std::uint32_t>(seg.size());
        if (!seg.empty()) {
            n.s0 = pool_.intern(seg[0]);
            n.extern_first = ModelValue::external(n.s0);
        }
        if (seg.size() >= 2) {
            n.s1 = pool_.intern(seg[1]);
            n.extern_joined2 = ModelValue::external(pool_.intern(seg[0] + "." + seg[1]));
            n.s1_number = parse_signed(seg[1]);
            n.s1_truth = truth_of(seg[1]);
        }
        if (seg.size() >= 3) {
            n.s2 = pool_.intern(seg[2]);
            n.s2_truth = truth_of(seg[2]);
            // All segments but the last name the type: a.b.C becomes literal C of the type joined
            // from a and b. The evaluator reads this value just for names of three or more
            // segments.
            std::vector<std::string> head(seg.begin(), seg.end() - 1);
            n.enum_tail = ModelValue::enumeration(
                pool_.intern(frontend::syntax::joined_segments(head)), pool_.intern(seg.back()));
        }
        // The `t` fields count from the end and the `s` fields from the front. For C.p.v.X, `s0`
        // is C while `t3`, `t2` and `t1` are p, v and X, which lets the evaluator find the port
        // behind a prefix.
        const std::size_t count = seg.size();
        if (count >= 1) {
            n.t1 = pool_.intern(seg[count - 1]);
            n.t1_truth = truth_of(seg[count - 1]);
        }
        if (count >= 2)
            n.t2 = pool_.intern(seg[count - 2]);
        if (count >= 3)
            n.t3 = pool_.intern(seg[count - 3]);
        code_.names.push_back(n);
        return static_cast<std::uint32_t>(code_.names.size() - 1);
    }

    std::uint32_t call(const frontend::syntax::CompoundName& callee,
                       const std::vector<frontend::syntax::Expr>& args) {
        ExprCode::Call c;
        c.segment_count = static_cast<std::uint32_t>(callee.segments.size());
        if (!callee.segments.empty())
            c.first = pool_.intern(callee.segments[0]);
        c.joined = pool_.intern(frontend::syntax::joined_segments(callee.segments));
        // Argument nodes are gathered locally first because a nested call appends its own run to
        // `code_.args`, which would split this one. For f(g(x), y), g's single entry lands at 0
        // and f's two follow at 1 and 2, so f's `first_arg` is 1.
        std::vector<std::uint32_t> arg_nodes;
        arg_nodes.reserve(args.size());
        for (const frontend::syntax::Expr& a : args)
            arg_nodes.push_back(expr(a));
        c.first_arg = static_cast<std::uint32_t>(code_.args.size());
        c.arg_count = static_cast<std::uint32_t>(arg_nodes.size());
        code_.args.insert(code_.args.end(), arg_nodes.begin(), arg_nodes.end());
        code_.calls.push_back(c);
        return static_cast<std::uint32_t>(code_.calls.size() - 1);
    }

    TextPool& pool_;
    ExprCode& code_;
};

} // namespace

ExprCode compile_expr(TextPool& pool, const frontend::syntax::Expr& expr) {
    ExprCode code;
    // The ids in the result come from `pool`, so the code is meaningful only next to names and
    // values interned in that same pool.
    code.root = Compiler(pool, code).expr(expr);
    return code;
}

} // namespace corvane::model
