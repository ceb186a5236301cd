#pragma once
// The pairing of half arrows into messages, written once for every form of item it runs on: the
// plain trace items and the document's compact items. An arrow type has `left` and `right`
// (optional paths), `event` (an optional text) and `points_left`.
#include "lts/label_lists.h"
#include "sim/sim_text.h"
#include "sim/detail/trace_items.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::sim::detail {

// What the name of a half-arrow line says: a path given as its dotted text (split at every "."
// when used) and an event. `none`: the name names no end ("..." or empty).
struct HalfName {
    bool none = false;
    bool points_left = false;
    bool names_left = false;   // the path is the left end, else the right
    std::string_view dotted;   // the path's segments joined with "."
    bool queued = false;       // one more segment "<q>" follows them
    std::optional<std::string_view> event;
};
HalfName read_half_name(HalfArrowKind kind, std::string_view name);
// The segments of a half's path.
TracePath half_path(const HalfName& name);

template <class Arrow> bool is_half_arrow(const Arrow& a) { return !(a.left && a.right); }
// A half's one end is its source: it points right with only left, or left with only right.
template <class Arrow> bool is_source_half(const Arrow& a) {
    return a.points_left ? a.right && !a.left : a.left && !a.right;
}
template <class Arrow> bool is_target_half(const Arrow& a) {
    return a.points_left ? a.left && !a.right : a.right && !a.left;
}
template <class Arrow> bool names_no_end(const Arrow& a) { return !a.left && !a.right; }

template <class Arrow> Arrow self_message(Arrow half) {
    auto& end = half.left ? *half.left : *half.right;
    (half.left ? half.right : half.left) = end;
    return half;
}

template <class Arrow> Arrow merge_halves(Arrow first, Arrow second) {
    const bool weak = !first.event || lts::is_modal_event(*first.event);
    if (weak && second.event)
        first.event = std::move(second.event);
    if (!first.left)
        first.left = std::move(second.left);
    else
        first.right = std::move(second.right);
    return first;
}

// Pairs the items pushed one by one. `Out` gives, for its `Token` (one item): `arrow(token)`,
// the arrow it stands for or null; `take(token)`, a copy of that arrow (or the arrow itself, when
// the caller gives it up); `pass(token)`, an item that goes to the result as it is; `add(arrow)`,
// an arrow made here; `text(message)`, a text made here; `repeat_texts()`, a repeat of every
// text item of the input; `describe(arrow)`.
template <class Out> class ArrowPairing {
  public:
    using Token = typename Out::Token;
    explicit ArrowPairing(Out& out) : out_(out) {}

    void push(Token x) {
        if (held_) {
            auto* n = out_.arrow(x);
            // Lines between two halves come out before the message.
            if (!n) {
                out_.pass(std::move(x));
                return;
            }
            auto& h = *out_.arrow(*held_);
            if (names_no_end(h)) {
                out_.repeat_texts();
                out_.text("error: split-arrows cannot be merged");
                out_.text("error: arrow1: " + out_.describe(h));
                out_.text("error: arrow2: " + out_.describe(*n));
                held_.reset();
                return;
            }
            if (is_source_half(h) && is_target_half(*n)) {
                out_.add(merge_halves(out_.take(*held_), out_.take(x)));
                held_.reset();
                return;
            }
            out_.add(self_message(out_.take(*held_)));
            held_.reset();
        }
        if (const auto* a = out_.arrow(x); a && is_half_arrow(*a))
            held_ = std::move(x);
        else
            out_.pass(std::move(x));
    }

    // A half waits for its partner: the items pushed so far are not all out.
    bool holding() const { return held_.has_value(); }

    // The end of the items: a half still waiting finds no partner.
    void finish() {
        if (!held_)
            return;
        auto& h = *out_.arrow(*held_);
        if (names_no_end(h)) {
            out_.text("error: split-arrows missing complement arrow");
            out_.text("error: arrow: " + out_.describe(h));
        } else {
            out_.add(self_message(out_.take(*held_)));
        }
        held_.reset();
    }

  private:
    Out& out_;
    std::optional<Token> held_;
};

// "{left} {arrow} {right}", a side "..." when absent, else its path and event joined with ".".
template <class Path>
std::string describe_arrow_sides(const Path* left, const Path* right,
                                 std::optional<std::string_view> event, bool points_left) {
    const auto side = [&](const Path* path) {
        if (!path)
            return std::string("...");
        std::string out;
        for (const auto& segment : *path) {
            out += segment;
            out += '.';
        }
        return out += event.value_or("");
    };
    return side(left) + (points_left ? " <- " : " -> ") + side(right);
}

} // namespace corvane::sim::detail
