/*
 * Turns a step's labels into single-label transitions appended to the caller's list, drawing fresh
 * state ids from the caller's counter. The chain role of each label decides whether the chain
 * continues or ends in a fixed shape. Overflow verdicts are joined into one text here and split
 * again into the labels that the overflow shape reads.
 */
#include "lts/label_chain.h"

#include "lts/detail/label_entry.h"

namespace corvane::lts {

Transition new_transition(std::uint64_t source, std::string_view text, std::uint64_t target) {
    return Transition{source, target, intern_label(text)};
}

// With source 4, target 9, next_id 20 and ordinary labels a, b, c, the edges are 4-a-20, 20-b-21
// and 21-c-9, leaving next_id at 22. An empty list adds no edge.
void rewrite_special_labels(std::vector<Transition>& transitions, std::uint64_t& next_id,
                            std::uint64_t source, std::uint64_t target,
                            std::span<const LabelId> labels) {
    std::uint64_t current = source;
    auto edge = [&](std::uint64_t from, LabelId label, std::uint64_t to) {
        transitions.push_back(Transition{from, to, label});
    };
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const LabelId label = labels[i];
        // Only a candidate: the id is taken when a case advances next_id, so the cases that need
        // no new state use none up.
        const std::uint64_t f = next_id;
        switch (detail::label_entry(label).role) {
        case ChainRole::SelfLoopStop:
            edge(current, label, current);
            return;
        case ChainRole::FreshStateStop:
            next_id = f + 1;
            edge(current, label, f);
            return;
        case ChainRole::QueueFullStop:
            // The defer-queue marker never stands on an edge: it shows as "<queue-full>".
            next_id = f + 1;
            edge(current, known_label::queue_full, f);
            edge(f, known_label::illegal, f);
            return;
        case ChainRole::QueueOverflow: {
            // Two ways to the same end: the overflow right away, or the event that did not fit
            // and then the overflow.
            const LabelId event =
                i + 1 < labels.size() ? labels[i + 1] : known_label::queue_overflow_default_event;
            // From state 4 with f = 20, one way runs 4, 20, 22 and the other 4, 21, 22, so next_id
            // becomes 23. Labels after the event are not read.
            next_id = f + 3;
            edge(current, known_label::queue_full, f);
            edge(f, known_label::illegal, f);
            edge(f, event, f + 2);
            edge(current, event, f + 1);
            edge(f + 1, known_label::queue_full, f + 2);
            edge(f + 2, known_label::illegal, f + 2);
            return;
        }
        // Adds no edge of its own, so the chain ends in the state reached so far.
        case ChainRole::DeadlockStop:
            return;
        case ChainRole::LivelockStop:
            edge(current, known_label::tau, current);
            return;
        case ChainRole::Ordinary:
            if (i + 1 == labels.size()) {
                edge(current, label, target);
                return;
            }
            next_id = f + 1;
            edge(current, label, f);
            current = f;
            break;
        }
    }
}

bool has_error_label(std::span<const LabelId> labels) {
    for (LabelId label : labels) {
        if (label_in(label, LabelList::ErrorLabel)) {
            return true;
        }
    }
    return false;
}

std::string queue_overflow_verdict(std::string_view event_label) {
    std::string verdict(text::queue_overflow);
    verdict.push_back(text::queue_overflow_separator);
    verdict.append(event_label);
    return verdict;
}

void append_verdict_labels(std::vector<LabelId>& labels, std::string_view verdict) {
    const std::size_t marker = text::queue_overflow.size();
    // The strict size test keeps the index in range; a bare marker without separator is interned
    // whole below.
    if (verdict.size() > marker && verdict.starts_with(text::queue_overflow) &&
        verdict[marker] == text::queue_overflow_separator) {
        labels.push_back(known_label::queue_overflow);
        labels.push_back(intern_label(verdict.substr(marker + 1)));
        labels.push_back(known_label::illegal);
        return;
    }
    labels.push_back(intern_label(verdict));
}

} // namespace corvane::lts
