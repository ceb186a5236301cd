#include "sim/trace_document.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace corvane::sim {

namespace {

using Entry = MergedItems::Entry;
using From = MergedItems::From;

// Lower bounds of what one event and one shown activity add to the document
// ({"text":"","from":1,"to":2,"type":"in"} and {"key":1,"time":0}, each with a comma): counting
// them finds a document past the limit before its activities take that much memory.
constexpr std::size_t kLeastEventBytes = 39;
constexpr std::size_t kLeastActivityBytes = 19;

std::string join_path(const TracePath& path, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (i > from)
            out += '.';
        out += path[i];
    }
    return out;
}

// The environment alone ("<external>") draws on the client lifeline; a longer path loses a first
// "<external>" or "sut" segment.
bool is_client_path(const TracePath& path) { return path.size() == 1 && path.front() == "<external>"; }
std::size_t lifeline_path_start(const TracePath& path) {
    return path.size() >= 2 && (path.front() == "<external>" || path.front() == "sut") ? 1 : 0;
}
// The activity table's key of an arrow end: its normalised path joined with ".".
std::string lifeline_key(const TracePath& path) {
    return is_client_path(path) ? "client" : join_path(path, lifeline_path_start(path));
}

bool is_sut_path(const TracePath& path) { return path.size() == 1 && path.front() == "sut"; }

const TraceText* loop_text(const TraceItem& item) {
    const auto* t = std::get_if<TraceText>(&item);
    return t && t->text == "<loop>" ? t : nullptr;
}

// Calls `f` with every item of `m` that `wanted` picks, in order; a repeat of the input's texts
// visits only `picked_texts`, the input texts that `wanted` picks.
template <class Pred, class F>
void for_each_picked(const MergedItems& m, const std::vector<std::size_t>& picked_texts,
                     Pred wanted, F f) {
    for (const Entry& e : m.entries()) {
        if (e.from == From::InputTexts) {
            for (const std::size_t i : picked_texts)
                f(m.input()[i]);
            continue;
        }
        const TraceItem& item = m.item(e);
        if (wanted(item))
            f(item);
    }
}

template <class Pred> std::vector<std::size_t> picked_input_texts(const MergedItems& m, Pred wanted) {
    std::vector<std::size_t> out;
    for (const std::size_t i : m.input_texts())
        if (wanted(m.input()[i]))
            out.push_back(i);
    return out;
}

bool is_event_item(const TraceItem& item) {
    return std::holds_alternative<TraceArrow>(item) || loop_text(item);
}

bool is_trail_item(const TraceItem& item) {
    if (const auto* t = std::get_if<TraceText>(&item))
        return t->text == "<defer>";
    return std::holds_alternative<SimIllegal>(item) || std::holds_alternative<TraceArrow>(item);
}

bool is_external(const std::optional<TracePath>& p) {
    return p && !p->empty() && p->front() == "<external>";
}
bool ends_in_queue(const std::optional<TracePath>& p) {
    return p && !p->empty() && p->back() == "<q>";
}

std::optional<std::string> trail_label(const TraceItem& item) {
    if (std::holds_alternative<SimIllegal>(item))
        return "<illegal>";
    if (const auto* t = std::get_if<TraceText>(&item))
        return t->text == "<defer>" ? std::optional(t->full) : std::nullopt;
    const auto* a = std::get_if<TraceArrow>(&item);
    if (!a || (!is_external(a->left) && !is_external(a->right)) || ends_in_queue(a->right))
        return std::nullopt;
    const std::optional<TracePath>& chosen =
        ends_in_queue(a->left) || !is_external(a->left) ? a->right : a->left;
    if (!chosen || chosen->empty())
        return std::nullopt;
    std::string label = join_path(*chosen, 1);
    if (chosen->size() > 1)
        label += '.';
    return label + a->event.value_or("");
}

template <class F> void for_each_trail_label(const MergedItems& m, F f) {
    for_each_picked(m, picked_input_texts(m, is_trail_item), is_trail_item, [&](const TraceItem& item) {
        if (std::optional<std::string> label = trail_label(item))
            f(std::move(*label));
    });
}

// Decimal floating point as a number parser reads it: sign, digits with an optional point and
// exponent, or inf, infinity and nan in any letter case.
bool reads_as_float(std::string_view e) {
    if (!e.empty() && (e.front() == '+' || e.front() == '-'))
        e.remove_prefix(1);
    std::string lower(e);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "inf" || lower == "infinity" || lower == "nan")
        return true;
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < e.size() && e[i] >= '0' && e[i] <= '9')
            ++i;
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < e.size() && e[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < e.size() && (e[i] == 'e' || e[i] == 'E')) {
        ++i;
        if (i < e.size() && (e[i] == '+' || e[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == e.size();
}

std::string_view event_type(const TraceArrow& a) {
    if (a.event) {
        const std::string& e = *a.event;
        if (!e.empty() && (e == "true" || e == "false" || e == "return" || reads_as_float(e) ||
                           e.find(':') != std::string::npos))
            return "return";
    }
    return a.points_left ? "out" : "in";
}

// One activity: its event's index, which end, and whether it carries the error location.
using Activity = std::uint64_t;
Activity activity(std::uint64_t k, bool target, bool located) {
    return k << 2 | (target ? 1u : 0u) | (located ? 2u : 0u);
}

struct Parts {
    const SimHeader* header = nullptr;
    const std::vector<std::string>* labels = nullptr;
    const std::vector<std::string>* eligible = nullptr;
};

Parts find_parts(const MergedItems& m) {
    Parts parts;
    for (const Entry& e : m.entries()) {
        if (e.from == From::InputTexts)
            continue;
        const TraceItem& item = m.item(e);
        if (const auto* h = std::get_if<SimHeader>(&item); h && !parts.header)
            parts.header = h;
        else if (const auto* l = std::get_if<SimLabels>(&item))
            parts.labels = &l->labels;
        else if (const auto* el = std::get_if<SimEligible>(&item))
            parts.eligible = &el->labels;
    }
    return parts;
}

// The texts that become messages of the closing error event: texts that are empty or do not
// begin with "<", each full text once, first occurrence first. A repeat of the input's texts
// adds what it holds at its first occurrence; later repeats add nothing new.
std::vector<const TraceText*> unique_texts(const MergedItems& m) {
    std::vector<const TraceText*> out;
    std::unordered_set<std::string_view> seen;
    const auto consider = [&](const TraceItem& item) {
        const auto* t = std::get_if<TraceText>(&item);
        if (t && (t->text.empty() || t->text.front() != '<') && seen.insert(t->full).second)
            out.push_back(t);
    };
    bool repeated = false;
    for (const Entry& e : m.entries()) {
        if (e.from != From::InputTexts) {
            consider(m.item(e));
        } else if (!repeated) {
            repeated = true;
            for (const std::size_t i : m.input_texts())
                consider(m.input()[i]);
        }
    }
    return out;
}

class DocumentWriter {
  public:
    DocumentWriter(const MergedItems& m, const Parts& parts, std::size_t limit)
        : m_(m), parts_(parts), w_(limit), limit_(limit) {}

    TraceDocument write() {
        entries_ = lifeline_entries();
        texts_ = unique_texts(m_);
        has_error_ = std::any_of(texts_.begin(), texts_.end(),
                                 [](const TraceText* t) { return t->text.starts_with("error:"); });
        if (has_error_ && texts_.front()->location)
            error_location_ = parse_location(*texts_.front()->location);
        event_texts_ = picked_input_texts(m_, is_event_item);
        if (!collect_activities())
            return too_large();

        w_.begin_object();
        w_.key("trail");
        w_.begin_array();
        for_each_trail_label(m_, [&](const std::string& label) { w_.string(label); });
        w_.end_array();
        write_lifelines();
        write_events();
        write_states();
        w_.end_object();
        if (w_.failed())
            return too_large();
        return w_.take();
    }

  private:
    TraceError too_large() const { return TraceError{"trace: json error: document larger than 1 GiB"}; }

    std::vector<const replay::Lifeline*> lifeline_entries() {
        std::vector<const replay::Lifeline*> out;
        for (const replay::Lifeline& l : parts_.header->entries)
            if (l.role != replay::LifelineRole::System)
                out.push_back(&l);
        for (const replay::Lifeline* l : out)
            if (is_sut_path(l->path)) {
                sut_name_ = l->name;
                break;
            }
        sut_key_ = "sut";
        for (const replay::Lifeline* l : out)
            if (l->role == replay::LifelineRole::Component) {
                sut_key_ = join_path(l->path);
                break;
            }
        return out;
    }

    // Activities under a key no lifeline takes never reach the document and are not kept.
    void add_activity(const std::optional<TracePath>& end, std::uint64_t k, bool target,
                      bool located) {
        if (!end)
            return;
        add_activity_at(lifeline_key(*end), k, target, located);
    }
    void add_activity_at(const std::string& key, std::uint64_t k, bool target, bool located) {
        if (const auto it = table_.find(key); it != table_.end()) {
            it->second.push_back(activity(k, target, located));
            least_bytes_ += kLeastActivityBytes;
        }
    }

    // Fills the activity table; false when the events and activities alone pass the limit.
    bool collect_activities() {
        for (const replay::Lifeline* l : entries_)
            table_.try_emplace(join_path(l->path));
        for_each_picked(m_, event_texts_, is_event_item, [&](const TraceItem& item) {
            if (least_bytes_ > limit_)
                return;
            const std::uint64_t k = events_++;
            least_bytes_ += kLeastEventBytes;
            if (const auto* a = std::get_if<TraceArrow>(&item)) {
                add_activity(a->points_left ? a->right : a->left, k, false, false);
                add_activity(a->points_left ? a->left : a->right, k, true, false);
            } else {
                add_activity_at(sut_key_, k, false, true);
                add_activity_at(sut_key_, k, true, true);
            }
        });
        if (has_error_) {
            add_activity_at(sut_key_, events_, false, true);
            add_activity_at(sut_key_, events_, true, true);
        }
        return least_bytes_ <= limit_;
    }

    void write_lifelines() {
        std::unordered_set<std::string_view> eligible;
        if (parts_.eligible)
            eligible.insert(parts_.eligible->begin(), parts_.eligible->end());
        w_.key("lifelines");
        w_.begin_array();
        for (const replay::Lifeline* l : entries_) {
            const std::string instance = is_sut_path(l->path) ? l->name : join_path(l->path);
            const std::string_view role = replay::lifeline_role_word(l->role);
            w_.begin_object();
            w_.key("header");
            w_.begin_object();
            w_.key("instance");
            w_.string(instance);
            w_.key("role");
            w_.string(role);
            w_.end_object();
            w_.key("activities");
            w_.begin_array();
            if (auto it = table_.find(join_path(l->path)); it != table_.end()) {
                for (const Activity a : it->second)
                    write_activity(a);
                table_.erase(it);
            }
            w_.end_array();
            w_.key("labels");
            w_.begin_array();
            write_labels(*l, instance, role, eligible);
            w_.end_array();
            w_.end_object();
        }
        w_.end_array();
    }

    void write_activity(Activity a) {
        const std::uint64_t k = a >> 2;
        w_.begin_object();
        serialize_uint_member(w_, "key", 2 * k + 1 + (a & 1));
        serialize_uint_member(w_, "time", k);
        if ((a & 2) && error_location_)
            serialize_location(w_, error_location_);
        w_.end_object();
    }

    void write_label(std::string_view text, std::string_view role, bool illegal) {
        w_.begin_object();
        w_.key("text");
        w_.string(text);
        w_.key("role");
        w_.string(role);
        if (illegal) {
            w_.key("illegal");
            w_.boolean(true);
        }
        w_.end_object();
    }

    void write_labels(const replay::Lifeline& l, const std::string& instance, std::string_view role,
                      const std::unordered_set<std::string_view>& eligible) {
        using replay::LifelineRole;
        if (l.role == LifelineRole::Component || l.role == LifelineRole::Interface) {
            write_label("<back>", role, false);
            write_label("<defer>", role, true);
            return;
        }
        if (!parts_.labels || parts_.labels->empty())
            return;
        const std::vector<std::string>& labels = *parts_.labels;
        const bool all = l.role == LifelineRole::Provides &&
                         labels.front().find('.') == std::string::npos;
        const std::string prefix = instance + ".";
        for (const std::string& label : labels) {
            if (!all && !label.starts_with(prefix))
                continue;
            const bool illegal =
                label != "<back>" && (eligible.empty() || !eligible.contains(label));
            write_label(label, role, illegal);
        }
    }

    void write_message(const TraceText& t) {
        w_.begin_object();
        w_.key("text");
        w_.string(t.text);
        if (t.location)
            if (const std::optional<JsonLocation> at = parse_location(*t.location))
                serialize_location(w_, at);
        w_.end_object();
    }

    void write_error_event(std::uint64_t k, std::span<const TraceText* const> messages) {
        w_.begin_object();
        w_.key("text");
        w_.string("");
        serialize_uint_member(w_, "from", 2 * k + 1);
        serialize_uint_member(w_, "to", 2 * k + 2);
        w_.key("type");
        w_.string("error");
        w_.key("messages");
        w_.begin_array();
        for (const TraceText* t : messages)
            write_message(*t);
        w_.end_array();
        w_.end_object();
    }

    void write_events() {
        w_.key("events");
        w_.begin_array();
        std::uint64_t k = 0;
        for_each_picked(m_, event_texts_, is_event_item, [&](const TraceItem& item) {
            if (w_.failed())
                return;
            if (const TraceText* t = loop_text(item)) {
                write_error_event(k++, std::span<const TraceText* const>(&t, 1));
                return;
            }
            const TraceArrow& a = std::get<TraceArrow>(item);
            w_.begin_object();
            w_.key("text");
            w_.string(a.event.value_or(""));
            serialize_uint_member(w_, "from", 2 * k + 1);
            serialize_uint_member(w_, "to", 2 * k + 2);
            w_.key("type");
            w_.string(event_type(a));
            w_.end_object();
            ++k;
        });
        if (has_error_)
            write_error_event(k, texts_);
        w_.end_array();
    }

    void write_states() {
        w_.key("states");
        w_.begin_array();
        for (const Entry& e : m_.entries()) {
            if (e.from == From::InputTexts)
                continue;
            const auto* s = std::get_if<SimState>(&m_.item(e));
            if (!s)
                continue;
            w_.begin_array();
            for (const replay::StateEntry& entry : s->entries)
                write_state_group(entry);
            w_.end_array();
        }
        w_.end_array();
    }

    void write_state_group(const replay::StateEntry& entry) {
        w_.begin_object();
        w_.key("instance");
        w_.string(is_sut_path(entry.path) ? sut_name_ : join_path(entry.path));
        w_.key("state");
        w_.begin_array();
        std::string queue;
        for (const replay::StateVar& v : entry.vars) {
            if (const auto* b = std::get_if<replay::StateBinding>(&v)) {
                w_.begin_object();
                w_.key("name");
                w_.string(b->name);
                w_.key("value");
                w_.string(b->value);
                w_.end_object();
                continue;
            }
            const auto& q = std::get<replay::StateQueued>(v);
            queue += queue.empty() ? "(" : " ";
            queue += q.port;
            queue += '.';
            queue += q.event;
        }
        if (!queue.empty()) {
            w_.begin_object();
            w_.key("name");
            w_.string("*q*");
            w_.key("value");
            w_.string(queue + ")");
            w_.end_object();
        }
        w_.end_array();
        w_.end_object();
    }

    const MergedItems& m_;
    const Parts& parts_;
    JsonWriter w_;
    std::size_t limit_;
    std::size_t least_bytes_ = 0;
    std::vector<const replay::Lifeline*> entries_;
    std::string sut_name_;
    std::string sut_key_;
    std::vector<const TraceText*> texts_;
    bool has_error_ = false;
    std::optional<JsonLocation> error_location_;
    std::vector<std::size_t> event_texts_;
    std::uint64_t events_ = 0;
    std::unordered_map<std::string, std::vector<Activity>> table_;
};

std::vector<TraceItem> items_of_lines(const std::vector<SimLine>& lines) {
    std::vector<TraceItem> items;
    items.reserve(lines.size());
    for (const SimLine& line : lines)
        items.push_back(sim_line_to_item(line));
    return items;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

TraceDocument trace_json_document(const MergedItems& items, std::size_t limit) {
    const Parts parts = find_parts(items);
    if (!parts.header)
        return TraceError{"trace: no header found"};
    return DocumentWriter(items, parts, limit).write();
}

TraceDocument trace_json_from_lines(const std::vector<SimLine>& lines) {
    const std::vector<TraceItem> items = items_of_lines(lines);
    return trace_json_document(merge_split_arrows(items));
}

TraceDocument trace_json_from_lines(std::vector<SimLine>&& lines) {
    std::vector<TraceItem> items;
    items.reserve(lines.size());
    for (SimLine& line : lines)
        items.push_back(sim_line_to_item(std::move(line)));
    lines = {};
    return trace_json_document(merge_split_arrows_consuming(items));
}

TraceDocument trace_json_from_text(std::string_view text) {
    std::vector<TraceItem> items;
    // About one item per line: no doubling of a large list on the way.
    items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    parse_sim_text_each(text, [&](SimLine&& line) { items.push_back(sim_line_to_item(std::move(line))); });
    return trace_json_document(merge_split_arrows_consuming(items));
}

std::vector<std::string> trail_from_lines(const std::vector<SimLine>& lines) {
    const std::vector<TraceItem> items = items_of_lines(lines);
    return diagram_trail(merge_split_arrows(items));
}

std::vector<std::string> diagram_trail(const MergedItems& items) {
    std::vector<std::string> trail;
    for_each_trail_label(items, [&](std::string label) { trail.push_back(std::move(label)); });
    return trail;
}

TracePath normalize_lifeline_path(const TracePath& path) {
    if (is_client_path(path))
        return {"client"};
    return TracePath(path.begin() + static_cast<std::ptrdiff_t>(lifeline_path_start(path)), path.end());
}

std::optional<JsonLocation> parse_location(std::string_view text) {
    if (!text.ends_with(':'))
        return std::nullopt;
    text.remove_suffix(1);
    const std::size_t column_at = text.rfind(':');
    if (column_at == std::string_view::npos)
        return std::nullopt;
    const std::string_view before = text.substr(0, column_at);
    const std::size_t line_at = before.rfind(':');
    if (line_at == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint64_t> line = parse_unsigned(before.substr(line_at + 1));
    const std::optional<std::uint64_t> column = parse_unsigned(text.substr(column_at + 1));
    if (!line || !column)
        return std::nullopt;
    return JsonLocation{std::string(before.substr(0, line_at)), *line, *column};
}

} // namespace corvane::sim
