#pragma once
// The verify report: human-readable lines on standard error, or JSON lines on standard output (a
// header first, a summary last, each line written and flushed whole under the process-wide
// standard-output lock). Every event is kept; the summary counts them.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::verify {

enum class ModelKind : std::uint8_t { Component, Interface, System, Foreign };

// "component", "interface", "system", "foreign".
std::string_view model_kind_name(ModelKind kind);

struct CheckEvent {
    std::string model;
    ModelKind model_kind = ModelKind::Component;
    std::string check;
    std::string status;
    std::string reason; // why a check was skipped, when that needs saying; else empty
    friend bool operator==(const CheckEvent&, const CheckEvent&) = default;
};
struct CodeErrorEvent {
    std::string model;
    std::string check;
    std::string file;
    std::uint64_t line = 0;
    std::uint64_t col = 0;
    std::string message;
    friend bool operator==(const CodeErrorEvent&, const CodeErrorEvent&) = default;
};
struct CounterExampleEvent {
    std::string model;
    std::string err_kind;
    std::string message;
    std::vector<std::string> trace;
    friend bool operator==(const CounterExampleEvent&, const CounterExampleEvent&) = default;
};
struct ModelSkipEvent {
    std::string model;
    std::string reason;
    friend bool operator==(const ModelSkipEvent&, const ModelSkipEvent&) = default;
};
using VerifyEvent = std::variant<CheckEvent, CodeErrorEvent, CounterExampleEvent, ModelSkipEvent>;

// The JSON string literal of `text`: quote, backslash and the control characters escaped,
// everything else (127 and non-ASCII included) as it is.
std::string json_string(std::string_view text);

// The JSON line of an event, without its line feed.
std::string event_json(const VerifyEvent& event);

class VerifyReporter {
  public:
    VerifyReporter(std::string model_path, bool json)
        : model_path_(std::move(model_path)), json_(json) {}

    // A failure before any model (the load, a generation): text, the message on standard error;
    // JSON, an "error" record with the message and exit code. No event.
    void preflight_error(std::string_view message, int exit_code);
    // JSON only: the "summary" record; `code` is the exit code the run ends with.
    void summary(int code);
    // JSON only: the "error" record of `message` and the summary, for a run that ends with exit
    // code 1 right after, on whichever thread met the failure. No line can follow them: standard
    // output stays locked.
    void close_after_failure(std::string_view message);
    // Text with `verbose`: the check line, the reason in parentheses after the status when
    // there is one; JSON: a "check" record, with a "reason" member only then.
    void check(std::string_view model, ModelKind kind, std::string_view check,
               std::string_view status, bool verbose, std::string_view reason = {});
    // Text: the message, the model, the trace (without handler-entry and queue-dispatch markers
    // when `hide_markers`), the kind in angle brackets. The event keeps the whole trace.
    void counter_example(std::string_view model, std::string_view err_kind,
                         std::string_view message, const std::vector<std::string>& trace,
                         bool hide_markers);
    void error(std::string_view model, std::string_view check, std::string_view file,
               std::uint64_t line, std::uint64_t col, std::string_view message);
    void model_skip(std::string_view model, std::string_view reason, bool verbose);
    void emit(VerifyEvent event);

    const std::vector<VerifyEvent>& events() const { return events_; }
    bool json() const { return json_; }

  private:
    void write_header();
    void write_json_line(const std::string& line);
    std::string summary_json(int code) const;

    std::string model_path_;
    std::vector<VerifyEvent> events_;
    // The summary's count, which a failure on another thread reads while `events_` may grow.
    std::atomic<std::size_t> event_count_{0};
    bool json_ = false;
    bool header_written_ = false;
};

} // namespace corvane::verify
