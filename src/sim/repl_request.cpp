#include "sim/repl_request.h"

#include <nlohmann/json.hpp>

namespace corvane::sim {

ReplRequest parse_repl_request(std::string_view line) {
    using nlohmann::json;
    json value;
    try {
        value = json::parse(line);
    } catch (const json::parse_error& e) {
        // The library's own prefix names its exception class, which says nothing to a client.
        std::string_view what = e.what();
        if (const std::size_t close = what.find("] "); what.starts_with("[json.") &&
                                                      close != std::string_view::npos)
            what.remove_prefix(close + 2);
        return {ReplRequest::Op::BadJson, std::string(what)};
    }
    if (!value.is_object())
        return {};
    const auto op = value.find("op");
    if (op == value.end() || !op->is_string())
        return {};
    const std::string& name = op->get_ref<const std::string&>();
    if (name == "back")
        return {ReplRequest::Op::Back, {}};
    if (name == "quit")
        return {ReplRequest::Op::Quit, {}};
    if (name != "event")
        return {};
    ReplRequest request{ReplRequest::Op::Event, {}};
    if (const auto event = value.find("event"); event != value.end() && event->is_string())
        request.text = event->get_ref<const std::string&>();
    return request;
}

} // namespace corvane::sim
