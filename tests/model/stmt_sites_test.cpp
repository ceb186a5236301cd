// The flat statement sites the core keeps for location lookups answer every lookup as the
// syntax tree's own searches do, over every handler and interface arm of every model of every
// valid model file.
#include "frontend/check/queries.h"
#include "model_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::model::testing {
namespace {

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
    EXPECT_EQ(count(sites.first_reply()), frontend::check::find_reply_loc(tree)) << where;
    EXPECT_EQ(count(sites.first_defer()), frontend::check::find_defer_loc(tree)) << where;
    std::vector<frontend::syntax::SrcLoc> replies;
    frontend::check::collect_reply_locs(tree, replies);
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
            EXPECT_EQ(loc, frontend::check::find_nth_call_loc(tree, event, by_tree))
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
