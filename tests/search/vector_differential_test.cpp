// The vector generator against the breadth-first search: for every component and interface of
// every model file under examples/ and tests/ (the large examples/counters aside), both
// generators' full LTS, as the `lts` command writes it, must have the same weak traces ("tau"
// hidden): each is determinised over its "tau" closure, and the two are minimised together by
// ltskit's strong quotient, which puts their initial states in one block exactly when their
// trace sets are equal. Each component runs twice, without and with in-process compliance (once,
// with it, under the sanitizers).
//
// Models the vector generator refuses, and why, are listed in vector_refusals.list; the test
// fails on a listed model that is not refused and on an unlisted one that differs.
//
// The release build runs the `corvane` program for every model. Under the sanitizers a program
// start alone costs a tenth of a second, most of this test's time there: that build generates in
// process, through the same configuration table, load, selection and generation entry as the
// `lts` command, so the sanitizers still watch every generator on every model.
#include "cli/commands/model_command.h"
#include "cli/config.h"
#include "frontend/syntax/files.h"
#include "frontend/syntax/model_list.h"
#include "lib/subprocess.h"
#include "lib/test_support.h"
#include "lib/tool_paths.h"
#include "lts/aut.h"
#include "ltskit/bisimilar.h"
#include "ltskit/quotient.h"
#include "search/random_components.h"
#include "verify/compliance.h"
#include "verify/graph_fixture.h"
#include "verify/interface_graph.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using lts::LabelId;

constexpr bool sanitized = CORVANE_SANITIZED != 0;

// The subset construction over "tau" closures: every state of the result accepts, so the
// result's language is the weak trace set of the input.
lts::Lts determinise(const lts::Lts& in) {
    const LabelId tau = lts::known_label::tau;
    std::vector<std::vector<std::pair<LabelId, std::uint64_t>>> out_edges(in.num_states);
    for (const lts::Transition& t : in.transitions)
        if (t.source < in.num_states && t.target < in.num_states)
            out_edges[t.source].push_back({t.label, t.target});
    auto closure = [&](std::set<std::uint64_t> states) {
        std::vector<std::uint64_t> todo(states.begin(), states.end());
        while (!todo.empty()) {
            const std::uint64_t s = todo.back();
            todo.pop_back();
            for (const auto& [label, target] : out_edges[s])
                if (label == tau && states.insert(target).second)
                    todo.push_back(target);
        }
        return states;
    };
    lts::Lts out;
    if (in.num_states == 0)
        return out;
    std::map<std::set<std::uint64_t>, std::uint64_t> ids;
    std::vector<std::set<std::uint64_t>> sets;
    auto id_of = [&](std::set<std::uint64_t> set) {
        auto [it, fresh] = ids.emplace(std::move(set), sets.size());
        if (fresh)
            sets.push_back(it->first);
        return it->second;
    };
    id_of(closure({in.initial}));
    for (std::uint64_t k = 0; k < sets.size(); ++k) {
        std::map<std::uint32_t, std::pair<LabelId, std::set<std::uint64_t>>> moves;
        for (std::uint64_t s : sets[k])
            for (const auto& [label, target] : out_edges[s])
                if (label != tau) {
                    auto& m = moves[label.value];
                    m.first = label;
                    m.second.insert(target);
                }
        for (auto& [value, move] : moves) {
            const std::uint64_t to = id_of(closure(move.second));
            out.transitions.push_back({k, to, move.first});
        }
    }
    out.num_states = sets.size();
    return out;
}

// Whether two LTSs have the same weak traces.
bool same_weak_traces(const lts::Lts& a, const lts::Lts& b) {
    const lts::Lts da = determinise(a), db = determinise(b);
    lts::Lts both;
    both.num_states = da.num_states + db.num_states;
    for (const lts::Transition& t : da.transitions)
        both.transitions.push_back(t);
    for (const lts::Transition& t : db.transitions)
        both.transitions.push_back({t.source + da.num_states, t.target + da.num_states, t.label});
    if (da.num_states == 0 || db.num_states == 0)
        return da.num_states == db.num_states;
    const ltskit::Quotient q =
        ltskit::lts_quotient(both, false, ltskit::Partition(both.num_states, 0));
    return q.block_of[0] == q.block_of[da.num_states];
}

// One `lts --full-lts -m MODEL FILE` run: the LTS it wrote, or whether the vector generator
// refused the model.
struct LtsRun {
    std::optional<lts::Lts> lts;
    std::string aut; // the text read, in process only
    bool vector_refused = false;
    int exit_code = 0;
    std::string err;
};

constexpr std::string_view vector_refusal = "the vector generator does not support";

// A run of corvane with `args`, the vector generator and the in-process compliance switched on
// or off through `env` (the variables of the test runner left as they are otherwise).
lib::ProgramRun run_corvane(const std::vector<std::string>& args, bool vector, bool compliance) {
    std::vector<std::string> env_args;
    if (!vector)
        env_args.insert(env_args.end(), {"-u", "CRV_LPS2LTS"});
    if (!compliance)
        env_args.insert(env_args.end(), {"-u", "CRV_NATIVE_COMPLIANCE"});
    if (vector)
        env_args.emplace_back("CRV_LPS2LTS=1");
    if (compliance)
        env_args.emplace_back("CRV_NATIVE_COMPLIANCE=1");
    env_args.emplace_back(CORVANE_BINARY);
    env_args.insert(env_args.end(), args.begin(), args.end());
    return lib::run_program("env", env_args, std::chrono::seconds(120));
}

LtsRun run_program_lts(const fs::path& file, const std::string& model, bool vector,
                       bool compliance) {
    const lib::ProgramRun program =
        run_corvane({"lts", "--full-lts", "-m", model, file.string()}, vector, compliance);
    LtsRun r;
    r.exit_code = program.exit_code;
    r.err = program.err;
    if (program.succeeded())
        r.lts = lts::read_aut(program.out);
    r.vector_refused = program.status == lib::ProgramRun::Status::Exited &&
                       program.exit_code == 1 && program.out.empty() &&
                       program.err.find(vector_refusal) != std::string::npos;
    return r;
}

// With `labels` verbatim the LTS keeps every edge, the compliance verdicts of states (refusals,
// inevitable events) among them, which the `lts` command leaves out.
LtsRun run_in_process_lts(const fs::path& file, const std::string& model, bool vector,
                          bool compliance, lts::AutLabels labels = lts::AutLabels::as_generated) {
    const cli::Cli cli_args;
    const cli::Config config = cli::read_config(cli_args, [&](const char* name) -> const char* {
        const std::string_view var(name);
        if ((var == "CRV_LPS2LTS" && vector) || (var == "CRV_NATIVE_COMPLIANCE" && compliance))
            return "1";
        return nullptr;
    });
    cli::LtsArgs args;
    args.model_path = file.string();
    args.model_name = model;
    args.full_lts = true;
    const search::GenerateOptions generate =
        cli::commands::generate_options(config, config.workers, false, cli_args);
    LtsRun r;
    auto fail = [&](const lib::Error& error) {
        r.exit_code = error.exit_code;
        r.err = error.message;
        r.vector_refused = error.exit_code == 1 && error.message.find(vector_refusal) !=
                                                       std::string::npos;
        return r;
    };
    lib::Result<load::LoadedModel> loaded = cli::commands::load_model_of(args, cli_args);
    if (!loaded)
        return fail(loaded.error());
    lib::Result<model::ModelContext> selection =
        cli::commands::select_model_of(args, *loaded, config);
    if (!selection)
        return fail(selection.error());
    lib::Result<search::SearchLts> generated =
        cli::commands::generate_for("lts", *loaded, *selection, generate, config);
    if (!generated)
        return fail(generated.error());
    r.aut = lts::aut_text(*generated, labels);
    r.lts = lts::read_aut(r.aut);
    return r;
}

// Models whose generation ends the process with a fatal message (a run-away recursion): even
// under the sanitizers these run in the program.
bool ends_the_process(const fs::path& file) {
    return file == "tests/e2e/cases/lts/recursion_too_deep/model.tvn";
}

LtsRun run_lts(const fs::path& file, const std::string& model, bool vector, bool compliance) {
    return sanitized && !ends_the_process(file) ? run_in_process_lts(file, model, vector, compliance)
                                                : run_program_lts(file, model, vector, compliance);
}

struct Listed {
    std::string reason;
    bool seen = false;
};

// "path model: reason" lines; "#" starts a comment.
std::map<std::string, Listed> refusal_table() {
    std::map<std::string, Listed> out;
    std::ifstream in(fs::path(CORVANE_SOURCE_DIR) / "tests/search/vector_refusals.list");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t colon = line.find(':');
        out[line.substr(0, colon)] = {colon == std::string::npos ? "" : line.substr(colon + 1)};
    }
    return out;
}

std::vector<fs::path> model_files() {
    const fs::path root(CORVANE_SOURCE_DIR);
    std::vector<fs::path> files;
    for (const char* top : {"examples", "tests"})
        for (const auto& e : fs::recursive_directory_iterator(root / top))
            if (e.is_regular_file() && e.path().extension() == ".tvn")
                files.push_back(fs::relative(e.path(), root));
    // Too large for the test's time: the counters example and the counter of two million values.
    std::erase_if(files, [](const fs::path& p) {
        return p.string().starts_with("examples/counters") ||
               p.string() == "tests/model/models/runaway.tvn";
    });
    std::sort(files.begin(), files.end());
    return files;
}

// The interfaces and components of a file, as `parse -l` lists them.
std::vector<std::pair<std::string, std::string>> models_of(const fs::path& file) {
    std::string listing;
    if (sanitized) {
        auto text = frontend::syntax::read_text_file(file.string());
        if (const std::string* t = std::get_if<std::string>(&text))
            for (const frontend::syntax::ModelListEntry& e :
                 frontend::syntax::list_models(*t, file.string()))
                listing += e.name + " " + e.kind + "\n";
    } else {
        listing = lib::run_program(CORVANE_BINARY, {"parse", "-l", file.string()},
                                   std::chrono::seconds(60))
                      .out;
    }
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(listing);
    std::string name, kind;
    while (lines >> name >> kind)
        if (kind == "interface" || kind == "component")
            out.emplace_back(name, kind);
    return out;
}

// The model files fall into shards by their place in the sorted list, so that a parallel test
// run spreads the comparison over its workers (it is the longest test by far).
constexpr std::size_t kShards = 4;

class VectorGeneratorShard : public ::testing::TestWithParam<std::size_t> {};

TEST_P(VectorGeneratorShard, SameWeakTracesAsTheSearchOnEveryModel) {
    std::map<std::string, Listed> listed = refusal_table();
    const fs::path root(CORVANE_SOURCE_DIR);
    fs::current_path(root);
    std::set<std::string> shard_files;
    const std::vector<fs::path> files = model_files();
    for (std::size_t i = GetParam(); i < files.size(); i += kShards)
        shard_files.insert(files[i].string());
    std::size_t compared = 0;
    for (const std::string& file : shard_files) {
        bool failed_in_file = false;
        for (const auto& [model, kind] : models_of(file)) {
            const std::string key = file + " " + model;
            auto entry = listed.find(key);
            for (bool compliance : {false, true}) {
                // In-process compliance is about components; an interface's LTS ignores it.
                if (compliance && kind == "interface")
                    continue;
                // Under the sanitizers the release build has already compared both settings:
                // each component runs once, with the more code of in-process compliance.
                if (sanitized && !compliance && kind != "interface")
                    continue;
                const LtsRun reference = run_lts(file, model, false, compliance);
                if (!reference.lts) {
                    // not a valid model (or one the search refuses): nothing to match
                    failed_in_file = true;
                    continue;
                }
                const LtsRun vector = run_lts(file, model, true, compliance);
                const bool refused = vector.vector_refused;
                if (entry != listed.end()) {
                    entry->second.seen = true;
                    EXPECT_TRUE(refused || !vector.lts || !same_weak_traces(*reference.lts, *vector.lts))
                        << key << " is listed as refused but compares equal"
                        << (compliance ? " (with compliance)" : "");
                    continue;
                }
                EXPECT_TRUE(vector.lts.has_value())
                    << key << (compliance ? " (with compliance)" : "") << ": exit "
                    << vector.exit_code << "\n"
                    << vector.err;
                if (!vector.lts)
                    continue;
                ++compared;
                EXPECT_TRUE(same_weak_traces(*reference.lts, *vector.lts))
                    << key << (compliance ? " (with compliance)" : "")
                    << ": the weak traces differ";
            }
        }
        EXPECT_TRUE(failed_in_file || !ends_the_process(file))
            << file << " no longer ends the process: generate it in process";
    }
    for (const auto& [key, l] : listed) {
        if (shard_files.contains(key.substr(0, key.find(' ')))) {
            EXPECT_TRUE(l.seen) << key << " is listed but no longer a valid model";
        }
    }
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(VectorGenerator, VectorGeneratorShard,
                         ::testing::Range<std::size_t>(0, kShards));

// A listed model whose file is no longer there would be checked by no shard.
TEST(VectorGenerator, EveryListedRefusalNamesAModelFile) {
    std::set<std::string> files;
    for (const fs::path& f : model_files())
        files.insert(f.string());
    for (const auto& [key, l] : refusal_table())
        EXPECT_TRUE(files.contains(key.substr(0, key.find(' '))))
            << key << " is listed but its file is not a model file of the comparison";
}

// `verify --output json` run on a file, every model kept going; the "check" lines' model, check
// and status fields (counter-examples aside) and the exit code.
std::string verify_statuses(const fs::path& file, bool vector, bool full_lts) {
    std::vector<std::string> args{"verify", "-k", "--output", "json"};
    if (full_lts)
        args.push_back("--full-lts");
    args.push_back(file.string());
    const lib::ProgramRun r = run_corvane(args, vector, false);
    std::string out = "exit " + std::to_string(r.exit_code) + "\n";
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("{\"kind\": \"check\""))
            out += line + "\n";
    return out;
}

// The verify fixtures and the examples (the large examples/counters aside), relative to the
// source root, sorted.
std::vector<fs::path> verify_fixture_files() {
    const fs::path root(CORVANE_SOURCE_DIR);
    std::vector<fs::path> files;
    for (const char* dir : {"examples", "tests/verify/models", "tests/e2e/cases/verify/_models",
                            "tests/exec/explore_cases"})
        for (const auto& e : fs::recursive_directory_iterator(root / dir))
            if (e.is_regular_file() && e.path().extension() == ".tvn" &&
                e.path().string().find("examples/counters") == std::string::npos)
                files.push_back(fs::relative(e.path(), root));
    std::sort(files.begin(), files.end());
    return files;
}

// Each verify fixture and example reports the same statuses with both generators. The run keeps
// going, and with -k the search explores in full as the vector generator does; a file whose
// checks still named a different first fault would be listed in vector_verify_differences.list,
// and must then agree with the search's `--full-lts` run.
TEST(VectorGenerator, VerifyReportsTheSameStatuses) {
    const fs::path root(CORVANE_SOURCE_DIR);
    fs::current_path(root);
    std::map<std::string, bool> listed; // file -> seen
    {
        std::ifstream in(root / "tests/search/vector_verify_differences.list");
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.front() != '#')
                listed[line.substr(0, line.find(':'))] = false;
    }
    for (const fs::path& file : verify_fixture_files()) {
        const std::string vector = verify_statuses(file, true, false);
        const std::string search = verify_statuses(file, false, false);
        const auto it = listed.find(file.string());
        if (it == listed.end()) {
            EXPECT_EQ(search, vector) << file;
            continue;
        }
        it->second = true;
        EXPECT_NE(search, vector) << file << " is listed but its statuses agree";
        EXPECT_EQ(verify_statuses(file, false, true), vector)
            << file << ": the search's full LTS does not explain the difference";
    }
    for (const auto& [file, seen] : listed)
        EXPECT_TRUE(seen) << file << " is listed but not among the files";
}

// The folder of the real mCRL2 tools: beside the source root as CI lays it out, else the one of
// `ltscompare` along PATH; nothing when there is neither.
std::optional<fs::path> mcrl2_tools() {
    const fs::path beside = fs::path(CORVANE_SOURCE_DIR).parent_path() / "shared/tools/mcrl2/bin";
    if (lib::is_executable_file((beside / "ltscompare").string()))
        return beside;
    if (const char* path = std::getenv("PATH"))
        if (std::optional<std::string> found = lib::find_in_search_path("ltscompare", path))
            return fs::path(*found).parent_path();
    return std::nullopt;
}

// `verify -k --output json` of a file with `search_path` as PATH, the vector generator on or off:
// the compliance status of model C ("" when there is none) and every other check's lines.
struct VerifyRoad {
    std::string compliance;
    std::string others;
};

VerifyRoad verify_road(const fs::path& file, const std::string& search_path, bool vector) {
    std::vector<std::string> args{"-u", "CRV_NATIVE_COMPLIANCE", "-u", "CRV_LPS2LTS",
                                  "PATH=" + search_path};
    if (vector)
        args.emplace_back("CRV_LPS2LTS=1");
    args.insert(args.end(), {CORVANE_BINARY, "verify", "-k", "--output", "json", file.string()});
    const lib::ProgramRun r = lib::run_program("env", args, std::chrono::seconds(120));
    VerifyRoad out;
    constexpr std::string_view compliance_line =
        R"({"kind": "check", "model": "C", "model_kind": "component", "check": "compliance", )"
        R"("status": ")";
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(compliance_line))
            out.compliance =
                line.substr(compliance_line.size(),
                            line.find('"', compliance_line.size()) - compliance_line.size());
        else if ((line.starts_with("{\"kind\": \"check\"") ||
                  line.starts_with("{\"kind\": \"counter_example\"") ||
                  line.starts_with("{\"kind\": \"error\"")) &&
                 line.find("\"check\": \"compliance\"") == std::string::npos &&
                 line.find("\"err_kind\": \"non-compliance\"") == std::string::npos)
            out.others += line + "\n";
    }
    return out;
}

// `verify -k --output json` on a file with `search_path` as PATH: its check, counter-example and
// error lines, those of compliance left out.
std::string verify_lines_but_compliance(const fs::path& file, const std::string& search_path) {
    return verify_road(file, search_path, false).others;
}

// Every check but compliance reads the same state space whichever way compliance is checked:
// in process (no `ltscompare` on PATH) and through a stand-in tool that finds every component
// compliant, each verify fixture and example reports the same for all the other checks. (Under
// the sanitizers, where a program start alone costs a tenth of a second, the verify command's
// own fixtures only: the release build runs them all.)
TEST(ComplianceRoads, TheOtherChecksReportTheSame) {
    const fs::path root(CORVANE_SOURCE_DIR);
    fs::current_path(root);
    const test::TempDir tools;
    const std::string tool = tools.file("ltscompare");
    test::write_file(tool, "#!/bin/sh\necho \"result: true\"\n");
    fs::permissions(tool, fs::perms::owner_all);
    const fs::path none = tools.path() / "nothing-here";
    for (const fs::path& file : verify_fixture_files()) {
        if (sanitized && !file.string().starts_with("tests/e2e/cases/verify/_models"))
            continue;
        EXPECT_EQ(verify_lines_but_compliance(file, none.string()),
                  verify_lines_but_compliance(file, tools.path().string()))
            << file;
    }
}

// Random components with external requires ports, generated in process (it takes seconds): the
// two generators' LTSs are branching bisimilar, without and with in-process compliance. A call on
// an external port is made once and its replies branch after it, in both; fixing the reply
// before the call, or a spontaneous event of the port before or after the call, shows here as a
// state that offers fewer replies than the other generator's. The same with a call the
// component refuses in some states while its interface allows it: the refusal of a state between
// runs shows on both roads, also where a run before it left an out event of its requires calls in
// the context (the vector generator once read that as a run under way and dropped the state's
// own verdicts).
TEST(VectorGenerator, BranchingBisimilarOnRandomComponentsWithExternalPorts) {
    constexpr std::uint64_t seeds = sanitized ? 60 : 500;
    const test::TempDir dir;
    std::size_t with_choice = 0, with_spontaneous = 0;
    for (const bool guarded : {false, true})
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        const search::testing::RandomComponent c =
            search::testing::random_component(seed, {.guarded_call = guarded});
        if (!guarded) {
            with_choice += c.external_choice;
            with_spontaneous += c.external_spontaneous;
        }
        const std::string file =
            dir.file("seed" + std::to_string(seed) + (guarded ? "g" : "") + ".tvn");
        test::write_file(file, c.text);
        for (bool compliance : {false, true}) {
            const lts::AutLabels labels =
                compliance ? lts::AutLabels::verbatim : lts::AutLabels::as_generated;
            const LtsRun reference =
                run_in_process_lts(file, c.model, false, compliance, labels);
            const LtsRun vector = run_in_process_lts(file, c.model, true, compliance, labels);
            ASSERT_TRUE(reference.lts && vector.lts)
                << "seed " << seed << ": exit " << reference.exit_code << "/" << vector.exit_code
                << "\n"
                << reference.err << vector.err << "\n"
                << c.text;
            EXPECT_TRUE(ltskit::test::bisimilar(*reference.lts, *vector.lts,
                                                ltskit::Equivalence::branching))
                << "seed " << seed << (guarded ? " (guarded call)" : "")
                << (compliance ? " (with compliance)" : "") << ": not branching bisimilar\n"
                << c.text;
        }
    }
    // The generator draws what the comparison is about often enough.
    EXPECT_GT(with_choice, seeds / 4);
    EXPECT_GT(with_spontaneous, seeds / 2);
}

// The labels of one state's steps, in order, per state of an LTS.
using Steps = std::vector<std::vector<std::pair<std::string_view, std::uint64_t>>>;

Steps steps_of(const lts::Lts& g) {
    Steps out(g.num_states);
    for (const lts::Transition& t : g.transitions)
        if (t.source < g.num_states && t.target < g.num_states)
            out[t.source].emplace_back(lts::label_text(t.label), t.target);
    return out;
}

bool has_step(const Steps& steps, std::uint64_t s, std::string_view label) {
    return std::any_of(steps[s].begin(), steps[s].end(),
                       [&](const auto& st) { return st.first == label; });
}

// The provided interface's states after its silent steps ("tau", its own "optional" and the
// "<flush>" that ends its out events).
std::set<std::uint64_t> silent_closure(const Steps& iface, std::set<std::uint64_t> states) {
    std::vector<std::uint64_t> todo(states.begin(), states.end());
    while (!todo.empty()) {
        const std::uint64_t s = todo.back();
        todo.pop_back();
        for (const auto& [label, target] : iface[s])
            if ((label == "tau" || label == "optional" || label == "<flush>") &&
                states.insert(target).second)
                todo.push_back(target);
    }
    return states;
}

// Whether the interface allows the in event `event` from one of `states`: a step on it into a
// state that is not its illegal end.
bool allows(const Steps& iface, const std::set<std::uint64_t>& states, std::string_view event) {
    for (std::uint64_t s : states)
        for (const auto& [label, target] : iface[s])
            if (label == event && !has_step(iface, target, "<declarative-illegal>") &&
                !has_step(iface, target, "<illegal>"))
                return true;
    return false;
}

// The interface's states after `label` from `states`, closed again under its silent steps.
std::set<std::uint64_t> after_label(const Steps& iface, const std::set<std::uint64_t>& states,
                                    std::string_view label) {
    std::set<std::uint64_t> next;
    for (std::uint64_t s : states)
        for (const auto& [l, t] : iface[s])
            if (l == label)
                next.insert(t);
    return silent_closure(iface, std::move(next));
}

// The refusal oracle of a component with one provides port `p` (in events a and b): the product
// of its LTS and its interface's, made deterministic (the interface's choice of reply is known
// only when the reply shows): a label "p.X" of the component takes the interface's X (its silent
// steps free), every other label moves the component alone. The component refuses when in some
// reachable pair the interface allows a or b and the component's step on it ends in a declared
// illegal. `mismatch` tells a label on p the interface cannot take: a non-compliance of another
// kind, which the generated components are built never to have.
bool refuses_an_allowed_call(const lts::Lts& component, const lts::Lts& iface, bool& mismatch) {
    const Steps c = steps_of(component), i = steps_of(iface);
    using Pair = std::pair<std::uint64_t, std::set<std::uint64_t>>;
    std::set<Pair> seen{{component.initial, silent_closure(i, {iface.initial})}};
    std::vector<Pair> todo(seen.begin(), seen.end());
    bool refuses = false;
    while (!todo.empty()) {
        const Pair pair = std::move(todo.back());
        todo.pop_back();
        const auto& [cs, is] = pair;
        for (const char* event : {"a", "b"})
            if (allows(i, is, event))
                for (const auto& [label, target] : c[cs])
                    if (label == std::string("p.") + event &&
                        has_step(c, target, "<declarative-illegal>"))
                        refuses = true;
        for (const auto& [label, target] : c[cs]) {
            Pair next{target, is};
            if (label.starts_with("p.")) {
                next.second = after_label(i, is, label.substr(2));
                if (next.second.empty()) {
                    mismatch = true;
                    continue;
                }
            }
            if (seen.insert(next).second)
                todo.push_back(std::move(next));
        }
    }
    return refuses;
}

// Random components whose runs queue an out event and then end in a verdict before the queue
// drains (a range error, a second reply, an illegal action), several arms per trigger, some only
// `illegal` (see `verdict_runs`), generated in process: the default generator's LTS is branching
// bisimilar to the vector generator's (nothing a run or an arm left queued reaches the next try),
// and in-process compliance finds a non-compliance exactly where a refusal oracle over the
// component's LTS and its interface's does, its witness ending in a call the interface allows
// there.
TEST(VectorGenerator, VerdictRunsBisimilarAndRefusalsAsTheOracleSays) {
    constexpr std::uint64_t seeds = sanitized ? 40 : 300;
    const test::TempDir dir;
    std::size_t refusing = 0, with_verdicts = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        const search::testing::RandomComponent c =
            search::testing::random_component(seed, {.verdict_runs = true});
        const std::string file = dir.file("verdict" + std::to_string(seed) + ".tvn");
        test::write_file(file, c.text);
        const LtsRun reference = run_in_process_lts(file, c.model, false, false);
        const LtsRun vector = run_in_process_lts(file, c.model, true, false);
        const LtsRun native =
            run_in_process_lts(file, c.model, false, true, lts::AutLabels::verbatim);
        const LtsRun iface = run_in_process_lts(file, "IP", false, false);
        ASSERT_TRUE(reference.lts && vector.lts && native.lts && iface.lts)
            << "seed " << seed << ": " << reference.err << vector.err << native.err << iface.err
            << "\n"
            << c.text;
        EXPECT_TRUE(ltskit::test::bisimilar(*reference.lts, *vector.lts,
                                            ltskit::Equivalence::branching))
            << "seed " << seed << ": not branching bisimilar\n"
            << c.text;
        with_verdicts += reference.aut.find("<range-error>") != std::string::npos ||
                         reference.aut.find("<second-reply>") != std::string::npos ||
                         reference.aut.find("\"<illegal>\"") != std::string::npos;

        bool mismatch = false;
        const bool oracle = refuses_an_allowed_call(*reference.lts, *iface.lts, mismatch);
        ASSERT_FALSE(mismatch || reference.aut.find("<non-compliance") != std::string::npos)
            << "seed " << seed << ": a non-compliance other than a refusal\n"
            << c.text;
        refusing += oracle;
        const std::optional<verify::VerifyGraph> graph = verify::testing::graph_of_aut(native.aut);
        std::optional<verify::VerifyGraph> interfaces = verify::testing::graph_of_aut(iface.aut);
        ASSERT_TRUE(graph && interfaces);
        verify::prefix_port_labels(*interfaces, "p");
        const std::optional<verify::VerifyError> finding = verify::check_compliance_native(
            "C", *graph, {"p"}, [&] { return &*interfaces; });
        EXPECT_EQ(finding.has_value(), oracle)
            << "seed " << seed << ": in-process compliance and the refusal oracle disagree\n"
            << c.text;
        if (!finding || finding->trace.empty())
            continue;
        // The witness ends with the refused call, which the interface allows where the labels
        // before it leave it.
        const Steps i = steps_of(*iface.lts);
        std::set<std::uint64_t> at = silent_closure(i, {iface.lts->initial});
        const std::vector<std::string>& trace = finding->trace;
        for (std::size_t k = 0; k + 1 < trace.size(); ++k)
            if (trace[k].starts_with("p."))
                at = after_label(i, at, std::string_view(trace[k]).substr(2));
        ASSERT_TRUE(trace.back().starts_with("p.")) << "seed " << seed;
        EXPECT_TRUE(allows(i, at, std::string_view(trace.back()).substr(2)))
            << "seed " << seed << ": the witness ends in a call the interface forbids: "
            << fmt::format("{}", fmt::join(trace, " ")) << "\n"
            << c.text;
    }
    // The generator draws what the test is about often enough.
    EXPECT_GT(refusing, seeds / 5);
    EXPECT_LT(refusing, seeds);
    EXPECT_GT(with_verdicts, seeds / 2);
}

// What the comparison of one component found: one text per kind of disagreement.
struct RoadDisagreements {
    std::map<std::string, std::vector<std::string>> by_kind;
    void add(const std::string& kind, std::string what) {
        by_kind[kind].push_back(std::move(what));
    }
};

constexpr std::size_t kRoadShards = 4;

class ComplianceRoadsShard : public ::testing::TestWithParam<std::size_t> {};

// Random components with several provides ports (see `several_provides`), each checked on every
// road: the compliance verdict in process, on either generator, is the real `ltscompare`'s; every
// other check reads the same in process as through the tool; and the two generators' full LTSs,
// with every in-process verdict, are branching bisimilar by the real `ltscompare
// -ebranching-bisim`.
// Skipped where the real tool is not at hand (a user's machine).
TEST_P(ComplianceRoadsShard, EveryRoadGivesTheToolsVerdict) {
    const std::optional<fs::path> tools = mcrl2_tools();
    if (!tools)
        GTEST_SKIP()
            << "the real mCRL2 `ltscompare` is neither in ../shared/tools/mcrl2/bin beside "
               "the source root nor on PATH";
    const std::string ltscompare = (*tools / "ltscompare").string();
    constexpr std::uint64_t seeds = sanitized ? 40 : 1000;
    const test::TempDir dir;
    const std::string nothing = (dir.path() / "nothing-here").string();
    RoadDisagreements found;
    std::size_t compared = 0, noncompliant = 0, compliant = 0;
    for (std::uint64_t seed = 1 + GetParam(); seed <= seeds; seed += kRoadShards) {
        const search::testing::RandomComponent c =
            search::testing::random_component(seed, {.several_provides = true});
        const std::string file = dir.file("roads" + std::to_string(seed) + ".tvn");
        test::write_file(file, c.text);
        const std::string name = "seed " + std::to_string(seed);
        const VerifyRoad tool = verify_road(file, tools->string(), false);
        const VerifyRoad native = verify_road(file, nothing, false);
        const VerifyRoad vector = verify_road(file, nothing, true);
        ASSERT_FALSE(tool.compliance.empty() || native.compliance.empty())
            << name << ": no compliance check\n"
            << native.others << c.text;
        ++compared;
        noncompliant += tool.compliance == "fail";
        compliant += tool.compliance == "ok";
        if (native.compliance != tool.compliance)
            found.add("compliance in process", name + ": " + native.compliance + ", the tool " +
                                                   tool.compliance + "\n" + c.text);
        if (vector.compliance != tool.compliance)
            found.add("compliance on the vector generator", name + ": " + vector.compliance +
                                                                ", the tool " + tool.compliance +
                                                                "\n" + c.text);
        if (native.others != tool.others)
            found.add("other checks", name + ":\nin process:\n" + native.others +
                                          "through the tool:\n" + tool.others + c.text);
        // Every edge kept: the verdicts of states between runs (refusals among them) too.
        const LtsRun search =
            run_in_process_lts(file, c.model, false, true, lts::AutLabels::verbatim);
        const LtsRun vectored =
            run_in_process_lts(file, c.model, true, true, lts::AutLabels::verbatim);
        ASSERT_TRUE(search.lts && vectored.lts)
            << name << ": " << search.err << vectored.err << c.text;
        const std::string a = dir.file("search.aut"), b = dir.file("vector.aut");
        test::write_file(a, search.aut);
        test::write_file(b, vectored.aut);
        const lib::ProgramRun same =
            lib::run_program(ltscompare, {"-ebranching-bisim", a, b}, std::chrono::seconds(120));
        ASSERT_TRUE(same.succeeded()) << name << ": " << same.err;
        if (same.out != "true\n")
            found.add("branching bisimilar generators", name + ": " + same.out + c.text);
    }
    for (const auto& [kind, cases] : found.by_kind) {
        std::string names;
        for (const std::string& c : cases)
            names += " " + c.substr(0, c.find(':'));
        std::cerr << kind << ": " << cases.size() << " of " << compared << ":" << names << "\n";
        ADD_FAILURE() << kind << ": " << cases.size() << " of " << compared
                      << " components disagree; the first:\n"
                      << cases.front();
    }
    // The generator draws both verdicts (too few seeds under the sanitizers to tell).
    if (!sanitized) {
        EXPECT_GT(noncompliant, 0u);
        EXPECT_GT(compliant, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ComplianceRoads, ComplianceRoadsShard,
                         ::testing::Range<std::size_t>(0, kRoadShards));

// An out event on a provides port that no call on that port asked for, sent by one branch of a
// run whose branches meet again (at a second call on g, in one state whatever the first reply
// was), by each of the four kinds of run: a call on another provides port, a deferred block, a
// requires port's spontaneous event and the delivery of an external port's event. q2's interface
// sends n only once pinged, and a call's run may send on its own port only: the event is judged
// where it is sent, so the run that sent it ends there in the verdict and never merges with the
// one that sent nothing. Both generators, without and with in-process compliance, give that
// verdict after the event, are branching bisimilar, and the in-process witness ends with it.
TEST(VectorGenerator, OutEventsOnOtherProvidesPortsJudgedWhereSent) {
    constexpr std::string_view interfaces = R"(
interface IP { in void b(); behaviour { on b: {} } }
interface IN {
  in void ping(); out void n();
  behaviour { bool w = false; on ping: w = true; [w] on optional: { n; w = false; } }
}
interface IG {
  in bool get(); out void tick();
  behaviour { on get: reply(true); on get: reply(false); on optional: tick; }
}
)";
    constexpr std::string_view body =
        "{ bool v2 = g.get(); if (v2) { } else { q2.n(); } bool v4 = g.get(); }";
    struct Kind {
        const char* name;
        const char* requires_g;
        std::string call, tick;
        bool every_send_breaks; // a call's run: q2.n is the verdict in every state
    };
    const Kind kinds[] = {
        {"a call on another provides port", "requires IG g;", std::string(body), "{}", true},
        {"a deferred block", "requires IG g;", "defer " + std::string(body), "{}", false},
        {"a spontaneous requires event", "requires IG g;", "{}", std::string(body), false},
        {"an external delivery", "requires external IG g;", "{}", std::string(body), false},
    };
    const test::TempDir dir;
    for (const Kind& kind : kinds) {
        const std::string text = fmt::format(
            "{}component C {{\n  provides IP p;\n  provides IN q2;\n  {}\n  behaviour {{\n"
            "    on p.b(): {}\n    on g.tick(): {}\n    on q2.ping(): {{}}\n  }}\n}}\n",
            interfaces, kind.requires_g, kind.call, kind.tick);
        const std::string file = dir.file("sent.tvn");
        test::write_file(file, text);
        for (const bool compliance : {false, true}) {
            const lts::AutLabels labels =
                compliance ? lts::AutLabels::verbatim : lts::AutLabels::as_generated;
            const LtsRun reference = run_in_process_lts(file, "C", false, compliance, labels);
            const LtsRun vector = run_in_process_lts(file, "C", true, compliance, labels);
            ASSERT_TRUE(reference.lts && vector.lts)
                << kind.name << ": " << reference.err << vector.err << "\n" << text;
            for (const LtsRun* run : {&reference, &vector}) {
                const char* generator = run == &reference ? "search" : "vector generator";
                const Steps steps = steps_of(*run->lts);
                std::size_t sent = 0, judged = 0;
                for (std::uint64_t s = 0; s < steps.size(); ++s)
                    for (const auto& [label, target] : steps[s])
                        if (label == "q2.n") {
                            ++sent;
                            judged += has_step(steps, target, "<non-compliance>") ||
                                      has_step(steps, target, "<non-compliance-crossport>");
                        }
                EXPECT_GT(judged, 0u) << kind.name << ", " << generator
                                      << (compliance ? " (with compliance)" : "")
                                      << ": no verdict where q2.n is sent\n" << run->aut;
                if (kind.every_send_breaks)
                    EXPECT_EQ(judged, sent) << kind.name << ", " << generator << "\n" << run->aut;
                else
                    EXPECT_LT(judged, sent) << kind.name << ", " << generator
                                            << ": once pinged, q2 may send n\n" << run->aut;
            }
            EXPECT_TRUE(ltskit::test::bisimilar(*reference.lts, *vector.lts,
                                                ltskit::Equivalence::branching))
                << kind.name << (compliance ? " (with compliance)" : "")
                << ": not branching bisimilar\n" << reference.aut << vector.aut;
            if (!compliance)
                continue;
            const std::optional<verify::VerifyGraph> graph =
                verify::testing::graph_of_aut(reference.aut);
            ASSERT_TRUE(graph);
            const std::optional<verify::VerifyError> finding = verify::check_compliance_native(
                "C", *graph, {"p", "q2"}, [] { return nullptr; });
            ASSERT_TRUE(finding) << kind.name;
            // The witness passes through the branch that sent the event.
            const std::vector<std::string>& trace = finding->trace;
            ASSERT_GE(trace.size(), 2u) << kind.name;
            EXPECT_EQ(trace.back(), "q2.n") << kind.name;
            EXPECT_EQ(trace[trace.size() - 2], "g.false") << kind.name;
        }
    }
}

// The comparison itself: equal and unequal trace sets, "tau" hidden.
TEST(VectorGenerator, WeakTraceComparison) {
    auto graph = [](std::uint64_t states, std::initializer_list<std::tuple<int, const char*, int>> edges) {
        lts::Lts g;
        g.num_states = states;
        for (const auto& [s, l, t] : edges)
            g.transitions.push_back(lts::new_transition(static_cast<std::uint64_t>(s), l,
                                                        static_cast<std::uint64_t>(t)));
        return g;
    };
    const lts::Lts ab = graph(3, {{0, "a", 1}, {1, "b", 2}});
    const lts::Lts tau_ab = graph(4, {{0, "tau", 1}, {1, "a", 2}, {2, "tau", 3}, {3, "b", 3}});
    const lts::Lts split = graph(4, {{0, "a", 1}, {0, "a", 2}, {1, "b", 3}});
    const lts::Lts ac = graph(3, {{0, "a", 1}, {1, "c", 2}});
    EXPECT_TRUE(same_weak_traces(ab, split));
    EXPECT_FALSE(same_weak_traces(ab, ac));
    // b repeats forever in tau_ab: a, ab, abb, ... are more traces than a, ab.
    EXPECT_FALSE(same_weak_traces(ab, tau_ab));
    EXPECT_TRUE(same_weak_traces(graph(2, {{0, "a", 1}, {1, "tau", 0}}),
                                 graph(1, {{0, "a", 0}})));
}

} // namespace
} // namespace corvane
