#include "sim/detail/complete.h"

#include "lib/utf8.h"

#include <utf8proc.h>

namespace corvane::sim::detail {

Completion complete_event(const std::vector<std::string>& candidates, std::string_view line,
                          std::size_t cursor) {
    if (cursor > line.size())
        cursor = line.size();
    Completion out;
    // Forward over the characters before the cursor; a byte that starts no valid sequence counts
    // as one character that is not white space.
    std::size_t at = 0;
    while (at < cursor) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + at),
                             static_cast<utf8proc_ssize_t>(cursor - at), &cp);
        const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 1;
        at += width;
        if (n > 0 && lib::is_white_space(static_cast<char32_t>(cp)))
            out.word_start = at;
    }
    const std::string_view word = line.substr(out.word_start, cursor - out.word_start);
    for (const std::string& c : candidates)
        if (std::string_view(c).starts_with(word))
            out.choices.emplace_back(c, c);
    return out;
}

} // namespace corvane::sim::detail
