#pragma once
// The glue between corvane's command-line model and CLI11 2.1.2.
//
// `Command` is a command-line description: a CLI11 app plus, for every argument, its id (the
// record's field name), its kind and its value type. `Matches` reads the values of one level
// after a successful parse, by id and type. `run_parser` parses an argument list against a
// description and closes the gaps where CLI11 accepts or refuses differently from what corvane
// needs (see the comment block in command.cpp for the list).
#include "cli/parse_command_line.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parser library stays inside command.cpp; elsewhere its types are only named.
namespace CLI {
class App;
class Option;
} // namespace CLI

namespace corvane::cli::detail {

// What the values of an argument are checked against.
enum class ValueType {
    Text,     // any valid UTF-8 text, the empty text included
    Path,     // any non-empty byte string (an operating-system path)
    Unsigned, // decimal ASCII digits with an optional leading "+", at most 2^64-1
    Choice,   // one of a fixed list of value names, matched byte for byte
    None,     // flags and counters
};

// How an argument is given.
enum class ArgKind {
    Positional, // one value, by position
    Value,      // an option with one value, at most once
    Repeatable, // an option with one value per occurrence, any number of occurrences
    Flag,       // an option without value, at most once
    Counter,    // an option without value, any number of occurrences, counted
};

struct ArgDecl {
    std::string id;
    ArgKind kind;
    ValueType type;
    CLI::Option* option;
};

class Command {
  public:
    // A top-level description named `name`, owning its CLI11 app.
    explicit Command(std::string name);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    CLI::App& app() const { return *app_; }
    const std::string& name() const { return name_; }

    // Declaring. Each returns the CLI11 option for further rules (needs, excludes).
    CLI::Option& positional(std::string id, const std::string& value_name, const std::string& help,
                            bool required, ValueType type = ValueType::Text);
    CLI::Option& value(std::string id, const std::string& names, const std::string& value_name,
                       const std::string& help, ValueType type);
    CLI::Option& repeatable(std::string id, const std::string& names, const std::string& value_name,
                            const std::string& help, ValueType type);
    CLI::Option& flag(std::string id, const std::string& names, const std::string& help);
    CLI::Option& counter(std::string id, const std::string& names, const std::string& help);
    CLI::Option& choice(std::string id, const std::string& names, const std::string& value_name,
                        const std::string& help, std::vector<std::string> values,
                        const std::string& default_value);

    // Rules on the arguments of this level: `option` must be given; `option` only together with
    // `needed`; `a` and `b` never together.
    void require(CLI::Option& option);
    void needs(CLI::Option& option, CLI::Option& needed);
    void excludes(CLI::Option& a, CLI::Option& b);
    void set_description(const std::string& text);
    void set_version_flag(const std::string& names, const std::string& text);

    // `option` must be the only explicitly given argument of this level when it is given.
    void set_exclusive(CLI::Option& option) { exclusive_ = &option; }
    // A use of this level without any argument of its own is answered with its help, as an error.
    void set_help_when_bare(bool on) { help_when_bare_ = on; }
    bool help_when_bare() const { return help_when_bare_; }
    CLI::Option* exclusive() const { return exclusive_; }

    // Adds a subcommand description; hidden ones are left out of this level's help.
    Command& add_subcommand(const std::string& name, bool hidden);
    const std::vector<std::unique_ptr<Command>>& subcommands() const { return subs_; }
    const Command* subcommand(std::string_view name) const;

    const std::vector<ArgDecl>& args() const { return args_; }
    const ArgDecl* find(std::string_view id) const;

    // The value names of a Choice argument.
    const std::vector<std::string>& choices(std::string_view id) const;

  private:
    Command(std::string name, CLI::App* app);
    CLI::Option& declare(std::string id, ArgKind kind, ValueType type, CLI::Option* option);

    std::string name_;
    std::unique_ptr<CLI::App> owned_;
    CLI::App* app_;
    std::vector<ArgDecl> args_;
    std::vector<std::pair<std::string, std::vector<std::string>>> choices_;
    std::vector<std::unique_ptr<Command>> subs_;
    CLI::Option* exclusive_ = nullptr;
    bool help_when_bare_ = false;
};

// The values of one command level after a successful parse, read by id. Reading an id with
// another type than its declaration is an internal error (exit code 101); a required value or a
// flag without any entry is the parser's missing-required-argument error (thrown as
// CLI::RequiredError).
class Matches {
  public:
    explicit Matches(const Command& command) : command_(&command) {}

    std::string text(std::string_view id) const;
    std::optional<std::string> optional_text(std::string_view id) const;
    std::vector<std::string> texts(std::string_view id) const;
    std::optional<std::filesystem::path> optional_path(std::string_view id) const;
    std::vector<std::filesystem::path> paths(std::string_view id) const;
    std::uint64_t unsigned_value(std::string_view id) const;
    std::optional<std::uint64_t> optional_unsigned(std::string_view id) const;
    bool flag(std::string_view id) const;
    std::uint8_t count(std::string_view id) const;
    // The value name given, or the default when the argument was not given.
    std::string choice(std::string_view id) const;
    // Whether the argument was given explicitly on this level.
    bool given(std::string_view id) const;

    // The chosen subcommand: its name and its own matches; none when no subcommand was named.
    std::optional<std::pair<std::string, Matches>> subcommand() const;

  private:
    const ArgDecl& decl(std::string_view id, ValueType type, bool repeated) const;
    const Command* command_;
};

// Parses `args` (args[0] is the path the program was started under) against `top`. Returns
// none when the parse succeeded (read the values through `Matches(top)`), otherwise the help,
// version or usage-error outcome. Never exits the process.
std::optional<UsageOutcome> run_parser(Command& top, const std::vector<std::string>& args);

// Runs `fill`, the filling of the records after a successful parse of `top`. A command-line
// error it raises is formatted as the parser reports its own errors (message, usage line, hint;
// exit code 2) and returned; none when the filling went through.
std::optional<UsageOutcome> fill_or_usage_error(const Command& top,
                                                const std::function<void()>& fill);

// The parser's errors of the subcommand table, raised for `fill_or_usage_error` to report: no
// subcommand was named; `name` names none.
[[noreturn]] void throw_missing_subcommand();
[[noreturn]] void throw_unrecognized_subcommand(const std::string& name);

// The strict unsigned parse of the command line: ASCII digits with an optional leading "+", at
// least one digit, at most 18446744073709551615. Returns the value or the reason of the refusal.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string* reason = nullptr);

// Jaro similarity of two texts (0 to 1), as used for "did you mean" suggestions.
double jaro_similarity(std::string_view a, std::string_view b);

// The most similar candidate above the suggestion threshold (0.7), if any.
std::optional<std::string> suggest(std::string_view given,
                                   const std::vector<std::string>& candidates);

} // namespace corvane::cli::detail
