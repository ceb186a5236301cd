#include "replay/verdict_order.h"

#include "lts/label_lists.h"
#include "lts/label_rows.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace corvane::replay {

namespace {

using lts::VerifyCheck;

// `verify`'s checks of a component in the order its run takes them.
constexpr std::array check_order{VerifyCheck::Deterministic, VerifyCheck::Illegal,
                                 VerifyCheck::Deadlock, VerifyCheck::Livelock,
                                 VerifyCheck::Compliance};

// The place of the verdict among those `verify` reports: its check, then within the check its
// row among the deadlock check's error labels (the deadlock after them).
std::size_t rank(std::string_view label) {
    // A call the component refuses is a broken promise, as the replay words it.
    if (label == lts::text::declarative_illegal)
        label = lts::text::non_compliance;
    else if (lts::in_label_list(lts::LabelList::IllegalLoop, label))
        label = lts::text::illegal;
    const lts::VerifyRole& role = lts::verify_role(label);
    const auto check = std::find(check_order.begin(), check_order.end(), role.component);
    if (role.kind.empty() || check == check_order.end())
        return std::numeric_limits<std::size_t>::max();
    const std::size_t within = role.error_order >= 0 ? static_cast<std::size_t>(role.error_order)
                                                     : lts::deadlock_error_count;
    return static_cast<std::size_t>(check - check_order.begin()) * (lts::deadlock_error_count + 1) +
           within;
}

} // namespace

bool reported_before(std::string_view a, std::string_view b) {
    return rank(a) < rank(b);
}

} // namespace corvane::replay
