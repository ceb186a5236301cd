#pragma once
// A depth-first walk of lists whose items open lists of their own (statement blocks, branches),
// with the lists still to finish on a stack of its own rather than the machine's: an else-if
// chain nests one list per arm, as many as a generated model writes, while a recursion may go
// only a few thousand levels deep. The first levels live inline, so a shallow walk allocates
// nothing.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "lib/failure.h"

namespace corvane::lib {

// Calls `step(item, enter)` on the items of `list` and of the lists entered, depth first in
// source order. `step` hands the lists an item opens to `enter`, in source order; they are walked
// before the item's later siblings. A step that returns true ends the walk, and so does the
// function (true); otherwise it returns false once every list is done.
template <class T, class Step> bool walk_nested_lists(std::span<const T> list, Step&& step) {
    constexpr std::size_t kInline = 16;
    std::array<std::span<const T>, kInline> inline_work;
    std::vector<std::span<const T>> more_work;
    std::size_t depth = 0;
    auto push = [&](std::span<const T> s) {
        if (depth < kInline)
            inline_work[depth] = s;
        else
            more_work.push_back(s);
        ++depth;
    };
    auto pop = [&] {
        --depth;
        if (depth < kInline)
            return inline_work[depth];
        std::span<const T> s = more_work.back();
        more_work.pop_back();
        return s;
    };
    std::array<std::span<const T>, 4> opened;
    std::size_t opened_count = 0;
    auto enter = [&](std::span<const T> s) {
        CRV_ASSERT(opened_count < opened.size(), "an item opens more than {} lists", opened.size());
        if (!s.empty())
            opened[opened_count++] = s;
    };
    push(list);
    while (depth > 0) {
        const std::span<const T> rest = pop();
        for (std::size_t i = 0; i < rest.size(); ++i) {
            opened_count = 0;
            if (step(rest[i], enter))
                return true;
            if (opened_count == 0)
                continue;
            push(rest.subspan(i + 1));
            for (std::size_t k = opened_count; k-- > 0;)
                push(opened[k]);
            break;
        }
    }
    return false;
}

} // namespace corvane::lib
