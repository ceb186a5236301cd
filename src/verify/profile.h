#pragma once
// The verification profile: the time of each named phase of one model's checks, summed per name,
// written as one line per model when asked for. The table belongs to the verifying run, which
// empties it whenever it reports a model, so no model sees another's phases.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::verify {

class ProfileTable {
  public:
    // Adds `elapsed` to the entry of `phase` (a text that lives for the whole run).
    void add(std::string_view phase, std::chrono::nanoseconds elapsed);
    // The entries ordered by phase name, byte by byte; the table is left empty.
    std::vector<std::pair<std::string_view, std::chrono::nanoseconds>> take();

  private:
    std::vector<std::pair<std::string_view, std::chrono::nanoseconds>> entries_;
};

// Times one phase into a table from construction to destruction.
class PhaseTimer {
  public:
    PhaseTimer(ProfileTable& table, std::string_view phase)
        : table_(table), phase_(phase), start_(std::chrono::steady_clock::now()) {}
    ~PhaseTimer() { table_.add(phase_, std::chrono::steady_clock::now() - start_); }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

  private:
    ProfileTable& table_;
    std::string_view phase_;
    std::chrono::steady_clock::time_point start_;
};

// "verify-prof: " with the label padded to 40, " {phase}={ms:>5}ms" per entry and
// "  total={ms:>6}ms"; milliseconds rounded to whole numbers.
std::string
profile_line(std::string_view label,
             const std::vector<std::pair<std::string_view, std::chrono::nanoseconds>>& entries);

// Takes the table's entries and, when `destination` is set, writes the line: on standard error
// for "1" or "-", else appended to the file it names (failures ignored).
void print_verify_profile(ProfileTable& table, std::string_view label,
                          const std::optional<std::string>& destination);

} // namespace corvane::verify
