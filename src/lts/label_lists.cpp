#include "lts/label_lists.h"

#include "lts/detail/text_set.h"
#include "lts/labels.h"

namespace corvane::lts {
namespace {

using namespace text;

constexpr std::string_view illegal_class[] = {
    illegal,       explicit_illegal, non_compliance, non_compliance_crossport,
    missing_reply, second_reply,     invariant,      range_error,
    deadlock,      livelock,         queue_full,
};
constexpr std::string_view error_labels[] = {
    illegal,
    explicit_illegal,
    declarative_illegal,
    non_compliance,
    non_compliance_crossport,
    missing_reply,
    second_reply,
    invariant,
    range_error,
    deadlock,
    livelock,
    queue_full,
    queue_overflow,
    defer_queue_full,
};
constexpr std::string_view self_loop_stop[] = {
    illegal, explicit_illegal, declarative_illegal, non_compliance, non_compliance_crossport,
};
constexpr std::string_view fresh_state_stop[] = {invariant, range_error, second_reply,
                                                 missing_reply};
constexpr std::string_view queue_full_stop[] = {queue_full, defer_queue_full};
constexpr std::string_view early_stop[] = {
    illegal, explicit_illegal, invariant, queue_full, range_error, second_reply, missing_reply,
};
constexpr std::string_view chain_marker[] = {
    illegal,        deadlock,         livelock,         invariant,
    range_error,    second_reply,     queue_overflow,   missing_reply,
    non_compliance, explicit_illegal, defer_queue_full, declarative_illegal,
};
constexpr std::string_view early_verdict[] = {
    illegal,      livelock,      invariant,        range_error,      queue_overflow,
    second_reply, missing_reply, explicit_illegal, defer_queue_full,
};
constexpr std::string_view terminal_verdict[] = {
    illegal,
    deadlock,
    livelock,
    invariant,
    queue_full,
    range_error,
    second_reply,
    queue_overflow,
    missing_reply,
    non_compliance,
    explicit_illegal,
    defer_queue_full,
    non_compliance_crossport,
};
constexpr std::string_view aut_dropped[] = {non_compliance_refusal, non_compliance_inevitable};
constexpr std::string_view internal_marker[] = {queue_overflow, defer_queue_full, cycle_break};
constexpr std::string_view never_emitted[] = {no_fire, fire, cycle_break};
constexpr std::string_view non_compliance_all[] = {
    non_compliance,
    non_compliance_crossport,
    non_compliance_inevitable,
    non_compliance_refusal,
};
constexpr std::string_view transition_error[] = {
    illegal,       queue_full,     range_error,      second_reply,
    missing_reply, non_compliance, explicit_illegal, declarative_illegal,
};
constexpr std::string_view replay_verdict[] = {
    illegal,       queue_full,     range_error,      second_reply,
    missing_reply, non_compliance, explicit_illegal, declarative_illegal,
    deadlock,      livelock,       invariant,        non_deterministic,
};
constexpr std::string_view component_hidden[] = {inevitable, optional, declarative_illegal};
constexpr std::string_view interface_hidden[] = {tau, inevitable, optional, flush};
constexpr std::string_view determinism_hidden[] = {tau, inevitable, optional, declarative_illegal};
constexpr std::string_view illegal_self_loop[] = {illegal, explicit_illegal};
constexpr std::string_view illegal_loop[] = {illegal, explicit_illegal, declarative_illegal};
constexpr std::string_view deadlock_error[] = {
    illegal, queue_full, queue_overflow, invariant, range_error, missing_reply, second_reply,
};
constexpr std::string_view livelock_internal[] = {tau, flush, optional, inevitable};

struct NamedList {
    std::string_view name;
    detail::TextSet set;
};

// Indexed by LabelList.
constexpr NamedList lists[] = {
    {"IllegalClass", detail::TextSet(illegal_class)},
    {"ErrorLabel", detail::TextSet(error_labels)},
    {"SelfLoopStop", detail::TextSet(self_loop_stop)},
    {"FreshStateStop", detail::TextSet(fresh_state_stop)},
    {"QueueFullStop", detail::TextSet(queue_full_stop)},
    {"EarlyStop", detail::TextSet(early_stop)},
    {"ChainMarker", detail::TextSet(chain_marker)},
    {"EarlyVerdict", detail::TextSet(early_verdict)},
    {"TerminalVerdict", detail::TextSet(terminal_verdict)},
    {"AutDropped", detail::TextSet(aut_dropped)},
    {"InternalMarker", detail::TextSet(internal_marker)},
    {"NeverEmitted", detail::TextSet(never_emitted)},
    {"NonCompliance", detail::TextSet(non_compliance_all)},
    {"TransitionError", detail::TextSet(transition_error)},
    {"ReplayVerdict", detail::TextSet(replay_verdict)},
    {"ComponentHidden", detail::TextSet(component_hidden)},
    {"InterfaceHidden", detail::TextSet(interface_hidden)},
    {"DeterminismHidden", detail::TextSet(determinism_hidden)},
    {"IllegalSelfLoop", detail::TextSet(illegal_self_loop)},
    {"IllegalLoop", detail::TextSet(illegal_loop)},
    {"DeadlockError", detail::TextSet(deadlock_error)},
    {"LivelockInternal", detail::TextSet(livelock_internal)},
};
static_assert(std::size(lists) == label_list_count);

const NamedList& entry(LabelList list) {
    return lists[static_cast<int>(list)];
}

} // namespace

std::span<const std::string_view> label_list(LabelList list) {
    return entry(list).set.members();
}

std::string_view label_list_name(LabelList list) {
    return entry(list).name;
}

bool in_label_list(LabelList list, std::string_view label) {
    return entry(list).set.contains(label);
}

std::optional<std::string_view> aut_label_text(std::string_view label) {
    if (in_label_list(LabelList::AutDropped, label)) {
        return std::nullopt;
    }
    for (const LabelRename& rename : aut_renamed_labels) {
        if (label == rename.from) {
            return rename.to;
        }
    }
    if (classify_label(label) == LabelClass::HandlerEntry) {
        return tau;
    }
    return label;
}

} // namespace corvane::lts
