/*
 * Numbers label texts through a map and a list kept in step, so that `labels[id]` gives back the
 * text of an id.
 */
#include "ltskit/flat_lts.h"

#include "lib/failure.h"

namespace corvane::ltskit {

std::uint32_t intern_label(LabelTable& table, std::string_view text) {
    // Takes effect only when the text is new: "a", "b", "a" get 0, 1, 0.
    const auto next = static_cast<std::uint32_t>(table.labels.size());
    const auto [it, inserted] = table.ids.try_emplace(text, next);
    if (inserted)
        table.labels.push_back(text);
    return it->second;
}

std::optional<std::uint32_t> label_id(const LabelTable& table, std::string_view text) {
    const auto it = table.ids.find(text);
    if (it == table.ids.end())
        return std::nullopt;
    return it->second;
}

std::uint32_t required_label_id(const LabelTable& table, std::string_view text) {
    const auto id = label_id(table, text);
    if (!id)
        lib::internal_error("no entry found for key");
    return *id;
}

} // namespace corvane::ltskit
