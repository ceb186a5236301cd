#include "sim/trace_document.h"

#include "lts/label_lists.h"
#include "sim/detail/arrow_pairing.h"
#include "sim/detail/sexpr.h"
#include "sim/detail/sim_line_reader.h"
#include "sim/detail/trace_document.h"
#include "sim/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace corvane::sim {

namespace {

using detail::MergedItems;
using detail::TraceArrow;
using detail::TraceItem;
using detail::TracePath;
using detail::TraceText;

// The document is derived from a compact form of the merged items: arrow ends are numbers of
// paths stored once, and texts and state lines read from simulate text stay byte ranges of it
// (a state line is read again when it is written). A long trace then costs little more than its
// own text.

using PathId = std::uint32_t;

struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class PathTable {
  public:
    PathId add(TracePath path) {
        paths_.push_back(std::move(path));
        return static_cast<PathId>(paths_.size() - 1);
    }
    // The path a half-arrow name gives, stored once however often it is named.
    PathId intern(const detail::HalfName& name) {
        auto& index = name.queued ? queued_ : plain_;
        if (const auto it = index.find(name.dotted); it != index.end())
            return it->second;
        const PathId id = add(detail::half_path(name));
        index.emplace(std::string(name.dotted), id);
        return id;
    }
    const TracePath& operator[](PathId id) const { return paths_[id]; }
    std::size_t size() const { return paths_.size(); }

  private:
    std::vector<TracePath> paths_;
    std::unordered_map<std::string, PathId, ViewHash, std::equal_to<>> plain_;
    std::unordered_map<std::string, PathId, ViewHash, std::equal_to<>> queued_;
};

struct DiagramArrow {
    std::optional<PathId> left;
    std::optional<PathId> right;
    std::optional<std::string_view> event;
    bool points_left = false;
};
struct DiagramText {
    std::string_view text;
    std::optional<std::string_view> location;
};
// A "(state ...)" line of the input, trimmed.
struct StateLine {
    std::string_view line;
};
// Every text item of the input, in order.
struct RepeatTexts {};
struct LabelsRef {
    const std::vector<std::string>* labels;
};
struct EligibleRef {
    const std::vector<std::string>* labels;
};

using DiagramItem =
    std::variant<SimIllegal, DiagramText, DiagramArrow, StateLine,
                 const std::vector<replay::StateEntry>*, const std::vector<replay::Lifeline>*,
                 LabelsRef, EligibleRef, RepeatTexts>;

// The merged items of one document. The views refer to the input, or to `kept` and `made`.
struct Diagram {
    PathTable paths;
    std::vector<DiagramItem> items;
    std::vector<std::size_t> input_texts; // where the input's text items stand in `items`
    std::deque<SimLine> kept;             // header, labels and eligible lines read from text
    std::deque<std::string> made;         // texts the pairing made
};

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The items whose forms a read line and a plain trace item share.
DiagramItem diagram_item(const SimText& v) {
    return DiagramText{v.text, view_of(v.location)};
}
DiagramItem diagram_item(const TraceText& v) {
    return DiagramText{v.text, view_of(v.location)};
}
DiagramItem diagram_item(const SimState& v) {
    return &v.entries;
}
DiagramItem diagram_item(SimIllegal v) {
    return v;
}
DiagramItem diagram_item(const SimHeader& v) {
    return &v.entries;
}
DiagramItem diagram_item(const SimLabels& v) {
    return LabelsRef{&v.labels};
}
DiagramItem diagram_item(const SimEligible& v) {
    return EligibleRef{&v.labels};
}

// Collects the items pushed through the pairing into a diagram.
class DiagramBuilder {
  public:
    using Token = DiagramItem;
    explicit DiagramBuilder(Diagram& d) : d_(d) {}

    DiagramArrow half(HalfArrowKind kind, std::string_view name) {
        const detail::HalfName n = detail::read_half_name(kind, name);
        DiagramArrow a;
        a.points_left = n.points_left;
        if (!n.none) {
            a.event = n.event;
            (n.names_left ? a.left : a.right) = d_.paths.intern(n);
        }
        return a;
    }
    DiagramItem item_of(const SimLine& line) {
        return std::visit(
            [&](const auto& v) -> DiagramItem {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, SimHalfArrow>)
                    return half(v.kind, v.name);
                else
                    return diagram_item(v);
            },
            line);
    }

    // What the pairing needs.
    DiagramArrow* arrow(DiagramItem& t) { return std::get_if<DiagramArrow>(&t); }
    DiagramArrow take(DiagramItem& t) { return std::get<DiagramArrow>(t); }
    void pass(DiagramItem t) {
        if (std::holds_alternative<DiagramText>(t))
            d_.input_texts.push_back(d_.items.size());
        d_.items.push_back(t);
    }
    void add(DiagramArrow a) { d_.items.emplace_back(a); }
    void text(std::string message) {
        d_.items.emplace_back(DiagramText{d_.made.emplace_back(std::move(message)), std::nullopt});
    }
    void repeat_texts() { d_.items.emplace_back(RepeatTexts{}); }
    std::string describe(const DiagramArrow& a) const {
        return detail::describe_arrow_sides(a.left ? &d_.paths[*a.left] : nullptr,
                                            a.right ? &d_.paths[*a.right] : nullptr, a.event,
                                            a.points_left);
    }

  private:
    Diagram& d_;
};

// Reads simulate text into a diagram, line by line, through the pairing.
class DiagramLineSink final : public detail::RenderedSink {
  public:
    DiagramLineSink(Diagram& d, DiagramBuilder& b, detail::ArrowPairing<DiagramBuilder>& p)
        : d_(d), b_(b), p_(p) {}
    void line(SimLine&& line) override {
        p_.push(b_.item_of(d_.kept.emplace_back(std::move(line))));
    }
    void state(std::string_view t, detail::SexprReader&) override { p_.push(StateLine{t}); }
    void text(std::string_view text, std::optional<std::string_view> location) override {
        p_.push(DiagramText{text, location});
    }
    void illegal() override { p_.push(SimIllegal{}); }
    void half(HalfArrowKind kind, std::string_view name) override { p_.push(b_.half(kind, name)); }
    void header(const std::vector<replay::Lifeline>& entries) override { p_.push(&entries); }
    void state_entries(const std::vector<replay::StateEntry>& entries) override {
        p_.push(&entries);
    }
    void labels(const std::vector<std::string>& labels) override { p_.push(LabelsRef{&labels}); }
    void eligible(const std::vector<std::string>& labels) override {
        p_.push(EligibleRef{&labels});
    }

  private:
    Diagram& d_;
    DiagramBuilder& b_;
    detail::ArrowPairing<DiagramBuilder>& p_;
};

Diagram diagram_of_text(std::string_view text) {
    Diagram d;
    // About one item per line: no doubling of a large list on the way.
    d.items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    DiagramBuilder b(d);
    detail::ArrowPairing pairing(b);
    DiagramLineSink sink(d, b, pairing);
    detail::SexprReader r;
    detail::for_each_lf_piece(text, [&](std::string_view piece) {
        if (piece.ends_with('\r'))
            piece.remove_suffix(1);
        detail::read_sim_line(piece, r, sink);
    });
    pairing.finish();
    return d;
}

Diagram diagram_of_rendered(const replay::RenderedTrace& rendered,
                            const std::vector<std::string>& eligible) {
    Diagram d;
    // Each step gives its lines and a state; texts may add a few more.
    std::size_t items = 8;
    for (const replay::RenderedStep& step : rendered.steps)
        items += step.lines.size() + 1;
    d.items.reserve(items);
    DiagramBuilder b(d);
    detail::ArrowPairing pairing(b);
    DiagramLineSink sink(d, b, pairing);
    detail::read_rendered(rendered, eligible, sink);
    pairing.finish();
    return d;
}

Diagram diagram_of_lines(const std::vector<SimLine>& lines) {
    Diagram d;
    d.items.reserve(lines.size());
    DiagramBuilder b(d);
    detail::ArrowPairing pairing(b);
    for (const SimLine& line : lines)
        pairing.push(b.item_of(line));
    pairing.finish();
    return d;
}

// An already merged list of plain items, as it stands.
Diagram diagram_of_merged(const MergedItems& m) {
    Diagram d;
    const auto path = [&](const std::optional<TracePath>& p) {
        return p ? std::optional<PathId>(d.paths.add(*p)) : std::nullopt;
    };
    for (const MergedItems::Entry& e : m.entries()) {
        if (e.from == MergedItems::From::InputTexts) {
            d.items.emplace_back(RepeatTexts{});
            continue;
        }
        const TraceItem& item = m.item(e);
        if (e.from == MergedItems::From::Input && std::holds_alternative<TraceText>(item))
            d.input_texts.push_back(d.items.size());
        d.items.push_back(std::visit(
            [&](const auto& v) -> DiagramItem {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, TraceArrow>)
                    return DiagramArrow{path(v.left), path(v.right), view_of(v.event),
                                        v.points_left};
                else
                    return diagram_item(v);
            },
            item));
    }
    return d;
}

// Lower bounds of what one event and one shown activity add to the document
// ({"text":"","from":1,"to":2,"type":"in"} and {"key":1,"time":0}, each with a comma): counting
// them finds a document past the limit before its activities take that much memory.
constexpr std::size_t kLeastEventBytes = 39;
constexpr std::size_t kLeastActivityBytes = 19;

template <class Path> void append_joined(std::string& out, const Path& path, std::size_t from = 0) {
    for (std::size_t i = from; i < path.size(); ++i) {
        if (i > from)
            out += '.';
        out += path[i];
    }
}

std::string join_path(const TracePath& path, std::size_t from = 0) {
    std::string out;
    append_joined(out, path, from);
    return out;
}

// The environment alone ("<external>") draws on the client lifeline, the environment's end on
// a port ("<external>.p") on that port's lifeline. The model's own end ("sut.p", "sut.leaf.p",
// "sut.leaf.<q>") lies on the longest lifeline its path begins with: the component's or the
// leaf's, not the port it acts on, so that the two ends of a message land on their two sides.
// A model path no lifeline begins with loses its "sut" segment.
bool is_client_path(const TracePath& path) {
    return path.size() == 1 && path.front() == "<external>";
}

// The segments [first, last) of `path` that name its lifeline; `is_lifeline` answers for a
// lifeline key (a path joined with ".").
struct LifelineSegments {
    std::size_t first = 0;
    std::size_t last = 0;
};
template <class IsLifeline>
LifelineSegments lifeline_segments(const TracePath& path, const IsLifeline& is_lifeline) {
    if (path.size() < 2 || (path.front() != "<external>" && path.front() != "sut"))
        return {0, path.size()};
    if (path.front() == "sut") {
        std::string key;
        std::vector<std::size_t> ends; // the length of the key after each segment
        for (const std::string& segment : path) {
            if (!key.empty())
                key += '.';
            key += segment;
            ends.push_back(key.size());
        }
        for (std::size_t n = path.size(); n >= 1; --n)
            if (is_lifeline(std::string_view(key).substr(0, ends[n - 1])))
                return {0, n};
    }
    return {1, path.size()};
}

// The activity table's key of an arrow end: its lifeline's path joined with ".".
template <class IsLifeline>
std::string lifeline_key(const TracePath& path, const IsLifeline& is_lifeline) {
    if (is_client_path(path))
        return "client";
    const LifelineSegments s = lifeline_segments(path, is_lifeline);
    std::string out;
    append_joined(out, std::span<const std::string>(path).subspan(s.first, s.last - s.first));
    return out;
}

template <class Path> bool is_sut_path(const Path& path) {
    return path.size() == 1 && path[0] == "sut";
}

const DiagramText* loop_text(const DiagramItem& item) {
    const auto* t = std::get_if<DiagramText>(&item);
    return t && t->text == lts::text::loop ? t : nullptr;
}

// Calls `f` with every item of `d` that `wanted` picks, in order; a repeat of the input's texts
// visits only `picked_texts`, the input texts that `wanted` picks.
template <class Pred, class F>
void for_each_picked(const Diagram& d, const std::vector<std::size_t>& picked_texts, Pred wanted,
                     F f) {
    for (const DiagramItem& item : d.items) {
        if (std::holds_alternative<RepeatTexts>(item)) {
            for (const std::size_t i : picked_texts)
                f(d.items[i]);
            continue;
        }
        if (wanted(item))
            f(item);
    }
}

template <class Pred> std::vector<std::size_t> picked_input_texts(const Diagram& d, Pred wanted) {
    std::vector<std::size_t> out;
    for (const std::size_t i : d.input_texts)
        if (wanted(d.items[i]))
            out.push_back(i);
    return out;
}

bool is_event_item(const DiagramItem& item) {
    return std::holds_alternative<DiagramArrow>(item) || loop_text(item);
}

bool is_trail_item(const DiagramItem& item) {
    if (const auto* t = std::get_if<DiagramText>(&item))
        return t->text == lts::text::defer;
    return std::holds_alternative<SimIllegal>(item) || std::holds_alternative<DiagramArrow>(item);
}

// The location directly followed by the text.
void append_full(std::string& out, const DiagramText& t) {
    if (t.location)
        out += *t.location;
    out += t.text;
}

// The trail label of an item into `out`; false when it gives none.
bool trail_label(const Diagram& d, const DiagramItem& item, std::string& out) {
    out.clear();
    if (std::holds_alternative<SimIllegal>(item)) {
        out = lts::text::illegal;
        return true;
    }
    if (const auto* t = std::get_if<DiagramText>(&item)) {
        append_full(out, *t);
        return t->text == lts::text::defer;
    }
    const auto* a = std::get_if<DiagramArrow>(&item);
    if (!a)
        return false;
    const auto path = [&](const std::optional<PathId>& p) { return p ? &d.paths[*p] : nullptr; };
    const TracePath* left = path(a->left);
    const TracePath* right = path(a->right);
    const auto external = [](const TracePath* p) {
        return p && !p->empty() && p->front() == "<external>";
    };
    const auto queue = [](const TracePath* p) { return p && !p->empty() && p->back() == "<q>"; };
    if ((!external(left) && !external(right)) || queue(right))
        return false;
    const TracePath* chosen = queue(left) || !external(left) ? right : left;
    if (!chosen || chosen->empty())
        return false;
    append_joined(out, *chosen, 1);
    if (chosen->size() > 1)
        out += '.';
    out += a->event.value_or("");
    return true;
}

template <class F> void for_each_trail_label(const Diagram& d, F f) {
    std::string label;
    for_each_picked(d, picked_input_texts(d, is_trail_item), is_trail_item,
                    [&](const DiagramItem& item) {
                        if (trail_label(d, item, label))
                            f(label);
                    });
}

// Decimal floating point as a number parser reads it: sign, digits with an optional point and
// exponent, or inf, infinity and nan in any letter case.
bool reads_as_float(std::string_view e) {
    if (!e.empty() && (e.front() == '+' || e.front() == '-'))
        e.remove_prefix(1);
    const auto is_word = [&](std::string_view word) {
        return e.size() == word.size() &&
               std::equal(e.begin(), e.end(), word.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (is_word("inf") || is_word("infinity") || is_word("nan"))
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

std::string_view event_type(const DiagramArrow& a) {
    if (a.event) {
        const std::string_view e = *a.event;
        if (!e.empty() && (e == "true" || e == "false" || e == lts::text::reply ||
                           reads_as_float(e) || e.find(':') != std::string_view::npos))
            return lts::text::reply;
    }
    return a.points_left ? "out" : "in";
}

// One activity: its event's index, which end, and whether it carries the error location.
using Activity = std::uint64_t;
Activity activity(std::uint64_t k, bool target, bool located) {
    return k << 2 | (target ? 1u : 0u) | (located ? 2u : 0u);
}

struct Parts {
    const std::vector<replay::Lifeline>* header = nullptr;
    const std::vector<std::string>* labels = nullptr;
    const std::vector<std::string>* eligible = nullptr;
};

Parts find_parts(const Diagram& d) {
    Parts parts;
    for (const DiagramItem& item : d.items) {
        if (const auto* h = std::get_if<const std::vector<replay::Lifeline>*>(&item);
            h && !parts.header)
            parts.header = *h;
        else if (const auto* l = std::get_if<LabelsRef>(&item))
            parts.labels = l->labels;
        else if (const auto* el = std::get_if<EligibleRef>(&item))
            parts.eligible = el->labels;
    }
    return parts;
}

// Full texts (location and text) compared and hashed without joining them.
struct FullText {
    std::size_t operator()(const DiagramText* t) const {
        std::uint64_t h = 14695981039346656037ull;
        const auto mix = [&](std::string_view s) {
            for (const char c : s)
                h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        };
        mix(t->location.value_or(""));
        mix(t->text);
        return static_cast<std::size_t>(h);
    }
    bool operator()(const DiagramText* a, const DiagramText* b) const {
        const std::string_view al = a->location.value_or(""), bl = b->location.value_or("");
        if (al.size() + a->text.size() != bl.size() + b->text.size())
            return false;
        const auto at = [](std::string_view l, std::string_view t, std::size_t i) {
            return i < l.size() ? l[i] : t[i - l.size()];
        };
        for (std::size_t i = 0; i < al.size() + a->text.size(); ++i)
            if (at(al, a->text, i) != at(bl, b->text, i))
                return false;
        return true;
    }
};

// The texts that become messages of the closing error event: texts that are empty or do not
// begin with "<", each full text once, first occurrence first. A repeat of the input's texts
// adds what it holds at its first occurrence; later repeats add nothing new.
std::vector<const DiagramText*> unique_texts(const Diagram& d) {
    std::vector<const DiagramText*> out;
    std::unordered_set<const DiagramText*, FullText, FullText> seen;
    const auto consider = [&](const DiagramItem& item) {
        const auto* t = std::get_if<DiagramText>(&item);
        if (t && !lts::is_special_label(t->text) && seen.insert(t).second)
            out.push_back(t);
    };
    bool repeated = false;
    for (const DiagramItem& item : d.items) {
        if (!std::holds_alternative<RepeatTexts>(item)) {
            consider(item);
        } else if (!repeated) {
            repeated = true;
            for (const std::size_t i : d.input_texts)
                consider(d.items[i]);
        }
    }
    return out;
}

// Writes the state groups of one state item: "instance", then "state" with the bindings and
// one "*q*" member for the queued events.
class StateGroupWriter final : public detail::StateVisitor {
  public:
    StateGroupWriter(JsonWriter& w, const std::string& sut_name) : w_(w), sut_name_(sut_name) {}

    void entry(std::span<const std::string_view> path) override {
        close();
        open_ = true;
        w_.begin_object();
        w_.key("instance");
        if (is_sut_path(path)) {
            w_.string(sut_name_);
        } else {
            scratch_.clear();
            append_joined(scratch_, path);
            w_.string(scratch_);
        }
        w_.key("state");
        w_.begin_array();
    }
    void binding(std::string_view name, std::string_view value) override {
        w_.begin_object();
        w_.key("name");
        w_.string(name);
        w_.key("value");
        w_.string(value);
        w_.end_object();
    }
    void queued(std::string_view port, std::string_view event) override {
        queue_ += queue_.empty() ? "(" : " ";
        queue_ += port;
        queue_ += '.';
        queue_ += event;
    }
    // Ends the group being written.
    void close() {
        if (!open_)
            return;
        if (!queue_.empty()) {
            queue_ += ')';
            w_.begin_object();
            w_.key("name");
            w_.string("*q*");
            w_.key("value");
            w_.string(queue_);
            w_.end_object();
            queue_.clear();
        }
        w_.end_array();
        w_.end_object();
        open_ = false;
    }

    void write(const std::vector<replay::StateEntry>& entries) {
        for (const replay::StateEntry& entry : entries) {
            path_.assign(entry.path.begin(), entry.path.end());
            this->entry(path_);
            for (const replay::StateVar& v : entry.vars) {
                if (const auto* b = std::get_if<replay::StateBinding>(&v))
                    binding(b->name, b->value);
                else
                    queued(std::get<replay::StateQueued>(v).port,
                           std::get<replay::StateQueued>(v).event);
            }
        }
        close();
    }

  private:
    JsonWriter& w_;
    const std::string& sut_name_;
    bool open_ = false;
    std::string queue_;
    std::string scratch_;
    std::vector<std::string_view> path_;
};

// A path whose slot is not looked up yet.
constexpr std::uint32_t kUnknownSlot = UINT32_MAX - 1;

TraceError too_large() {
    return TraceError{"trace: json error: document larger than 1 GiB"};
}

// The lifelines a document shows (those of the system itself aside) and where each arrow end's
// activities go: one slot per lifeline key, the first entry's.
struct LifelineTable {
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;

    std::vector<const replay::Lifeline*> entries;
    std::string sut_name;
    std::uint32_t sut_slot = kNoSlot;
    std::uint32_t slot_count = 0;
    std::unordered_map<std::string, std::uint32_t, ViewHash, std::equal_to<>> slots;

    explicit LifelineTable(const std::vector<replay::Lifeline>& header) {
        for (const replay::Lifeline& l : header)
            if (l.role != replay::LifelineRole::System)
                entries.push_back(&l);
        for (const replay::Lifeline* l : entries)
            if (is_sut_path(l->path)) {
                sut_name = l->name;
                break;
            }
        std::string sut_key = "sut";
        for (const replay::Lifeline* l : entries)
            if (l->role == replay::LifelineRole::Component) {
                sut_key = join_path(l->path);
                break;
            }
        for (const replay::Lifeline* l : entries)
            if (slots.try_emplace(join_path(l->path), slot_count).second)
                ++slot_count;
        sut_slot = slot_of(sut_key);
    }

    std::uint32_t slot_of(std::string_view key) const {
        const auto it = slots.find(key);
        return it == slots.end() ? kNoSlot : it->second;
    }
    // The slot of an arrow end's lifeline.
    std::uint32_t slot_of_path(const TracePath& path) const {
        return slot_of(lifeline_key(
            path, [&](std::string_view key) { return slots.find(key) != slots.end(); }));
    }
};

void write_activity(JsonWriter& w, Activity a, const std::optional<JsonLocation>& error_location) {
    const std::uint64_t k = a >> 2;
    w.begin_object();
    serialize_uint_member(w, "key", 2 * k + 1 + (a & 1));
    serialize_uint_member(w, "time", k);
    if ((a & 2) && error_location)
        serialize_location(w, error_location);
    w.end_object();
}

void write_label(JsonWriter& w, std::string_view text, std::string_view role, bool illegal) {
    w.begin_object();
    w.key("text");
    w.string(text);
    w.key("role");
    w.string(role);
    if (illegal) {
        w.key("illegal");
        w.boolean(true);
    }
    w.end_object();
}

void write_labels(JsonWriter& w, const Parts& parts, const replay::Lifeline& l,
                  const std::string& instance, std::string_view role,
                  const std::unordered_set<std::string_view>& eligible) {
    using replay::LifelineRole;
    if (l.role == LifelineRole::Component || l.role == LifelineRole::Interface) {
        write_label(w, "<back>", role, false);
        write_label(w, lts::text::defer, role, true);
        return;
    }
    if (!parts.labels || parts.labels->empty())
        return;
    const std::vector<std::string>& labels = *parts.labels;
    const bool all =
        l.role == LifelineRole::Provides && labels.front().find('.') == std::string::npos;
    const std::string prefix = instance + ".";
    for (const std::string& label : labels) {
        if (!all && !label.starts_with(prefix))
            continue;
        const bool illegal = label != "<back>" && (eligible.empty() || !eligible.contains(label));
        write_label(w, label, role, illegal);
    }
}

// The "lifelines" member; `activities(slot)` writes the activities of a slot into the open array,
// for the first entry of each key (a later entry with the same key shows none).
template <class Activities>
void write_lifelines(JsonWriter& w, const LifelineTable& table, const Parts& parts,
                     Activities&& activities) {
    std::unordered_set<std::string_view> eligible;
    if (parts.eligible)
        eligible.insert(parts.eligible->begin(), parts.eligible->end());
    std::vector<bool> taken(table.slot_count);
    w.key("lifelines");
    w.begin_array();
    for (const replay::Lifeline* l : table.entries) {
        const std::string instance = is_sut_path(l->path) ? l->name : join_path(l->path);
        const std::string_view role = replay::lifeline_role_word(l->role);
        w.begin_object();
        w.key("header");
        w.begin_object();
        w.key("instance");
        w.string(instance);
        w.key("role");
        w.string(role);
        w.end_object();
        w.key("activities");
        w.begin_array();
        if (const std::uint32_t slot = table.slot_of(join_path(l->path));
            slot != LifelineTable::kNoSlot && !taken[slot]) {
            taken[slot] = true;
            activities(slot);
        }
        w.end_array();
        w.key("labels");
        w.begin_array();
        write_labels(w, parts, *l, instance, role, eligible);
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

void write_message(JsonWriter& w, const DiagramText& t) {
    w.begin_object();
    w.key("text");
    w.string(t.text);
    if (t.location)
        if (const std::optional<JsonLocation> at = parse_location(*t.location))
            serialize_location(w, at);
    w.end_object();
}

void write_error_event(JsonWriter& w, std::uint64_t k,
                       std::span<const DiagramText* const> messages) {
    w.begin_object();
    w.key("text");
    w.string("");
    serialize_uint_member(w, "from", 2 * k + 1);
    serialize_uint_member(w, "to", 2 * k + 2);
    w.key("type");
    w.string("error");
    w.key("messages");
    w.begin_array();
    for (const DiagramText* t : messages)
        write_message(w, *t);
    w.end_array();
    w.end_object();
}

void write_arrow_event(JsonWriter& w, const DiagramArrow& a, std::uint64_t k) {
    w.begin_object();
    w.key("text");
    w.string(a.event.value_or(""));
    serialize_uint_member(w, "from", 2 * k + 1);
    serialize_uint_member(w, "to", 2 * k + 2);
    w.key("type");
    w.string(event_type(a));
    w.end_object();
}

// One element of "states" for a state item; false for any other item.
bool write_state_item(JsonWriter& w, StateGroupWriter& groups, detail::SexprReader& reader,
                      const DiagramItem& item) {
    if (const auto* line = std::get_if<StateLine>(&item)) {
        w.begin_array();
        detail::visit_state_line(line->line, reader, groups);
        groups.close();
        w.end_array();
        return true;
    }
    if (const auto* entries = std::get_if<const std::vector<replay::StateEntry>*>(&item)) {
        w.begin_array();
        groups.write(**entries);
        w.end_array();
        return true;
    }
    return false;
}

// Whether the error event closes the document (some unique text is an error), and the location
// its activities carry: the first unique text's.
struct ErrorEnd {
    bool has_error = false;
    std::optional<JsonLocation> location;
};
ErrorEnd error_end(std::span<const DiagramText* const> texts) {
    ErrorEnd end;
    end.has_error = std::any_of(texts.begin(), texts.end(),
                                [](const DiagramText* t) { return t->text.starts_with("error:"); });
    if (end.has_error && texts.front()->location)
        end.location = parse_location(*texts.front()->location);
    return end;
}

class DocumentWriter {
  public:
    DocumentWriter(const Diagram& d, const Parts& parts, std::size_t limit, std::size_t size_hint)
        : d_(d), parts_(parts), table_(*parts.header), w_(limit), limit_(limit) {
        w_.reserve(size_hint);
    }

    TraceDocument write() {
        texts_ = unique_texts(d_);
        end_ = error_end(texts_);
        event_texts_ = picked_input_texts(d_, is_event_item);
        if (!collect_activities())
            return too_large();

        w_.begin_object();
        w_.key("trail");
        w_.begin_array();
        for_each_trail_label(d_, [&](std::string_view label) { w_.string(label); });
        w_.end_array();
        write_lifelines(w_, table_, parts_, [&](std::uint32_t slot) {
            for (const Activity a : activities_[slot])
                write_activity(w_, a, end_.location);
            activities_[slot] = {};
        });
        write_events();
        write_states();
        w_.end_object();
        if (w_.failed())
            return too_large();
        return w_.take();
    }

  private:
    // Activities under a key no lifeline takes never reach the document and are not kept.
    void add_activity(const std::optional<PathId>& end, std::uint64_t k, bool target) {
        if (!end)
            return;
        std::uint32_t& slot = path_slots_[*end];
        if (slot == kUnknownSlot)
            slot = table_.slot_of_path(d_.paths[*end]);
        add_activity_at(slot, k, target, false);
    }
    void add_activity_at(std::uint32_t slot, std::uint64_t k, bool target, bool located) {
        if (slot == LifelineTable::kNoSlot)
            return;
        activities_[slot].push_back(activity(k, target, located));
        least_bytes_ += kLeastActivityBytes;
    }

    // Fills the activity table; false when the events and activities alone pass the limit.
    bool collect_activities() {
        activities_.resize(table_.slot_count);
        path_slots_.assign(d_.paths.size(), kUnknownSlot);
        for_each_picked(d_, event_texts_, is_event_item, [&](const DiagramItem& item) {
            if (least_bytes_ > limit_)
                return;
            const std::uint64_t k = events_++;
            least_bytes_ += kLeastEventBytes;
            if (const auto* a = std::get_if<DiagramArrow>(&item)) {
                add_activity(a->points_left ? a->right : a->left, k, false);
                add_activity(a->points_left ? a->left : a->right, k, true);
            } else {
                add_activity_at(table_.sut_slot, k, false, true);
                add_activity_at(table_.sut_slot, k, true, true);
            }
        });
        if (end_.has_error) {
            add_activity_at(table_.sut_slot, events_, false, true);
            add_activity_at(table_.sut_slot, events_, true, true);
        }
        return least_bytes_ <= limit_;
    }

    void write_events() {
        w_.key("events");
        w_.begin_array();
        std::uint64_t k = 0;
        for_each_picked(d_, event_texts_, is_event_item, [&](const DiagramItem& item) {
            if (w_.failed())
                return;
            if (const DiagramText* t = loop_text(item)) {
                write_error_event(w_, k++, std::span<const DiagramText* const>(&t, 1));
                return;
            }
            write_arrow_event(w_, std::get<DiagramArrow>(item), k++);
        });
        if (end_.has_error)
            write_error_event(w_, k, texts_);
        w_.end_array();
    }

    void write_states() {
        w_.key("states");
        w_.begin_array();
        StateGroupWriter groups(w_, table_.sut_name);
        for (const DiagramItem& item : d_.items) {
            if (w_.failed())
                break;
            write_state_item(w_, groups, reader_, item);
        }
        w_.end_array();
    }

    const Diagram& d_;
    const Parts& parts_;
    const LifelineTable table_;
    JsonWriter w_;
    std::size_t limit_;
    std::size_t least_bytes_ = 0;
    std::vector<const DiagramText*> texts_;
    ErrorEnd end_;
    std::vector<std::size_t> event_texts_;
    std::uint64_t events_ = 0;
    std::vector<std::vector<Activity>> activities_;
    std::vector<std::uint32_t> path_slots_;
    detail::SexprReader reader_;
};

TraceDocument document_of(const Diagram& d, std::size_t limit, std::size_t size_hint = 0) {
    const Parts parts = find_parts(d);
    if (!parts.header)
        return TraceError{"trace: no header found"};
    return DocumentWriter(d, parts, limit, size_hint).write();
}

std::vector<std::string> trail_of(const Diagram& d) {
    std::vector<std::string> trail;
    for_each_trail_label(d, [&](std::string_view label) { trail.emplace_back(label); });
    return trail;
}

// The sections of a document being grown, each a writer inside the section's open array.
struct Sections {
    JsonWriter trail, events, states;
    std::vector<JsonWriter> activities; // one per lifeline slot

    explicit Sections(std::size_t slots) : activities(slots) {
        for (JsonWriter* w : {&trail, &events, &states})
            w->begin_array();
        for (JsonWriter& w : activities)
            w.begin_array();
    }
    bool failed() const {
        return trail.failed() || events.failed() || states.failed() ||
               std::any_of(activities.begin(), activities.end(),
                           [](const JsonWriter& w) { return w.failed(); });
    }
    std::size_t size() const {
        std::size_t n = trail.text().size() + events.text().size() + states.text().size();
        for (const JsonWriter& w : activities)
            n += w.text().size();
        return n;
    }
};

// The elements a section writer holds, without its opening bracket (none once it failed).
std::string_view elements_of(const JsonWriter& w) {
    const std::string_view text = w.text();
    return text.empty() ? text : text.substr(1);
}

// A unique text of the steps written before, kept with its location.
struct KeptText {
    std::optional<std::string> location;
    std::string text;
    std::string full() const { return location.value_or("") + text; }
};

std::string full_text(const DiagramText& t) {
    std::string out;
    append_full(out, t);
    return out;
}

} // namespace

// The document's sections for the first steps of the last trace, with a mark at the end of each
// step after which no half arrow waits: the steps a longer trace shares with it up to a mark keep
// their text, and the rest of the document is written from the mark on.
struct SessionDocument::Cache {
    struct Mark {
        std::size_t steps = 0;
        std::size_t trail = 0, events = 0, states = 0;
        std::vector<std::size_t> activities;
        std::size_t texts = 0;
        std::uint64_t event_count = 0;
    };

    bool valid = false;
    std::vector<replay::Lifeline> header;
    bool opening = false;
    std::vector<replay::StateEntry> start_state;
    std::optional<LifelineTable> table; // of `header`
    std::optional<Sections> kept;
    std::deque<KeptText> texts;
    std::unordered_set<std::string> seen; // their full texts
    std::uint64_t event_count = 0;
    std::vector<Mark> marks;
    // The last document: the text between the kept sections, and its pieces; or the whole
    // writer's document.
    std::string glue;
    std::vector<std::string_view> pieces;
    TraceDocument whole_doc;

    std::span<const std::string_view> of(const replay::RenderedTrace& rendered,
                                         const std::vector<std::string>& eligible,
                                         std::size_t unchanged);

  private:
    // Where an item's text goes: the kept sections (and their texts), or this turn's tail.
    struct Target {
        Sections& sections;
        bool kept;
    };

    void reset(const replay::RenderedTrace& rendered, bool shows_start);
    void rewind(std::size_t steps);
    Mark mark(std::size_t steps) const;
    bool plain(const Diagram& d, std::size_t steps_end) const;
    void write_item(const Diagram& d, const DiagramItem& item, Target to,
                    std::vector<std::uint32_t>& path_slots, std::uint64_t& events,
                    std::vector<const DiagramText*>& tail_texts,
                    std::unordered_set<std::string>& tail_seen, detail::SexprReader& reader);
    std::span<const std::string_view> whole(const replay::RenderedTrace& rendered,
                                            const std::vector<std::string>& eligible) {
        valid = false;
        whole_doc = trace_json_from_rendered(rendered, eligible);
        pieces.clear();
        if (const auto* text = std::get_if<std::string>(&whole_doc))
            pieces.emplace_back(*text);
        return pieces;
    }
};

void SessionDocument::Cache::reset(const replay::RenderedTrace& rendered, bool shows_start) {
    valid = true;
    header = rendered.header;
    table.emplace(header);
    opening = shows_start;
    start_state = shows_start ? rendered.start_state : std::vector<replay::StateEntry>{};
    kept.emplace(table->slot_count);
    texts.clear();
    seen.clear();
    event_count = 0;
    if (opening) {
        StateGroupWriter groups(kept->states, table->sut_name);
        kept->states.begin_array();
        groups.write(start_state);
        kept->states.end_array();
    }
    marks.assign(1, mark(0));
}

SessionDocument::Cache::Mark SessionDocument::Cache::mark(std::size_t steps) const {
    Mark m;
    m.steps = steps;
    m.trail = kept->trail.text().size();
    m.events = kept->events.text().size();
    m.states = kept->states.text().size();
    for (const JsonWriter& w : kept->activities)
        m.activities.push_back(w.text().size());
    m.texts = texts.size();
    m.event_count = event_count;
    return m;
}

void SessionDocument::Cache::rewind(std::size_t steps) {
    while (marks.size() > 1 && marks.back().steps > steps)
        marks.pop_back();
    const Mark& m = marks.back();
    kept->trail.cut(m.trail);
    kept->events.cut(m.events);
    kept->states.cut(m.states);
    for (std::size_t i = 0; i < kept->activities.size(); ++i)
        kept->activities[i].cut(m.activities[i]);
    while (texts.size() > m.texts) {
        seen.erase(texts.back().full());
        texts.pop_back();
    }
    event_count = m.event_count;
}

// The items this writer takes as the whole writer would: messages paired inside the steps,
// states, texts other than a loop's, trail items, and the labels and eligible lines of the tail.
// Anything else reads or changes the document beyond the place it stands.
bool SessionDocument::Cache::plain(const Diagram& d, std::size_t steps_end) const {
    if (!d.made.empty())
        return false;
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        const DiagramItem& item = d.items[i];
        if (std::holds_alternative<RepeatTexts>(item) || loop_text(item) ||
            std::holds_alternative<const std::vector<replay::Lifeline>*>(item))
            return false;
        if (i < steps_end &&
            (std::holds_alternative<LabelsRef>(item) || std::holds_alternative<EligibleRef>(item)))
            return false;
    }
    return true;
}

void SessionDocument::Cache::write_item(const Diagram& d, const DiagramItem& item, Target to,
                                        std::vector<std::uint32_t>& path_slots,
                                        std::uint64_t& events,
                                        std::vector<const DiagramText*>& tail_texts,
                                        std::unordered_set<std::string>& tail_seen,
                                        detail::SexprReader& reader) {
    Sections& s = to.sections;
    std::string label;
    if (is_trail_item(item) && trail_label(d, item, label))
        s.trail.string(label);
    if (const auto* a = std::get_if<DiagramArrow>(&item)) {
        const std::uint64_t k = events++;
        write_arrow_event(s.events, *a, k);
        const auto add = [&](const std::optional<PathId>& end, bool target) {
            if (!end)
                return;
            std::uint32_t& slot = path_slots[*end];
            if (slot == kUnknownSlot)
                slot = table->slot_of_path(d.paths[*end]);
            if (slot != LifelineTable::kNoSlot)
                write_activity(s.activities[slot], activity(k, target, false), std::nullopt);
        };
        add(a->points_left ? a->right : a->left, false);
        add(a->points_left ? a->left : a->right, true);
        return;
    }
    if (std::holds_alternative<StateLine>(item) ||
        std::holds_alternative<const std::vector<replay::StateEntry>*>(item)) {
        StateGroupWriter groups(s.states, table->sut_name);
        write_state_item(s.states, groups, reader, item);
        return;
    }
    const auto* t = std::get_if<DiagramText>(&item);
    if (!t || lts::is_special_label(t->text))
        return;
    std::string full = full_text(*t);
    if (seen.contains(full))
        return;
    if (to.kept) {
        seen.insert(std::move(full));
        texts.push_back(
            KeptText{t->location ? std::optional<std::string>(*t->location) : std::nullopt,
                     std::string(t->text)});
    } else if (tail_seen.insert(std::move(full)).second) {
        tail_texts.push_back(t);
    }
}

std::span<const std::string_view>
SessionDocument::Cache::of(const replay::RenderedTrace& rendered,
                           const std::vector<std::string>& eligible, std::size_t unchanged) {
    const bool shows_start = shows_opening(rendered);
    if (!valid || header != rendered.header || opening != shows_start ||
        (opening && start_state != rendered.start_state))
        reset(rendered, shows_start);
    else
        rewind(std::min(unchanged, rendered.steps.size()));
    if (kept->failed())
        return whole(rendered, eligible);

    // The steps from the last mark on and the tail, paired afresh: no half waits at a mark.
    Diagram d;
    DiagramBuilder b(d);
    detail::ArrowPairing pairing(b);
    DiagramLineSink sink(d, b, pairing);
    detail::SexprReader r;
    std::vector<std::pair<std::size_t, std::size_t>> ends; // (steps, items) at a mark to come
    for (std::size_t i = marks.back().steps; i < rendered.steps.size(); ++i) {
        detail::read_rendered_step(rendered.steps[i], r, sink);
        if (!pairing.holding())
            ends.emplace_back(i + 1, d.items.size());
    }
    const std::size_t steps_end = d.items.size();
    detail::read_rendered_tail(rendered, eligible, r, sink);
    pairing.finish();
    if (!plain(d, steps_end))
        return whole(rendered, eligible);

    // The items up to the last mark go to the kept sections, the rest to this call's tail.
    Sections tail(table->slot_count);
    std::vector<const DiagramText*> tail_texts;
    std::unordered_set<std::string> tail_seen;
    std::vector<std::uint32_t> path_slots(d.paths.size(), kUnknownSlot);
    const std::size_t kept_items = ends.empty() ? 0 : ends.back().second;
    std::size_t next_end = 0;
    const auto marks_at = [&](std::size_t items) {
        for (; next_end < ends.size() && ends[next_end].second == items; ++next_end)
            marks.push_back(mark(ends[next_end].first));
    };
    std::size_t i = 0;
    for (; i < kept_items; ++i) {
        marks_at(i);
        write_item(d, d.items[i], Target{*kept, true}, path_slots, event_count, tail_texts,
                   tail_seen, r);
    }
    marks_at(kept_items);
    std::uint64_t events_end = event_count;
    for (; i < d.items.size(); ++i)
        write_item(d, d.items[i], Target{tail, false}, path_slots, events_end, tail_texts,
                   tail_seen, r);
    if (kept->failed() || tail.failed())
        return whole(rendered, eligible);

    // Every unique text in order: the kept steps' first, then the tail's.
    std::vector<DiagramText> kept_views;
    kept_views.reserve(texts.size());
    for (const KeptText& t : texts)
        kept_views.push_back(DiagramText{t.text, view_of(t.location)});
    std::vector<const DiagramText*> all_texts;
    all_texts.reserve(kept_views.size() + tail_texts.size());
    for (const DiagramText& t : kept_views)
        all_texts.push_back(&t);
    all_texts.insert(all_texts.end(), tail_texts.begin(), tail_texts.end());
    const ErrorEnd end = error_end(all_texts);

    Parts parts = find_parts(d);
    parts.header = &header;
    // The text around the kept sections, in the room of the last one; the kept sections stand
    // at their places in it.
    JsonWriter w(std::move(glue), kJsonDocumentLimit);
    w.reserve(tail.size() + 4096);
    std::vector<std::pair<std::size_t, std::string_view>> at;
    const auto elements = [&](const JsonWriter& kept_section, const JsonWriter& now) {
        const std::string_view written = elements_of(kept_section);
        if (!written.empty())
            at.emplace_back(w.elements_at(written), written);
        w.elements(elements_of(now));
    };
    const auto section = [&](std::string_view key, const JsonWriter& before,
                             const JsonWriter& now) {
        w.key(key);
        w.begin_array();
        elements(before, now);
    };
    w.begin_object();
    section("trail", kept->trail, tail.trail);
    w.end_array();
    write_lifelines(w, *table, parts, [&](std::uint32_t slot) {
        elements(kept->activities[slot], tail.activities[slot]);
        if (end.has_error && slot == table->sut_slot) {
            write_activity(w, activity(events_end, false, true), end.location);
            write_activity(w, activity(events_end, true, true), end.location);
        }
    });
    section("events", kept->events, tail.events);
    if (end.has_error)
        write_error_event(w, events_end, all_texts);
    w.end_array();
    section("states", kept->states, tail.states);
    w.end_array();
    w.end_object();
    std::size_t size = w.text().size();
    for (const auto& [place, written] : at)
        size += written.size();
    if (w.failed() || size > kJsonDocumentLimit)
        return whole(rendered, eligible);
    glue = w.take();
    pieces.clear();
    std::size_t from = 0;
    for (const auto& [place, written] : at) {
        pieces.emplace_back(std::string_view(glue).substr(from, place - from));
        pieces.push_back(written);
        from = place;
    }
    pieces.emplace_back(std::string_view(glue).substr(from));
    return pieces;
}

SessionDocument::SessionDocument() : cache_(std::make_unique<Cache>()) {}
SessionDocument::~SessionDocument() = default;
SessionDocument::SessionDocument(SessionDocument&&) noexcept = default;
SessionDocument& SessionDocument::operator=(SessionDocument&&) noexcept = default;

std::span<const std::string_view> SessionDocument::pieces(const replay::RenderedTrace& rendered,
                                                          const std::vector<std::string>& eligible,
                                                          std::size_t unchanged) {
    return cache_->of(rendered, eligible, unchanged);
}

TraceDocument SessionDocument::of(const replay::RenderedTrace& rendered,
                                  const std::vector<std::string>& eligible, std::size_t unchanged) {
    const std::span<const std::string_view> parts = pieces(rendered, eligible, unchanged);
    if (parts.empty())
        return cache_->whole_doc;
    std::string text;
    for (const std::string_view part : parts)
        text += part;
    return text;
}

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

TraceDocument detail::trace_json_document(const MergedItems& items, std::size_t limit) {
    return document_of(diagram_of_merged(items), limit);
}

TraceDocument trace_json_from_lines(const std::vector<SimLine>& lines) {
    return document_of(diagram_of_lines(lines), kJsonDocumentLimit);
}

TraceDocument trace_json_from_text(std::string_view text) {
    // The document is about twice its text; room reserved and never touched costs nothing.
    return document_of(diagram_of_text(text), kJsonDocumentLimit, 3 * text.size());
}

TraceDocument trace_json_from_rendered(const replay::RenderedTrace& rendered,
                                       const std::vector<std::string>& eligible) {
    const Diagram d = diagram_of_rendered(rendered, eligible);
    // A merged item rarely writes more than this; room reserved and never touched costs nothing.
    return document_of(d, kJsonDocumentLimit, 64 * d.items.size() + 4096);
}

std::vector<std::string> trail_from_lines(const std::vector<SimLine>& lines) {
    return trail_of(diagram_of_lines(lines));
}

TracePath detail::normalize_lifeline_path(const TracePath& path,
                                          const std::vector<replay::Lifeline>& lifelines) {
    if (is_client_path(path))
        return {"client"};
    std::unordered_set<std::string, ViewHash, std::equal_to<>> keys;
    for (const replay::Lifeline& l : lifelines)
        if (l.role != replay::LifelineRole::System)
            keys.insert(join_path(l.path));
    const LifelineSegments s =
        lifeline_segments(path, [&](std::string_view key) { return keys.find(key) != keys.end(); });
    return TracePath(path.begin() + static_cast<std::ptrdiff_t>(s.first),
                     path.begin() + static_cast<std::ptrdiff_t>(s.last));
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
