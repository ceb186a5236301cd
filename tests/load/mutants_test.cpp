// Mutants of the shipped examples and of the test fixtures, one name changed at a time: renamed
// to another name the file declares, to a type (a retyped declaration) or to a name nothing
// declares, deleted, or (a dotted name) with its dot lost; in every position a name stands
// (statements, triggers, guards, invariants, types, ports, instances and bindings). A model the
// checks accept means what it says, so every mutant they accept runs: `lts`, `verify`, `traces`
// and `simulate` of a short trail of its LTS end without an internal error, a crash or a hang,
// and without a refusal at a place in the model (the checks would have given it), run on the
// model the name is in and on the models built of it (a component that requires the interface, a
// system of the component). And no accepted mutant drops a statement: where a mutant names what is
// no variable as an assignment's target, or what is no variable or function as the head of a call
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
    bool dot_lost = false;   // the name's first two segments written as one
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
        // A segment followed by a dot: one draw in eight loses the dot (`p.go` as `pgo`).
        const std::size_t dot = site.end;
        if (dot < src.text.size() && src.text[dot] == '.' && dot + 1 < src.text.size() &&
            word_char(src.text[dot + 1]) && rng.below(8) == 0) {
            std::string text = src.text;
            text.erase(dot, 1);
            if (std::none_of(out.begin(), out.end(),
                             [&](const Mutant& m) { return m.text == text; }))
                out.push_back({std::move(text), site, current, true});
            continue;
        }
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
        out.push_back({std::move(text), site, std::move(replacement), false});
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

// The first line of a run's standard error that refuses the model at a place of it
// ("{file}:{line}:{col}: error: ..."), else empty: what the checks give for a model they refuse.
std::string located_refusal(const ProgramRun& r, const std::string& file) {
    if (r.exit != 1)
        return "";
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(file + ":");
        if (at == std::string::npos)
            continue;
        std::size_t i = at + file.size() + 1;
        const auto number = [&] {
            const std::size_t from = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9')
                ++i;
            return i > from;
        };
        // Not a refusal: a bound of the run (a recursion deeper than it goes), or a finding of
        // verify's (code no run reaches).
        if (number() && i < line.size() && line[i++] == ':' && number() &&
            line.compare(i, 9, ": error: ") == 0 &&
            line.find("nest deeper than") == std::string::npos &&
            line.find("code will never be executed") == std::string::npos)
            return line;
    }
    return "";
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
    std::size_t mutants = 0, grammar = 0, checks = 0, accepted = 0, compared = 0, runs = 0,
                mismatches = 0;
    std::vector<std::string> problems;

    Findings& operator+=(const Findings& f) {
        mutants += f.mutants;
        grammar += f.grammar;
        checks += f.checks;
        accepted += f.accepted;
        compared += f.compared;
        runs += f.runs;
        mismatches += f.mismatches;
        problems.insert(problems.end(), f.problems.begin(), f.problems.end());
        return *this;
    }
};

// The mutant written into the scratch folder, and the words after a command that name it and
// the model it changed.
std::string write_mutant(const Mutant& m, const fs::path& file, const std::string& model) {
    test::write_file(file, m.text);
    const std::string named = model.empty() ? "" : " -m " + test::shell_quote(model);
    return named + " " + test::shell_quote(file.string());
}

std::string write_mutant(const Mutant& m, const fs::path& file) {
    return write_mutant(m, file, m.site.model);
}

// The models a change in `model` reaches beyond itself: the first component with a port of that
// interface, the first system with an instance of that component (each as the mutant's tree
// names it).
std::vector<std::string> models_built_of(const frontend::syntax::File& file,
                                         const std::string& model) {
    std::string user, system;
    const auto walk = [&](const auto& self, const std::vector<frontend::syntax::Decl>& decls,
                          const std::string& prefix) -> void {
        for (const frontend::syntax::Decl& d : decls) {
            if (const auto* ns = std::get_if<frontend::syntax::NamespaceDecl>(&d.kind)) {
                self(self, ns->decls, prefix + frontend::syntax::joined_segments(ns->name) + ".");
                continue;
            }
            const auto* c = std::get_if<frontend::syntax::ComponentDecl>(&d.kind);
            if (!c)
                continue;
            const auto names = [&](const frontend::syntax::CompoundName& n) {
                const std::string text = frontend::syntax::joined_segments(n);
                return text == model || model.ends_with("." + text);
            };
            for (const frontend::syntax::Port& p : c->ports)
                if (user.empty() && names(p.interface))
                    user = prefix + c->name;
            if (const auto* sys = std::get_if<frontend::syntax::SystemBody>(&c->body.kind))
                for (const frontend::syntax::InstanceDecl& i : sys->instances)
                    if (system.empty() && names(i.component))
                        system = prefix + c->name;
        }
    };
    walk(walk, file.decls, "");
    std::vector<std::string> out;
    for (std::string* m : {&user, &system})
        if (!m->empty() && *m != model)
            out.push_back(*m);
    return out;
}

std::string describe(const Mutant& m, const std::string& origin) {
    return origin + " with " +
           (m.dot_lost              ? "a dot lost after `" + m.replacement + "'"
            : m.replacement.empty() ? "a name deleted"
                                    : "`" + m.replacement + "'") +
           " at byte " + std::to_string(m.site.begin) + ": ";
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

// `lts`, `verify`, `traces` and `simulate` of a short trail of `model` of the accepted mutant:
// each ends soundly, and none refuses the model at a place of it. The `lts` run.
ProgramRun run_commands(const Mutant& m, const std::string& model, const fs::path& scratch,
                        const std::string& what, Findings& found) {
    const fs::path file = scratch / "mutant.tvn";
    const std::string target = write_mutant(m, file, model);
    const auto check = [&](const std::string& command, const ProgramRun& r) {
        ++found.runs;
        expect_sound_end(what, command + " -m " + model, r, found);
        // The names of a global function are its callers', looked up once a model is selected
        // (the README says so): a change in one is refused there, not by the checks.
        if (m.site.model.empty())
            return;
        if (const std::string line = located_refusal(r, file.string()); !line.empty()) {
            ++found.mismatches;
            found.problems.push_back(what + command + " -m " + model +
                                     " refuses what the checks accept: " + line);
        }
    };
    const ProgramRun lts = run_program("lts" + target, scratch);
    check("lts", lts);
    check("verify", run_program("verify" + target, scratch));
    check("traces", run_program("traces -o -" + target, scratch));
    test::write_file(scratch / "trail", short_trail(lts.out));
    check("simulate", run_program("simulate --trail " +
                                      test::shell_quote((scratch / "trail").string()) + target,
                                  scratch));
    return lts;
}

void run_accepted(const Mutant& m, const std::string& original, const fs::path& scratch,
                  const std::string& origin, const Names& names,
                  const frontend::syntax::File& mutant, Findings& found) {
    const fs::path file = scratch / "mutant.tvn";
    const std::string what = describe(m, origin);
    for (const std::string& model : models_built_of(mutant, m.site.model))
        run_commands(m, model, scratch, what, found);
    const ProgramRun lts = run_commands(m, m.site.model, scratch, what, found);
    const std::string target = write_mutant(m, file);

    // A target renamed to what is no variable, a call's head to what is neither a variable nor a
    // function.
    if (!m.site.head || m.replacement.empty() || m.dot_lost || lts.exit != 0)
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
            const frontend::syntax::ParseResult tree =
                frontend::syntax::parse_model(m.text, "mutant.tvn");
            run_accepted(m, src.text, scratch, origin, names, tree.file, found[i]);
        }
    });
    Findings all;
    for (const Findings& f : found)
        all += f;
    for (const std::string& p : all.problems)
        ADD_FAILURE() << p;
    std::printf("%zu files, %zu mutants: %zu refused by the grammar, %zu by the checks, %zu "
                "accepted and run (%zu runs, %zu refused at a place the checks accept; %zu "
                "statements compared with their absence)\n",
                files.size(), all.mutants, all.grammar, all.checks, all.accepted, all.runs,
                all.mismatches, all.compared);
    EXPECT_GE(all.mutants, CORVANE_SANITIZED ? 300u : 2000u);
    // Most mutants name what the checks refuse (a rename to a model's, a type's or a port's name
    // is no value); enough of the rest run to mean something.
    EXPECT_GE(all.accepted, CORVANE_SANITIZED ? 5u : 100u);
}

} // namespace
} // namespace corvane::load
