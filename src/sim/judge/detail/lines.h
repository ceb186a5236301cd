#pragma once
// The lines of a text as the judge sees them: split at LF, a CR right before the LF dropped, and
// no empty line after a final LF.
#include <optional>
#include <string_view>

namespace corvane::sim::judge::detail {

class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : rest_(text) {}

    // The next line, or nothing after the last one.
    std::optional<std::string_view> next() {
        if (rest_.empty())
            return std::nullopt;
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            rest_ = {};
            return line;
        }
        rest_.remove_prefix(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        return line;
    }

  private:
    std::string_view rest_;
};

} // namespace corvane::sim::judge::detail
