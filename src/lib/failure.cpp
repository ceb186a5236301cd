#include "lib/failure.h"

#include "lib/detail/backtrace.h"
#include "lib/out_of_memory.h"
#include "lib/process.h"
#include "lib/run_log.h"
#include "lib/stderr_sink.h"
#include "lib/thread_start.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <typeinfo>

namespace corvane::lib {
namespace {

std::atomic<FailureHandler> handler_slot{standard_failure_report};

// The handler that debug_panic_hook passes each failure on to; written once, at start-up.
FailureHandler previous_handler = nullptr;

// The first thread to report a failure holds this until the process ends; any other thread that
// fails meanwhile waits here, so reports never interleave and the panic log is written once.
std::mutex report_mutex;

// The installed record of set_report_environment, if any: `main` installs the process's own
// environment before anything else runs; without one, no variable is set.
std::optional<EnvRecord> report_environment;

// Set by the diagnostic hook: the backtrace switch reads "full".
std::atomic<bool> full_backtrace{false};

// Set while this thread reports a failure: a failure raised by the report itself ends the
// process instead of reporting again.
thread_local bool reporting = false;

std::string thread_name() {
    return gettid() == getpid() ? "main" : "<unnamed>";
}

bool backtrace_wanted() {
    return env_switch_of(report_env_raw(backtrace_var));
}

// A FatalMessage is the user's news, not a fault of the program: its text alone, exit code 1.
void end_if_fatal_message(const Failure& failure) {
    if (const auto* fatal = std::get_if<FatalMessage>(&failure.payload)) {
        write_stderr(fatal->text + "\n");
        exit_process_now(1);
    }
}

// The out-of-memory line, ready before it is needed; its head ("corvane {command}: ") heads the
// thread-start line too.
constexpr char kOutOfMemoryDefault[] = "corvane: out of memory\n";
constexpr std::string_view kOutOfMemoryTail = "out of memory\n";
char out_of_memory_line[96] = "corvane: out of memory\n";
std::size_t out_of_memory_size = sizeof kOutOfMemoryDefault - 1;

// The thread that claimed the end of the run (lib/out_of_memory.h): its process id above its
// thread id, 0 while none has. A claim a forked child inherits is its parent's, not its own.
std::atomic<std::uint64_t> run_end_owner{0};

std::uint64_t this_thread_key() {
    return std::uint64_t{static_cast<std::uint32_t>(getpid())} << 32 |
           static_cast<std::uint32_t>(gettid());
}

// The report of a command that says the line in a stream of its own (lib/out_of_memory.h).
std::atomic<void (*)(void*, std::string_view)> resource_report{nullptr};
std::atomic<void*> resource_report_context{nullptr};

// The thread-start line, without its line feed, made in `line` without allocating.
std::string_view thread_start_failure_text(std::string_view cause, char* line, std::size_t room) {
    constexpr std::string_view what = "cannot start a worker thread: ";
    const std::size_t head = out_of_memory_size - kOutOfMemoryTail.size();
    std::size_t at = 0;
    for (std::string_view part : {std::string_view(out_of_memory_line, head), what, cause}) {
        part = part.substr(0, room - at);
        std::memcpy(line + at, part.data(), part.size());
        at += part.size();
    }
    return std::string_view(line, at);
}

constexpr std::size_t kThreadStartLineRoom = sizeof out_of_memory_line + 160;

// Memory or a thread that ran out where nobody caught it: one line (`cause` empty: out of memory,
// else the thread-start line with that cause), said by the first thread that meets it, and exit
// code 1; a thread that meets one meanwhile waits for the end.
[[noreturn]] void end_with_resource_line(std::optional<std::string_view> cause) {
    // A thread that has said the run's last line already (the main thread on its way out, where
    // the pool's runtime may yet fail to start a thread) says no second one.
    if (reporting || run_end_owner.load() == this_thread_key())
        exit_process_now(1);
    reporting = true;
    claim_run_end();
    report_mutex.lock(); // never released: this thread ends the process
    char buffer[kThreadStartLineRoom];
    const std::string_view line = cause ? thread_start_failure_text(*cause, buffer, sizeof buffer)
                                        : out_of_memory_text();
    bool said = false;
    if (auto* report = resource_report.load()) {
        try {
            report(resource_report_context.load(), line);
            said = true;
        } catch (...) {
        }
    }
    if (!said && cause)
        write_thread_start_failure_line(*cause);
    else if (!said)
        write_out_of_memory_line();
    exit_process_now(1);
}

// An exception nobody caught is a fault of the program like any other: report it through the
// handler (exit code 101) instead of letting the run-time abort with its own code. Memory that
// ran out on some thread, or a thread that could not be started, is the exception: its line,
// written without allocating, and exit 1.
[[noreturn]] void report_uncaught_exception() {
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            end_with_resource_line(std::nullopt);
        } catch (const std::exception& e) {
            if (const std::optional<std::string_view> cause = thread_start_failure_cause(e))
                end_with_resource_line(*cause);
            internal_error(fmt::format("uncaught exception: {}", e.what()));
        } catch (...) {
        }
    }
    internal_error("uncaught exception");
}

[[noreturn]] void uncaught_exception_handler() {
    // The run is over and its code judged: what a thread of the pool's runtime meets while the
    // process ends (a thread it cannot start any more, an object already destroyed under it)
    // changes nothing of it.
    if (const std::optional<int> code = ending_code())
        exit_process_now(*code);
    try {
        report_uncaught_exception();
    } catch (...) {
        // The report itself could not be made: memory has run out (a handler that throws would
        // let the run-time abort the process, cutting short another thread's report).
        end_with_resource_line(std::nullopt);
    }
}

// A fault signal (most often a stack overflow that no bound caught) is reported through the
// handler like any internal error, never left to kill the process bare. The handler runs on an
// alternate stack, since the thread's own stack may be exhausted; the report is best effort.
constexpr std::size_t kSignalStackSize = 1 << 18;

void fault_signal_handler(int sig, siginfo_t*, void*) {
    // A second fault while reporting falls back to the default action.
    std::signal(sig, SIG_DFL);
    internal_error(fmt::format("fatal signal {} ({}): stack overflow or invalid memory access", sig,
                               sig == SIGSEGV ? "SIGSEGV" : "SIGBUS"));
}

void install_fault_handler() {
    static char* signal_stack = new char[kSignalStackSize];
    stack_t ss{};
    ss.ss_sp = signal_stack;
    ss.ss_size = kSignalStackSize;
    if (sigaltstack(&ss, nullptr) != 0)
        return;
    struct sigaction sa {};
    sa.sa_sigaction = fault_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

} // namespace

void reserve_out_of_memory_line(std::string_view command) {
    constexpr std::string_view head = "corvane ";
    constexpr std::string_view tail = ": out of memory\n";
    const std::size_t room = sizeof out_of_memory_line - head.size() - tail.size();
    command = command.substr(0, room);
    char* at = out_of_memory_line;
    for (std::string_view part : {head, command, tail}) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    out_of_memory_size = static_cast<std::size_t>(at - out_of_memory_line);
}

void claim_run_end() {
    const std::uint64_t self = this_thread_key();
    std::uint64_t owner = run_end_owner.load();
    for (;;) {
        if (owner == self)
            return;
        if (owner != 0 && owner >> 32 == self >> 32) {
            // Another thread of this process says its line and ends the process.
            for (;;)
                ::pause();
        }
        if (run_end_owner.compare_exchange_weak(owner, self))
            return;
    }
}

void write_out_of_memory_line() {
    write_stderr_raw(out_of_memory_line, out_of_memory_size);
}

std::string_view out_of_memory_text() {
    return std::string_view(out_of_memory_line, out_of_memory_size - 1);
}

std::optional<std::string_view> thread_start_failure_cause(const std::exception& e) {
    if (dynamic_cast<const ThreadStartFailure*>(&e) != nullptr)
        return std::string_view(e.what());
    // The pool runtime's own text for the failure, the system's error text after it.
    constexpr std::string_view runtime_text = "pthread_create has failed";
    const std::string_view what = e.what();
    if (dynamic_cast<const std::runtime_error*>(&e) == nullptr || !what.starts_with(runtime_text))
        return std::nullopt;
    std::string_view cause = what.substr(runtime_text.size());
    if (cause.starts_with(": "))
        cause.remove_prefix(2);
    return cause.empty() ? std::string_view("unknown error") : cause;
}

void write_thread_start_failure_line(std::string_view cause) {
    char line[kThreadStartLineRoom + 1];
    const std::string_view text = thread_start_failure_text(cause, line, sizeof line - 1);
    line[text.size()] = '\n';
    write_stderr_raw(line, text.size() + 1);
}

ResourceLineReport set_resource_line_report(ResourceLineReport report) {
    ResourceLineReport before{resource_report.load(), resource_report_context.load()};
    // A reader takes the function first: it never meets a function with another's context.
    resource_report.store(nullptr);
    resource_report_context.store(report.context);
    resource_report.store(report.report);
    return before;
}

std::optional<EnvRecord> set_report_environment(std::optional<EnvRecord> record) {
    std::swap(report_environment, record);
    return record;
}

const char* report_env_raw(std::string_view name) {
    if (full_backtrace && name == backtrace_var)
        return "full";
    return report_environment ? report_environment->raw(name) : nullptr;
}

std::vector<std::pair<std::string, std::string>> report_env_entries() {
    std::vector<std::pair<std::string, std::string>> entries =
        report_environment ? report_environment->entries()
                           : std::vector<std::pair<std::string, std::string>>{};
    if (full_backtrace) {
        bool found = false;
        for (auto& [name, value] : entries) {
            if (name == backtrace_var) {
                value = "full";
                found = true;
            }
        }
        if (!found)
            entries.emplace_back(backtrace_var, "full");
    }
    return entries;
}

FailureHandler set_failure_handler(FailureHandler handler) {
    return handler_slot.exchange(handler);
}

void install_panic_hook(bool diagnostic) {
    std::set_terminate(uncaught_exception_handler);
    install_fault_handler();
    if (diagnostic) {
        full_backtrace = true;
        const FailureHandler previous = set_failure_handler(debug_panic_hook);
        if (previous != debug_panic_hook) {
            previous_handler = previous;
        }
    } else {
        set_failure_handler(short_panic_hook);
    }
}

void raise_failure(Failure failure) {
    // A report to a closed pipe must fail as a write, not kill the process with another code.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    if (reporting) {
        write_stderr("corvane: internal error while reporting an internal error\n");
        exit_process_now(101);
    }
    reporting = true;
    report_mutex.lock(); // never released: this thread ends the process
    try {
        handler_slot.load()(failure);
    } catch (...) {
        // The report got as far as it could; the exit code still tells.
    }
    exit_process_now(101);
}

void internal_error(std::string message, std::source_location loc) {
    raise_failure(Failure{std::move(message), loc});
}

void assertion_failed(std::string_view condition, std::string message, std::source_location loc) {
    internal_error(fmt::format("assertion `{}' failed: {}", condition, message), loc);
}

void panic_with_message(std::string text, std::source_location loc) {
    raise_failure(Failure{FatalMessage{std::move(text)}, loc});
}

void panic_checkpoint(std::string_view name, std::source_location loc) {
    // Read at every call: tests set it per run, and nothing else may depend on it.
    const char* at = report_env_raw("CRV_PANIC_AT");
    if (at != nullptr && name == at) {
        internal_error(fmt::format("CRV_PANIC_AT={}: intentional test-fixture panic", name), loc);
    }
}

std::pair<std::string, std::string> panic_message_and_location(const Failure& failure) {
    std::string message = "<no message>";
    if (const auto* text = std::get_if<std::string>(&failure.payload)) {
        message = *text;
    } else if (const auto* fatal = std::get_if<FatalMessage>(&failure.payload)) {
        message = fatal->text;
    }
    const std::source_location& loc = failure.location;
    return {std::move(message), fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column())};
}

void standard_failure_report(const Failure& failure) {
    const auto [message, location] = panic_message_and_location(failure);
    std::string text =
        fmt::format("thread '{}' panicked at {}:\n{}\n", thread_name(), location, message);
    if (backtrace_wanted()) {
        text += "stack backtrace:\n";
        text += detail::capture_backtrace();
    } else {
        text += fmt::format("note: run with `{}=full` for a stack backtrace\n", backtrace_var);
    }
    write_stderr(text);
}

void short_panic_hook(const Failure& failure) {
    end_if_fatal_message(failure);
    const auto [message, location] = panic_message_and_location(failure);
    write_stderr(fmt::format("corvane: internal error: {}\n  at {}\n"
                             "rerun with -d for a diagnostic backtrace.\n",
                             message, location));
}

void debug_panic_hook(const Failure& failure) {
    end_if_fatal_message(failure);
    if (previous_handler != nullptr) {
        previous_handler(failure);
    }
    const std::string context = diagnostic_context();
    write_stderr(context);
    const auto path = panic_log_path();
    if (!path) {
        return;
    }
    const auto [message, location] = panic_message_and_location(failure);
    std::string text = fmt::format("panicked at {}:\n{}\nstack backtrace:\n", location, message);
    text += detail::capture_backtrace();
    if (text.back() != '\n') {
        text += '\n';
    }
    text += context;
    write_log_file(*path, text);
}

} // namespace corvane::lib
