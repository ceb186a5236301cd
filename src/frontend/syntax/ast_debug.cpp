// The debug text of the syntax tree: the usual structural form (records with field names,
// variants with their payloads in parentheses, None/Some(..), lists in brackets, quoted texts).
#include <cstdio>

#include "frontend/syntax/ast.h"

namespace corvane::frontend::syntax {

namespace {

// Turns syntax tree values into one line of text by walking the tree and appending to a single
// string. A debug_text overload makes an Out, passes it by reference down through the writer
// functions, and returns its string, so the text comes out in exactly the order in which the calls
// run. Records are written through Rec, whose constructor and destructor supply the braces, while
// variants are visited and print a tag with the payload in parentheses. Statements, expressions
// and declarations recurse into their children, so call depth grows with the nesting of the tree.
// Nothing separates or checks the pieces afterwards, so each writer must leave its brackets
// balanced.
class Out {
  public:
    std::string s;

    // Quotes and escapes byte by byte, going by the view's size and not by a terminator, so a zero
    // byte inside the text is printed and does not end it. Bytes from 0x80 up are copied
    // unchanged, which keeps UTF-8 sequences intact. Line breaks are escaped too, so the whole
    // result stays on one line.
    void text(std::string_view t) {
        s += '"';
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The unsigned type matters for the range test below: where char is signed, a byte
            // such as 0xC3 would be negative, count as less than 0x20 and be escaped as a control
            // character.
            const unsigned char c = static_cast<unsigned char>(t[i]);
            switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            case '\0':
                s += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    s += buf;
                } else {
                    s += static_cast<char>(c);
                }
            }
        }
        s += '"';
    }
    // Takes the widest unsigned type so that line numbers, tags and ids of smaller unsigned types
    // convert without loss. Signed values belong in snum, since -1 would print here as
    // 18446744073709551615.
    void num(std::uint64_t v) { s += std::to_string(v); }
    void snum(std::int64_t v) { s += std::to_string(v); }
    void boolean(bool v) { s += v ? "true" : "false"; }
    // The wrapper keeps an id distinguishable from a plain number: id 7 prints as AstId(7).
    void id(AstId v) {
        s += "AstId(";
        num(v);
        s += ')';
    }

    // The callback writes the payload itself and runs only when there is one, so it may rely on a
    // real value. Nested forms stay distinct: an absent list prints None, a present but empty one
    // Some([]).
    template <class T, class F> void opt(const std::optional<T>& o, F&& f) {
        if (!o) {
            s += "None";
            return;
        }
        s += "Some(";
        f(*o);
        s += ')';
    }
    // The separator is written before each element except the first, so an empty range gives []
    // and two elements give [a, b] with no trailing comma. The callback must write the element and
    // no separator of its own.
    template <class Range, class F> void list(const Range& r, F&& f) {
        s += '[';
        bool first = true;
        for (const auto& x : r) {
            if (!first)
                s += ", ";
            first = false;
            f(x);
        }
        s += ']';
    }
};

// Writes "Name { a: .., b: .. }" through a sequence of field calls.
class Rec {
  public:
    // Opens the record at once, so anything that should precede it, such as a variant tag, must
    // already have been written. The name is only appended here, not kept.
    Rec(Out& o, std::string_view name) : o_(o) {
        o_.s += name;
        o_.s += " { ";
    }
    // Runs the callback before returning, so a nested record is finished before the next field
    // begins, and lambdas that capture by reference do not outlive their variables. Returning
    // *this lets calls be chained on a temporary. The order of the calls is the order in the text.
    template <class F> Rec& field(std::string_view name, F&& f) {
        if (!first_)
            o_.s += ", ";
        first_ = false;
        o_.s += name;
        o_.s += ": ";
        f();
        return *this;
    }
    // The closing brace depends on lifetime. The writers use Rec as an unnamed temporary, which
    // dies at the semicolon ending the chain, so the brace lands before whatever is written next.
    // A named Rec would close only at the end of its scope, after a following ')' for example.
    ~Rec() { o_.s += " }"; }

  private:
    Out& o_;
    bool first_ = true;
};

// A location without a tag prints as SrcLoc { file: "a", line: 3, col: 5, tag: None }.
void loc(Out& o, const SrcLoc& l) {
    Rec(o, "SrcLoc")
        .field("file", [&] { o.text(l.file); })
        .field("line", [&] { o.num(l.line); })
        .field("col", [&] { o.num(l.col); })
        .field("tag", [&] {
            // opt can deduce its type only from an actual std::optional, so the tag is converted
            // to one first. The callback then widens the value for num, and tag 2 prints as
            // Some(2).
            o.opt(std::optional<std::uint32_t>(l.tag), [&](std::uint64_t t) { o.num(t); });
        });
}
void opt_loc(Out& o, const std::optional<SrcLoc>& l) {
    o.opt(l, [&](const SrcLoc& x) { loc(o, x); });
}

// Kinds without data print as a bare word, while those with data print as a record of the same
// name, with no extra parentheses around it.
void resolution(Out& o, const Resolution& r) {
    std::visit(
        [&](const auto& k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Resolution::Unresolved>)
                o.s += "Unresolved";
            else if constexpr (std::is_same_v<T, Resolution::EnumLiteral>)
                Rec(o, "EnumLiteral")
                    .field("qualified_type", [&] { o.text(k.qualified_type); })
                    .field("member", [&] { o.text(k.member); });
            else if constexpr (std::is_same_v<T, Resolution::PortVarRead>)
                o.s += "PortVarRead";
            else if constexpr (std::is_same_v<T, Resolution::PortVarMember>)
                o.s += "PortVarMember";
            else if constexpr (std::is_same_v<T, Resolution::CompVarRead>)
                o.s += "CompVarRead";
            else {
                // Checked when the lambda is instantiated for a type that no earlier branch took.
                // A new alternative in the variant therefore stops the build here until it gets a
                // branch, and is not printed as a GlobalFunction.
                static_assert(std::is_same_v<T, Resolution::GlobalFunction>,
                              "every kind is printed");
                Rec(o, "GlobalFunction").field("fqn", [&] { o.text(k.fqn); });
            }
        },
        r.kind);
}

// Segments are printed as a list and not joined, so a name of two segments reads ["a", "b"] and
// stays distinct from one segment that contains a separator.
void name(Out& o, const CompoundName& n) {
    Rec(o, "CompoundName")
        .field("segments", [&] { o.list(n.segments, [&](const std::string& s) { o.text(s); }); })
        .field("id", [&] { o.id(n.id); })
        .field("loc", [&] { opt_loc(o, n.loc); })
        .field("resolved", [&] { resolution(o, n.resolved); });
}

// Declared ahead because the writers are mutually recursive: the list and optional helpers below
// call these two, and both reach those helpers again from their own bodies.
void expr(Out& o, const Expr& e);
void stmt(Out& o, const Stmt& s);

void opt_expr(Out& o, const std::optional<Expr>& e) {
    o.opt(e, [&](const Expr& x) { expr(o, x); });
}
void exprs(Out& o, const std::vector<Expr>& v) {
    o.list(v, [&](const Expr& x) { expr(o, x); });
}
void stmts(Out& o, const StmtList& l) {
    o.list(l, [&](const Stmt& x) { stmt(o, x); });
}

// The enumerator's numeric value is the index, so the table must keep the order of BinaryOp: 0
// gives And, 8 gives Add, 10 gives Implies. An operator inserted in the enum needs its name at the
// same position here, or the later ones print under a wrong name.
const char* binary_name(BinaryOp op) {
    static const char* kNames[] = {"And", "Or", "Eq",  "Ne",  "Lt",     "Le",
                                   "Gt",  "Ge", "Add", "Sub", "Implies"};
    return kNames[static_cast<int>(op)];
}

void expr(Out& o, const Expr& e) {
    // The call is unqualified, unlike the std::visit in resolution, so that a BoxedVariant finds
    // the overload that opens boxes. T is then the payload type itself and never Box<T>, which the
    // comparisons below depend on.
    visit(
        [&](const auto& k) {
            using T = std::decay_t<decltype(k)>;
            // Each branch with a payload writes the tag and the opening parenthesis, and the
            // shared line after the chain writes the closing one. A new branch must follow this or
            // return early.
            if constexpr (std::is_same_v<T, Expr::BoolLiteral>) {
                o.s += "BoolLiteral(";
                o.boolean(k.value);
            } else if constexpr (std::is_same_v<T, Expr::IntLiteral>) {
                o.s += "IntLiteral(";
                o.snum(k.value);
            } else if constexpr (std::is_same_v<T, Expr::Otherwise>) {
                o.s += "Otherwise";
                // Leaves before the shared closing parenthesis, because this kind has no payload
                // and opened none.
                return;
            } else if constexpr (std::is_same_v<T, Expr::DollarLiteral>) {
                o.s += "DollarLiteral(";
                o.text(k.text);
                o.s += ", ";
                opt_loc(o, k.loc);
            } else if constexpr (std::is_same_v<T, Expr::Name>) {
                o.s += "Name(";
                name(o, k.name);
                o.s += ", ";
                // This is the expression's own location. The CompoundName record just written
                // carries a separate one, so two may appear and they can differ.
                opt_loc(o, k.loc);
            } else if constexpr (std::is_same_v<T, Expr::Call>) {
                o.s += "Call(";
                name(o, k.callee);
                o.s += ", ";
                exprs(o, k.args);
                o.s += ", ";
                opt_loc(o, k.loc);
            } else if constexpr (std::is_same_v<T, Expr::Unary>) {
                o.s += "Unary(";
                // Any operator other than Not prints as Neg, so a third unary operator would need
                // its own case here.
                o.s += k.op == UnaryOp::Not ? "Not" : "Neg";
                o.s += ", ";
                expr(o, *k.operand);
            } else {
                static_assert(std::is_same_v<T, Expr::Binary>, "every kind is printed");
                // The operator stands between its operands: adding 1 and 2 prints
                // Binary(IntLiteral(1), Add, IntLiteral(2)). Nesting shows the tree's grouping, so
                // no precedence has to be worked out by the reader.
                o.s += "Binary(";
                expr(o, *k.left);
                o.s += ", ";
                o.s += binary_name(k.op);
                o.s += ", ";
                expr(o, *k.right);
            }
            o.s += ')';
        },
        e.kind);
}

// Shared by local declarations in stmt_kind and by behavior members, which wrap the same record in
// different tags: VarDecl(..) for the first and Variable(..) for the second.
void var_decl(Out& o, const VarDecl& v) {
    Rec(o, "VarDecl")
        .field("type", [&] { name(o, v.type); })
        .field("loc", [&] { opt_loc(o, v.loc); })
        .field("init", [&] { expr(o, v.init); })
        .field("name", [&] { o.text(v.name); })
        .field("id", [&] { o.id(v.id); })
        .field("type_replaced", [&] { o.boolean(v.type_replaced); });
}

// An empty parameter list prints as [] whatever has_parens holds, so the flag is printed beside it
// to keep the two forms apart.
void trigger(Out& o, const Trigger& t) {
    Rec(o, "Trigger")
        .field("loc", [&] { loc(o, t.loc); })
        .field("name", [&] { name(o, t.name); })
        .field("params", [&] { o.list(t.params, [&](const std::string& p) { o.text(p); }); })
        .field("has_parens", [&] { o.boolean(t.has_parens); });
}

// Used for a statement and for a behavior member, both under the tag On. The body goes back
// through stmt, so clauses nested in it print in full.
void on_clause(Out& o, const OnClause& c) {
    Rec(o, "OnClause")
        .field("loc", [&] { loc(o, c.loc); })
        .field("on_loc", [&] { opt_loc(o, c.on_loc); })
        .field("guard", [&] { opt_expr(o, c.guard); })
        .field("triggers", [&] { o.list(c.triggers, [&](const Trigger& t) { trigger(o, t); }); })
        .field("body", [&] { stmt(o, *c.body); })
        .field("blocking", [&] { o.boolean(c.blocking); });
}

void guarded(Out& o, const GuardedBlock& g) {
    Rec(o, "GuardedBlock")
        .field("loc", [&] { loc(o, g.loc); })
        .field("cond", [&] { expr(o, g.cond); })
        .field("body", [&] { stmt(o, *g.body); })
        .field("was_otherwise", [&] { o.boolean(g.was_otherwise); });
}

// Receives only the kind; location and id are written around it by stmt. The parenthesis
// convention is that of expr: a branch opens, the end of the lambda closes, and kinds without
// payload return first.
void stmt_kind(Out& o, const Stmt::Kind& kind) {
    visit(
        [&](const auto& k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Stmt::Compound>) {
                o.s += "Compound(";
                stmts(o, k.stmts);
            } else if constexpr (std::is_same_v<T, VarDecl>) {
                o.s += "VarDecl(";
                var_decl(o, k);
            } else if constexpr (std::is_same_v<T, Stmt::Assign>) {
                o.s += "Assign(";
                name(o, k.target);
                o.s += ", ";
                expr(o, k.value);
            } else if constexpr (std::is_same_v<T, Stmt::Call>) {
                // Has two parts where the expression form of Call has three: the location is left
                // to the enclosing Stmt record.
                o.s += "Call(";
                name(o, k.callee);
                o.s += ", ";
                exprs(o, k.args);
            } else if constexpr (std::is_same_v<T, Stmt::NameStmt>) {
                o.s += "NameStmt(";
                name(o, k.name);
            } else if constexpr (std::is_same_v<T, Stmt::If>) {
                o.s += "If(";
                expr(o, k.cond);
                o.s += ", ";
                stmt(o, *k.then_branch);
                o.s += ", ";
                // The optional holds a Box and not the statement, so the callback has to
                // dereference once more before calling stmt. An If without an else branch ends in
                // None.
                o.opt(k.else_branch, [&](const Box<Stmt>& b) { stmt(o, *b); });
            } else if constexpr (std::is_same_v<T, OnClause>) {
                o.s += "On(";
                on_clause(o, k);
            } else if constexpr (std::is_same_v<T, GuardedBlock>) {
                o.s += "Guard(";
                guarded(o, k);
            } else if constexpr (std::is_same_v<T, Stmt::Defer>) {
                o.s += "Defer(";
                // The list is itself optional, and the text keeps the cases apart: None for no
                // capture list, Some([]) for an empty one.
                o.opt(k.captures, [&](const std::vector<Capture>& caps) {
                    o.list(caps, [&](const Capture& c) {
                        Rec(o, "Capture").field("name", [&] { o.text(c.name); }).field("loc", [&] {
                            opt_loc(o, c.loc);
                        });
                    });
                });
                o.s += ", ";
                stmt(o, *k.body);
            } else if constexpr (std::is_same_v<T, Stmt::Return>) {
                // A return without a value prints Return(None), not a bare Return, so the shape is
                // the same in both cases. Reply below does likewise.
                o.s += "Return(";
                opt_expr(o, k.value);
            } else if constexpr (std::is_same_v<T, Stmt::Reply>) {
                o.s += "Reply(";
                opt_expr(o, k.value);
            } else if constexpr (std::is_same_v<T, Stmt::Illegal>) {
                o.s += "Illegal";
                return;
            } else if constexpr (std::is_same_v<T, Stmt::DeclarativeIllegal>) {
                o.s += "DeclarativeIllegal";
                return;
            } else if constexpr (std::is_same_v<T, Stmt::Empty>) {
                o.s += "Empty";
                return;
            } else {
                static_assert(std::is_same_v<T, Stmt::Blocking>, "every kind is printed");
                o.s += "Blocking(";
                stmt(o, *k.body);
            }
            o.s += ')';
        },
        kind);
}

// The meeting point of the statement recursion: bodies and branches come back here, so each nested
// statement prints its own location and id. An empty statement gives kind: Empty between the two.
void stmt(Out& o, const Stmt& s) {
    Rec(o, "Stmt")
        .field("loc", [&] { loc(o, s.loc); })
        .field("kind", [&] { stmt_kind(o, s.kind); })
        .field("id", [&] { o.id(s.id); });
}

void param(Out& o, const Param& p) {
    // Indexed by the numeric value of ParamDirection, so the order must match the enum: 0 is In, 1
    // is Out, 2 is InOut. The lookup runs only when a direction is present; otherwise the field
    // prints None.
    static const char* kDirs[] = {"In", "Out", "InOut"};
    Rec(o, "Param")
        .field("loc", [&] { loc(o, p.loc); })
        .field("direction",
               [&] {
                   o.opt(p.direction, [&](ParamDirection d) { o.s += kDirs[static_cast<int>(d)]; });
               })
        .field("type", [&] { name(o, p.type); })
        .field("name", [&] { o.opt(p.name, [&](const std::string& n) { o.text(n); }); })
        .field("id", [&] { o.id(p.id); })
        .field("type_replaced", [&] { o.boolean(p.type_replaced); });
}
void params(Out& o, const std::vector<Param>& v) {
    o.list(v, [&](const Param& p) { param(o, p); });
}

void function(Out& o, const FunctionDecl& f) {
    Rec(o, "FunctionDecl")
        .field("return_type", [&] { name(o, f.return_type); })
        .field("loc", [&] { opt_loc(o, f.loc); })
        .field("body",
               [&] {
                   // The two forms of body get different tags, so an expression body prints
                   // Expr(..) and a block Statements([..]), even if the block holds a single
                   // return.
                   if (const Expr* e = std::get_if<Expr>(&f.body.kind)) {
                       o.s += "Expr(";
                       expr(o, *e);
                   } else {
                       // Assumes that whatever is not an Expr is Statements. Unlike the visitors
                       // with a static_assert, a third alternative would still compile here and
                       // make std::get throw std::bad_variant_access at run time.
                       o.s += "Statements(";
                       stmts(o, std::get<FunctionBody::Statements>(f.body.kind).stmts);
                   }
                   o.s += ')';
               })
        .field("name", [&] { o.text(f.name); })
        .field("params", [&] { params(o, f.params); })
        .field("id", [&] { o.id(f.id); })
        .field("return_type_replaced", [&] { o.boolean(f.return_type_replaced); });
}

void extern_decl(Out& o, const ExternDecl& d) {
    Rec(o, "ExternDecl")
        .field("loc", [&] { loc(o, d.loc); })
        .field("name", [&] { o.text(d.name); })
        .field("data", [&] { o.text(d.data); })
        .field("id", [&] { o.id(d.id); });
}
void enum_decl(Out& o, const EnumDecl& d) {
    Rec(o, "EnumDecl")
        .field("loc", [&] { loc(o, d.loc); })
        .field("name", [&] { o.text(d.name); })
        .field("members",
               [&] {
                   o.list(d.members, [&](const EnumMember& m) {
                       Rec(o, "EnumMember")
                           .field("loc", [&] { loc(o, m.loc); })
                           .field("name", [&] { o.text(m.name); })
                           .field("id", [&] { o.id(m.id); });
                   });
               })
        .field("id", [&] { o.id(d.id); });
}
// The bounds go through snum because they may be negative: a range from -1 to 5 prints low: -1,
// high: 5.
void subint_decl(Out& o, const SubintDecl& d) {
    Rec(o, "SubintDecl")
        .field("loc", [&] { loc(o, d.loc); })
        .field("name", [&] { o.text(d.name); })
        .field("low", [&] { o.snum(d.low); })
        .field("high", [&] { o.snum(d.high); })
        .field("id", [&] { o.id(d.id); });
}

// Members print in the order they are stored, each under a tag naming its kind, so declarations,
// functions, invariants, clauses and guards may be mixed freely in one list.
void behavior(Out& o, const Behavior& b) {
    Rec(o, "Behavior")
        .field("loc", [&] { opt_loc(o, b.loc); })
        .field("lbrace_loc", [&] { opt_loc(o, b.lbrace_loc); })
        .field("members", [&] {
            o.list(b.members, [&](const BehaviorMember& m) {
                std::visit(
                    [&](const auto& k) {
                        using T = std::decay_t<decltype(k)>;
                        if constexpr (std::is_same_v<T, EnumDecl>) {
                            o.s += "Enum(";
                            enum_decl(o, k);
                        } else if constexpr (std::is_same_v<T, SubintDecl>) {
                            o.s += "Subint(";
                            subint_decl(o, k);
                        } else if constexpr (std::is_same_v<T, VarDecl>) {
                            o.s += "Variable(";
                            var_decl(o, k);
                        } else if constexpr (std::is_same_v<T, FunctionDecl>) {
                            o.s += "Function(";
                            function(o, k);
                        } else if constexpr (std::is_same_v<T, InvariantDecl>) {
                            o.s += "Invariant(";
                            // This chain must end in its own semicolon: that destroys the
                            // temporary Rec and writes its closing brace before the shared ')'
                            // further down.
                            Rec(o, "InvariantDecl")
                                .field("loc", [&] { opt_loc(o, k.loc); })
                                .field("expr", [&] { expr(o, k.expr); })
                                .field("guard", [&] { opt_expr(o, k.guard); });
                        } else if constexpr (std::is_same_v<T, OnClause>) {
                            o.s += "On(";
                            on_clause(o, k);
                        } else {
                            static_assert(std::is_same_v<T, GuardedBlock>, "every kind is printed");
                            o.s += "Guard(";
                            guarded(o, k);
                        }
                        o.s += ')';
                    },
                    m.kind);
            });
        });
}

void decl(Out& o, const Decl& d);

// Events and types are two separate lists, so the text does not show how the two were interleaved
// in the source; the printed locations do that. An interface without a behavior prints behavior:
// None.
void interface_decl(Out& o, const InterfaceDecl& d) {
    Rec(o, "InterfaceDecl")
        .field("loc", [&] { loc(o, d.loc); })
        .field("name", [&] { o.text(d.name); })
        .field("events",
               [&] {
                   o.list(d.events, [&](const Event& e) {
                       Rec(o, "Event")
                           .field("loc", [&] { loc(o, e.loc); })
                           .field("direction",
                                  [&] { o.s += e.direction == EventDirection::In ? "In" : "Out"; })
                           .field("return_type", [&] { name(o, e.return_type); })
                           .field("name", [&] { o.text(e.name); })
                           .field("params", [&] { params(o, e.params); })
                           .field("id", [&] { o.id(e.id); })
                           .field("return_type_replaced",
                                  [&] { o.boolean(e.return_type_replaced); });
                   });
               })
        .field("types",
               [&] {
                   o.list(d.types, [&](const TypeDecl& t) {
                       std::visit(
                           [&](const auto& k) {
                               using T = std::decay_t<decltype(k)>;
                               if constexpr (std::is_same_v<T, EnumDecl>) {
                                   o.s += "Enum(";
                                   enum_decl(o, k);
                               } else if constexpr (std::is_same_v<T, SubintDecl>) {
                                   o.s += "Subint(";
                                   subint_decl(o, k);
                               } else {
                                   // Only enum, subint and extern types are accepted in an
                                   // interface. Widening the variant behind TypeDecl breaks the
                                   // build here until the new kind is given a tag.
                                   static_assert(std::is_same_v<T, ExternDecl>,
                                                 "every kind is printed");
                                   o.s += "Extern(";
                                   extern_decl(o, k);
                               }
                               o.s += ')';
                           },
                           t.kind);
                   });
               })
        .field("behavior", [&] { o.opt(d.behavior, [&](const Behavior& b) { behavior(o, b); }); })
        .field("id", [&] { o.id(d.id); });
}

void component_decl(Out& o, const ComponentDecl& d) {
    Rec(o, "ComponentDecl")
        .field("loc", [&] { loc(o, d.loc); })
        .field("name", [&] { o.text(d.name); })
        .field("ports",
               [&] {
                   o.list(d.ports, [&](const Port& p) {
                       Rec(o, "Port")
                           .field("loc", [&] { loc(o, p.loc); })
                           .field("direction",
                                  [&] {
                                      // Also a two-way choice, with any value other than Provides
                                      // printed as Requires.
                                      o.s += p.direction == PortDirection::Provides ? "Provides"
                                                                                    : "Requires";
                                  })
                           .field("external", [&] { o.boolean(p.external); })
                           .field("injected", [&] { o.boolean(p.injected); })
                           .field("blocking", [&] { o.boolean(p.blocking); })
                           .field("interface", [&] { name(o, p.interface); })
                           .field("name", [&] { o.text(p.name); })
                           .field("id", [&] { o.id(p.id); });
                   });
               })
        .field("body",
               [&] {
                   // A component body is either a behavior or a system, told apart by the tag
                   // Behavior(..) or System(..). The one ')' after the branches closes whichever
                   // was opened.
                   if (const Behavior* b = std::get_if<Behavior>(&d.body.kind)) {
                       o.s += "Behavior(";
                       behavior(o, *b);
                   } else {
                       // Relies on SystemBody being the sole alternative left after Behavior;
                       // std::get throws if the variant holds anything else.
                       const SystemBody& s = std::get<SystemBody>(d.body.kind);
                       o.s += "System(";
                       // Both lists are printed even when empty, so a system with no parts reads
                       // SystemBody { instances: [], bindings: [] }.
                       Rec(o, "SystemBody")
                           .field("instances",
                                  [&] {
                                      o.list(s.instances, [&](const InstanceDecl& i) {
                                          Rec(o, "InstanceDecl")
                                              .field("loc", [&] { loc(o, i.loc); })
                                              .field("component", [&] { name(o, i.component); })
                                              .field("name", [&] { o.text(i.name); })
                                              .field("id", [&] { o.id(i.id); });
                                      });
                                  })
                           .field("bindings", [&] {
                               o.list(s.bindings, [&](const BindingDecl& bd) {
                                   Rec(o, "BindingDecl")
                                       .field("loc", [&] { loc(o, bd.loc); })
                                       .field("left", [&] { name(o, bd.left); })
                                       .field("right", [&] { name(o, bd.right); });
                               });
                           });
                   }
                   o.s += ')';
               })
        .field("foreign", [&] { o.boolean(d.foreign); })
        .field("id", [&] { o.id(d.id); });
}

// The tag comes from this function and the record from the writer it calls, as in Enum(EnumDecl {
// .. }). That lets enum_decl and its like serve interfaces and behaviors as well.
void decl(Out& o, const Decl& d) {
    std::visit(
        [&](const auto& k) {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, FunctionDecl>) {
                o.s += "Function(";
                function(o, k);
            } else if constexpr (std::is_same_v<T, NamespaceDecl>) {
                o.s += "Namespace(";
                Rec(o, "NamespaceDecl").field("name", [&] { name(o, k.name); }).field("decls", [&] {
                    // Recurses into this same function, so namespaces may nest to any depth and
                    // their contents print in place.
                    o.list(k.decls, [&](const Decl& x) { decl(o, x); });
                });
            } else if constexpr (std::is_same_v<T, ExternDecl>) {
                o.s += "Extern(";
                extern_decl(o, k);
            } else if constexpr (std::is_same_v<T, EnumDecl>) {
                o.s += "Enum(";
                enum_decl(o, k);
            } else if constexpr (std::is_same_v<T, SubintDecl>) {
                o.s += "Subint(";
                subint_decl(o, k);
            } else if constexpr (std::is_same_v<T, InterfaceDecl>) {
                o.s += "Interface(";
                interface_decl(o, k);
            } else {
                static_assert(std::is_same_v<T, ComponentDecl>, "every kind is printed");
                o.s += "Component(";
                component_decl(o, k);
            }
            o.s += ')';
        },
        d.kind);
}

} // namespace

// Each overload starts from an empty Out, so calls share no state. Only these overloads are
// visible outside the file; the writers sit in the unnamed namespace.
std::string debug_text(const SrcLoc& v) {
    Out o;
    loc(o, v);
    return o.s;
}
std::string debug_text(const CompoundName& v) {
    Out o;
    name(o, v);
    return o.s;
}
std::string debug_text(const Resolution& v) {
    Out o;
    resolution(o, v);
    return o.s;
}
std::string debug_text(const Expr& v) {
    Out o;
    expr(o, v);
    return o.s;
}
std::string debug_text(const Stmt& v) {
    Out o;
    stmt(o, v);
    return o.s;
}
std::string debug_text(const Decl& v) {
    Out o;
    decl(o, v);
    return o.s;
}
std::string debug_text(const File& v) {
    Out o;
    // Must stay an unnamed temporary: its destructor appends the closing brace at the end of this
    // statement. As a local variable it would be destroyed only after the return value had been
    // copied from the string, and the brace would be lost.
    Rec(o, "File")
        .field("imports", [&] { o.list(v.imports, [&](const std::string& s) { o.text(s); }); })
        .field("decls", [&] { o.list(v.decls, [&](const Decl& d) { decl(o, d); }); });
    return o.s;
}

} // namespace corvane::frontend::syntax
