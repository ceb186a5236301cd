// Mutants of the shipped examples and of the test fixtures, one name changed at a time: renamed
// to another name the file declares, to a type (a retyped declaration) or to a name nothing
// declares, or deleted. A model the checks accept means what it says, so every mutant they accept
// runs: `lts`, `verify` and `simulate` of a short trail of its LTS end without an internal error,
// a crash or a hang. And no accepted mutant drops a statement: where a mutant names what is no
// variable as an assignment's target, or what is no variable or function as the head of a call
// or bare-name statement, its LTS differs from the LTS of the mutant without that statement (a
// write to a variable, or a call of a function, does something, even when no state shows it; a
// statement that names nothing of the kind does nothing the model asks, and the checks refuse
// it). A mutant the checks refuse ends `-p lts` (the checks skipped) as a model's fault or runs,
// never as an internal error. Fixed seeds; the checks run in process, the mutants through the
// program, as a user runs them.
#include "frontend/support/tree_walk.h"
#include "frontend/syntax/parser.h"
#include "lib/test_support.h"
#include "load/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::load {
namespace {

namespace fs = std::filesystem;

// Mutants drawn from each file (under the sanitizers the program runs several times slower).
constexpr std::size_t kMutantsPerFile = CORVANE_SANITIZED ? 2 : 16;

struct Source {
    fs::path path;
    std::string text;
};

bool loads(const std::string& text, const std::string& name) {
    frontend::syntax::ParseResult parsed = frontend::syntax::parse_model(text, name);
    return parsed.ok && load_parsed(std::move(parsed.file), {name, {}}).ok();
}

// Every model file of the tree that loads with the checks on its own (a file that imports
// needs the files beside it, which a mutant in a scratch folder has not), each text once.
std::vector<Source> sources() {
    std::vector<fs::path> files;
    for (const char* root : {"examples", "tests"})
        for (const auto& e : fs::recursive_directory_iterator(fs::path(CORVANE_SOURCE_DIR) / root))
            if (e.is_regular_file() && e.path().extension() == ".tvn")
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Source> out;
    std::set<std::string> seen;
    for (const fs::path& f : files) {
        std::string text = test::read_file(f).value_or("");
        if (text.find("import") != std::string::npos || text.find("#file") != std::string::npos ||
            !seen.insert(text).second || !loads(text, f.string()))
            continue;
        out.push_back({f, std::move(text)});
    }
    return out;
}

// One place a name stands: the byte range of one of its segments.
struct Site {
    std::size_t begin = 0, end = 0;
    std::string model;                            // the interface or component it is in
    const frontend::syntax::Stmt* stmt = nullptr; // the simple statement it stands in
    bool head = false; // the statement's target, or the name its call or bare name calls
};

std::size_t offset_of(const std::string& text, const frontend::syntax::SrcLoc& loc) {
    std::size_t at = 0;
    for (std::uint64_t line = 1; line < loc.line; ++line) {
        at = text.find('\n', at);
        if (at == std::string::npos)
            return std::string::npos;
        ++at;
    }
    return at + loc.col - 1;
}

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of a simple statement beginning at `begin`: its `;`, outside parentheses.
std::size_t statement_end(const std::string& text, std::size_t begin) {
    int depth = 0;
    for (std::size_t i = begin; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if ((text[i] == ';' && depth == 0) || text[i] == '{' || text[i] == '}')
            return text[i] == ';' ? i + 1 : std::string::npos;
    }
    return std::string::npos;
}

bool is_head(const frontend::syntax::Stmt& s, const frontend::syntax::CompoundName& name) {
    if (const auto* a = get_if<frontend::syntax::Stmt::Assign>(&s.kind))
        return &a->target == &name;
    if (const auto* c = get_if<frontend::syntax::Stmt::Call>(&s.kind))
        return &c->callee == &name;
    if (const auto* n = get_if<frontend::syntax::Stmt::NameStmt>(&s.kind))
        return &n->name == &name;
    return false;
}

struct Names {
    std::vector<Site> sites;
    std::vector<std::string> pool;   // what a name may be renamed to
    std::vector<std::string> types;  // what a type may be renamed to
    std::set<std::string> variables; // declared variables
    std::set<std::string> functions; // declared functions
};

Names names_of(const std::string& text, const frontend::syntax::File& file) {
    Names out;
    std::set<std::string> pool{"bool", "zz"};
    std::set<std::string> types{"bool"};
    frontend::testing::TreeVisitor v;
    v.on_decl = [&](frontend::syntax::AstId, const std::string& what) {
        const std::size_t space = what.rfind(' ');
        if (space == std::string::npos)
            return;
        const std::string name = what.substr(space + 1);
        pool.insert(name);
        const std::string kind = what.substr(0, what.find(' '));
        if (kind == "enum" && what.rfind("enum literal", 0) != 0)
            types.insert(name);
        else if (kind == "subint" || kind == "extern")
            types.insert(name);
        else if (kind == "variable")
            out.variables.insert(name);
        else if (kind == "function")
            out.functions.insert(name);
    };
    v.on_name = [&](const frontend::syntax::CompoundName& n) {
        if (!n.loc)
            return;
        std::size_t at = offset_of(text, *n.loc);
        for (const std::string& segment : n.segments) {
            while (at < text.size() && (text[at] == '.' || text[at] == ' '))
                ++at;
            if (segment.empty() || text.compare(at, segment.size(), segment) != 0 ||
                (at + segment.size() < text.size() && word_char(text[at + segment.size()])))
                return;
            Site s{at, at + segment.size(), v.model, v.statement,
                   v.statement && is_head(*v.statement, n) && &segment == &n.segments.front()};
            out.sites.push_back(s);
            at += segment.size();
        }
    };
    v.decls(file.decls);
    out.pool.assign(pool.begin(), pool.end());
    out.types.assign(types.begin(), types.end());
    return out;
}

struct Mutant {
    std::string text;
    Site site;
    std::string replacement; // empty: deleted
};

std::vector<Mutant> mutants_of(const Source& src, const Names& names) {
    std::vector<Mutant> out;
    if (names.sites.empty())
        return out;
    std::uint64_t seed = 0xcbf29ce484222325ull;
    for (const char c : fs::relative(src.path, CORVANE_SOURCE_DIR).string())
        seed = (seed ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    test::SplitMix rng(seed);
    for (std::size_t tries = 0; out.size() < kMutantsPerFile && tries < 8 * kMutantsPerFile;
         ++tries) {
        const Site& site = names.sites[rng.below(names.sites.size())];
        const std::string current = src.text.substr(site.begin, site.end - site.begin);
        std::string replacement;
        if (rng.below(5) != 0) {
            const bool type =
                std::find(names.types.begin(), names.types.end(), current) != names.types.end();
            const std::vector<std::string>& from = type ? names.types : names.pool;
            replacement = from[rng.below(from.size())];
            if (replacement == current)
                continue;
        }
        std::string text = src.text;
        text.replace(site.begin, site.end - site.begin, replacement);
        if (std::any_of(out.begin(), out.end(), [&](const Mutant& m) { return m.text == text; }))
            continue;
        out.push_back({std::move(text), site, std::move(replacement)});
    }
    return out;
}

using test::ProgramRun;

ProgramRun run_program(const std::string& args, const fs::path& scratch) {
    return test::run_program(args, "", scratch);
}

// A run that ended as a program must not: an internal error, a crash, a hang.
bool broken(const ProgramRun& r) {
    return r.exit == 101 || r.exit == 124 || r.exit < 0 || r.exit > 3 ||
           r.err.find("internal error") != std::string::npos;
}

// The first labels of a path of the LTS, as a trail of `simulate` holds them: up to three
// visible labels along the first edges, without silent, modal and flush steps and markers.
std::string short_trail(const std::string& aut) {
    std::vector<std::vector<std::pair<std::string, std::size_t>>> out;
    std::istringstream in(aut);
    std::string line;
    std::size_t initial = 0, transitions = 0, states = 0;
    if (!std::getline(in, line) ||
        std::sscanf(line.c_str(), "des (%zu,%zu,%zu)", &initial, &transitions, &states) != 3)
        return "";
    out.resize(states);
    while (std::getline(in, line)) {
        const auto open = line.find('"'), close = line.rfind('"');
        if (open == std::string::npos || close <= open)
            return "";
        const std::size_t from = std::stoul(line.substr(1, open - 1));
        const std::size_t to = std::stoul(line.substr(close + 2));
        if (from < states && to < states)
            out[from].emplace_back(line.substr(open + 1, close - open - 1), to);
    }
    std::string trail;
    std::size_t state = initial, shown = 0;
    for (std::size_t moves = 0; moves < 24 && shown < 3 && state < states && !out[state].empty();
         ++moves) {
        const auto& [label, to] = out[state].front();
        if (label.starts_with('<'))
            break;
        const bool silent = label == "tau" || label.ends_with("<flush>") ||
                            label.ends_with("optional") || label.ends_with("inevitable");
        if (!silent) {
            trail += label + "\n";
            ++shown;
        }
        state = to;
    }
    return trail;
}

struct Findings {
    std::size_t mutants = 0, grammar = 0, checks = 0, accepted = 0, compared = 0;
    std::vector<std::string> problems;

    Findings& operator+=(const Findings& f) {
        mutants += f.mutants;
        grammar += f.grammar;
        checks += f.checks;
        accepted += f.accepted;
        compared += f.compared;
        problems.insert(problems.end(), f.problems.begin(), f.problems.end());
        return *this;
    }
};

// The mutant written into the scratch folder, and the words after a command that name it and
// the model it changed.
std::string write_mutant(const Mutant& m, const fs::path& file) {
    test::write_file(file, m.text);
    const std::string model = m.site.model.empty() ? "" : " -m " + test::shell_quote(m.site.model);
    return model + " " + test::shell_quote(file.string());
}

std::string describe(const Mutant& m, const std::string& origin) {
    return origin + " with " +
           (m.replacement.empty() ? "a name deleted" : "`" + m.replacement + "'") + " at byte " +
           std::to_string(m.site.begin) + ": ";
}

// The run of `command` must end as a program may.
void expect_sound_end(const std::string& what, const std::string& command, const ProgramRun& r,
                      Findings& found) {
    if (broken(r))
        found.problems.push_back(what + command + ": exit " + std::to_string(r.exit) + "\n" +
                                 r.err);
}

void run_refused(const Mutant& m, const fs::path& scratch, const std::string& origin,
                 Findings& found) {
    const ProgramRun r = run_program("-p lts" + write_mutant(m, scratch / "mutant.tvn"), scratch);
    expect_sound_end(describe(m, origin), "-p lts", r, found);
}

void run_accepted(const Mutant& m, const std::string& original, const fs::path& scratch,
                  const std::string& origin, const Names& names, Findings& found) {
    const fs::path file = scratch / "mutant.tvn";
    const std::string target = write_mutant(m, file);
    const std::string what = describe(m, origin);
    const ProgramRun lts = run_program("lts" + target, scratch);
    expect_sound_end(what, "lts", lts, found);
    expect_sound_end(what, "verify", run_program("verify" + target, scratch), found);
    test::write_file(scratch / "trail", short_trail(lts.out));
    expect_sound_end(
        what, "simulate",
        run_program("simulate --trail " + test::shell_quote((scratch / "trail").string()) + target,
                    scratch),
        found);

    // A target renamed to what is no variable, a call's head to what is neither a variable nor a
    // function.
    if (!m.site.head || m.replacement.empty() || lts.exit != 0)
        return;
    const bool assignment = m.site.stmt->is<frontend::syntax::Stmt::Assign>();
    if (names.variables.contains(m.replacement) ||
        (!assignment && names.functions.contains(m.replacement)))
        return;
    const std::size_t begin = offset_of(m.text, m.site.stmt->loc);
    const std::size_t end = begin == std::string::npos ? begin : statement_end(m.text, begin);
    if (end == std::string::npos)
        return;
    // The statement blanked out, in the mutant and in the model it came from: one that does
    // nothing there either (never reached, or writing what nothing reads) tells nothing.
    const auto without = [&](std::string text) {
        text.replace(begin, end - begin, std::string(end - begin, ' '));
        return text;
    };
    const auto lts_of = [&](const std::string& text) {
        test::write_file(file, text);
        return run_program("lts" + target, scratch).out;
    };
    ++found.compared;
    if (lts_of(without(m.text)) == lts.out && lts_of(without(original)) != lts_of(original))
        found.problems.push_back(what + "the statement runs as if it were not there");
}

TEST(Mutants, TheChecksAcceptOnlyWhatRunsAsWritten) {
    const std::vector<Source> files = sources();
    std::vector<Findings> found(files.size());
    test::on_four_threads(files.size(), [&](std::size_t i, const fs::path& scratch) {
        const Source& src = files[i];
        frontend::syntax::ParseResult parsed =
            frontend::syntax::parse_model(src.text, src.path.string());
        if (!parsed.ok)
            return;
        const Names names = names_of(src.text, parsed.file);
        const std::string origin = fs::relative(src.path, CORVANE_SOURCE_DIR).string();
        for (const Mutant& m : mutants_of(src, names)) {
            ++found[i].mutants;
            frontend::syntax::ParseResult p = frontend::syntax::parse_model(m.text, "mutant.tvn");
            if (!p.ok) {
                ++found[i].grammar;
                continue;
            }
            if (!load_parsed(std::move(p.file), {"mutant.tvn", {}}).ok()) {
                ++found[i].checks;
                run_refused(m, scratch, origin, found[i]);
                continue;
            }
            ++found[i].accepted;
            run_accepted(m, src.text, scratch, origin, names, found[i]);
        }
    });
    Findings all;
    for (const Findings& f : found)
        all += f;
    for (const std::string& p : all.problems)
        ADD_FAILURE() << p;
    std::printf("%zu files, %zu mutants: %zu refused by the grammar, %zu by the checks, %zu "
                "accepted and run (%zu statements compared with their absence)\n",
                files.size(), all.mutants, all.grammar, all.checks, all.accepted, all.compared);
    EXPECT_GE(all.mutants, CORVANE_SANITIZED ? 300u : 2000u);
    EXPECT_GT(all.accepted, all.mutants / 20);
}

} // namespace
} // namespace corvane::load
