#pragma once
// Compiled statement lists for the walkers that run behaviour code directly on a list of named
// values: the protocol automaton construction, the direct assignment runs, the reachable-call
// and reply searches. These walkers only assign, emit, reply, branch and declare locals, so the
// compiled form keeps exactly that, with names interned and conditions compiled.
//
// A program owns its nodes; a statement list is a span of node indices (`ListRef`), so the
// path enumeration of the automaton construction splices lists without copying statements.
#include "frontend/syntax/ast.h"
#include "model/expr_code.h"
#include "model/text_pool.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvane::model {

inline constexpr std::uint32_t kNone = 0xffffffffu;

struct StmtProgram {
    enum class Kind : std::uint8_t {
        Compound,
        VarDecl,
        Assign,
        Call,
        If,
        Guard,
        Reply,
        Illegal,
        Other
    };

    struct Node {
        Kind kind = Kind::Other;
        frontend::syntax::StmtKind source_kind = frontend::syntax::StmtKind::Empty;
        bool undecidable = false;   // If: the condition calls a function the program does not list
        std::uint32_t list = kNone; // Compound: its statements
        std::uint32_t expr =
            kNone; // VarDecl initialiser, Assign value, If/Guard condition, Reply value
        std::uint32_t then_node = kNone; // If then branch, Guard body
        std::uint32_t else_node = kNone; // If else branch
        TextId name = kNoText;       // VarDecl name; Assign target when it has exactly one segment
        TextId call_last = kNoText;  // Call: last segment ("" for a callee without segments)
        TextId call_first = kNoText; // Call: the segment of a one-segment callee
        std::optional<TextId>
            reply_text;            // Reply: the label text its value gives, when it gives one
        std::uint32_t loc = kNone; // index into `locs`
        std::optional<std::uint64_t> tag; // the location's tag
    };

    struct ListRef {
        std::uint32_t begin = 0;
        std::uint32_t count = 0;
    };

    std::vector<Node> nodes;
    std::vector<std::uint32_t> list_items; // node indices, each list contiguous
    std::vector<ListRef> lists;
    std::vector<ExprCode> exprs;
    std::vector<frontend::syntax::SrcLoc> locs;
    // The statement-bodied functions the lists may call: name -> list.
    std::vector<std::pair<TextId, std::uint32_t>> functions;

    std::span<const std::uint32_t> list(std::uint32_t l) const {
        return {list_items.data() + lists[l].begin, lists[l].count};
    }
    const frontend::syntax::SrcLoc* location(std::uint32_t loc) const {
        return loc == kNone ? nullptr : &locs[loc];
    }
};

// Builds programs; `functions` are the names callable from the compiled statements (an If whose
// condition calls any other function is undecidable).
class StmtProgramBuilder {
  public:
    StmtProgramBuilder(TextPool& pool, std::vector<std::string> function_keys);
    // Compiles a statement list; returns its list index.
    std::uint32_t add_list(std::span<const frontend::syntax::Stmt> stmts);
    std::uint32_t add_expr(const frontend::syntax::Expr& e);
    StmtProgram take() { return std::move(program_); }
    StmtProgram& program() { return program_; }

  private:
    std::uint32_t add_stmt(const frontend::syntax::Stmt& s);
    std::uint32_t add_if_chain(const frontend::syntax::Stmt& first);
    std::uint32_t add_list_items(std::span<const std::uint32_t> items);
    bool calls_unlisted_function(const frontend::syntax::Expr& e) const;

    TextPool& pool_;
    std::vector<std::string> function_keys_;
    StmtProgram program_;
};

} // namespace corvane::model
