// libFuzzer target: any text either parses or gives a four-line grammar error; never a crash,
// an internal error or a stack overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/syntax/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = corvane::frontend::parse_model(text, "fuzz.tvn");
    if (!result.ok) {
        std::size_t lines = 0;
        for (char c : result.error)
            lines += c == '\n';
        // The source line itself may hold no line end, so exactly three separate the four lines.
        if (lines != 3 || result.error.rfind("fuzz.tvn:", 0) != 0)
            std::abort();
    }
    return 0;
}
