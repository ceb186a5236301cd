// The outcome cache of provides tries against running every try: on generated components whose
// handlers read and write a few of their variables (some arms guarded, some events taken by two
// arms, range errors, illegal arms, replies computed from the state, and handlers that call a
// requires port, which the cache leaves to run), the LTS, its state notes and its reached
// statements must be the same with and without the cache, at one worker and at three, stopping
// at the first error and not, as `lts` generates and as `verify` does (reachability markers,
// with and without the in-process compliance verdicts).
#include "search/generate.h"

#include "lts/aut.h"
#include "model/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace corvane::search {
namespace {

// A small deterministic source of choices.
class CacheTestDice {
  public:
    // The added 1 keeps seed 0 from giving a zero state, which the shifts in below() could never
    // leave: every draw would then be 0.
    explicit CacheTestDice(std::uint64_t seed) : x_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    // One xorshift step, then the remainder, so the result lies in 0..n-1 and n must not be 0.
    // Every draw moves the state on, so adding or removing one anywhere changes the rest of that
    // seed's model.
    std::uint32_t below(std::uint32_t n) {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        return static_cast<std::uint32_t>(x_ % n);
    }
    bool one_in(std::uint32_t n) { return below(n) == 0; }

  private:
    std::uint64_t x_;
};

// These names must match the variables that cache_test_model declares, and the array sizes must
// match the bounds 3 and 2 drawn for them.
const char* const kCacheTestInts[] = {"x", "y", "z"};
const char* const kCacheTestBools[] = {"b", "c"};

// The value may leave the range 0..3 of R on purpose: x + 1 with x at 3 gives 4, and x - 1 with x
// at 0 gives -1. Assigning it is then a range error, which both runs must report alike.
std::string cache_test_int_expr(CacheTestDice& d) {
    const std::string v = kCacheTestInts[d.below(3)];
    switch (d.below(5)) {
    case 0:
        return std::to_string(d.below(4));
    case 1:
        return v;
    case 2:
        return v + " + 1";
    case 3:
        return v + " - 1";
    default:
        return "(" + v + " + " + kCacheTestInts[d.below(3)] + ")";
    }
}

// Serves as a guard, an if condition, the value assigned to a bool and the value of a reply, so
// each form has to be a plain bool expression.
std::string cache_test_condition(CacheTestDice& d) {
    switch (d.below(5)) {
    case 0:
        return kCacheTestBools[d.below(2)];
    case 1:
        return std::string("!") + kCacheTestBools[d.below(2)];
    case 2:
        return std::string(kCacheTestInts[d.below(3)]) + " == " + std::to_string(d.below(4));
    case 3:
        return std::string(kCacheTestInts[d.below(3)]) + " < " + kCacheTestInts[d.below(3)];
    default:
        return std::string(kCacheTestBools[d.below(2)]) + " && " + kCacheTestInts[d.below(3)] +
               " != 3";
    }
}

// At depth 0 the draws 6, 7 and 8 give an if, one in three; its branches pass depth 1, where only
// 0 to 5 can come. So ifs never nest and the recursion ends after one level.
std::string cache_test_statement(CacheTestDice& d, int depth) {
    switch (d.below(depth > 0 ? 6 : 9)) {
    case 0:
    case 1:
        return std::string(kCacheTestInts[d.below(3)]) + " = " + cache_test_int_expr(d) + ";";
    case 2:
        return std::string(kCacheTestBools[d.below(2)]) + " = " + cache_test_condition(d) + ";";
    // Copies one variable to another through a local. The braces limit t to this statement, so a
    // handler can draw it more than once.
    case 3:
        return "{ R t = " + std::string(kCacheTestInts[d.below(3)]) + "; " +
               kCacheTestInts[d.below(3)] + " = t; }";
    case 4:
        return d.one_in(3) ? "illegal;" : "{}";
    case 5:
        // The call to dev makes this a handler the cache leaves to run; its reply lands in b, so
        // later guards and replies can depend on it.
        return d.one_in(2) ? "{ bool r = dev.ask(); b = r; }" : "c = !c;";
    default:
        return "if (" + cache_test_condition(d) + ") { " + cache_test_statement(d, depth + 1) +
               " } else { " + cache_test_statement(d, depth + 1) + " }";
    }
}

// A component with `events` void events and two bool events on its provides port, and a few
// arms per event.
std::string cache_test_model(std::uint64_t seed) {
    CacheTestDice d(seed);
    // Two to four void events, e0 to e3 at most.
    const std::uint32_t events = 2 + d.below(3);
    std::string s = "interface IUser {\n";
    for (std::uint32_t e = 0; e < events; ++e)
        s += "  in void e" + std::to_string(e) + "();\n";
    s += "  in bool q0();\n  in bool q1();\n  behaviour {\n";
    for (std::uint32_t e = 0; e < events; ++e)
        s += "    on e" + std::to_string(e) + ": {}\n";
    // The interface lets q0 and q1 reply either way, so a reply computed from the state is always
    // one it allows. The initial values all lie inside R.
    s += "    on q0: reply(true);\n    on q0: reply(false);\n    on q1: reply(true);\n"
         "    on q1: reply(false);\n  }\n}\n"
         "interface IDev {\n  in bool ask();\n"
         "  behaviour { on ask: reply(true); on ask: reply(false); }\n}\n"
         "component C {\n  provides IUser p;\n  requires IDev dev;\n  behaviour {\n"
         "    subint R { 0..3 };\n    R x = 0;\n    R y = 1;\n    R z = 2;\n"
         "    bool b = false;\n    bool c = true;\n";
    // Builds one handler of one to three statements for the event, under a guard half of the time.
    auto arm = [&](const std::string& event, bool replies) {
        std::string body;
        const std::uint32_t n = 1 + d.below(3);
        for (std::uint32_t k = 0; k < n; ++k)
            body += " " + cache_test_statement(d, 0);
        // The reply comes last, so its condition reads the variables as the statements before it
        // left them.
        if (replies)
            body += " reply(" + cache_test_condition(d) + ");";
        const std::string on = "on p." + event + "(): {" + body + " }";
        if (d.one_in(2))
            return "    " + on + "\n";
        return "    [" + cache_test_condition(d) + "] {\n      " + on + "\n    }\n";
    };
    for (std::uint32_t e = 0; e < events; ++e) {
        s += arm("e" + std::to_string(e), false);
        // A second arm for the same event: where the guards of both hold, or neither has one, the
        // event has two arms to take.
        if (d.one_in(3))
            s += arm("e" + std::to_string(e), false);
    }
    for (const char* q : {"q0", "q1"}) {
        s += arm(q, true);
        if (d.one_in(2))
            s += arm(q, true);
    }
    return s + "  }\n}\n";
}

// What one generation gave, in a form that compares with ==. After an error only the text is set;
// the notes and reached statements stay empty.
struct CacheTestRun {
    bool ok = false;
    std::string text; // the .aut, or the error
    std::vector<std::pair<std::uint64_t, std::uint32_t>> notes;
    std::vector<std::uint64_t> reached;
};

// Generates once with the given settings. The two runs of a pair differ only in `cache`, so a
// difference in their results comes from it.
CacheTestRun cache_test_generate(const load::LoadedModel& model,
                                 const model::ModelContext& selection, bool cache,
                                 std::uint64_t workers, bool early_stop, bool native_compliance) {
    GenerateOptions options;
    options.workers = workers;
    options.early_stop = early_stop;
    options.search.progress = false;
    options.search.least_pooled_work_ns = 0;
    options.exec.provides_cache = cache;
    options.exec.native_compliance = native_compliance;
    lib::Result<SearchLts> lts = generate_lts(model, selection, options);
    CacheTestRun run;
    // An error is a result to compare here, not a test failure: the cached run must stop with the
    // same message.
    if (!lts) {
        run.text = lts.error().message;
        return run;
    }
    run.ok = true;
    run.text = aut_text(*lts, lts::AutLabels::as_generated);
    for (const lts::StateNote& n : lts->state_notes)
        run.notes.emplace_back(n.state_id, n.label.value);
    run.reached.assign(lts->reached_statements.begin(), lts->reached_statements.end());
    // Sorted, so that the comparison looks at which statements were reached and not at the order
    // they are stored in.
    std::sort(run.reached.begin(), run.reached.end());
    return run;
}

// Each of the 60 seeds is run under 16 settings (markers, in-process compliance, workers, early
// stop), which makes 960 pairs of runs.
TEST(ProvidesCache, GeneratedComponentsGiveTheSameLtsWithAndWithoutIt) {
    // The process id keeps test processes running at the same time out of each other's files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("corvane_provides_cache_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int generated = 0, marked = 0;
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        const std::string text = cache_test_model(seed);
        const std::filesystem::path path = dir / ("m" + std::to_string(seed) + ".tvn");
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before load_model reads it.
        std::ofstream(path) << text;
        load::LoadOptions load_options;
        load_options.model_path = path.string();
        lib::Result<load::LoadedModel> model = load::load_model(load_options);
        ASSERT_TRUE(model.ok()) << model.error().message << "\n" << text;
        // As `lts` selects the model (no markers), then as `verify` does.
        for (const bool markers : {false, true}) {
            model::BuildOptions build;
            build.reach_markers = markers;
            lib::Result<model::ModelContext> selection =
                model::select_model(*model, "C", "m.tvn", {}, build);
            ASSERT_TRUE(selection.ok()) << text;
            for (const bool native : {false, true})
                for (const std::uint64_t workers : {1, 3})
                    for (const bool early_stop : {false, true}) {
                        const CacheTestRun plain = cache_test_generate(*model, *selection, false,
                                                                       workers, early_stop, native);
                        const CacheTestRun cached = cache_test_generate(
                            *model, *selection, true, workers, early_stop, native);
                        // The settings and the model text are attached to any failure below; the
                        // EXPECTs do not stop the loop, so the other settings still run.
                        SCOPED_TRACE(testing::Message()
                                     << "seed " << seed << ", " << workers
                                     << " workers, early stop " << early_stop << ", markers "
                                     << markers << ", in-process compliance " << native << "\n"
                                     << text);
                        EXPECT_EQ(cached.ok, plain.ok);
                        EXPECT_EQ(cached.text, plain.text);
                        EXPECT_EQ(cached.notes, plain.notes);
                        EXPECT_EQ(cached.reached, plain.reached);
                        // Without markers no statement may be recorded; checking the plain run is
                        // enough, as the cached one was just compared with it.
                        if (!markers) {
                            EXPECT_TRUE(plain.reached.empty());
                        }
                        generated += plain.ok ? 1 : 0;
                        // Groups as (markers && !empty) ? 1 : 0.
                        marked += markers && !plain.reached.empty() ? 1 : 0;
                    }
        }
    }
    std::filesystem::remove_all(dir);
    // Most models generate (some stop on a bail-free error, as a range error's message).
    EXPECT_GT(generated, 400);
    // At most 480 pairs have markers. The lower bound keeps the comparison of reached statements
    // from passing on empty lists alone.
    EXPECT_GT(marked, 200);
}

} // namespace
} // namespace corvane::search
