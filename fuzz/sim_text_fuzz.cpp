// libFuzzer target over the reader of simulate text and the sequence-diagram document made from
// it: any text is read into items, the document made from the text directly and the one made from
// its items agree, and a document is valid JSON. Never a crash, an internal error or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "sim/sim_text.h"
#include "sim/trace_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::sim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TraceDocument direct = trace_json_from_text(text);
    const TraceDocument from_items = trace_json_from_lines(parse_sim_text(text));
    if (direct != from_items)
        std::abort();
    if (const auto* document = std::get_if<std::string>(&direct)) {
        if (!nlohmann::json::accept(*document))
            std::abort();
    } else if (!std::get<TraceError>(direct).message.starts_with("trace: ")) {
        std::abort();
    }
    return 0;
}
