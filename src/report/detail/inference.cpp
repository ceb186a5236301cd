/*
 * Recovers from log text which model a run was given, and lists the source paths named in a
 * flattened model text. infer_model_source takes the logs in order: it reads the argv line, splits
 * it, picks out the model and import folders, and joins them to the cwd line of the same log. A
 * log without text, argv line or model is passed over for the next. Separately, directive_paths
 * scans a whole text for quoted paths, and DirectiveLineFilter cuts a text that arrives in pieces
 * down to the lines that scan can use, carrying its state from one feed to the next.
 */
#include "report/detail/inference.h"

#include "lib/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace corvane::report::detail {
namespace {

// One quoted argument starting after its opening quote; `p` ends after the closing quote (or at
// the end of a line cut short). Escapes the logs' writer does not make are kept as written.
std::string decode_quoted(std::string_view line, std::size_t& p) {
    std::string out;
    while (p < line.size()) {
        const char c = line[p];
        if (c == '"') {
            ++p;
            return out;
        }
        // A backslash as the last byte has no escape letter after it, so it is kept as text and
        // line[p + 1] is not read past the end.
        if (c != '\\' || p + 1 == line.size()) {
            out += c;
            ++p;
            continue;
        }
        const char e = line[p + 1];
        p += 2;
        switch (e) {
        case '\\':
        case '"':
            out += e;
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case '0':
            out += '\0';
            break;
        case 'u': {
            const std::size_t close = line.find('}', p);
            std::uint32_t cp = 0;
            if (p < line.size() && line[p] == '{' && close != std::string_view::npos) {
                const auto [end, ec] =
                    std::from_chars(line.data() + p + 1, line.data() + close, cp, 16);
                if (ec == std::errc() && end == line.data() + close && cp <= 0x10FFFF &&
                    (cp < 0xD800 || cp > 0xDFFF)) {
                    lib::append_utf8(out, cp);
                    p = close + 1;
                    break;
                }
            }
            out += "\\u";
            break;
        }
        default:
            out += '\\';
            out += e;
        }
    }
    return out;
}

constexpr std::array<std::string_view, 5> subcommand_words = {"lts", "parse", "verify", "lts-walk",
                                                              "simulate"};
// Options whose next argument is a value. model_from_arguments skips both, so a value ending in
// .tvn is not mistaken for the model.
constexpr std::array<std::string_view, 9> options_with_value = {"-m",
                                                                "-q",
                                                                "-t",
                                                                "--model",
                                                                "--trail",
                                                                "--threads",
                                                                "--queue-size",
                                                                "--queue-size-defer",
                                                                "--queue-size-external"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::filesystem::path resolve(const std::string& path, const std::optional<std::string>& cwd) {
    std::filesystem::path p(path);
    if (p.is_absolute() || !cwd) {
        return p;
    }
    return std::filesystem::path(*cwd) / p;
}

} // namespace

std::optional<std::string> log_field_value(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start <= text.size()) {
        // Clamped to the text's size, so a last line without a line feed is still read; `start`
        // then becomes size + 1, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = lib::trim_white_space_start(text.substr(start, end - start));
        start = end + 1;
        // A line that is just the key has no colon, and leaving it here keeps after.front() below
        // from reading an empty view.
        if (!line.starts_with(key) || line.size() == key.size()) {
            continue;
        }
        const std::string_view after = line.substr(key.size());
        // The key must be a whole word: with key "argv" the line "argv0: x" is passed over, while
        // "argv : x" and "argv: x" match.
        if (after.front() != ':' && lib::trim_white_space_start(after).size() == after.size()) {
            continue;
        }
        // The first colon splits the line, so later ones stay in the value: "cwd: C:/runs" gives
        // "C:/runs".
        const std::size_t colon = after.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        return std::string(lib::trim_white_space(after.substr(colon + 1)));
    }
    return std::nullopt;
}

// Each blank ends an argument, so two in a row or one at the end of the line give an empty
// argument. An empty line gives no arguments rather than one empty one.
std::vector<std::string> split_logged_argv(std::string_view line) {
    std::vector<std::string> args;
    if (line.empty()) {
        return args;
    }
    std::size_t p = 0;
    for (;;) {
        std::string arg;
        if (p < line.size() && line[p] == '"') {
            ++p;
            arg = decode_quoted(line, p);
        }
        // An unquoted argument runs to the next blank; so does anything after a closing quote.
        const std::size_t end = std::min(line.find(' ', p), line.size());
        arg += line.substr(p, end - p);
        args.push_back(std::move(arg));
        if (end == line.size()) {
            return args;
        }
        p = end + 1;
    }
}

// Walks the arguments from just after the first subcommand word, or from the start when there is
// none. For "corvane lts -t 4 -I lib a.tvn -I x" the walk starts at -t, skips 4, and returns model
// a.tvn with import folders lib and x.
std::optional<ArgvModel> model_from_arguments(std::span<const std::string> args) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (is_one_of(args[k], subcommand_words)) {
            i = k + 1;
            break;
        }
    }
    ArgvModel found;
    bool have_model = false;
    while (i < args.size()) {
        const std::string& word = args[i];
        if (word == "-I" || word == "--import") {
            // An import option with no folder after it ends the walk, but a model found before it
            // still counts.
            if (i + 1 == args.size()) {
                break;
            }
            found.import_dirs.push_back(args[i + 1]);
            i += 2;
        } else if (is_one_of(word, options_with_value)) {
            // This may step one past the end when the value is missing, which the loop's `<` test
            // takes as finished.
            i += 2;
        } else {
            // The walk goes on after the model, so that import folders named later count too.
            if (!have_model && !word.empty() && word.front() != '-' && word.ends_with(".tvn")) {
                found.model = word;
                have_model = true;
            }
            ++i;
        }
    }
    if (!have_model) {
        return std::nullopt;
    }
    return found;
}

std::optional<ModelSource> infer_model_source(std::span<const LogSource> sources) {
    for (const LogSource& source : sources) {
        if (!source.text) {
            continue;
        }
        const std::optional<std::string> argv = log_field_value(*source.text, "argv");
        if (!argv) {
            continue;
        }
        const std::vector<std::string> args = split_logged_argv(*argv);
        std::optional<ArgvModel> found = model_from_arguments(args);
        if (!found) {
            continue;
        }
        // Read from the same text as argv, so the paths are joined to the folder of that very run.
        // Without it, relative paths stay relative.
        const std::optional<std::string> cwd = log_field_value(*source.text, "cwd");
        ModelSource model;
        model.model_path = resolve(found->model, cwd);
        for (const std::string& dir : found->import_dirs) {
            model.import_dirs.push_back(resolve(dir, cwd));
        }
        model.origin = "inferred from " + source.label;
        return model;
    }
    return std::nullopt;
}

namespace {

// The distinct paths of the directive lines `directive` ("#file" or "#imported") of a flattened
// text, in first-seen order.
std::vector<std::string> directive_paths(std::string_view text, std::string_view directive) {
    std::vector<std::string> files;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = lib::trim_white_space_start(line);
        if (!line.starts_with(directive)) {
            continue;
        }
        // A longer word such as #files leaves a letter at the front here, so the quote test below
        // rejects the line.
        line = lib::trim_white_space_start(line.substr(directive.size()));
        if (!line.starts_with('"')) {
            continue;
        }
        // The path ends at the next quote and is not unescaped, so a backslash in it stays as
        // written.
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) {
            continue;
        }
        std::string path(line.substr(1, close - 1));
        if (std::find(files.begin(), files.end(), path) == files.end()) {
            files.push_back(std::move(path));
        }
    }
    return files;
}

} // namespace

std::vector<std::string> flattened_source_files(std::string_view text) {
    return directive_paths(text, "#file");
}

std::vector<std::string> flattened_imported_files(std::string_view text) {
    return directive_paths(text, "#imported");
}

// Sorts each line by its first deciding byte and buffers it while it may still be a directive.
// State and buffer outlive the call, so a line may be split anywhere: `  #fi` and then `le "a"`
// with a line feed keep `  #file "a"`.
void DirectiveLineFilter::feed(std::string_view piece) {
    for (const char c : piece) {
        if (c == '\n') {
            // A line still Open here held no "#" to decide it, so it is dropped like an Other
            // line.
            if (state_ == Line::Directive) {
                kept_ += line_;
                kept_ += '\n';
            }
            line_.clear();
            state_ = Line::Open;
            continue;
        }
        if (state_ == Line::Other) {
            continue;
        }
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 on decide nothing, since one byte cannot tell whether its character is
        // white space. They stay in line_, so the later scan sees the line whole.
        if (state_ == Line::Open && b != ' ' && (b < '\t' || b > '\r') && b < 0x80) {
            state_ = c == '#' ? Line::Directive : Line::Other;
        }
        if (state_ != Line::Other) {
            line_ += c;
        }
    }
}

std::string DirectiveLineFilter::take() {
    // The added line feed closes a last line that had none; otherwise the state is Open and
    // nothing is added. Call this after the last piece, or a line in progress is cut in two.
    feed("\n");
    return std::move(kept_);
}

} // namespace corvane::report::detail
