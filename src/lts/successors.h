#pragma once
// The successor index of an LTS: each state's transitions as one run of positions into the
// transition list, in list order (a compressed row index), built once by one counting pass and
// read through the list itself, so that no second copy of the edges is made. `build_rows` is that
// construction on its own, for the algorithms that keep a payload of their own per entry (labels
// renumbered, 32-bit targets, a predecessor's label) beside the offsets.
#include "lib/huge_vector.h"
#include "lts/transition.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>

namespace corvane::lts {

inline constexpr std::uint64_t no_row = std::numeric_limits<std::uint64_t>::max();

// Rows of `count` items: item i belongs to row `row_of(i)` (below `rows`; any other value, such
// as `no_row`, leaves it out). `offsets` gets rows + 1 entries, row r being the entries
// [offsets[r], offsets[r + 1]); then `size(total)` is called, and `place(k, i)` once for every
// item of a row, k its entry. A row holds its items in item order. The placing pass visits the
// items from the last to the first, each row filling from its end, so that the counts turn into
// the starts in place.
template <class Offsets, class RowOf, class Size, class Place>
void build_rows(std::uint64_t rows, std::size_t count, RowOf row_of, Offsets& offsets, Size size,
                Place place) {
    offsets.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (std::size_t i = 0; i < count; ++i)
        if (const std::uint64_t r = row_of(i); r < rows)
            ++offsets[r];
    for (std::uint64_t r = 1; r <= rows; ++r)
        offsets[r] += offsets[r - 1];
    size(static_cast<std::size_t>(offsets[rows]));
    for (std::size_t i = count; i-- > 0;)
        if (const std::uint64_t r = row_of(i); r < rows)
            place(static_cast<std::size_t>(--offsets[r]), i);
}

// The transitions of one row, in row order.
class TransitionRow {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Transition;
        using difference_type = std::ptrdiff_t;
        using pointer = const Transition*;
        using reference = const Transition&;
        iterator() = default;
        iterator(const std::uint32_t* at, const Transition* list) : at_(at), list_(list) {}
        reference operator*() const { return list_[*at_]; }
        pointer operator->() const { return &list_[*at_]; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++at_;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

      private:
        const std::uint32_t* at_ = nullptr;
        const Transition* list_ = nullptr;
    };

    TransitionRow(std::span<const std::uint32_t> positions, const Transition* list)
        : positions_(positions), list_(list) {}
    iterator begin() const { return {positions_.data(), list_}; }
    iterator end() const { return {positions_.data() + positions_.size(), list_}; }
    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    const Transition& operator[](std::size_t k) const { return list_[positions_[k]]; }
    // The positions in the list.
    std::span<const std::uint32_t> positions() const { return positions_; }

  private:
    std::span<const std::uint32_t> positions_;
    const Transition* list_;
};

class SuccessorIndex {
  public:
    // No states.
    SuccessorIndex() = default;
    // Row s (below `num_states`): the positions of the transitions whose source is s. A list of
    // 2^32 transitions or more, whose positions the index cannot hold, is an internal error.
    SuccessorIndex(std::span<const Transition> transitions, std::uint64_t num_states);

    // (A moved-from index has no states either.)
    std::uint64_t num_states() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    // Entries in all rows.
    std::size_t size() const { return positions_.size(); }
    // Row s is entries row_begin(s) .. row_end(s) of `positions`.
    std::size_t row_begin(std::uint64_t s) const { return offsets_[s]; }
    std::size_t row_end(std::uint64_t s) const { return offsets_[s + 1]; }
    std::span<const std::uint32_t> positions() const { return positions_; }
    std::span<const std::uint32_t> row(std::uint64_t s) const {
        return {positions_.data() + offsets_[s], positions_.data() + offsets_[s + 1]};
    }
    // Row s as the transitions of `list`, the list the index was built over.
    TransitionRow transitions(std::span<const Transition> list, std::uint64_t s) const {
        return {row(s), list.data()};
    }

  private:
    lib::HugeVector<std::uint32_t> offsets_ = lib::HugeVector<std::uint32_t>(1, 0);
    lib::UnwrittenVector<std::uint32_t> positions_;
};

} // namespace corvane::lts
