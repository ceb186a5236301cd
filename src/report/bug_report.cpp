#include "report/bug_report.h"

#include "frontend/syntax/files.h"
#include "lib/run_log.h"
#include "lib/stderr_sink.h"
#include "lib/utf8.h"
#include "report/anonymize.h"
#include "report/archive.h"
#include "report/detail/inference.h"
#include "report/detail/members.h"
#include "report/detail/report_text.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane::report {

using detail::LogSource;
using detail::ModelSource;

ReportConsole ReportConsole::process() {
    return ReportConsole{stderr, stdin, ::isatty(STDIN_FILENO) == 1,
                         std::chrono::system_clock::now()};
}

namespace {

void say(const ReportConsole& console, std::string_view text) {
    lib::write_stderr(console.err, text);
}

// From this size of the flattened model on, its member (anonymized or not) is made from the
// files' texts while the archive is written rather than held beside them.
constexpr std::size_t kMadeWhileWritten = std::size_t{64} << 20;

// The flattened model as the texts of its files and their directive lines, never joined: a large
// model is held once.
struct Flattened {
    std::optional<std::vector<std::string>> pieces;
    std::uint64_t size = 0;
    std::string lines; // the directive lines, from which its files are listed
    std::string error; // the complete message line when `pieces` is absent

    std::vector<std::string_view> views() const {
        return std::vector<std::string_view>(pieces->begin(), pieces->end());
    }
    std::string joined() {
        std::string out;
        out.reserve(size);
        for (std::string& piece : *pieces) {
            out += piece;
            piece = std::string();
        }
        pieces.reset();
        return out;
    }
};

Flattened flatten(const ModelSource& model) {
    std::vector<std::string> dirs;
    for (const auto& d : model.import_dirs) {
        dirs.push_back(d.string());
    }
    auto flat = frontend::syntax::flatten_source_pieces(model.model_path.string(), dirs, false);
    Flattened out;
    if (auto* err = std::get_if<frontend::syntax::FileError>(&flat)) {
        out.error = fmt::format("corvane bug-report: --model {}: {}\n", model.model_path.string(),
                                err->message);
        return out;
    }
    out.pieces = std::get<std::vector<std::string>>(std::move(flat));
    detail::DirectiveLineFilter lines;
    for (const std::string& piece : *out.pieces) {
        out.size += piece.size();
        lines.feed(piece);
    }
    out.lines = lines.take();
    return out;
}

// A file the report reads, which its archive must not replace.
struct InputFile {
    std::string_view role;
    std::filesystem::path path;
};

// The input that `archive` names, by whatever spelling, link or hard link; none when there is no
// file at `archive` yet.
std::optional<InputFile> input_named_by(const std::filesystem::path& archive,
                                        const std::vector<InputFile>& inputs) {
    struct stat out {};
    if (::stat(archive.c_str(), &out) != 0) {
        return std::nullopt;
    }
    for (const InputFile& input : inputs) {
        struct stat st {};
        if (::stat(input.path.c_str(), &st) == 0 && st.st_dev == out.st_dev &&
            st.st_ino == out.st_ino) {
            return input;
        }
    }
    return std::nullopt;
}

} // namespace

int run_bug_report(const BugReportOptions& options, const ReportConsole& console) {
    const std::string stamp = detail::archive_stamp(console.now);
    const std::filesystem::path archive =
        options.out ? *options.out
                    : std::filesystem::path(fmt::format("corvane-bug-{}.zip", stamp));
    const std::string root = fmt::format("corvane-bug-{}", stamp);

    std::vector<ArchiveMember> members;
    auto add = [&](std::string_view name, std::string data) {
        members.push_back({fmt::format("{}/{}", root, name), std::move(data)});
    };
    add("README.txt", std::string(detail::readme_text));
    add("version.txt", detail::version_member_text());
    add("host.txt", detail::host_member_text(options.environment));
    if (!options.no_env) {
        add("env.txt", detail::env_member_text(options.environment));
    }
    add("mcrl2-version.txt",
        detail::ltscompare_version_text(options.probe_limit, options.environment.search_path));
    if (options.description) {
        add("description.txt", *options.description + "\n");
    }

    // The panic log first, then the run log. A log the user named must be readable; an
    // automatic one that is not is left out in silence. Each text is held once: the inference
    // reads it in place, then its archive member takes it over.
    std::vector<LogSource> logs;
    std::vector<std::string_view> log_members;
    auto take = [&](detail::LogPickup pickup, std::string_view member) {
        if (pickup.error) {
            say(console, *pickup.error);
            return false;
        }
        if (pickup.source) {
            logs.push_back(std::move(*pickup.source));
            log_members.push_back(member);
        }
        return true;
    };
    if (!take(detail::pick_up_log(options.panic_log, "--panic-log", options.no_last_panic,
                                  lib::panic_log_path(), "auto (last-panic.log)"),
              "panic-log.txt") ||
        !take(detail::pick_up_log(options.capture_output, "--capture-output", options.no_last_run,
                                  lib::run_log_path(), "auto (last-run.log)"),
              "captured-output.txt")) {
        return 1;
    }

    std::optional<ModelSource> model;
    if (options.model) {
        model = ModelSource{*options.model, options.imports, "--model"};
    } else if (!options.no_infer) {
        model = detail::infer_model_source(logs);
    }
    // Path and label of each log stay for the inventory and the check of the output path.
    std::optional<LogSource> panic, run;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        (log_members[i] == "panic-log.txt" ? panic : run) =
            LogSource{logs[i].path, logs[i].label, std::nullopt};
        if (logs[i].text) {
            add(log_members[i], std::move(*logs[i].text));
        }
    }

    const bool interactive = !options.yes && console.in_is_terminal;
    const bool inferred = model && !options.model;
    // Source the user has already asked for; otherwise only an interactive run may add it.
    const bool source_wanted = options.model || options.include_source;
    // The model is read only when it may go into the archive, so that a stale log naming a file
    // that has since moved cannot fail a report that would not have held it anyway.
    Flattened flat;
    if (model && (source_wanted || interactive)) {
        flat = flatten(*model);
        if (!flat.pieces && source_wanted) {
            say(console, flat.error);
            return 1;
        }
    }

    // The archive must not replace what it is made from: the model (even when it was not read),
    // the files it imports and the logs.
    std::vector<InputFile> inputs;
    if (model) {
        inputs.push_back({"the model", model->model_path});
    }
    if (flat.pieces) {
        for (const std::string& f : detail::flattened_imported_files(flat.lines)) {
            inputs.push_back({"the imported file", f});
        }
    }
    if (panic) {
        inputs.push_back({"the panic log", panic->path});
    }
    if (run) {
        inputs.push_back({"the captured output", run->path});
    }
    if (const auto input = input_named_by(archive, inputs)) {
        say(console, fmt::format("corvane bug-report: write {}: refusing to replace {} {}\n",
                                 archive.string(), input->role, input->path.string()));
        return 1;
    }

    if (interactive && inferred) {
        say(console,
            fmt::format("Inferred model: {} ({})\n", model->model_path.string(), model->origin));
        const std::vector<std::string> files =
            flat.pieces ? detail::flattened_source_files(flat.lines) : std::vector<std::string>{};
        if (!files.empty()) {
            say(console, "Would bundle source from:\n");
            for (const std::string& f : files) {
                say(console, fmt::format("  {}\n", f));
            }
        }
    }

    bool include = false;
    std::vector<std::string> made_sources; // listed under a model member made while written
    if (model) {
        include = source_wanted ||
                  (interactive &&
                   detail::prompt_yes_no("Include the source code listed above in the bundle?",
                                         false, console.err, console.in));
    }
    if (include && !flat.pieces) {
        say(console, flat.error);
        return 1;
    }
    if (include) {
        bool anonymize = !options.no_anonymize;
        if (options.anonymize) {
            anonymize = true;
        } else if (interactive && !options.no_anonymize) {
            anonymize = detail::prompt_yes_no("Anonymize identifiers + strip comments?", true,
                                              console.err, console.in);
        }
        const std::string member = anonymize ? "model/model.flat.anon.tvn" : "model/model.flat.tvn";
        if (flat.size >= kMadeWhileWritten) {
            auto source = std::make_shared<const std::vector<std::string>>(std::move(*flat.pieces));
            flat.pieces.reset();
            std::uint64_t size = flat.size;
            // An anonymized text is made twice, once to learn its size and once into the
            // archive; the inventory lists no source under it (its paths are anonymized).
            if (anonymize) {
                size = 0;
                const std::vector<std::string_view> views(source->begin(), source->end());
                anonymize_pieces(views, [&](std::string_view piece) {
                    size += piece.size();
                    return true;
                });
            }
            // Each piece is whole characters (a file's text) or keeps its faults inside (a
            // directive line), so the joined text is valid exactly when every piece is.
            if (!anonymize && std::all_of(source->begin(), source->end(), [](const std::string& p) {
                    return lib::is_valid_utf8(p);
                })) {
                made_sources = detail::flattened_source_files(flat.lines);
            }
            members.emplace_back(fmt::format("{}/{}", root, member), size,
                                 [source, anonymize](const ArchivePieceSink& put) {
                                     std::optional<ArchiveError> failed;
                                     if (anonymize) {
                                         const std::vector<std::string_view> views(source->begin(),
                                                                                   source->end());
                                         anonymize_pieces(views, [&](std::string_view piece) {
                                             failed = put(piece);
                                             return !failed;
                                         });
                                         return failed;
                                     }
                                     for (const std::string& piece : *source) {
                                         if ((failed = put(piece))) {
                                             break;
                                         }
                                     }
                                     return failed;
                                 });
        } else if (anonymize) {
            std::string text;
            const std::vector<std::string_view> views = flat.views();
            anonymize_pieces(views, [&](std::string_view piece) {
                text += piece;
                return true;
            });
            flat.pieces.reset(); // at most two copies of the model at any time
            add(member, std::move(text));
        } else {
            add(member, flat.joined());
        }
    }

    const std::string archive_name = archive.string();
    say(console, detail::inventory_text(archive_name, members, panic, run, made_sources));

    if (interactive && !detail::prompt_yes_no(fmt::format("Write archive to {}?", archive_name),
                                              true, console.err, console.in)) {
        say(console, "aborted (no archive written).\n");
        return 0;
    }

    auto written = write_bug_report_archive(archive, members);
    if (auto* err = std::get_if<ArchiveError>(&written)) {
        say(console, fmt::format("corvane bug-report: write {}: {}\n", archive_name, err->text));
        return 1;
    }
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(archive, ec);
    if (ec) {
        size = 0;
    }
    say(console, fmt::format("wrote {} ({} format, {} bytes)\n", archive_name,
                             archive_format_name(std::get<ArchiveFormat>(written)), size));
    return 0;
}

} // namespace corvane::report
