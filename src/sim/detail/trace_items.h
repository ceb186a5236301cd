#pragma once
// The elements of a sequence diagram before it is written, as plain values for tests to state:
// every read line becomes one `TraceItem`, and the two half-arrow lines of a message (its sending
// and its receiving end, possibly with other lines between them) are paired into one arrow.
#include "sim/sim_text.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::sim::detail {

struct TraceText {
    std::string full; // the location directly followed by the text
    std::string text;
    std::optional<std::string> location;
    friend bool operator==(const TraceText&, const TraceText&) = default;
};

using TracePath = std::vector<std::string>;

// A message (both ends present) or a half of one. Left and right are drawing positions: the
// source is left for an arrow pointing right ("->") and right for one pointing left ("<-").
struct TraceArrow {
    std::optional<TracePath> left;
    std::optional<TracePath> right;
    std::optional<std::string> event;
    bool points_left = false;
    std::string_view arrow() const { return points_left ? "<-" : "->"; }
    friend bool operator==(const TraceArrow&, const TraceArrow&) = default;
};

using TraceItem =
    std::variant<SimIllegal, TraceText, SimHeader, SimState, SimLabels, SimEligible, TraceArrow>;

TraceItem sim_line_to_item(const SimLine& line);
TraceItem sim_line_to_item(SimLine&& line);

// The merged list of a list of items. A half that cannot be paired with the next half before an
// arrow repeats every text item of the whole input; those repeats are held as one reference to
// the input's texts, so crafted input costs no more than its own size here. The merged list
// refers to `input`, which must outlive it.
class MergedItems {
  public:
    enum class From : unsigned char { Input, Owned, InputTexts };
    struct Entry {
        From from;
        std::size_t index; // into the input or the owned items; unused for InputTexts
    };

    explicit MergedItems(const std::vector<TraceItem>& input);

    const std::vector<TraceItem>& input() const { return *input_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<TraceItem>& owned() const { return owned_; }
    // The indices of the input's text items, in order: what an InputTexts entry stands for.
    const std::vector<std::size_t>& input_texts() const { return input_texts_; }

    // The item of an Input or Owned entry.
    const TraceItem& item(const Entry& e) const {
        return e.from == From::Owned ? owned_[e.index] : (*input_)[e.index];
    }
    // Calls `f` with every item of the merged list in order, repeats expanded.
    template <class F> void for_each(F&& f) const {
        for (const Entry& e : entries_) {
            if (e.from != From::InputTexts) {
                f(item(e));
                continue;
            }
            for (std::size_t i : input_texts_)
                f((*input_)[i]);
        }
    }
    // The merged list as plain items.
    std::vector<TraceItem> to_items() const;

    void push_input(std::size_t i) { entries_.push_back({From::Input, i}); }
    void push_owned(TraceItem item);
    void push_input_texts() { entries_.push_back({From::InputTexts, 0}); }

  private:
    const std::vector<TraceItem>* input_;
    std::vector<TraceItem> owned_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> input_texts_;
};

MergedItems merge_split_arrows(const std::vector<TraceItem>& items);

// "{left} {arrow} {right}", a side "..." when absent, else its path and event joined with ".".
std::string describe_arrow(const TraceArrow& arrow);
TraceItem text_item(std::string message);

} // namespace corvane::sim::detail
