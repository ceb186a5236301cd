#pragma once
// Finding the model of a failed run in its logs: the argv and cwd lines of the diagnostic context
// block are read back, the model path is picked out of the arguments as corvane's own parser
// would have seen it, and resolved against the recorded folder. Also the list of source files
// named by a flattened model text.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::report::detail {

// A log the report picked up: its path, how it was found ("--panic-log", "auto (last-run.log)",
// ...) and its text when it could be read. Each log is read once: a log handed over as a pipe
// could not be read a second time.
struct LogSource {
    std::filesystem::path path;
    std::string label;
    std::optional<std::string> text;
};

// The model to flatten, with its import folders and where it came from ("--model",
// "inferred from auto (last-run.log)", ...).
struct ModelSource {
    std::filesystem::path model_path;
    std::vector<std::filesystem::path> import_dirs;
    std::string origin;
};

// The value of the first line "KEY :value" / "KEY: value" (after leading white space), trimmed;
// none when no line has it. `text` must be valid UTF-8.
std::optional<std::string> log_field_value(std::string_view text, std::string_view key);

// The arguments of an argv line as the logs write them: separated by single blanks, each either
// unchanged or in the double-quoted form with backslash escapes. Empty arguments are kept.
std::vector<std::string> split_logged_argv(std::string_view line);

// The model and import folders named by `args` (the logged arguments), before any joining.
struct ArgvModel {
    std::string model;
    std::vector<std::string> import_dirs;
};
std::optional<ArgvModel> model_from_arguments(std::span<const std::string> args);

// The first source, in order, whose text names a model; none when no source does. Relative paths
// are joined to the logged cwd when there is one.
std::optional<ModelSource> infer_model_source(std::span<const LogSource> sources);

// The distinct paths of the "#file" lines of a flattened text, in first-seen order.
std::vector<std::string> flattened_source_files(std::string_view text);
// The same for its "#imported" lines: the files the model imports.
std::vector<std::string> flattened_imported_files(std::string_view text);

// Keeps, of a text given in pieces, the lines that may be directive lines (those whose first
// byte that is neither white space nor part of a multi-byte character is "#"), so that the
// source files of a text too large to hold can be listed from them alone.
class DirectiveLineFilter {
  public:
    void feed(std::string_view piece);
    // The lines kept, each ended by a line feed.
    std::string take();

  private:
    enum class Line { Open, Directive, Other };
    Line state_ = Line::Open;
    std::string line_;
    std::string kept_;
};

} // namespace corvane::report::detail
