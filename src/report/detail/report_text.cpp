/*
 * Builds the small texts of a bug report and asks its yes/no question. The functions keep no state
 * between calls. inventory_text draws on the others' work: it sizes each member through size_text
 * and lists the sources of flattened models through flattened_source_files, while archive_stamp
 * and prompt_yes_no stand alone.
 */
#include "report/detail/report_text.h"

#include "lib/stderr_sink.h"
#include "lib/utf8.h"

#include <fmt/format.h>

#include <cstdio>

namespace corvane::report::detail {

std::string archive_stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    sys_seconds t = floor<seconds>(now);
    if (t.time_since_epoch().count() < 0) {
        t = sys_seconds{};
    }
    // Splits the count into whole days and the rest: 90061 seconds are one day and 3661 seconds,
    // which gives 19700102T010101Z.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    const double k = static_cast<double>(bytes) / 1024.0;
    // The unit is chosen before rounding, so 1048575 bytes print as 1024.0 KB and 1048576 as 1.0
    // MB. MB is the largest unit: 3 GiB prints as 3072.0 MB.
    return k < 1024.0 ? fmt::format("{:.1f} KB", k) : fmt::format("{:.1f} MB", k / 1024.0);
}

std::string inventory_text(std::string_view archive_name, std::span<const ArchiveMember> members,
                           const std::optional<LogSource>& panic,
                           const std::optional<LogSource>& run,
                           const std::vector<std::string>& made_model_sources) {
    std::string out = fmt::format("Inventory for the bug-report archive ({}):\n", archive_name);
    for (const ArchiveMember& m : members) {
        // The first folder of the path is dropped for display; a path without a slash is shown
        // whole.
        const std::size_t slash = m.path.find('/');
        const std::string_view display = slash == std::string::npos
                                             ? std::string_view(m.path)
                                             : std::string_view(m.path).substr(slash + 1);
        // With no slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
        const std::string_view last = std::string_view(m.path).substr(m.path.rfind('/') + 1);
        std::string note;
        if (last == "panic-log.txt" && panic) {
            note = fmt::format("  ({}: {})", panic->label, panic->path.string());
        } else if (last == "captured-output.txt" && run) {
            note = fmt::format("  ({}: {})", run->label, run->path.string());
        }
        out += fmt::format("  {:<24} {:>8}{}\n", display, size_text(m.size()), note);
        // The anonymized member lists nothing: the paths of its directive lines are anonymized.
        if (display.starts_with("model/") && !display.ends_with(".anon.tvn") &&
            (m.bytes || lib::is_valid_utf8(m.data))) {
            const std::vector<std::string> files =
                m.bytes ? made_model_sources : flattened_source_files(m.data);
            if (!files.empty()) {
                out += "    contains source from:\n";
                for (const std::string& f : files) {
                    out += fmt::format("      {}\n", f);
                }
            }
        }
    }
    return out;
}

bool prompt_yes_no(std::string_view question, bool default_yes, std::FILE* err, std::FILE* in) {
    const std::string asked = fmt::format("{}{}", question, default_yes ? " [Y/n]: " : " [y/N]: ");
    lib::write_stderr(err, asked);
    std::string line;
    // An int, so that EOF stays distinct from every byte value.
    int c = 0;
    while ((c = std::getc(in)) != EOF && c != '\n') {
        line += static_cast<char>(c);
    }
    // End of input after some text still counts as an answer, so "y" without a line feed means
    // yes. A read error discards what was read.
    if ((c == EOF && (line.empty() || std::ferror(in))) || !lib::is_valid_utf8(line)) {
        return default_yes;
    }
    std::string answer(lib::trim_white_space(line));
    if (answer.empty()) {
        return default_yes;
    }
    for (char& ch : answer) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    // Other text means no, even when the default is yes.
    return answer == "y" || answer == "yes";
}

} // namespace corvane::report::detail
