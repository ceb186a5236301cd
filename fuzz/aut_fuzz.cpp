// libFuzzer target over the `.aut` reader: any text either gives nothing or a graph within the
// reader's bound on states, and the graph written back (every edge, labels as they are) reads
// again to the same graph. Never a crash, an internal error or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lts/aut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::lts;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Lts> graph = read_aut(text);
    if (!graph)
        return 0;
    if (graph->num_states > aut_state_limit(text.size()))
        std::abort();
    // A text this short declares at most the million states any text may: the written one,
    // however much shorter, reads within the bound too.
    const std::string written = aut_text(*graph, AutLabels::verbatim);
    const std::optional<Lts> again = read_aut(written);
    if (!again || *again != *graph)
        std::abort();
    return 0;
}
