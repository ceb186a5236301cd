// libFuzzer target over the anonymizer: any text is rewritten, the same by the whole text, in
// pieces handed on as they are made, and read in pieces cut after each line feed (as a flattened
// model's are); a valid UTF-8 text stays valid; and anonymizing the result changes nothing
// (generated names are kept as they are). Never a crash, an internal error or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utf8.h"
#include "report/anonymize.h"

namespace {

std::string joined(bool (*road)(std::string_view, const std::function<bool(std::string_view)>&),
                   std::string_view text) {
    std::string out;
    if (!road(text, [&out](std::string_view piece) {
            out += piece;
            return true;
        }))
        std::abort();
    return out;
}

bool by_lines(std::string_view text, const std::function<bool(std::string_view)>& put) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t lf = text.find('\n', from);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        pieces.push_back(text.substr(from, end - from));
        from = end;
    }
    return corvane::report::anonymize_pieces(pieces, put);
}

bool streamed(std::string_view text, const std::function<bool(std::string_view)>& put) {
    return corvane::report::anonymize_source(text, put);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using corvane::report::anonymize_source;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string whole = anonymize_source(text);
    if (joined(streamed, text) != whole || joined(by_lines, text) != whole)
        std::abort();
    if (corvane::lib::is_valid_utf8(text) && !corvane::lib::is_valid_utf8(whole))
        std::abort();
    if (anonymize_source(whole) != whole)
        std::abort();
    return 0;
}
