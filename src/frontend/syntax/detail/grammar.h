#pragma once
// The Talvyn grammar run over a prepared text: gives the parse nodes or the furthest failure.
// The grammar itself lives in one translation unit (grammar.cpp); this header is all the
// builders and the parser see of it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::frontend::syntax::detail {

// Every grammar rule, in the fixed order used to sort expected rules in error messages.
enum class Rule : std::uint8_t {
    EOI,
    WHITESPACE,
    COMMENT,
    line_comment,
    block_comment,
    file,
    preprocessor_line,
    dollar_line,
    import_stmt,
    file_path,
    top_level_decl,
    global_function_decl,
    namespace_decl,
    extern_decl,
    dollar_literal,
    enum_decl,
    enum_member_list,
    subint_decl,
    interface_decl,
    interface_body,
    interface_member,
    event_decl,
    event_direction,
    interface_behavior,
    behavior_lbrace,
    behavior_body,
    behavior_member,
    component_decl,
    component_body,
    port_decl,
    port_direction,
    port_qualifiers,
    system_body,
    system_member,
    instance_decl,
    binding_decl,
    binding_target,
    comp_behavior,
    comp_behavior_body,
    comp_behavior_member,
    variable_decl,
    function_decl,
    func_body,
    param_list,
    param,
    param_direction,
    invariant_decl,
    blocking_on_stmt,
    statement,
    compound_stmt,
    blocking_stmt,
    defer_stmt,
    defer_capture_list,
    return_stmt,
    reply_stmt,
    if_stmt,
    on_stmt,
    on_kw,
    trigger_list,
    trigger,
    trigger_name,
    on_param_list,
    on_param,
    guarded_block,
    guard,
    illegal_stmt,
    empty_stmt,
    assignment_or_call_stmt,
    expression,
    unary_expr,
    unary_op,
    binary_op,
    primary_expr,
    bool_literal,
    call_or_name,
    call_args,
    arg_list,
    compound_name,
    name_part,
    reply_ident,
    type_name,
    type_keyword,
    identifier,
    keyword,
    integer_literal,
};

inline constexpr std::size_t kRuleCount = static_cast<std::size_t>(Rule::integer_literal) + 1;

// The rule's name as error messages show it.
std::string_view rule_name(Rule r);

// One parse node: its rule, byte span in the parsed text and its children (a range of
// `ParseTree::child_ids`).
struct ParseNode {
    Rule rule;
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t first_child;
    std::uint32_t child_count;
};

struct ParseTree {
    std::string_view text; // the parsed text; must outlive the tree
    std::vector<ParseNode> nodes;
    std::vector<std::uint32_t> child_ids;
    std::uint32_t root = 0; // the `file` node
};

// Read-only view of one node.
class NodeRef {
  public:
    NodeRef(const ParseTree* tree, std::uint32_t index) : t_(tree), i_(index) {}
    Rule rule() const { return n().rule; }
    std::string_view text() const { return t_->text.substr(n().begin, n().end - n().begin); }
    std::uint32_t begin() const { return n().begin; }
    std::uint32_t end() const { return n().end; }
    std::size_t child_count() const { return n().child_count; }
    NodeRef child(std::size_t k) const { return {t_, t_->child_ids[n().first_child + k]}; }
    const ParseTree& tree() const { return *t_; }
    std::uint32_t index() const { return i_; }

  private:
    const ParseNode& n() const { return t_->nodes[i_]; }
    const ParseTree* t_;
    std::uint32_t i_;
};

// Depth bound of the rule stack: texts nested deeper are refused instead of exhausting the
// machine stack.
inline constexpr std::size_t kMaxRuleDepth = 1000;

struct GrammarOutcome {
    bool ok = false;
    ParseTree tree;               // when ok
    std::size_t fail_pos = 0;     // furthest attempt position, when not ok
    std::vector<Rule> expected;   // sorted in rule order, no duplicates
    std::vector<Rule> unexpected; // likewise
    bool too_deep = false;        // stopped at the depth bound at fail_pos
};

// Whether `word` is one of the language's reserved words, which no identifier may be.
bool is_reserved_word(std::string_view word);

// The offset of the first token at or after `pos`: whitespace and comments skipped as the
// grammar skips them between tokens.
std::size_t skip_blank(std::string_view text, std::size_t pos);

// Takes the file's top-level declarations one at a time, each as soon as the grammar has
// matched it; `node` is the `top_level_decl` node and the tree is valid during the call only.
// The nodes are dropped afterwards, so the `file` node of such a parse lists no declarations.
// Declarations are handed over before the grammar knows whether the whole text is accepted, and
// when the grammar runs the text a second time, `restart` comes first: every declaration taken
// so far is to be forgotten.
class TopLevelSink {
  public:
    virtual void take(const ParseTree& tree, std::uint32_t node) = 0;
    virtual void restart() = 0;

  protected:
    ~TopLevelSink() = default;
};

// How the grammar runs. The furthest-failure tracking costs more than the parse itself and only
// a refused text needs it; a run with it and a run without accept the same texts with the same
// nodes.
enum class GrammarRun : std::uint8_t {
    // Untracked first; when that run refuses the text (or gives up on it), `tracked` again.
    untracked_first,
    // Tracked, with the statement rules' attempts remembered so that no text is parsed twice by
    // the same rule.
    tracked,
    // Tracked, nothing remembered: the time may grow exponentially with the nesting (tests).
    tracked_unremembered,
    // Untracked only (tests): a refused text, or one the run gives up on, gives `ok == false`
    // and nothing else.
    untracked,
};

// Runs the grammar from `file` over `text`. With a `sink`, the parse nodes of one top-level
// declaration at a time are held (the whole tree of a large text costs far more).
GrammarOutcome run_grammar(std::string_view text, GrammarRun run = GrammarRun::untracked_first,
                           TopLevelSink* sink = nullptr);

} // namespace corvane::frontend::syntax::detail
