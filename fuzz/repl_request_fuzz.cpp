// libFuzzer target over the request reader of the JSON-lines session: any line gives a request
// (never an exception, a crash or an internal error). Only a line that is no JSON carries a
// text besides an event's, and that text is the reader's description without the library's
// class prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sim/repl_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using corvane::sim::ReplRequest;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const ReplRequest request = corvane::sim::parse_repl_request(line);
    switch (request.op) {
    case ReplRequest::Op::BadJson:
        if (request.text.empty() || request.text.starts_with("[json."))
            std::abort();
        break;
    case ReplRequest::Op::Back:
    case ReplRequest::Op::Quit:
    case ReplRequest::Op::Unknown:
        if (!request.text.empty())
            std::abort();
        break;
    case ReplRequest::Op::Event:
        break;
    }
    return 0;
}
