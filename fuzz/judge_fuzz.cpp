// libFuzzer target over the golden judge's comparer: the first byte picks the classification,
// the rest is the golden and the new output, split at the first NUL byte (without one, a text
// judged against itself). Any pair gets the decision table's outcome for the difference found,
// under a key that names the classification, and a text judged against itself is identical.
// Never a crash, an internal error or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/judge/judge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::sim;
    if (size == 0)
        return 0;
    const auto c = static_cast<corvane::sim::judge::Classification>(
        data[0] % corvane::sim::judge::classification_count);
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view golden = rest.substr(0, nul);
    const std::string_view ours = nul == std::string_view::npos ? golden : rest.substr(nul + 1);

    const corvane::sim::judge::JudgeResult result =
        corvane::sim::judge::judge_compare(golden, ours, c);
    if (result.outcome != corvane::sim::judge::judge_decision(c, result.kind) ||
        !result.key.starts_with(corvane::sim::judge::classification_name(c)))
        std::abort();
    if (corvane::sim::judge::judge_compare(golden, golden, c).kind !=
        corvane::sim::judge::DiffKind::Identical)
        std::abort();
    return 0;
}
