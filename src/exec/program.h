#pragma once
// The interpreter's compiled form of one model core: every handler body, function body and
// deferred block as flat statement nodes in lists, names as interned ids, expressions compiled
// once, the labels the statements emit interned once, and the liveness tables and write-only
// names of every handler body.
//
// The syntax tree is not built for hot loops (a statement is hundreds of bytes, each location
// holds its own file path); the interpreter runs this form instead, with the same observable
// results. A program is built once per `ModelCore` (`compile_exec_program`) and then shared
// read-only by every session that runs the model (session.h), so no memo of handler facts is
// needed per thread or per run.
#include "frontend/syntax/ast.h"
#include "lib/hash.h"
#include "lts/label_table.h"
#include "model/core.h"
#include "model/expr_code.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane::exec {

using model::kNoText;
using model::ModelValue;
using model::PortIndex;
using model::SlotIndex;
using model::TextId;

using ListId = std::uint32_t;
using ExprId = std::uint32_t;
using FunctionId = std::uint32_t;
inline constexpr std::uint32_t kNone = 0xffffffffu;
// List 0 is the empty statement list (the body that only drains the instance queue).
inline constexpr ListId kEmptyList = 0;
// No state id.
inline constexpr std::uint64_t kNoState = ~std::uint64_t{0};

// Statement kinds: the syntax tree's own.
using Op = frontend::syntax::StmtKind;

// One statement, with the fields its operation uses:
//   Compound:          list().
//   VarDecl:           expr() (the initialiser), var(), var_type(), call().
//   Assign:            expr() (the value), target() (a name), declared(), call().
//   Call:              call().
//   If:                expr() (the condition), then_branch(), else_branch().
//   Guard:             expr() (the guard), then_branch() (the body).
//   Defer:             defer().
//   Return, Reply:     expr() (kNone without a value).
//   Empty:             has_tag, tag.
// An absent part reads kNone.
class StmtNode {
  public:
    Op op = Op::Empty;
    bool has_tag = false; // Empty: its location carries a tag
    frontend::syntax::AstId id = 0;
    std::uint32_t loc = kNone;
    std::uint64_t tag = 0;

    ListId list() const { return a_; }
    ExprId expr() const { return a_; }
    std::uint32_t defer() const { return a_; }   // into `defers`
    TextId var() const { return b_; }            // the declared variable's name
    TextId var_type() const { return c_; }       // the declared type's name
    std::uint32_t target() const { return b_; }  // into `names`
    std::uint32_t declared() const { return c_; } // into `declared_vars`: a lone target's
    std::uint32_t then_branch() const { return b_; } // into `branches`
    std::uint32_t else_branch() const { return c_; }
    // The call the statement makes: a call statement's, or a call that is the whole value of a
    // declaration or assignment (into `calls`).
    std::uint32_t call() const { return d_; }

  private:
    friend class ProgramBuilder;
    std::uint32_t a_ = kNone, b_ = kNone, c_ = kNone, d_ = kNone;
};

// A dotted name as the interpreter reads it.
struct NameInfo {
    std::uint32_t seg_begin = 0; // into `segments`
    std::uint32_t seg_count = 0;
    TextId first = kNoText;
    TextId second = kNoText;
    TextId last = kNoText;
    TextId joined = kNoText;       // the segments joined with "."
    TextId function_key = kNoText; // `joined`, or the resolved function's qualified name
    std::uint32_t loc = kNone;     // the name's own location
    PortIndex first_port = kNone;  // the first segment as a port of the model
};

struct CallInfo {
    std::uint32_t name = 0;      // NameInfo
    std::uint32_t arg_begin = 0; // into `call_args` (expression ids)
    std::uint32_t arg_count = 0;
    const frontend::syntax::Expr* source = nullptr; // the call expression, for the bail line
};

// The block an If or a Guard enters: a list, and the tag an Empty statement in front of a lone
// statement marks when the branch is taken.
struct Branch {
    ListId list = kEmptyList;
    std::optional<std::uint64_t> tag;
};

struct DeferInfo {
    std::uint32_t site = 0; // index into the core's deferred bodies
    bool has_captures = false;
    std::uint32_t capture_begin = 0; // into `segments`
    std::uint32_t capture_count = 0;
};

// A variable of the model's behaviour: its declared type and the declaration's location.
struct DeclaredVar {
    TextId type = kNoText;
    std::uint32_t loc = kNone;
};

struct ParamInfo {
    TextId name = kNoText; // kNoText for a parameter without a name
    TextId type = kNoText;
    std::uint32_t loc = kNone;
};

struct FunctionInfo {
    TextId name = kNoText;
    TextId key = kNoText; // its key in its table: the qualified name, or the bare local name
    TextId return_type = kNoText;
    std::uint32_t param_begin = 0; // into `params`
    std::uint32_t param_count = 0;
    bool expression_body = false;
    ExprId expr = kNone;      // expression body
    ListId body = kEmptyList; // statement body
    bool only_empty = false;  // a statement body of nothing but Empty statements
};

struct ListInfo {
    std::uint32_t begin = 0; // into `list_items`
    std::uint32_t count = 0;
    frontend::syntax::AstId first_id = 0; // the first statement's id, 0 when empty
    // Liveness: count + 1 sets (before each statement, then after the list), kNone when the
    // list has no analysis (a list made for a lone branch statement).
    std::uint32_t live = kNone;
    // Write-only names of a handler root (kNone for other lists).
    std::uint32_t write_only = kNone;
};

struct PortEventInfo {
    TextId name = kNoText;
    frontend::syntax::EventDirection direction = frontend::syntax::EventDirection::In;
    TextId reply_type = kNoText; // "void" for an event without reply value
};

// A port declaration of the model, in declaration order, with the port it names.
struct DeclaredPort {
    TextId name = kNoText;
    PortIndex port = kNone; // kNone when the name is not a port of the context
    frontend::syntax::PortDirection direction = frontend::syntax::PortDirection::Provides;
    bool external = false;
};

struct NameSetRef {
    std::uint32_t begin = 0;
    std::uint32_t count = 0;
};

class ExecProgram {
  public:
    std::shared_ptr<const model::ModelCore> core;

    std::vector<StmtNode> nodes;
    std::vector<std::uint32_t> list_items;
    std::vector<ListInfo> lists;
    std::vector<model::ExprCode> exprs;
    std::vector<const frontend::syntax::Expr*> expr_sources; // into the core's trees
    std::vector<NameInfo> names;
    std::vector<TextId> segments;
    std::vector<CallInfo> calls;
    std::vector<ExprId> call_args;
    std::vector<Branch> branches;
    std::vector<DeferInfo> defers;
    std::vector<DeclaredVar> declared_vars;
    std::vector<frontend::syntax::SrcLoc> locs;
    std::vector<FunctionInfo> functions;
    std::vector<ParamInfo> params;
    // Per slot: per handler arm, the body list. Per deferred body (core index): its list.
    std::vector<std::vector<ListId>> arm_bodies;
    std::vector<ListId> defer_bodies;
    // Function tables: model-wide by qualified name, per slot by bare name.
    lib::IdMap<FunctionId> model_functions;
    std::vector<lib::IdMap<FunctionId>> local_functions;
    // The model's variable declarations by name (the first of each name).
    lib::IdMap<std::uint32_t> declared_by_name;
    // Per port: its interface's events in order, and its declaration location when it has an
    // automaton (the location reported with an illegal call).
    std::vector<std::vector<PortEventInfo>> port_events;
    std::vector<std::uint32_t> port_decl_locs;
    // Per slot, per handler arm: the arm's location (its `on` keyword, else the member).
    std::vector<std::vector<std::uint32_t>> arm_locs;
    std::vector<DeclaredPort> declared_ports;
    TextId void_text = kNoText;
    TextId optional_text = kNoText;
    TextId inevitable_text = kNoText;
    TextId reply_text = kNoText;
    // The context's default port name ("client" unless set), for an interface's handlers.
    TextId default_port_text = kNoText;
    // Name sets (liveness and write-only), each sorted by id.
    std::vector<NameSetRef> name_sets;
    std::vector<TextId> name_set_items;

    std::span<const std::uint32_t> list(ListId l) const {
        return {list_items.data() + lists[l].begin, lists[l].count};
    }
    const StmtNode& stmt(ListId l, std::uint32_t pos) const {
        return nodes[list_items[lists[l].begin + pos]];
    }
    const frontend::syntax::SrcLoc* location(std::uint32_t loc) const {
        return loc == kNone ? nullptr : &locs[loc];
    }
    std::optional<frontend::syntax::SrcLoc> optional_location(std::uint32_t loc) const {
        return loc == kNone ? std::nullopt : std::optional(locs[loc]);
    }
    std::span<const TextId> name_segments(const NameInfo& n) const {
        return {segments.data() + n.seg_begin, n.seg_count};
    }
    std::span<const TextId> name_set(std::uint32_t set) const {
        const NameSetRef& r = name_sets[set];
        return {name_set_items.data() + r.begin, r.count};
    }
    // The names live before statement `pos` of list `l` (`pos` == count: after the list), or
    // nothing when the list has no analysis.
    std::optional<std::span<const TextId>> live_names(ListId l, std::uint32_t pos) const {
        const ListInfo& info = lists[l];
        if (info.live == kNone)
            return std::nullopt;
        return name_set(info.live + pos);
    }
    // The write-only names of a handler root list (empty for any other list).
    std::span<const TextId> write_only_names(ListId l) const {
        return lists[l].write_only == kNone ? std::span<const TextId>{}
                                            : name_set(lists[l].write_only);
    }
    std::optional<DeclaredVar> declared_var(TextId name) const {
        auto it = declared_by_name.find(name);
        return it == declared_by_name.end() ? std::nullopt
                                            : std::optional(declared_vars[it->second]);
    }

    std::string_view text(TextId id) const { return core->text(id); }
    TextId intern(std::string_view s) const { return core->pool->intern(s); }

    // "{port}.{event}", interned once.
    lts::LabelId event_label(TextId port, TextId event) const;
    // A text of the pool as a label ("tau", a bare event name).
    lts::LabelId text_label(TextId text) const;
    // The reply label "{port}.{value}" of `event_label_text`.
    lts::LabelId reply_label(TextId port, const ModelValue& value) const;
    // "{port}.<flush>".
    lts::LabelId flush_label(TextId port) const;
    // "{port}.qout.{event}": `event` joins the queue of the external port `port`
    // (`ExecOptions::queued_events_shown`).
    lts::LabelId queued_label(TextId port, TextId event) const;
    // "{port}.optional" or "{port}.inevitable", and "{port}.<external>".
    lts::LabelId modal_label(TextId port, lts::Modality modality) const;
    lts::LabelId external_label(TextId port) const;
    // The (port, event) of a label "{port}.{event}" naming a port of the model and an event of
    // its interface, or nothing.
    std::optional<std::pair<TextId, TextId>> event_of_label(lts::LabelId label) const;
    // Whether the integer `v` lies outside the range type `type` as seen from slot `slot` (the
    // slot's own ranges first, then the model's); false for any other value or type.
    bool int_out_of_range(const model::ModelValue& v, TextId type, model::SlotIndex slot) const {
        if (!v.is_int())
            return false;
        const auto& ranges = slot < slot_int_ranges_.size() ? slot_int_ranges_[slot] : int_ranges_;
        auto it = ranges.find(type);
        return it != ranges.end() && (v.as_int() < it->second.lo || v.as_int() > it->second.hi);
    }
    // The first event of the port's interface with that name, or null.
    const PortEventInfo* port_event(PortIndex port, TextId event) const {
        auto it = port_event_index_.find(std::uint64_t{port} << 32 | event);
        return it == port_event_index_.end() ? nullptr : &port_events[port][it->second];
    }
    // The handler arms of the first instance that the trigger (port, event) names (the port as
    // the arms name it), in declaration order, their guards not yet asked.
    std::span<const std::uint32_t> trigger_arms(TextId port, TextId event) const {
        auto it = trigger_arms_.find(std::uint64_t{port} << 32 | event);
        return it == trigger_arms_.end()
                   ? std::span<const std::uint32_t>{}
                   : std::span(trigger_arm_items_.data() + it->second.begin, it->second.count);
    }
    // Of the automaton of port `port` in its state `state` (a port without automaton has
    // neither): the positions of its transitions on `event`, in their order; and the in events
    // it has a transition on, as positions in `port_events[port]`, in that order.
    std::span<const std::uint32_t> iface_transitions(PortIndex port, std::uint32_t state,
                                                     TextId event) const;
    std::span<const std::uint32_t> iface_events(PortIndex port, std::uint32_t state) const;
    // The position in `declared_ports` of the declaration named `name` (the first), or none.
    std::optional<std::uint32_t> declared_port(TextId name) const {
        auto it = declared_index_.find(name);
        return it == declared_index_.end() ? std::nullopt : std::optional(it->second);
    }
    // Whether one of port `port`'s own arms (its interface's behaviour clauses) names `event`.
    bool port_arms_name(PortIndex port, TextId event) const {
        const std::vector<TextId>& named = port_arm_events_[port];
        return std::binary_search(named.begin(), named.end(), event);
    }

  private:
    friend class ProgramBuilder;
    std::unordered_map<std::uint64_t, lts::LabelId> event_labels_;
    std::unordered_map<std::uint32_t, std::uint64_t> label_events_;
    lib::KeyMap<std::uint32_t> port_event_index_;
    lib::KeyMap<NameSetRef> trigger_arms_;
    std::vector<std::uint32_t> trigger_arm_items_;
    // Per port, the index of its automaton's transitions by state and event: a state's
    // transitions sorted by event (`events`, the transitions' positions in `positions`), from
    // `state_begin[s]`; its accepted in events from `accepted_begin[s]`.
    struct IfaceIndex {
        std::vector<std::uint32_t> state_begin;
        std::vector<TextId> events;
        std::vector<std::uint32_t> positions;
        std::vector<std::uint32_t> accepted_begin;
        std::vector<std::uint32_t> accepted;
    };
    std::vector<IfaceIndex> iface_index_;
    lib::IdMap<std::uint32_t> declared_index_;
    // Per port, the events its own arms name, sorted.
    std::vector<std::vector<TextId>> port_arm_events_;
    std::unordered_map<TextId, lts::LabelId> text_labels_;
    std::unordered_map<TextId, lts::LabelId> flush_labels_;
    struct PortLabels {
        lts::LabelId optional, inevitable, external;
    };
    std::unordered_map<TextId, PortLabels> port_labels_;
    PortLabels port_labels(TextId port) const;
    // Range types by interned name, so that a range check hashes no text: the model's, and per
    // slot the model's overlaid with the slot's own.
    lib::IdMap<model::IntRange> int_ranges_;
    std::vector<lib::IdMap<model::IntRange>> slot_int_ranges_;
    struct ReplyKey {
        TextId port;
        ModelValue value;
        bool operator==(const ReplyKey&) const = default;
    };
    struct ReplyKeyHash {
        std::size_t operator()(const ReplyKey& k) const {
            lib::FastHasher h;
            h.add_word(k.port);
            h.add_word(k.value.word0());
            h.add_word(k.value.word1());
            return static_cast<std::size_t>(h.finish());
        }
    };
    std::unordered_map<ReplyKey, lts::LabelId, ReplyKeyHash> reply_labels_;
};

// Compiles the program of a core.
std::shared_ptr<const ExecProgram>
compile_exec_program(std::shared_ptr<const model::ModelCore> core);

} // namespace corvane::exec
