/*
 * Collects how long each named phase of a model's checks took and turns it into one text line.
 * Timers feed add while the checks run; print_verify_profile then empties the table through take,
 * has profile_line format the entries and writes the line to standard error or appends it to a
 * file.
 */
#include "verify/profile.h"

#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "verify/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::verify {

namespace {

double milliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count() * 1000.0;
}

} // namespace

void ProfileTable::add(std::string_view phase, std::chrono::nanoseconds elapsed) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return e.first == phase; });
    if (it == entries_.end())
        entries_.emplace_back(phase, elapsed);
    else
        it->second += elapsed;
}

std::vector<std::pair<std::string_view, std::chrono::nanoseconds>> ProfileTable::take() {
    std::vector<std::pair<std::string_view, std::chrono::nanoseconds>> taken;
    taken.swap(entries_);
    // Names are unique here, as add merges repeats, so an unstable sort still gives one fixed
    // order.
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return taken;
}

std::string
profile_line(std::string_view label,
             const std::vector<std::pair<std::string_view, std::chrono::nanoseconds>>& entries) {
    std::string line = fmt::format("verify-prof: {:<40}", label);
    std::chrono::nanoseconds total{0};
    for (const auto& [phase, elapsed] : entries) {
        if (elapsed.count() > 0 &&
            total.count() > std::chrono::nanoseconds::max().count() - elapsed.count())
            lib::internal_error("overflow in iter::sum over durations");
        total += elapsed;
        line += fmt::format(" {}={:>5.0f}ms", phase, milliseconds(elapsed));
    }
    // The total is summed in nanoseconds and rounded last, so two phases of 0.4 ms print as 0ms
    // each with a total of 1ms.
    line += fmt::format("  total={:>6.0f}ms", milliseconds(total));
    return line;
}

void print_verify_profile(ProfileTable& table, std::string_view label,
                          const std::optional<std::string>& destination) {
    // Taken before the destination is looked at, so that the table is emptied even when no profile
    // is wanted.
    const auto entries = table.take();
    if (!destination)
        return;
    const std::string line = profile_line(label, entries) + "\n";
    if (*destination == "1" || *destination == "-") {
        lib::write_stderr(line);
        return;
    }
    if (std::FILE* f = std::fopen(destination->c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

} // namespace corvane::verify
