/*
 * Turns parsed simulate lines into trace items and joins split arrows. A half arrow's kind and
 * name are first read into a path, an optional event and a direction, which become an arrow with
 * at most one side filled. The merge then feeds item indices in order to the pairing, which
 * answers through a small adapter. The result mixes references into the input list with items it
 * owns, so the input must outlive it unchanged.
 */
#include "sim/detail/trace_items.h"

#include "sim/detail/arrow_pairing.h"
#include "sim/detail/sim_line_reader.h"

#include <type_traits>

namespace corvane::sim::detail {

// Splits at each dot and keeps empty segments: "a.b" gives "a", "b", and an empty name still gives
// one empty segment. A queued name gets "<q>" as an extra last segment.
TracePath half_path(const HalfName& name) {
    const std::string_view dotted = name.dotted;
    TracePath segments;
    for (std::size_t from = 0;;) {
        const std::size_t dot = dotted.find('.', from);
        segments.emplace_back(dotted.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    if (name.queued)
        segments.emplace_back("<q>");
    return segments;
}

namespace {

TraceArrow arrow_of_half(const SimHalfArrow& half) {
    const HalfName n = read_half_name(half.kind, half.name);
    TraceArrow arrow;
    arrow.points_left = n.points_left;
    // Both sides stay unset here; only the direction survives.
    if (n.none)
        return arrow;
    if (n.event)
        arrow.event = std::string(*n.event);
    (n.names_left ? arrow.left : arrow.right) = half_path(n);
    return arrow;
}

template <class Line> TraceItem item_of_line(Line&& line) {
    return std::visit(
        [](auto&& v) -> TraceItem {
            using T = std::decay_t<decltype(v)>;
            // A text item holds the location joined to the text as well as each part alone. Kinds
            // without a case of their own pass through, moved when the line is an rvalue.
            if constexpr (std::is_same_v<T, SimHalfArrow>)
                return arrow_of_half(v);
            else if constexpr (std::is_same_v<T, SimText>)
                return TraceText{v.location.value_or("") + v.text, v.text, v.location};
            else
                return std::forward<decltype(v)>(v);
        },
        std::forward<Line>(line));
}

// The pairing over a list of plain items, copying the halves it pairs.
class MergeInto {
  public:
    using Token = std::size_t; // an index into the items

    MergeInto(const std::vector<TraceItem>& items, MergedItems& merged) : items_(items), merged_(merged) {}

    const TraceArrow* arrow(Token i) const { return std::get_if<TraceArrow>(&items_[i]); }
    // Copies, because the input is const and merged entries may still refer to it.
    TraceArrow take(Token i) const { return std::get<TraceArrow>(items_[i]); }
    void pass(Token i) { merged_.push_input(i); }
    void add(TraceArrow arrow) { merged_.push_owned(std::move(arrow)); }
    void text(std::string message) { merged_.push_owned(text_item(std::move(message))); }
    void repeat_texts() { merged_.push_input_texts(); }
    std::string describe(const TraceArrow& a) const { return describe_arrow(a); }

  private:
    const std::vector<TraceItem>& items_;
    MergedItems& merged_;
};

} // namespace

TraceItem sim_line_to_item(const SimLine& line) { return item_of_line(line); }
TraceItem sim_line_to_item(SimLine&& line) { return item_of_line(std::move(line)); }

MergedItems::MergedItems(const std::vector<TraceItem>& input) : input_(&input) {
    for (std::size_t i = 0; i < input.size(); ++i)
        if (std::holds_alternative<TraceText>(input[i]))
            input_texts_.push_back(i);
}

void MergedItems::push_owned(TraceItem item) {
    // The index is taken before the push, so it is the new item's place; unlike a pointer, it
    // stays valid when the vector grows.
    entries_.push_back({From::Owned, owned_.size()});
    owned_.push_back(std::move(item));
}

// Copies every entry in merged order, so the result no longer depends on the input list.
std::vector<TraceItem> MergedItems::to_items() const {
    std::vector<TraceItem> out;
    for_each([&](const TraceItem& item) { out.push_back(item); });
    return out;
}

MergedItems merge_split_arrows(const std::vector<TraceItem>& items) {
    MergedItems merged(items);
    MergeInto out(items, merged);
    ArrowPairing pairing(out);
    for (std::size_t i = 0; i < items.size(); ++i)
        pairing.push(i);
    pairing.finish();
    return merged;
}

std::string describe_arrow(const TraceArrow& arrow) {
    return describe_arrow_sides(arrow.left ? &*arrow.left : nullptr,
                                        arrow.right ? &*arrow.right : nullptr, arrow.event,
                                        arrow.points_left);
}

TraceItem text_item(std::string message) { return TraceText{message, message, std::nullopt}; }

HalfName read_half_name(HalfArrowKind kind, std::string_view name) {
    HalfName n;
    const unsigned k = static_cast<unsigned>(kind);
    // Relies on the enumerator order: the kinds from 2 up point left.
    n.points_left = k >= 2;
    n.names_left = kind == HalfArrowKind::RightSource || kind == HalfArrowKind::LeftTarget ||
                   kind == HalfArrowKind::LeftQueueTarget;
    // The queue kinds name "{}.<q>": the whole name is then the queue end's path.
    if (kind == HalfArrowKind::LeftQueueTarget || kind == HalfArrowKind::LeftQueueSource) {
        // Returning early keeps a blank or "..." name from counting as none here.
        n.dotted = trim_start(name);
        n.queued = true;
        return n;
    }
    name = trim(name);
    if (name.empty() || name == "...") {
        n.none = true;
        return n;
    }
    const std::size_t last_dot = name.rfind('.');
    const std::string_view last = last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
    // "p.<q>" stays whole as a path without an event; `queued` stays unset, or `half_path` would
    // append a second "<q>".
    if (last == "<q>") {
        n.dotted = name;
    } else if (last_dot == std::string_view::npos) {
        // A bare "hello" becomes event "hello" on "sut", while "a.p.hello" gives path "a.p" and
        // event "hello".
        n.dotted = "sut";
        n.event = name;
    } else {
        n.dotted = name.substr(0, last_dot);
        n.event = last;
    }
    return n;
}

} // namespace corvane::sim::detail
