#include "sim/trace_items.h"

#include "lib/utf8.h"

#include <type_traits>

namespace corvane::sim {

namespace {

TraceArrow arrow_of_half(const SimHalfArrow& half) {
    TraceArrow arrow;
    const unsigned kind = static_cast<unsigned>(half.kind);
    arrow.points_left = kind >= 2;
    const bool queue = half.kind == HalfArrowKind::LeftQueueTarget ||
                       half.kind == HalfArrowKind::LeftQueueSource;
    std::string name(lib::trim_white_space(queue ? half.name + ".<q>" : half.name));
    if (name.empty() || name == "...")
        return arrow;
    TracePath segments;
    for (std::size_t from = 0;;) {
        const std::size_t dot = name.find('.', from);
        segments.push_back(name.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    if (segments.back() == "<q>") {
        // the whole name is the queue end
    } else if (segments.size() == 1) {
        arrow.event = std::move(segments.front());
        segments = {"sut"};
    } else {
        arrow.event = std::move(segments.back());
        segments.pop_back();
    }
    const bool names_left = half.kind == HalfArrowKind::RightSource ||
                            half.kind == HalfArrowKind::LeftTarget ||
                            half.kind == HalfArrowKind::LeftQueueTarget;
    (names_left ? arrow.left : arrow.right) = std::move(segments);
    return arrow;
}

template <class Line> TraceItem item_of_line(Line&& line) {
    return std::visit(
        [](auto&& v) -> TraceItem {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, SimHalfArrow>)
                return arrow_of_half(v);
            else if constexpr (std::is_same_v<T, SimText>)
                return TraceText{v.location.value_or("") + v.text, v.text, v.location};
            else
                return std::forward<decltype(v)>(v);
        },
        std::forward<Line>(line));
}

bool is_half(const TraceItem& item) {
    const auto* a = std::get_if<TraceArrow>(&item);
    return a && !(a->left && a->right);
}

// A half's one end is its source: it points right with only left, or left with only right.
bool is_source_half(const TraceArrow& a) { return a.points_left ? a.right && !a.left : a.left && !a.right; }
bool is_target_half(const TraceArrow& a) { return a.points_left ? a.left && !a.right : a.right && !a.left; }
bool names_no_end(const TraceArrow& a) { return !a.left && !a.right; }

TraceArrow self_message(TraceArrow half) {
    TracePath& end = half.left ? *half.left : *half.right;
    (half.left ? half.right : half.left) = end;
    return half;
}

// The merge over `items`, copying the halves it pairs, or moving them out when `Consume` (the
// caller no longer needs them).
template <bool Consume, class Items> MergedItems merge_arrows(Items& items) {
    const auto take = [](auto& arrow) -> decltype(auto) {
        if constexpr (Consume)
            return std::move(arrow);
        else
            return static_cast<const TraceArrow&>(arrow);
    };
    MergedItems merged(items);
    // The queue is the input from `next` on, with a half put back in front of it (`held`) while
    // the lines between it and its partner pass.
    std::size_t next = 0;
    std::optional<std::size_t> held;
    while (held || next < items.size()) {
        const std::size_t x = held ? *held : next++;
        held.reset();
        if (!is_half(items[x])) {
            merged.push_input(x);
            continue;
        }
        auto& h = std::get<TraceArrow>(items[x]);
        if (next == items.size()) {
            if (!names_no_end(h)) {
                merged.push_owned(self_message(take(h)));
            } else {
                merged.push_owned(text_item("error: split-arrows missing complement arrow"));
                merged.push_owned(text_item("error: arrow: " + describe_arrow(h)));
            }
            continue;
        }
        auto* n = std::get_if<TraceArrow>(&items[next]);
        if (!n) {
            merged.push_input(next++);
            held = x;
            continue;
        }
        if (names_no_end(h)) {
            ++next;
            merged.push_input_texts();
            merged.push_owned(text_item("error: split-arrows cannot be merged"));
            merged.push_owned(text_item("error: arrow1: " + describe_arrow(h)));
            merged.push_owned(text_item("error: arrow2: " + describe_arrow(*n)));
            continue;
        }
        if (is_source_half(h) && is_target_half(*n)) {
            ++next;
            merged.push_owned(merge_half_arrows(take(h), take(*n)));
            continue;
        }
        merged.push_owned(self_message(take(h)));
    }
    return merged;
}

std::string describe_side(const std::optional<TracePath>& path, const std::optional<std::string>& event) {
    if (!path)
        return "...";
    std::string out;
    for (const std::string& segment : *path) {
        out += segment;
        out += '.';
    }
    return out + event.value_or("");
}

} // namespace

TraceItem sim_line_to_item(const SimLine& line) { return item_of_line(line); }
TraceItem sim_line_to_item(SimLine&& line) { return item_of_line(std::move(line)); }

MergedItems::MergedItems(const std::vector<TraceItem>& input) : input_(&input) {
    for (std::size_t i = 0; i < input.size(); ++i)
        if (std::holds_alternative<TraceText>(input[i]))
            input_texts_.push_back(i);
}

void MergedItems::push_owned(TraceItem item) {
    entries_.push_back({From::Owned, owned_.size()});
    owned_.push_back(std::move(item));
}

std::vector<TraceItem> MergedItems::to_items() const {
    std::vector<TraceItem> out;
    for_each([&](const TraceItem& item) { out.push_back(item); });
    return out;
}

MergedItems merge_split_arrows(const std::vector<TraceItem>& items) {
    return merge_arrows<false>(items);
}

MergedItems merge_split_arrows_consuming(std::vector<TraceItem>& items) {
    return merge_arrows<true>(items);
}

TraceArrow merge_half_arrows(TraceArrow first, TraceArrow second) {
    const bool weak = !first.event || *first.event == "optional" || *first.event == "inevitable";
    if (weak && second.event)
        first.event = std::move(second.event);
    if (!first.left)
        first.left = std::move(second.left);
    else
        first.right = std::move(second.right);
    return first;
}

std::string describe_arrow(const TraceArrow& arrow) {
    return describe_side(arrow.left, arrow.event) + " " + std::string(arrow.arrow()) + " " +
           describe_side(arrow.right, arrow.event);
}

TraceItem text_item(std::string message) { return TraceText{message, message, std::nullopt}; }

} // namespace corvane::sim
