/*
 * Builds the progress and closing lines of a breadth-first search, as terminal text or as JSON
 * records, and writes them to standard error. The periodic path first asks the clock whether a
 * line is due, then what standard error is, then formats the text and writes it if it is not
 * empty. The formatting step also stores the counts and time of the line in the `BfsProgress`, and
 * the next line's estimate and the 250 ms spacing are measured from them. The closing line only
 * reads that state.
 */
#include "search/detail/progress.h"

#include "lib/stderr_sink.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <unistd.h>

namespace corvane::search::detail {

namespace {

constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();

// A non-negative float truncated to 64 bits, saturating; negative and NaN give 0.
std::uint64_t truncate_saturating(double x) {
    // Written as a negated test so that NaN, which fails every comparison, gives 0 as well.
    if (!(x > 0))
        return 0;
    // The bound is 2^64. A double at or above it does not fit the result type, and converting it
    // would be undefined behaviour.
    if (x >= 18446744073709551616.0)
        return max_u64;
    return static_cast<std::uint64_t>(x);
}

std::uint64_t rate_of(std::uint64_t states, double elapsed) {
    // Guards the division: with no time elapsed the rate reads 0 instead of infinity.
    if (!(elapsed > 0))
        return 0;
    return truncate_saturating(static_cast<double>(states) / elapsed);
}

double seconds_between(BfsProgress::Clock::time_point from, BfsProgress::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string escape_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// The terminal test looks at standard error, where the lines go, so redirecting standard output
// does not silence them.
ProgressOutput current_output(bool json) {
    return ProgressOutput{json, isatty(STDERR_FILENO) == 1};
}

// Less than 250 ms (in whole milliseconds) since the last line; a clock that reads earlier than
// the last line counts as 0 ms.
bool too_soon(const BfsProgress& p, BfsProgress::Clock::time_point now) {
    return now < p.last_print ||
           std::chrono::duration_cast<std::chrono::milliseconds>(now - p.last_print).count() < 250;
}

} // namespace

std::string compact_count(std::uint64_t n) {
    if (n < 10'000)
        return fmt::format("{}", n);
    // Thousands keep their fraction, millions are rounded to one decimal: 12,345 gives "12.345K"
    // and 2,345,678 gives "2.3M".
    if (n < 1'000'000)
        return fmt::format("{}K", static_cast<double>(n) / 1000.0);
    return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
}

std::string bfs_progress_text(BfsProgress& p, std::uint64_t states, std::uint64_t queued,
                              BfsProgress::Clock::time_point now, ProgressOutput out) {
    // Returns before the stored counts change, so the next estimate still spans the whole time
    // since the last line built.
    if ((!out.json && !out.terminal) || too_soon(p, now))
        return {};
    const double elapsed = seconds_between(p.started, now);

    std::string estimate;
    std::optional<std::uint64_t> total;
    // The first line has no earlier sample to compare with. Requiring growth also keeps the
    // unsigned difference from wrapping and the divisor from being 0.
    if (p.last_states != 0 && states > p.last_states) {
        const double grown = static_cast<double>(states - p.last_states);
        // `r` is below 1 exactly when the queue has shrunk since the last line. From 1000 states
        // and 500 queued to 2000 and 300, it is (300 - 500 + 1000) / 1000 = 0.8. The rest is then
        // 300 / 0.2 = 1500, and the estimate is 3500 in total.
        const double r =
            (static_cast<double>(queued) - static_cast<double>(p.last_queued) + grown) / grown;
        if (r >= 1) {
            estimate = "est \u221e";
        } else {
            const std::uint64_t rest = truncate_saturating(static_cast<double>(queued) / (1 - r));
            // Compares before adding, so that a huge estimate stops at the maximum instead of
            // wrapping to a small number.
            total = rest > max_u64 - states ? max_u64 : states + rest;
            estimate = "est " + compact_count(*total);
        }
    }
    p.last_states = states;
    p.last_queued = queued;
    p.last_print = now;

    const std::uint64_t rate = rate_of(states, elapsed);
    const std::string text =
        fmt::format("{}: {} states, {} queued, {} ({}/s, {:.1f}s)", p.model, compact_count(states),
                    compact_count(queued), estimate, compact_count(rate), elapsed);
    if (out.json) {
        // The field carries the exact number and is left out when there is no finite estimate.
        const std::string est_field = total ? fmt::format(", \"est\": {}", *total) : "";
        return fmt::format("{{\"kind\": \"progress\", \"model\": \"{}\", \"states\": {}, "
                           "\"queued\": {}, \"rate\": {}, \"elapsed\": {:.3f}{}, \"text\": "
                           "\"{}\"}}\n",
                           p.model, states, queued, rate, elapsed, est_field,
                           escape_json_text(text));
    }
    // The carriage return puts the line over the previous one, and the escape sequence erases what
    // a longer predecessor left behind. Without a newline, the next line can do the same.
    return "\r" + text + "\x1b[K";
}

std::string bfs_done_text(const BfsProgress& p, std::uint64_t states,
                          BfsProgress::Clock::time_point now, ProgressOutput out) {
    const double elapsed = seconds_between(p.started, now);
    // A search shorter than a quarter of a second gets no closing line in either format.
    if (elapsed < 0.25)
        return {};
    const std::uint64_t rate = rate_of(states, elapsed);
    const std::string text = fmt::format("{}: {} states ({}/s, {:.1f}s)", p.model,
                                         compact_count(states), compact_count(rate), elapsed);
    if (out.json)
        return fmt::format("{{\"kind\": \"progress\", \"model\": \"{}\", \"states\": {}, "
                           "\"queued\": 0, \"rate\": {}, \"elapsed\": {:.3f}, \"done\": true, "
                           "\"text\": \"{}\"}}\n",
                           p.model, states, rate, elapsed, escape_json_text(text));
    if (out.terminal)
        return "\r" + text + "\x1b[K\n";
    return {};
}

void print_bfs_progress(BfsProgress& p, std::uint64_t states, std::uint64_t queued, bool json) {
    // Called every pass: the terminal is asked only when a line may be due, as a system call a
    // pass would cost a narrow search (one state a pass) a good share of its time.
    const BfsProgress::Clock::time_point now = BfsProgress::Clock::now();
    if (too_soon(p, now))
        return;
    const ProgressOutput out = current_output(json);
    // JSON records too go to standard error: standard output carries the JSON report alone,
    // whose header must come first. One write keeps a record whole.
    const std::string bytes = bfs_progress_text(p, states, queued, now, out);
    if (!bytes.empty())
        lib::write_stderr(bytes);
}

void print_bfs_done(const BfsProgress& p, std::uint64_t states, bool json) {
    const ProgressOutput out = current_output(json);
    const std::string bytes = bfs_done_text(p, states, BfsProgress::Clock::now(), out);
    if (!bytes.empty())
        lib::write_stderr(bytes);
}

} // namespace corvane::search::detail
