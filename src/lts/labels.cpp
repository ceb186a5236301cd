/*
 * Reads a transition label text in two independent ways, as a parsed kind and as a coarse class,
 * and writes a kind back as text. The file-local constexpr functions parse_view and classify do
 * the reading, and the public functions forward to them, so that rows_read_as_stated can run the
 * same code over label_rows at compile time. Parsing depends on the order of its tests, because
 * one text can fit several rules. In the other direction, label_kind_text rebuilds a text from the
 * variant, taking verdict texts from a table derived from the same rows.
 */
#include "lts/labels.h"

#include "lts/detail/label_sets.h"
#include "lts/label_rows.h"

#include <algorithm>
#include <array>
#include <optional>

namespace corvane::lts {
namespace {

using VerdictKind = BasicLabelKind<std::string_view>::Verdict;

// Whether `row` is the verdict `verdict`. Without std::get_if: under -fsanitize=undefined g++
// takes no test of a pointer into the table as a constant expression.
constexpr bool row_is_verdict(const LabelRow& row, LabelVerdict verdict) {
    return std::holds_alternative<VerdictKind>(row.kind.value) &&
           std::get<VerdictKind>(row.kind.value).verdict == verdict;
}

// The text of the first row that carries `verdict`; empty when none does.
constexpr std::string_view first_verdict_text(LabelVerdict verdict) {
    for (const LabelRow& row : label_rows)
        if (row_is_verdict(row, verdict))
            return row.text.value;
    return {};
}

// Indexed by LabelVerdict.
constexpr auto verdict_texts = [] {
    // Sized by label_verdict_count, so that constant has to grow together with the enum. The first
    // matching row wins, so the order of label_rows decides which text stands for a verdict that
    // several rows carry.
    std::array<std::string_view, label_verdict_count> texts{};
    for (std::size_t v = 0; v < texts.size(); ++v)
        texts[v] = first_verdict_text(static_cast<LabelVerdict>(v));
    return texts;
}();
static_assert(std::none_of(verdict_texts.begin(), verdict_texts.end(),
                           [](std::string_view t) { return t.empty(); }),
              "every verdict has a row");

// Must keep the order of LabelClass, because debug_name indexes by the enum's value: Illegal is 7
// and picks the eighth name.
constexpr std::array<std::string_view, 9> class_names{
    "Normal", "Tau",   "HandlerEntry", "Inevitable", "Optional",
    "Flush",  "Defer", "Illegal",      "External",
};

constexpr detail::TextSet illegal_class = detail::list_set(LabelList::IllegalClass);

constexpr bool is_handler_entry(std::string_view t) {
    return t.starts_with(text::handler_entry_prefix) || t.starts_with(text::queue_dispatch_prefix);
}

constexpr std::optional<LabelVerdict> verdict_of(std::string_view t) {
    // Every verdict text is bracketed; most texts are not, which ends the search at once.
    if (t.size() < 9 || t.front() != '<' || t.back() != '>') {
        return std::nullopt;
    }
    // By index and by reference, without a pointer to test (see find_label_row_index).
    const std::size_t i = find_label_row_index(t);
    // An index equal to label_row_count means no row was found, so it has to be tested before
    // label_rows[i] is read. A bracketed text whose row is not a verdict also gives nullopt, and
    // parse_view goes on to its later rules.
    if (i == label_row_count || !std::holds_alternative<VerdictKind>(label_rows[i].kind.value))
        return std::nullopt;
    return std::get<VerdictKind>(label_rows[i].kind.value).verdict;
}

// The caller must already know that `t` ends with `suffix`; with a longer suffix the unsigned
// subtraction would wrap.
constexpr std::string_view without_suffix(std::string_view t, std::string_view suffix) {
    return t.substr(0, t.size() - suffix.size());
}

// One kind in another text form: owned to view or back. A new variant is a compile error here.
template <typename To, typename From>
typename BasicLabelKind<To>::Variant convert(const typename BasicLabelKind<From>::Variant& kind) {
    using F = BasicLabelKind<From>;
    using T = BasicLabelKind<To>;
    using Result = typename T::Variant;
    return std::visit(
        [](const auto& v) -> Result {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, typename F::PortEvent>) {
                // The explicit To(...) is needed because std::string does not convert implicitly
                // from std::string_view. In the other direction it makes a view that borrows from
                // `kind`.
                return typename T::PortEvent{To(v.port), To(v.event)};
            } else if constexpr (std::is_same_v<V, typename F::Modal>) {
                return typename T::Modal{To(v.port), v.modality};
            } else if constexpr (std::is_same_v<V, typename F::Flush>) {
                return typename T::Flush{To(v.port)};
            } else if constexpr (std::is_same_v<V, typename F::HandlerEntry>) {
                return typename T::HandlerEntry{};
            } else if constexpr (std::is_same_v<V, typename F::Tau>) {
                return typename T::Tau{};
            } else if constexpr (std::is_same_v<V, typename F::Defer>) {
                return typename T::Defer{};
            } else if constexpr (std::is_same_v<V, typename F::Verdict>) {
                return typename T::Verdict{v.verdict};
            } else {
                static_assert(std::is_same_v<V, typename F::Internal>);
                return typename T::Internal{To(v.text)};
            }
        },
        kind);
}

std::string joined(std::string_view port, std::string_view rest) {
    std::string out;
    // Port, dot and rest fit in one reservation: "p" and "<flush>" need 1 + 1 + 7 = 9 bytes.
    out.reserve(port.size() + 1 + rest.size());
    out.append(port).push_back('.');
    out.append(rest);
    return out;
}

constexpr LabelKindView parse_view(std::string_view t) {
    using K = BasicLabelKind<std::string_view>;
    if (t == text::tau) {
        return K::Tau{};
    }
    // Only the exact text is a Defer kind, while classify also puts texts starting with
    // defer_origin_prefix in the Defer class.
    if (t == text::defer) {
        return K::Defer{};
    }
    if (t == text::flush) {
        return K::Flush{{}};
    }
    // Stands before the suffix rules, as in classify, so a text matching both is a handler entry
    // in both readings. Whatever follows the prefix is not kept in the kind.
    if (is_handler_entry(t)) {
        return K::HandlerEntry{};
    }
    // The suffix rules must come before the dot search. A flush at port "p" is written
    // "p.<flush>", which would otherwise split into port "p" and event "<flush>".
    if (t.ends_with(text::flush_suffix)) {
        return K::Flush{without_suffix(t, text::flush_suffix)};
    }
    if (t == text::optional) {
        return K::Modal{{}, Modality::Optional};
    }
    if (t == text::inevitable) {
        return K::Modal{{}, Modality::Inevitable};
    }
    if (t.ends_with(text::inevitable_suffix)) {
        return K::Modal{without_suffix(t, text::inevitable_suffix), Modality::Inevitable};
    }
    if (t.ends_with(text::optional_suffix)) {
        return K::Modal{without_suffix(t, text::optional_suffix), Modality::Optional};
    }
    if (std::optional<LabelVerdict> v = verdict_of(t)) {
        return K::Verdict{*v};
    }
    // Splits at the first dot only: "a.b.c" gives port "a" and event "b.c". Because this precedes
    // the "__" test, "__a.b" is a port event and not an Internal.
    if (std::size_t dot = t.find('.'); dot != std::string_view::npos) {
        return K::PortEvent{t.substr(0, dot), t.substr(dot + 1)};
    }
    if (t.starts_with("__")) {
        return K::Internal{t};
    }
    // Everything left is an event without a port, including the empty text.
    return K::PortEvent{{}, t};
}

constexpr LabelClass classify(std::string_view t) {
    const std::size_t n = t.size();
    if (n == 3) {
        return t == text::tau ? LabelClass::Tau : LabelClass::Normal;
    }
    // Also keeps the empty text away from front() and back() below, which need at least one byte.
    if (n < 7) {
        return LabelClass::Normal;
    }
    // The suffix rules are told apart by the last byte and the prefix rules by the first, so
    // a plain event label is done after two byte tests.
    const char first = t.front();
    if (first == '<' && is_handler_entry(t)) {
        return LabelClass::HandlerEntry;
    }
    switch (t.back()) {
    case '>':
        if (t == text::flush) {
            return LabelClass::Flush;
        }
        if (t == text::defer) {
            return LabelClass::Defer;
        }
        // parse_view has no matching rule, so the kind of an external label comes from whichever
        // of its general rules fits.
        if (t.ends_with(text::external_suffix)) {
            return LabelClass::External;
        }
        if (t.ends_with(text::flush_suffix)) {
            return LabelClass::Flush;
        }
        // Leaves only the switch: a bracketed text that matched nothing here still reaches the '<'
        // rules below.
        break;
    case 'e':
        if (t == text::inevitable || t.ends_with(text::inevitable_suffix)) {
            return LabelClass::Inevitable;
        }
        break;
    case 'l':
        if (t == text::optional || t.ends_with(text::optional_suffix)) {
            return LabelClass::Optional;
        }
        break;
    default:
        break;
    }
    if (first == '<') {
        if (t.starts_with(text::defer_origin_prefix)) {
            return LabelClass::Defer;
        }
        if (illegal_class.contains(t)) {
            return LabelClass::Illegal;
        }
    }
    return LabelClass::Normal;
}

// Each row reads as it says.
constexpr bool rows_read_as_stated() {
    for (const LabelRow& row : label_rows)
        if (parse_view(row.text.value) != row.kind.value ||
            classify(row.text.value) != row.cls.value)
            return false;
    return true;
}
// Editing a row, a rule or the order of the rules so that a row's text no longer gives its stated
// kind and class stops the build. Texts without a row, such as those with a port before a suffix,
// are not covered.
static_assert(rows_read_as_stated());

} // namespace

// The result borrows from `t`, which is why LabelTable::intern parses its stored copy and not the
// caller's text.
LabelKindView parse_label_view(std::string_view t) {
    return parse_view(t);
}

LabelKind to_owned(const LabelKindView& kind) {
    return convert<std::string, std::string_view>(kind);
}

LabelClass classify_label(std::string_view t) {
    return classify(t);
}

// An empty port selects the bare form without a dot, so Modal with no port gives just the word,
// and with port "p" gives "p." followed by the word.
std::string label_kind_text(const LabelKindView& kind) {
    using V = BasicLabelKind<std::string_view>;
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, V::PortEvent>) {
                return v.port.empty() ? std::string(v.event) : joined(v.port, v.event);
            } else if constexpr (std::is_same_v<T, V::Modal>) {
                std::string_view word =
                    v.modality == Modality::Inevitable ? text::inevitable : text::optional;
                return v.port.empty() ? std::string(word) : joined(v.port, word);
            } else if constexpr (std::is_same_v<T, V::Flush>) {
                return v.port.empty() ? std::string(text::flush) : joined(v.port, text::flush);
            } else if constexpr (std::is_same_v<T, V::HandlerEntry>) {
                return std::string(text::handler_entry);
            } else if constexpr (std::is_same_v<T, V::Tau>) {
                return std::string(text::tau);
            } else if constexpr (std::is_same_v<T, V::Defer>) {
                return std::string(text::defer);
            } else if constexpr (std::is_same_v<T, V::Verdict>) {
                return std::string(verdict_text(v.verdict));
            } else {
                static_assert(std::is_same_v<T, V::Internal>);
                return std::string(v.text);
            }
        },
        kind);
}

std::string label_kind_text(const LabelKind& kind) {
    // The temporary views point into `kind`, which outlives the call, and the returned string owns
    // its bytes.
    return label_kind_text(convert<std::string_view, std::string>(kind));
}

std::string_view verdict_text(LabelVerdict verdict) {
    // The index is not checked, so `verdict` must be one of the declared enumerators.
    return verdict_texts[static_cast<std::size_t>(verdict)];
}

std::string_view debug_name(LabelClass cls) {
    return class_names[static_cast<std::size_t>(cls)];
}

std::string_view debug_name(Modality modality) {
    return modality == Modality::Inevitable ? "Inevitable" : "Optional";
}

} // namespace corvane::lts
