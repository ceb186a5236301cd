// The flat statement sites the core keeps for location lookups: hand-made bodies, and every
// lookup answered as a search of the syntax tree answers it, over every handler and interface arm
// of every model of every valid model file.
#include "frontend/check/queries.h"
#include "frontend/syntax/parser.h"
#include "frontend/syntax/traverse.h"
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::model::testing {
namespace {

using frontend::syntax::SrcLoc;
using frontend::syntax::Stmt;

// The reference: the tree's statements in the shared descent, depth first in source order, the
// first one `pred` accepts (what it accepts is not entered).
template <class Pred> std::optional<SrcLoc> tree_first(const Stmt& tree, Pred pred) {
    std::optional<SrcLoc> found;
    frontend::syntax::any_stmt(tree, [&](const Stmt& s) {
        if (pred(s))
            found = s.loc;
        return found.has_value();
    });
    return found;
}

// A `Reply`, or a `Call` whose last name segment is exactly "reply".
bool is_reply(const Stmt& s) {
    if (s.is<Stmt::Reply>())
        return true;
    const auto* c = get_if<Stmt::Call>(&s.kind);
    return c && !c->callee.segments.empty() && c->callee.segments.back() == "reply";
}

std::optional<SrcLoc> tree_nth_call(const Stmt& tree, const std::optional<std::string>& event,
                                    std::int64_t& counter) {
    return tree_first(tree, [&](const Stmt& s) {
        const auto* call = get_if<Stmt::Call>(&s.kind);
        if (!call || call->callee.segments.empty())
            return false;
        const std::string& last = call->callee.segments.back();
        return (event ? last == *event : last != "reply") && --counter == 0;
    });
}

// Compares every lookup of `sites` with the tree searches of `tree`; returns how many lookups
// found something.
std::size_t expect_sites_agree(const StmtSites& sites, const frontend::syntax::Stmt& tree,
                               const std::string& where) {
    std::size_t found = 0;
    auto count = [&](const auto& loc) {
        if (loc)
            ++found;
        return loc;
    };
    EXPECT_EQ(count(sites.first_illegal()), frontend::check::find_illegal_loc(tree)) << where;
    EXPECT_EQ(count(sites.first_reply()), tree_first(tree, is_reply)) << where;
    EXPECT_EQ(count(sites.first_defer()),
              tree_first(tree, [](const Stmt& s) { return s.is<Stmt::Defer>(); }))
        << where;
    std::vector<SrcLoc> replies;
    frontend::syntax::walk_stmts(tree, [&](const Stmt& s) {
        if (is_reply(s))
            replies.push_back(s.loc);
    });
    EXPECT_EQ(sites.reply_locs(), replies) << where;
    // Every called name, one the body never calls, and any call: each count from 1 until the
    // search runs dry, the counters left alike.
    std::set<std::string> events{"never_called_here"};
    for (const StmtSite& s : sites.sites)
        if (s.is_call())
            events.emplace(s.last);
    std::vector<std::optional<std::string>> asked{std::nullopt};
    asked.insert(asked.end(), events.begin(), events.end());
    for (const std::optional<std::string>& event : asked)
        for (std::int64_t n = 1; n <= 8; ++n) {
            std::int64_t by_sites = n, by_tree = n;
            const auto loc = count(sites.nth_call(event, by_sites));
            EXPECT_EQ(loc, tree_nth_call(tree, event, by_tree))
                << where << " call " << event.value_or("(any)") << " #" << n;
            EXPECT_EQ(by_sites, by_tree) << where;
            if (!loc)
                break;
        }
    return found;
}

frontend::syntax::Stmt sites_test_block(std::span<const frontend::syntax::Stmt> body) {
    return frontend::syntax::Stmt(
        frontend::syntax::SrcLoc{},
        frontend::syntax::Stmt::Compound{frontend::syntax::StmtList(
            std::vector<frontend::syntax::Stmt>(body.begin(), body.end()))});
}

// The sites of the body of the first global function of `text`.
StmtSites function_sites(TextPool& pool, const std::string& body) {
    frontend::syntax::ParseResult r =
        frontend::syntax::parse_model("void f(bool x) " + body + "\n", "q.tvn");
    EXPECT_TRUE(r.ok) << r.error;
    const auto& fn = std::get<frontend::syntax::FunctionDecl>(r.file.decls.at(0).kind);
    const auto& stmts = std::get<frontend::syntax::FunctionBody::Statements>(fn.body.kind).stmts;
    return collect_stmt_sites(pool, stmts.get());
}

std::uint64_t line_of(const std::optional<SrcLoc>& l) {
    return l ? l->line : 0;
}

TEST(StmtSites, LocationLookups) {
    TextPool pool;
    const StmtSites calls =
        function_sites(pool, "{\n a.e();\n if (x) a.e(); else b.f();\n a.e();\n}");
    std::int64_t counter = 2;
    EXPECT_EQ(line_of(calls.nth_call("e", counter)), 3u);
    counter = 4;
    EXPECT_EQ(calls.nth_call("e", counter), std::nullopt);
    EXPECT_EQ(counter, 1); // three matches counted; the caller may continue elsewhere
    counter = 0;
    EXPECT_EQ(calls.nth_call("e", counter), std::nullopt);

    // Without an event name every call but a reply counts; a Reply statement never does.
    const StmtSites mixed =
        function_sites(pool, "{\n reply(true);\n p.reply();\n f();\n p.e();\n}");
    counter = 2;
    EXPECT_EQ(line_of(mixed.nth_call(std::nullopt, counter)), 5u);
    const std::vector<SrcLoc> replies = mixed.reply_locs();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].line, 2u);
    EXPECT_EQ(replies[1].line, 3u);

    EXPECT_EQ(line_of(function_sites(pool, "{\n f();\n defer { defer g(); }\n}").first_defer()),
              3u);
    const StmtSites nested =
        function_sites(pool, "{\n defer {\n  reply(x);\n }\n [x] on p.e(): illegal;\n}");
    EXPECT_EQ(line_of(nested.first_reply()), 3u);
    EXPECT_EQ(line_of(nested.first_illegal()), 5u);
    EXPECT_EQ(calls.first_illegal(), std::nullopt);
}

TEST(StmtSites, LookupsAgreeWithTheSyntaxTreeOnEveryModel) {
    std::size_t arms = 0, found = 0, clauses = 0;
    for (const std::string& path : all_model_files()) {
        load::LoadOptions options;
        options.model_path = path;
        auto loaded = load::load_model(options);
        if (!loaded)
            continue;
        for (const std::string& name : model_names(*loaded)) {
            BuildOptions small;
            small.max_protocol_states = 20'000;
            auto built = build_model_context(loaded->file, name, small);
            if (!built)
                continue;
            const ModelCore& core = *built->core;
            const std::string where = path + " " + name;
            for (const VariableSlot& slot : core.slots)
                for (const HandlerArm& arm : slot.arms) {
                    ++arms;
                    found += expect_sites_agree(arm.sites, sites_test_block(arm.body.get()),
                                                where + " handler " + arm.event);
                }
            for (const ModelPort& port : core.ports)
                for (const PortArm& arm : port.arms) {
                    ++arms;
                    found += expect_sites_agree(arm.sites, sites_test_block(arm.body),
                                                where + " port " + port.name + " " + arm.event);
                }
            // The model's own clauses, member by member.
            const auto* behaviour =
                std::get_if<frontend::syntax::Behavior>(&core.model_decl.body.kind);
            std::size_t at = 0;
            if (behaviour)
                for (const frontend::syntax::BehaviorMember& m : behaviour->members) {
                    const frontend::syntax::Stmt* body = nullptr;
                    if (const auto* on = std::get_if<frontend::syntax::OnClause>(&m.kind))
                        body = &*on->body;
                    else if (const auto* g = std::get_if<frontend::syntax::GuardedBlock>(&m.kind))
                        body = &*g->body;
                    if (!body)
                        continue;
                    ASSERT_LT(at, core.model_clauses.size()) << where;
                    const ClauseSites& clause = core.model_clauses[at++];
                    EXPECT_EQ(clause.on_clause,
                              std::holds_alternative<frontend::syntax::OnClause>(m.kind));
                    ASSERT_FALSE(clause.body.sites.empty());
                    EXPECT_EQ(clause.body.sites.front().end, clause.body.sites.size());
                    ++clauses;
                    found += expect_sites_agree(clause.body, *body, where + " clause");
                }
            EXPECT_EQ(at, core.model_clauses.size()) << where;
        }
    }
    EXPECT_GT(arms, 200u);
    EXPECT_GT(clauses, 50u);
    EXPECT_GT(found, 200u);
}

} // namespace
} // namespace corvane::model::testing
