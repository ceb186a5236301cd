#include "cli/commands/commands.h"
#include "cli/commands/model_command.h"

#include "lib/failure.h"
#include "lib/os_error.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/signal_cleanup.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "model/build.h"
#include "search/generate.h"
#include "search/trace_cover.h"

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvane::cli::commands {

namespace {

// The model text becomes part of every file name: it must not lead out of the directory.
bool usable_in_file_name(std::string_view name) {
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// The states at which every provides port of a system can be called.
std::vector<bool> callable_states(const model::ModelContext& selection,
                                  const search::SearchLts& lts) {
    const model::ModelCore& core = selection.model();
    std::set<std::string, std::less<>> provided;
    for (const frontend::syntax::Port& p : core.model_decl.ports)
        if (p.direction == frontend::syntax::PortDirection::Provides)
            provided.insert(p.name);
    // The ports a system's port-name map knows are the ones its names were mapped for.
    std::set<std::string, std::less<>> callable;
    for (const model::ModelPort& port : core.ports) {
        if (port.direction != frontend::syntax::PortDirection::Provides ||
            !provided.count(port.name) || !core.port_index.contains(port.name))
            continue;
        for (const frontend::syntax::Event& e : port.events)
            if (e.direction == frontend::syntax::EventDirection::In)
                callable.insert(fmt::format("{}.{}", port.name, e.name));
    }
    std::vector<std::set<std::string, std::less<>>> ports_at(lts.num_states);
    for (const lts::Transition& t : lts.transitions) {
        const std::string_view label = lts::label_text(t.label);
        if (t.source < lts.num_states && callable.count(label))
            ports_at[t.source].emplace(label.substr(0, label.find('.')));
    }
    std::vector<bool> ends(lts.num_states, false);
    for (std::uint64_t s = 0; s < lts.num_states; ++s)
        ends[s] = ports_at[s].size() == provided.size();
    return ends;
}

std::vector<bool> end_states(const model::ModelContext& selection, const search::SearchLts& lts) {
    std::vector<bool> ends(lts.num_states, false);
    auto mark = [&](const auto& ids) {
        for (std::uint64_t s : ids)
            if (s < ends.size())
                ends[s] = true;
    };
    if (selection.model().is_interface) {
        mark(lts.end_states);
    } else if (search::is_system(selection)) {
        if (!lts.end_states.empty())
            mark(lts.end_states);
        else
            ends = callable_states(selection, lts);
    } else {
        for (std::uint64_t s = 0; s < ends.size() && s < lts.recorded.size(); ++s)
            ends[s] = lts.recorded[s];
    }
    return ends;
}

std::string trace_text(const search::TraceList& traces, std::size_t i) {
    std::string text;
    for (std::uint32_t id : traces.trace(i)) {
        text += traces.labels[id];
        text += '\n';
    }
    return text;
}

// Writes `text` to a new file beside `path` and renames it over `path`: an existing file is
// replaced whole (never truncated half-way) and a symbolic link there is replaced, not followed.
// A file that could not be written in place is not replaced either (as the bug report's archive
// is not): a write-protected trace is one the user keeps. A replaced file keeps its permissions.
int replace_file(const std::string& path, std::string_view text) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    if (regular && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return errno;
    auto created = lib::TemporaryFile::create(fmt::format("{}.{}.tmp", path, ::getpid()), 0666);
    if (const int* error = std::get_if<int>(&created))
        return *error;
    auto& [temporary, fd] = std::get<0>(created);
    if (regular)
        (void)::fchmod(fd, st.st_mode & 07777);
    int error = 0;
    for (std::size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Unless renamed, the guard removes the temporary file, as a signal does.
    if (error == 0)
        error = temporary.rename_over(path);
    return error;
}

// 0 when every trace was written, 1 otherwise (each failure reported).
int write_trace_files(const search::TraceList& traces, const std::string& dir,
                      const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        lib::print_stderr("traces: cannot create {}: {}\n", dir, lib::os_error_text(ec.value()));
        return 1;
    }
    int code = 0;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const std::string path = fmt::format("{}/{}.trace.{}", dir, name, i);
        if (const int error = replace_file(path, trace_text(traces, i)); error != 0) {
            lib::print_stderr("traces: cannot write {}: {}\n", path, lib::os_error_text(error));
            code = 1;
        }
    }
    return code;
}

// The traces on standard output as the cover finds them, in blocks of about 64 KiB: the text
// of a large cover is far larger than the cover. After a failed write nothing more is written.
class StdoutTraces final : public search::TraceSink {
  public:
    void labels(std::vector<std::string> labels) override { labels_ = std::move(labels); }
    void trace(std::span<const std::uint32_t> ids) override {
        ++count_;
        for (std::uint32_t id : ids) {
            block_ += labels_[id];
            block_ += '\n';
        }
        if (block_.size() >= kBlock)
            write();
    }
    std::size_t count() const { return count_; }
    // 0, or the error of the first failed write.
    int finish() {
        write();
        if (error_ == 0 && std::fflush(stdout) != 0)
            error_ = errno ? errno : EIO;
        return error_;
    }

  private:
    static constexpr std::size_t kBlock = 64 * 1024;
    void write() {
        if (error_ == 0 && !block_.empty()) {
            errno = 0;
            if (std::fwrite(block_.data(), 1, block_.size(), stdout) != block_.size())
                error_ = errno ? errno : EIO;
        }
        block_.clear();
    }
    std::vector<std::string> labels_;
    std::string block_;
    std::size_t count_ = 0;
    int error_ = 0;
};

} // namespace

int run_traces(TracesArgs args, const Cli& cli, const Config& config) {
    lib::panic_checkpoint("traces-entry");
    const std::string name = args.model_name.value_or("");
    const std::string dir = args.output_dir.value_or(".");
    if (dir != "-" && !usable_in_file_name(name))
        return refuse(lib::Error{
            fmt::format("traces: model name \"{}\" cannot be used in a trace file name", name), 1});
    search::GenerateOptions generate = generate_options(config, config.workers, false, cli);
    // --defer-origin names the leaf of every deferral discharge of the rtc-product strategy.
    generate.defer_origin = generate.defer_origin || args.defer_origin;
    // The component rule below reads which states the search stored, nothing of them.
    generate.records = search::StateRecords::Ids;
    lib::Result<SelectedModel> loaded = load_and_select(args, cli, config);
    if (!loaded)
        return refuse(loaded.error());
    const load::LoadedModel& model = loaded->model();
    model::ModelContext& selection = loaded->selection;

    lib::Result<search::SearchLts> generated =
        generate_for("traces", model, selection, generate, config);
    if (!generated)
        return refuse(generated.error());
    search::SearchLts& lts = *generated;

    // The cover takes the transitions over: nothing below reads them.
    std::vector<bool> ends = end_states(selection, lts);
    search::CoverInput input{std::move(lts.transitions),
                             selection.model().default_port_name,
                             lts.initial,
                             lts.num_states,
                             std::move(ends),
                             args.flush,
                             args.illegal,
                             selection.model().is_interface};
    int code = 0;
    std::size_t count = 0;
    if (dir == "-") {
        StdoutTraces out;
        search::trace_cover(std::move(input), config.env.traces, out);
        count = out.count();
        if (const int error = out.finish(); error != 0) {
            lib::print_stderr("{}\n", lib::stdout_write_error(error));
            lib::stdout_failure_reported();
            code = 1;
        }
    } else {
        const search::TraceList traces = search::trace_cover(std::move(input), config.env.traces);
        count = traces.size();
        code = write_trace_files(traces, dir, name);
    }
    lib::write_run_log("traces", code, fmt::format("({} traces of {})\n", count, name));
    return code;
}

} // namespace corvane::cli::commands
