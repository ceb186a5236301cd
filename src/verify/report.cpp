/*
 * Turns the outcomes of a verify run into output and keeps them as events. The methods check,
 * counter_example, error and model_skip print text when JSON is off, then hand an event to emit,
 * which writes it as a JSON line when JSON is on and stores it either way. JSON records follow a
 * header that write_header lets out once, and reach standard output through put_json_line under
 * the process-wide lock. The stream ends with summary, or with close_after_failure, which keeps
 * the lock so that no later record can follow.
 */
#include "verify/report.h"

#include "lib/overloaded.h"
#include "lib/process.h"
#include "lib/stderr_sink.h"
#include "lib/stdout_lock.h"
#include "lib/version.h"
#include "lts/label_rows.h"
#include "verify/checks.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace corvane::verify {

namespace {

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += json_string(items[i]);
    }
    out += ']';
    return out;
}

} // namespace

std::string_view model_kind_name(ModelKind kind) {
    switch (kind) {
    case ModelKind::Component:
        return "component";
    case ModelKind::Interface:
        return "interface";
    case ModelKind::System:
        return "system";
    case ModelKind::Foreign:
        return "foreign";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "component";
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 32)
                out +=
                    fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

std::string event_json(const VerifyEvent& event) {
    // The visitor needs a lambda for each alternative of VerifyEvent, so a new event type does not
    // compile until it has its record here. Doubled braces are how fmt writes one literal brace.
    return std::visit(
        lib::overloaded{
            [](const CheckEvent& e) {
                // The last placeholder takes the reason together with its leading comma, so an
                // empty reason leaves the object valid and without that member.
                return fmt::format(
                    "{{\"kind\": \"check\", \"model\": {}, \"model_kind\": {}, \"check\": {}, "
                    "\"status\": {}{}}}",
                    json_string(e.model), json_string(model_kind_name(e.model_kind)),
                    json_string(e.check), json_string(e.status),
                    e.reason.empty() ? std::string()
                                     : fmt::format(", \"reason\": {}", json_string(e.reason)));
            },
            [](const CodeErrorEvent& e) {
                return fmt::format("{{\"kind\": \"error\", \"model\": {}, \"check\": {}, "
                                   "\"file\": {}, \"line\": {}, \"col\": {}, \"message\": {}}}",
                                   json_string(e.model), json_string(e.check), json_string(e.file),
                                   e.line, e.col, json_string(e.message));
            },
            [](const CounterExampleEvent& e) {
                return fmt::format("{{\"kind\": \"counter_example\", \"model\": {}, \"err_kind\": "
                                   "{}, \"message\": {}, \"trace\": {}}}",
                                   json_string(e.model), json_string(e.err_kind),
                                   json_string(e.message), json_list(e.trace));
            },
            [](const ModelSkipEvent& e) {
                return fmt::format("{{\"kind\": \"model_skip\", \"model\": {}, \"reason\": {}}}",
                                   json_string(e.model), json_string(e.reason));
            },
        },
        event);
}

namespace {

// One record, written and flushed; a failure does not stop the run, its cause is kept for the
// end of the run.
void put_json_line(const std::string& line) {
    // Cleared first so that a stale value is not taken for the cause; a failure that sets no errno
    // is noted as EIO.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
        lib::note_stdout_error(errno != 0 ? errno : EIO);
}

std::string error_json(std::string_view message, int exit_code) {
    return fmt::format("{{\"kind\": \"error\", \"message\": {}, \"exit_code\": {}}}",
                       json_string(message), exit_code);
}

} // namespace

void VerifyReporter::write_json_line(const std::string& line) {
    // A record is one write and one flush under the lock, so no other line of the process can
    // cut into it.
    std::lock_guard lock(lib::stdout_lock());
    put_json_line(line);
}

void VerifyReporter::write_header() {
    // Callers ask for the header before each record and the flag lets only the first request
    // through, so a run without events still opens its stream when the summary is written.
    if (!json_ || header_written_)
        return;
    header_written_ = true;
    write_json_line(fmt::format("{{\"kind\": \"header\", \"schema_version\": 2, \"tool\": "
                                "\"corvane\", \"tool_version\": {}, \"subcommand\": \"verify\", "
                                "\"model_path\": {}}}",
                                json_string(lib::tool_version), json_string(model_path_)));
}

void VerifyReporter::preflight_error(std::string_view message, int exit_code) {
    if (json_) {
        // A load that fails gives header, error and summary, with an event_count of 0, because
        // this record is not an event.
        write_header();
        write_json_line(error_json(message, exit_code));
    } else {
        lib::write_stderr(fmt::format("{}\n", message));
    }
}

// The count comes from the atomic and not from events_, since close_after_failure may run on
// another thread while emit grows the vector. has_errors follows the exit code alone: code 0 after
// three events gives false and 3, even if one of them is a failed check.
std::string VerifyReporter::summary_json(int code) const {
    return fmt::format(
        "{{\"kind\": \"summary\", \"has_errors\": {}, \"exit_code\": {}, \"event_count\": {}}}",
        code != 0 ? "true" : "false", code, event_count_.load());
}

void VerifyReporter::summary(int code) {
    if (!json_)
        return;
    write_header();
    write_json_line(summary_json(code));
}

void VerifyReporter::close_after_failure(std::string_view message) {
    if (!json_)
        return;
    // Both records made before the lock: a failure to make them leaves standard output free.
    const std::string error = error_json(message, 1);
    const std::string summary = summary_json(1);
    // Must come before the lock is taken, as it goes through write_json_line, which locks for
    // itself; the two records below use put_json_line directly for the same reason.
    write_header();
    lib::stdout_lock().lock(); // never released: the process ends after these lines
    put_json_line(error);
    put_json_line(summary);
}

void VerifyReporter::check(std::string_view model, ModelKind kind, std::string_view check,
                           std::string_view status, bool verbose, std::string_view reason) {
    if (!json_ && verbose)
        lib::write_stderr(
            reason.empty()
                ? fmt::format("verify: {}: check: {}: {}\n", model, check, status)
                : fmt::format("verify: {}: check: {}: {} ({})\n", model, check, status, reason));
    emit(CheckEvent{std::string(model), kind, std::string(check), std::string(status),
                    std::string(reason)});
}

void VerifyReporter::counter_example(std::string_view model, std::string_view err_kind,
                                     std::string_view message,
                                     const std::vector<std::string>& trace, bool hide_markers) {
    if (!json_) {
        std::string lines = fmt::format("error: {}\nmodel: {}\n", message, model);
        for (const std::string& label : trace)
            if (!hide_markers || !is_marker_label(label))
                lines += label + '\n';
        const std::string_view closing = lts::verify_kind_label(err_kind);
        // A kind that has no label is printed by its bare name.
        lines += closing.empty() ? std::string(err_kind) : std::string(closing);
        lines += '\n';
        lib::write_stderr(lines);
    }
    emit(CounterExampleEvent{std::string(model), std::string(err_kind), std::string(message),
                             trace});
}

void VerifyReporter::error(std::string_view model, std::string_view check, std::string_view file,
                           std::uint64_t line, std::uint64_t col, std::string_view message) {
    // Printed whether or not the run is verbose, unlike the text of check and model_skip.
    if (!json_)
        lib::write_stderr(fmt::format("{}:{}:{}: error: {}\n", file, line, col, message));
    emit(CodeErrorEvent{std::string(model), std::string(check), std::string(file), line, col,
                        std::string(message)});
}

void VerifyReporter::model_skip(std::string_view model, std::string_view reason, bool verbose) {
    if (!json_ && verbose)
        lib::write_stderr(fmt::format("verify: {}: skip ({})\n", model, reason));
    emit(ModelSkipEvent{std::string(model), std::string(reason)});
}

void VerifyReporter::emit(VerifyEvent event) {
    if (json_) {
        write_header();
        // The record is made before the event is moved into events_, after which its strings could
        // no longer be relied on.
        write_json_line(event_json(event));
    }
    events_.push_back(std::move(event));
    // Stored after the push, so a reader on another thread never sees a count ahead of the events
    // kept.
    event_count_.store(events_.size());
}

} // namespace corvane::verify
