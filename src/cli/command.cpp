#include "cli/detail/command.h"

#include <CLI/CLI.hpp>

#include "lib/utf8.h"

#include "lib/failure.h"

#include <algorithm>
#include <limits>
#include <sstream>

// Where CLI11 2.1.2 accepts or refuses differently from corvane's command line, the glue below
// bends the library, in these places (each one is covered by tests/cli):
//
//  1. Exit codes: every refused command line ends with exit code 2 (CLI11: 105 to 114); help and
//     version with 0 on standard output.
//  2. Error report: message, usage line of the level that failed and a hint, on standard error
//     (CLI11's default report has no usage line); the message names the program by the
//     file-name part of argv[0].
//  3. Help when bare: no argument at all answers with the top-level help on standard error, exit
//     code 2; the same for a subcommand marked so and given nothing after its name (CLI11 has
//     no such setting).
//  4. Two subcommands on one line: refused through require_subcommand(0, 1) on the top level.
//  5. Repeated flags: refused (MultiOptionPolicy::Throw on every flag; CLI11 flags default to
//     TakeLast). The counter keeps TakeAll and saturates at 255.
//  6. `--flag=value` and `-f=value`: refused before CLI11 sees them (CLI11 accepts
//     `--flag=true`, `--flag=1` and, even with disable_flag_override, `--flag=`).
//  7. `--opt=` (empty value): accepted as the empty value (CLI11 takes the next argument as the
//     value instead). The argument is split into `--opt` and an empty argument. `-o=value`
//     takes the text after the equals sign (CLI11 keeps the "=" in the value).
//  8. A value option followed by a separate argument that begins with "-" (and is not "-"
//     alone) is refused for a missing value (CLI11 takes any next argument as the value, so
//     `--threads -1` or `-m --trail` passed). A negative number after an unsigned option is
//     refused as that option's invalid value, naming both.
//  9. Unsigned values: a strict decimal parse with an optional "+" (CLI11's integer parse takes
//     0x10, 010 as octal, -1 and wraps overflowing values).
// 10. Unknown options: refused with a "did you mean" suggestion among the level's long options
//     (CLI11 has no suggestions, and takes "-1" for a positional value).
// 11. An unknown word in the place of the subcommand: an unrecognized-subcommand error with a
//     suggestion among the subcommand names.
// 12. Exclusive option (`--license`): refused with any other explicit argument of its level,
//     checked after the parse (CLI11's excludes would print "Excludes:" on every global option).
// 13. Help and version flags end the scan: arguments after them are not looked at, as with a
//     parser that answers the flag when it meets it.
// 14. Text values must be valid UTF-8; path values must not be empty.
// 15. Argument groups (`Cli`, `Args`) are not declared: they change nothing in parsing, and
//     CLI11's option groups would change the help layout and the parse.
// 16. Repeated once-only options: refused by the scan with a plain message naming the option
//     (CLI11 says "At Most 1 required but received 2"); a missing value likewise.
// 17. Positional values beyond a level's slots, also after `--`: the unexpected-argument error
//     with the words in command-line order (CLI11 lists them reversed, shows a top-level
//     `--` with the help and exit code 0, and swallows a second `--`).
// 18. A short option that is not ASCII is named by its whole character, so that the message
//     stays valid UTF-8.

namespace corvane::cli::detail {

namespace {

CLI::Validator text_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return lib::is_valid_utf8(value) ? std::string() : "invalid UTF-8 was detected";
        },
        "", "TEXT");
}

CLI::Validator path_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            return value.empty() ? "a value is required but the empty value was given"
                                 : std::string();
        },
        "", "PATH");
}

CLI::Validator unsigned_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            std::string reason;
            if (parse_unsigned(value, &reason)) {
                return {};
            }
            return "invalid value '" + value + "': " + reason;
        },
        "", "UNSIGNED");
}

CLI::Validator choice_validator(std::vector<std::string> values) {
    return CLI::Validator(
        [values](std::string& value) -> std::string {
            if (std::find(values.begin(), values.end(), value) != values.end()) {
                return {};
            }
            std::string list;
            for (const auto& v : values) {
                list += (list.empty() ? "" : ", ") + v;
            }
            return "invalid value '" + value + "' [possible values: " + list + "]";
        },
        "", "CHOICE");
}

void add_validator(CLI::Option& opt, ValueType type) {
    switch (type) {
    case ValueType::Text:
        opt.check(text_validator());
        break;
    case ValueType::Path:
        opt.check(path_validator());
        break;
    case ValueType::Unsigned:
        opt.check(unsigned_validator());
        break;
    case ValueType::Choice:
    case ValueType::None:
        break;
    }
}

const char* type_label(ValueType type) {
    switch (type) {
    case ValueType::Text:
        return "text";
    case ValueType::Path:
        return "path";
    case ValueType::Unsigned:
        return "unsigned integer";
    case ValueType::Choice:
        return "value name";
    case ValueType::None:
        return "flag";
    }
    return "?";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Command

Command::Command(std::string name)
    : name_(name), owned_(std::make_unique<CLI::App>("", name)), app_(owned_.get()) {
    // Gap 4: at most one subcommand.
    app_->require_subcommand(0, 1);
}

Command::Command(std::string name, CLI::App* app) : name_(std::move(name)), app_(app) {}

Command::~Command() = default;

void Command::require(CLI::Option& option) {
    option.required();
}

void Command::needs(CLI::Option& option, CLI::Option& needed) {
    option.needs(&needed);
}

void Command::excludes(CLI::Option& a, CLI::Option& b) {
    a.excludes(&b);
}

void Command::set_description(const std::string& text) {
    app_->description(text);
}

void Command::set_version_flag(const std::string& names, const std::string& text) {
    app_->set_version_flag(names, text);
}

CLI::Option& Command::declare(std::string id, ArgKind kind, ValueType type, CLI::Option* option) {
    args_.push_back(ArgDecl{std::move(id), kind, type, option});
    return *option;
}

CLI::Option& Command::positional(std::string id, const std::string& value_name,
                                 const std::string& help, bool required, ValueType type) {
    CLI::Option* opt = app_->add_option(value_name, help);
    opt->type_name("");
    opt->required(required);
    add_validator(*opt, type);
    return declare(std::move(id), ArgKind::Positional, type, opt);
}

CLI::Option& Command::value(std::string id, const std::string& names, const std::string& value_name,
                            const std::string& help, ValueType type) {
    CLI::Option* opt = app_->add_option(names, help);
    opt->type_name(value_name);
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    add_validator(*opt, type);
    return declare(std::move(id), ArgKind::Value, type, opt);
}

CLI::Option& Command::repeatable(std::string id, const std::string& names,
                                 const std::string& value_name, const std::string& help,
                                 ValueType type) {
    CLI::Option* opt = app_->add_option(names, help);
    opt->type_name(value_name);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    opt->allow_extra_args(false);
    add_validator(*opt, type);
    return declare(std::move(id), ArgKind::Repeatable, type, opt);
}

CLI::Option& Command::flag(std::string id, const std::string& names, const std::string& help) {
    CLI::Option* opt = app_->add_flag(names, help);
    // Gap 5: a flag may be given once.
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    opt->disable_flag_override();
    return declare(std::move(id), ArgKind::Flag, ValueType::None, opt);
}

CLI::Option& Command::counter(std::string id, const std::string& names, const std::string& help) {
    CLI::Option* opt = app_->add_flag(names, help);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    opt->disable_flag_override();
    return declare(std::move(id), ArgKind::Counter, ValueType::None, opt);
}

CLI::Option& Command::choice(std::string id, const std::string& names,
                             const std::string& value_name, const std::string& help,
                             std::vector<std::string> values, const std::string& default_value) {
    CLI::Option* opt = app_->add_option(names, help);
    std::string list;
    for (const auto& v : values) {
        list += (list.empty() ? "" : ",") + v;
    }
    // CLI11's standard form for a fixed list of values and a default: NAME:{a,b}=default.
    opt->type_name(value_name + ":{" + list + "}");
    opt->default_str(default_value);
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    opt->check(choice_validator(values));
    choices_.emplace_back(id, std::move(values));
    return declare(std::move(id), ArgKind::Value, ValueType::Choice, opt);
}

Command& Command::add_subcommand(const std::string& name, bool hidden) {
    CLI::App* sub = app_->add_subcommand(name, "");
    if (hidden) {
        sub->group("");
    }
    subs_.push_back(std::unique_ptr<Command>(new Command(name, sub)));
    return *subs_.back();
}

const Command* Command::subcommand(std::string_view name) const {
    for (const auto& sub : subs_) {
        if (sub->name() == name) {
            return sub.get();
        }
    }
    return nullptr;
}

const ArgDecl* Command::find(std::string_view id) const {
    for (const auto& arg : args_) {
        if (arg.id == id) {
            return &arg;
        }
    }
    return nullptr;
}

const std::vector<std::string>& Command::choices(std::string_view id) const {
    for (const auto& [cid, values] : choices_) {
        if (cid == id) {
            return values;
        }
    }
    lib::internal_error("`" + std::string(id) + "` is not an argument with possible values");
}

// ---------------------------------------------------------------------------------------------
// Matches

const ArgDecl& Matches::decl(std::string_view id, ValueType type, bool repeated) const {
    const ArgDecl* d = command_->find(id);
    if (d == nullptr) {
        if (type == ValueType::None) {
            // A flag without any entry: the missing-required-argument error.
            throw CLI::RequiredError(std::string(id));
        }
        lib::internal_error("`" + std::string(id) + "` is not an id of an argument of `" +
                            command_->name() + "`");
    }
    bool kind_repeated = d->kind == ArgKind::Repeatable;
    bool kind_counted = d->kind == ArgKind::Counter;
    if (d->type != type || (type != ValueType::None && kind_repeated != repeated) ||
        (type == ValueType::None && kind_counted != repeated)) {
        lib::internal_error("Mismatch between definition and access of `" + std::string(id) +
                            "`: declared as " + type_label(d->type) +
                            (kind_repeated ? " list" : "") + ", read as " + type_label(type) +
                            (repeated ? " list" : ""));
    }
    return *d;
}

std::string Matches::text(std::string_view id) const {
    auto value = optional_text(id);
    if (!value) {
        throw CLI::RequiredError(std::string(id));
    }
    return std::move(*value);
}

std::optional<std::string> Matches::optional_text(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Text, false);
    const auto& res = d.option->results();
    if (res.empty()) {
        return std::nullopt;
    }
    return res.back();
}

std::vector<std::string> Matches::texts(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Text, true);
    return d.option->results();
}

std::optional<std::filesystem::path> Matches::optional_path(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Path, false);
    const auto& res = d.option->results();
    if (res.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(res.back());
}

std::vector<std::filesystem::path> Matches::paths(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Path, true);
    std::vector<std::filesystem::path> out;
    for (const auto& r : d.option->results()) {
        out.emplace_back(r);
    }
    return out;
}

std::uint64_t Matches::unsigned_value(std::string_view id) const {
    auto value = optional_unsigned(id);
    if (!value) {
        throw CLI::RequiredError(std::string(id));
    }
    return *value;
}

std::optional<std::uint64_t> Matches::optional_unsigned(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Unsigned, false);
    const auto& res = d.option->results();
    if (res.empty()) {
        return std::nullopt;
    }
    auto value = parse_unsigned(res.back());
    if (!value) {
        lib::internal_error("unsigned value of `" + std::string(id) +
                            "` passed the parser unchecked");
    }
    return value;
}

bool Matches::flag(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::None, false);
    return d.option->count() > 0;
}

std::uint8_t Matches::count(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::None, true);
    return static_cast<std::uint8_t>(std::min<std::size_t>(d.option->count(), 255));
}

std::string Matches::choice(std::string_view id) const {
    const ArgDecl& d = decl(id, ValueType::Choice, false);
    const auto& res = d.option->results();
    if (res.empty()) {
        return d.option->get_default_str();
    }
    return res.back();
}

bool Matches::given(std::string_view id) const {
    const ArgDecl* d = command_->find(id);
    return d != nullptr && d->option->count() > 0;
}

std::optional<std::pair<std::string, Matches>> Matches::subcommand() const {
    auto chosen = command_->app().get_subcommands();
    if (chosen.empty()) {
        return std::nullopt;
    }
    const Command* sub = command_->subcommand(chosen.front()->get_name());
    if (sub == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(sub->name(), Matches(*sub));
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

// An error found by the scan before CLI11 parses: message and an optional suggestion.
struct ScanError {
    std::string message;
    std::string tip;
    const Command* level = nullptr;
};

bool option_like(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-';
}

bool is_flag(const CLI::Option* opt) {
    return opt->get_items_expected_max() == 0;
}

const CLI::Option* find_long(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->check_lname(name)) {
            return opt;
        }
    }
    return nullptr;
}

const CLI::Option* find_short(const CLI::App& app, char c) {
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->check_sname(std::string(1, c))) {
            return opt;
        }
    }
    return nullptr;
}

bool is_help_or_version(const CLI::App& app, const CLI::Option* opt) {
    if (opt == app.get_help_ptr() || opt == app.get_help_all_ptr()) {
        return true;
    }
    const CLI::Option* version = app.get_option_no_throw("--version");
    return version != nullptr && opt == version && app.get_parent() == nullptr;
}

std::vector<std::string> long_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        for (const auto& l : opt->get_lnames()) {
            names.push_back("--" + l);
        }
    }
    return names;
}

// The unexpected-argument error for the words in command-line order (CLI11's own message lists
// them in reverse).
std::string unexpected_message(const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) {
        list += (list.empty() ? "" : " ") + w;
    }
    return (words.size() > 1 ? "The following arguments were not expected: "
                             : "The following argument was not expected: ") +
           list;
}

ScanError unexpected(const CLI::App& app, const std::string& arg, const std::string& long_name) {
    ScanError err{unexpected_message({arg}), {}};
    if (!long_name.empty()) {
        if (auto s = suggest(long_name, long_names(app))) {
            err.tip = "Did you mean '" + *s + "'?";
        }
    }
    return err;
}

std::string missing_value(const CLI::Option* opt) {
    return opt->get_name() + ": a value is required but none was supplied";
}

// Gap 8, the exception: after an unsigned option, a separate word that reads as a negative
// number (`--threads -1`) is the option's bad value, not another option, and is refused as one.
void refuse_negative_value(const Command& level, const CLI::Option* opt, const std::string& next) {
    if (next.size() < 2 || next[0] != '-' || next[1] < '0' || next[1] > '9') {
        return;
    }
    for (const ArgDecl& d : level.args()) {
        if (d.option == opt && d.type == ValueType::Unsigned) {
            std::string reason;
            (void)parse_unsigned(next, &reason);
            throw ScanError{opt->get_name() + ": invalid value '" + next + "': " + reason, {}};
        }
    }
}

std::string repeated(const CLI::Option* opt) {
    return opt->get_name() + ": the argument cannot be used multiple times";
}

// The number of positional values a level takes.
std::size_t positional_slots(const CLI::App& app) {
    std::size_t slots = 0;
    for (const CLI::Option* opt : app.get_options()) {
        if (!opt->nonpositional()) {
            slots += static_cast<std::size_t>(std::max(opt->get_items_expected_max(), 0));
        }
    }
    return slots;
}

// The UTF-8 character that starts at `arg[j]`, or the replacement character for a byte that
// starts none: messages on standard error stay valid UTF-8.
std::string character_at(const std::string& arg, std::size_t j) {
    std::size_t n = 1;
    while (static_cast<unsigned char>(arg[j]) >= 0xC0 && j + n < arg.size() && n < 4 &&
           (static_cast<unsigned char>(arg[j + n]) & 0xC0) == 0x80) {
        ++n;
    }
    return lib::to_valid_utf8(std::string_view(arg).substr(j, n));
}

// The result of the scan: the argument list to hand to CLI11 and the level reached.
struct Scan {
    std::vector<std::string> args;
    const Command* level = nullptr;
    bool bare_subcommand = false;
};

void scan_from(const Command& top, std::vector<std::string>& args, const Command*& level,
               Scan& out);

// Walks the arguments as a parser that reads them left to right would, closing gaps 6, 7, 8,
// 10, 11, 13, 16, 17 and 18; throws ScanError.
Scan scan(const Command& top, std::vector<std::string> args) {
    Scan out;
    out.level = &top;
    const Command* level = &top;
    try {
        scan_from(top, args, level, out);
    } catch (ScanError& e) {
        e.level = level;
        throw;
    }
    out.args = std::move(args);
    return out;
}

void scan_from(const Command& top, std::vector<std::string>& args, const Command*& level,
               Scan& out) {
    // Gap 16: how often each once-only option was given on the current level.
    std::vector<const CLI::Option*> seen;
    auto count = [&seen](const CLI::Option* opt) {
        if (opt->get_multi_option_policy() != CLI::MultiOptionPolicy::Throw) {
            return;
        }
        if (std::find(seen.begin(), seen.end(), opt) != seen.end()) {
            throw ScanError{repeated(opt), {}};
        }
        seen.push_back(opt);
    };
    // Gap 17: positional values beyond the level's slots, in command-line order.
    std::size_t positionals = 0;
    std::vector<std::string> extras;
    auto positional = [&](const std::string& word) {
        if (++positionals > positional_slots(level->app())) {
            extras.push_back(word);
        }
    };
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string arg = args[i];
        const CLI::App& app = level->app();
        if (arg == "--") {
            // Every later word is a positional value; CLI11 reads them.
            for (std::size_t k = i + 1; k < args.size(); ++k) {
                positional(args[k]);
            }
            break;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::size_t eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const CLI::Option* opt = find_long(app, name);
            if (opt == nullptr) {
                throw unexpected(app, arg, "--" + name);
            }
            if (is_help_or_version(app, opt)) {
                if (eq != std::string::npos) {
                    throw ScanError{CLI::ArgumentMismatch::FlagOverride("--" + name).what(), {}};
                }
                args.resize(i + 1);
                break;
            }
            if (is_flag(opt)) {
                if (eq != std::string::npos) {
                    throw ScanError{CLI::ArgumentMismatch::FlagOverride("--" + name).what(), {}};
                }
                count(opt);
                ++i;
                continue;
            }
            count(opt);
            if (eq != std::string::npos) {
                if (eq + 1 == arg.size()) {
                    // `--opt=`: the empty value.
                    args[i] = "--" + name;
                    args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
                    i += 2;
                } else {
                    ++i;
                }
                continue;
            }
            if (i + 1 < args.size()) {
                refuse_negative_value(*level, opt, args[i + 1]);
            }
            if (i + 1 == args.size() || option_like(args[i + 1])) {
                throw ScanError{missing_value(opt), {}};
            }
            i += 2;
            continue;
        }
        if (option_like(arg)) {
            bool stop = false;
            bool took_next = false;
            for (std::size_t j = 1; j < arg.size(); ++j) {
                const CLI::Option* opt = find_short(app, arg[j]);
                if (opt == nullptr) {
                    throw unexpected(app, "-" + character_at(arg, j), {});
                }
                if (is_help_or_version(app, opt)) {
                    if (j + 1 < arg.size() && arg[j + 1] == '=') {
                        throw ScanError{
                            CLI::ArgumentMismatch::FlagOverride(std::string("-") + arg[j]).what(),
                            {}};
                    }
                    // Drop what follows the help or version flag.
                    args[i] = arg.substr(0, j + 1);
                    args.resize(i + 1);
                    stop = true;
                    break;
                }
                if (is_flag(opt)) {
                    if (j + 1 < arg.size() && arg[j + 1] == '=') {
                        throw ScanError{
                            CLI::ArgumentMismatch::FlagOverride(std::string("-") + arg[j]).what(),
                            {}};
                    }
                    count(opt);
                    continue;
                }
                count(opt);
                if (j + 1 == arg.size()) {
                    if (i + 1 < args.size()) {
                        refuse_negative_value(*level, opt, args[i + 1]);
                    }
                    if (i + 1 == args.size() || option_like(args[i + 1])) {
                        throw ScanError{missing_value(opt), {}};
                    }
                    took_next = true;
                } else if (arg[j + 1] == '=') {
                    // `-m=value` and `-m=`: the value after the equals sign.
                    std::string value = arg.substr(j + 2);
                    args[i] = arg.substr(0, j + 1);
                    args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, value);
                    took_next = true;
                }
                break; // the rest of the argument is the value
            }
            if (stop) {
                break;
            }
            i += took_next ? 2 : 1;
            continue;
        }
        // A word: the subcommand name on the top level, a positional value elsewhere.
        if (level != &top || top.subcommands().empty()) {
            positional(arg);
        } else {
            const Command* sub = top.subcommand(arg);
            if (sub == nullptr) {
                std::vector<std::string> names;
                for (const auto& s : top.subcommands()) {
                    names.push_back(s->name());
                }
                ScanError err{"Unrecognized subcommand: " + arg, {}};
                if (auto s = suggest(arg, names)) {
                    err.tip = "Did you mean '" + *s + "'?";
                }
                throw err;
            }
            level = sub;
            out.level = sub;
            out.bare_subcommand = sub->help_when_bare() && i + 1 == args.size();
            seen.clear();
        }
        ++i;
    }
    if (!extras.empty()) {
        throw ScanError{unexpected_message(extras), {}};
    }
}

std::string program_file_name(const std::string& path, const std::string& fallback) {
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? fallback : name;
}

// The name that the help and the usage line of `level` start with.
std::string display_path(const Command& top, const Command* level) {
    std::string path = top.app().get_name();
    if (level != nullptr && level != &top) {
        path += " " + level->name();
    }
    return path;
}

UsageOutcome error_outcome(const Command& top, const Command* level, const std::string& message,
                           const std::string& tip) {
    // Messages echo the user's words; standard error stays valid UTF-8 whatever they hold.
    std::string text = top.app().get_name() + ": " + lib::to_valid_utf8(message) + "\n";
    if (!tip.empty()) {
        text += tip + "\n";
    }
    CLI::Formatter formatter;
    text += formatter.make_usage(&level->app(), display_path(top, level));
    text += "Run with --help for more information.\n";
    return UsageOutcome{text, Stream::Stderr, 2};
}

std::string help_of(const Command& top, const Command* level) {
    if (level == &top) {
        return top.app().help();
    }
    return level->app().help(top.app().get_name());
}

// The level whose usage line goes with a CLI11 error: CLI11's messages begin with the option
// they concern, which may be a global one given before the subcommand name.
const Command* level_of_error(const Command& top, const Command* level,
                              const std::string& message) {
    std::string name = message.substr(0, message.find_first_of(": "));
    if (level == &top || name.empty() || name[0] != '-' ||
        level->app().get_option_no_throw(name) != nullptr) {
        return level;
    }
    return top.app().get_option_no_throw(name) != nullptr ? &top : level;
}

// Gap 12: the exclusive option of a level must stand alone there.
void check_exclusive(const Command& command) {
    CLI::Option* excl = command.exclusive();
    if (excl == nullptr || excl->count() == 0) {
        return;
    }
    for (const CLI::Option* opt : command.app().get_options()) {
        if (opt != excl && opt->count() > 0) {
            throw CLI::ExcludesError(excl->get_name(), opt->get_name());
        }
    }
}

} // namespace

std::optional<UsageOutcome> run_parser(Command& top, const std::vector<std::string>& args) {
    top.app().name(args.empty() ? top.name() : program_file_name(args[0], top.name()));
    std::vector<std::string> rest;
    if (!args.empty()) {
        rest.assign(args.begin() + 1, args.end());
    }
    if (rest.empty() && top.help_when_bare()) {
        return UsageOutcome{help_of(top, &top), Stream::Stderr, 2};
    }
    Scan s;
    try {
        s = scan(top, std::move(rest));
    } catch (const ScanError& e) {
        return error_outcome(top, e.level != nullptr ? e.level : &top, e.message, e.tip);
    }
    std::vector<std::string> reversed(s.args.rbegin(), s.args.rend());
    try {
        top.app().parse(reversed);
        check_exclusive(top);
        if (s.level != &top) {
            check_exclusive(*s.level);
        }
    } catch (const CLI::Success& e) {
        std::ostringstream out;
        std::ostringstream err;
        top.app().exit(e, out, err);
        return UsageOutcome{out.str(), Stream::Stdout, 0};
    } catch (const CLI::ParseError& e) {
        if (s.bare_subcommand && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            return UsageOutcome{help_of(top, s.level), Stream::Stderr, 2};
        }
        return error_outcome(top, level_of_error(top, s.level, e.what()), e.what(), {});
    }
    if (s.bare_subcommand) {
        return UsageOutcome{help_of(top, s.level), Stream::Stderr, 2};
    }
    return std::nullopt;
}

std::optional<UsageOutcome> fill_or_usage_error(const Command& top,
                                                const std::function<void()>& fill) {
    try {
        fill();
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        const Command* level = &top;
        auto chosen = top.app().get_subcommands();
        if (!chosen.empty()) {
            if (const Command* sub = top.subcommand(chosen.front()->get_name())) {
                level = sub;
            }
        }
        return error_outcome(top, level, error.what(), {});
    }
}

void throw_missing_subcommand() {
    throw CLI::RequiredError::Subcommand(1);
}

void throw_unrecognized_subcommand(const std::string& name) {
    throw CLI::ExtrasError("Unrecognized subcommand: " + name, CLI::ExitCodes::ExtrasError);
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::string* reason) {
    auto fail = [&](const char* why) -> std::optional<std::uint64_t> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    if (text.empty()) {
        return fail("cannot parse integer from empty string");
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty()) {
            return fail("invalid digit found in string");
        }
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return fail("invalid digit found in string");
        }
        auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (max - d) / 10) {
            too_large = true; // keep looking for an invalid digit first
        } else if (!too_large) {
            value = value * 10 + d;
        }
    }
    if (too_large) {
        return fail("number too large to fit in target type");
    }
    return value;
}

double jaro_similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) {
        return 1.0;
    }
    if (a.empty() || b.empty()) {
        return 0.0;
    }
    std::size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_match(a.size(), false);
    std::vector<bool> b_match(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_match[j] && a[i] == b[j]) {
                a_match[i] = b_match[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) {
        return 0.0;
    }
    std::size_t transpositions = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_match[i]) {
            continue;
        }
        while (!b_match[k]) {
            ++k;
        }
        if (a[i] != b[k]) {
            ++transpositions;
        }
        ++k;
    }
    double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions) / 2.0) / m) /
           3.0;
}

std::optional<std::string> suggest(std::string_view given,
                                   const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    double best_score = 0.7;
    for (const auto& c : candidates) {
        double score = jaro_similarity(given, c);
        if (score > best_score) {
            best_score = score;
            best = c;
        }
    }
    return best;
}

} // namespace corvane::cli::detail
