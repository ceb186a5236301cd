/*
 * Builds sorted lists of label pairs, from two sets' shared labels or from one set paired with
 * itself, and finds the next operand that shares a label with a given set, keeping its position in
 * the caller's range between calls.
 */
#include "compose/detail/label_sets.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::compose::detail {

namespace {

void sort_pairs(std::vector<LabelPair>& pairs) {
    std::sort(pairs.begin(), pairs.end(), [](const LabelPair& x, const LabelPair& y) {
        return x.left != y.left ? x.left < y.left : x.right < y.right;
    });
}

} // namespace

std::vector<LabelPair> bound_sync_pairs(const LabelSet& a, const LabelSet& b) {
    // A shared label is in both sets, so walking the smaller one finds the same pairs with fewer
    // look-ups.
    const LabelSet& walked = a.size() <= b.size() ? a : b;
    const LabelSet& other = a.size() <= b.size() ? b : a;
    std::vector<LabelPair> out;
    for (const std::string& label : walked)
        if (!label.empty() && label[0] == 'b' && label.find('.') != std::string::npos &&
            other.contains(label))
            out.push_back({label, label});
    sort_pairs(out);
    return out;
}

std::vector<LabelPair> identity_label_pairs(const LabelSet& labels) {
    std::vector<LabelPair> out;
    out.reserve(labels.size());
    for (const std::string& label : labels)
        out.push_back({label, label});
    sort_pairs(out);
    return out;
}

// With range [0, 3) and only operand 1 sharing a label, the first call returns 1 and leaves [2,
// 3); the next returns nothing and leaves [3, 3).
std::optional<std::size_t> next_sharing_operand(const LabelSet& labels,
                                                std::span<const LabelSet> operands,
                                                OperandRange& range) {
    CRV_ASSERT(range.from <= range.to && range.to <= operands.size(),
               "operand range [{}, {}) of {} operands", range.from, range.to, operands.size());
    for (std::size_t i = range.from; i < range.to; ++i) {
        const LabelSet& operand = operands[i];
        const LabelSet& small = operand.size() <= labels.size() ? operand : labels;
        const LabelSet& large = operand.size() <= labels.size() ? labels : operand;
        if (std::any_of(small.begin(), small.end(),
                        [&](const std::string& l) { return large.contains(l); })) {
            range.from = i + 1;
            return i;
        }
    }
    range.from = range.to;
    return std::nullopt;
}

void absorb_label_set(LabelSet& target, LabelSet&& source) {
    target.merge(source);
    // The merge leaves behind labels the target already held; this drops them, so the source ends
    // empty.
    source = LabelSet();
}

} // namespace corvane::compose::detail
