/*
 * Checks the way from simulator output to the JSON document of a trace, stage by stage. Text is
 * parsed into lines, each line becomes an item, split arrow halves are merged into whole arrows,
 * and the writer turns the merged list into lifelines, events and states. Shortcuts that start
 * from text or from lines must give the same document as the single stages. The session writer,
 * which keeps its work from one turn to the next, is compared after each turn with a document
 * written from scratch. Paths, locations, string escapes and the size limit have tests of their
 * own.
 */
#include "sim/trace_document.h"

#include "replay/records.h"
#include "sim/detail/trace_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::sim {
namespace {

using namespace detail;

// One line per merged item: arrows as `describe_arrow` shows them, texts as "text:{full}", other
// items by their kind.
std::vector<std::string> shown(const std::vector<TraceItem>& items) {
    std::vector<std::string> out;
    for (const TraceItem& item : items) {
        // Items that are neither arrow, text nor state, such as a labels line, show as "other", so
        // an expectation checks their place but not their content.
        if (const auto* a = std::get_if<TraceArrow>(&item))
            out.push_back(describe_arrow(*a));
        else if (const auto* t = std::get_if<TraceText>(&item))
            out.push_back("text:" + t->full);
        else if (std::holds_alternative<SimState>(item))
            out.push_back("state");
        else
            out.push_back("other");
    }
    return out;
}

// Converts line by line and pairs nothing, so split arrows are still two halves in the result;
// merging is left to the caller.
std::vector<TraceItem> items_of(const std::vector<SimLine>& lines) {
    std::vector<TraceItem> items;
    for (const SimLine& l : lines)
        items.push_back(sim_line_to_item(l));
    return items;
}

// A half that names no end: its name is empty.
SimLine no_end(HalfArrowKind kind = HalfArrowKind::RightSource) { return SimHalfArrow{kind, ""}; }

// Brackets keep empty elements visible: x followed by an empty name gives "[x][]".
std::string fmt_path(const TracePath& path) {
    std::string out;
    for (const std::string& s : path)
        out += "[" + s + "]";
    return out;
}

std::vector<SimLine> lines_of(std::string_view text) { return parse_sim_text(text); }
// Lets a test put lines built by hand between parsed ones. The left operand is taken by value and
// extended, so the parsed lines passed on the right are not changed.
std::vector<SimLine> operator+(std::vector<SimLine> a, const std::vector<SimLine>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TraceItems, HalfArrowPaths) {
    struct Case {
        SimHalfArrow half;
        TraceArrow want;
    };
    using Half = HalfArrowKind;
    // The last dotted part of a name is the event and the parts before it are the path, so "a.b.e"
    // splits into a, b and e. A name without a dot is an event of "sut". The first path is the
    // left end: a right-pointing source fills it, a left-pointing source fills the second. Queue
    // halves have no event; their whole name is path, with "<q>" appended. The name "..." gives
    // neither path nor event.
    const std::vector<Case> cases = {
        {{Half::RightSource, "a.b.e"}, {TracePath{"a", "b"}, std::nullopt, "e", false}},
        {{Half::RightTarget, " e "}, {std::nullopt, TracePath{"sut"}, "e", false}},
        {{Half::LeftSource, "x..e"}, {std::nullopt, TracePath{"x", ""}, "e", true}},
        {{Half::LeftTarget, "..."}, {std::nullopt, std::nullopt, std::nullopt, true}},
        {{Half::LeftQueueTarget, "q"}, {TracePath{"q", "<q>"}, std::nullopt, std::nullopt, true}},
        {{Half::LeftQueueSource, "sut.r"}, {std::nullopt, TracePath{"sut", "r", "<q>"}, std::nullopt, true}},
        {{Half::RightSource, "p.<q>"}, {TracePath{"p", "<q>"}, std::nullopt, std::nullopt, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::get<TraceArrow>(sim_line_to_item(c.half)), c.want) << c.half.name;
    // The first member is location and text put together, the form the trail and the merged texts
    // show; the two parts follow separately.
    EXPECT_EQ(std::get<TraceText>(sim_line_to_item(SimText{"t", "f:1:2:"})),
              (TraceText{"f:1:2:t", "t", "f:1:2:"}));
}

TEST(TraceItems, Merge) {
    struct Case {
        const char* what;
        std::vector<SimLine> lines;
        std::vector<std::string> want;
    };
    // A half waits for its partner, and other items met meanwhile are passed on at once, so they
    // come out before the arrow. A half that cannot pair with the next becomes a message to
    // itself. In the long case the nameless half meets a.e: t1 is already out, then t1 and t2 are
    // repeated together with three error texts, and both halves are used up. The rest, t2 and the
    // target half, is handled as usual, which leaves b.e without a source.
    const std::vector<Case> cases = {
        {"a source half then its target", lines_of("a.e -> ...\n... -> b.x.e"), {"a.e -> b.x.e"}},
        {"a left-pointing message, source first", lines_of("... <- a.r\nb.r <- ..."), {"b.r <- a.r"}},
        {"lines between the halves come out first, in order",
         lines_of("a.e -> ...\n(state)\nnote\n... -> b.e"),
         {"state", "text:note", "a.e -> b.e"}},
        {"a lone source half at the end is a self message", lines_of("x\na.e -> ..."),
         {"text:x", "a.e -> a.e"}},
        {"a target half first is a self message", lines_of("... -> b.e\na.f -> ..."),
         {"b.e -> b.e", "a.f -> a.f"}},
        {"two source halves: the first alone, the second paired",
         lines_of("a.e -> ...\nc.f -> ...\n... -> b.f"),
         {"a.e -> a.e", "c.f -> b.f"}},
        {"an optional source takes the target's event", lines_of("a.optional -> ...\n... -> b.e"),
         {"a.e -> b.e"}},
        {"and keeps its own when the target has none", lines_of("a.optional -> ...\n... -> b.<q>"),
         {"a.optional -> b.<q>.optional"}},
        {"opposite directions pair, keeping only the first half's end",
         lines_of("a.e -> ...\nb.e <- ..."),
         {"a.e -> ..."}},
        {"a half naming no end, last",
         {no_end()},
         {"text:error: split-arrows missing complement arrow", "text:error: arrow: ... -> ..."}},
        {"a half naming no end before an arrow repeats every text of the input",
         lines_of("t1") + std::vector<SimLine>{no_end()} + lines_of("a.e -> ...\nt2\n... -> b.e"),
         {"text:t1", "text:t1", "text:t2", "text:error: split-arrows cannot be merged",
          "text:error: arrow1: ... -> ...", "text:error: arrow2: a.e -> ...", "text:t2",
          "b.e -> b.e"}},
        {"a whole arrow passes", lines_of("a.e -> b.e"), {"a.e -> b.e"}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<TraceItem> items = items_of(c.lines);
        EXPECT_EQ(shown(merge_split_arrows(items).to_items()), c.want) << c.what;
    }
}

// Unmergeable pairs repeat the input's texts by reference: the merged list grows with the input,
// not with the product of pairs and texts.
TEST(TraceItems, RepeatsAreReferences) {
    // Each of the 2000 rounds holds a text, a half naming no end and a source half that cannot be
    // merged with it, so each round makes one failing pair.
    std::vector<SimLine> lines;
    for (int i = 0; i < 2000; ++i) {
        lines.push_back(SimText{"<loop>", std::nullopt});
        lines.push_back(no_end());
        lines.push_back(SimHalfArrow{HalfArrowKind::RightSource, "a.e"});
    }
    const std::vector<TraceItem> items = items_of(lines);
    const MergedItems merged = merge_split_arrows(items);
    // Five entries a round: the text itself, one entry for the repeated texts, and the three error
    // texts. Only the error texts are new and owned. Copying the repeats instead would make 2000
    // times 2000, four million texts.
    EXPECT_EQ(merged.entries().size(), 2000u * 5);
    EXPECT_EQ(merged.owned().size(), 2000u * 3);
}

// Folds both outcomes into one string, so a test that expects a document shows the error message
// when there is none.
std::string doc_of(const std::vector<SimLine>& lines) {
    TraceDocument d = trace_json_from_lines(lines);
    if (const auto* e = std::get_if<TraceError>(&d))
        return "error: " + e->message;
    return std::get<std::string>(d);
}
std::string doc_of(std::string_view text) { return doc_of(parse_sim_text(text)); }

// The part of a document from "key": up to the key that follows it.
std::string member(const std::string& doc, const std::string& key, const std::string& next) {
    // The cut is made at the next key and its comma, so the caller has to name the key that
    // directly follows in the document. If either is absent the whole document is returned in the
    // message, which makes the failing comparison readable.
    const std::size_t from = doc.find("\"" + key + "\":");
    const std::size_t to = doc.find(",\"" + next + "\":", from);
    if (from == std::string::npos || to == std::string::npos)
        return "missing in " + doc;
    return doc.substr(from, to - from);
}

// One lifeline of each role. A component has the path "sut" but shows as "M", so tests can tell
// the path from the instance name.
const char* const kHeader = "(header ((p) p provides) ((sut) M component) ((r) r requires))\n";

TEST(TraceDocument, WorkedExample) {
    const std::string input = "(header ((p) p provides) ((sut) M component))\n"
                              "(state ((sut) (s . Idle)))\n"
                              "<external>.p.in -> ...\n"
                              "... -> sut.in\n"
                              "(state ((sut) (s . Busy)))\n"
                              "(labels \"p.in\" \"p.out\")\n"
                              "(eligible \"p.out\")\n";
    // The two halves form one event with keys 1 and 2 at time 0, one on p and one on M. The label
    // p.in is marked illegal because only p.out is eligible. The component gets <back> and <defer>
    // without any labels line naming them, with <defer> illegal as it is not eligible either.
    EXPECT_EQ(
        doc_of(input),
        R"({"trail":["p.in"],"lifelines":[{"header":{"instance":"p","role":"provides"},"activities":[{"key":1,"time":0}],"labels":[{"text":"p.in","role":"provides","illegal":true},{"text":"p.out","role":"provides"}]},{"header":{"instance":"M","role":"component"},"activities":[{"key":2,"time":0}],"labels":[{"text":"<back>","role":"component"},{"text":"<defer>","role":"component","illegal":true}]}],"events":[{"text":"in","from":1,"to":2,"type":"in"}],"states":[[{"instance":"M","state":[{"name":"s","value":"Idle"}]}],[{"instance":"M","state":[{"name":"s","value":"Busy"}]}]]})");
    EXPECT_EQ(trail_from_lines(parse_sim_text(input)), std::vector<std::string>{"p.in"});
}

TEST(TraceDocument, HeaderOnly) {
    EXPECT_EQ(
        doc_of(kHeader),
        R"({"trail":[],"lifelines":[{"header":{"instance":"p","role":"provides"},"activities":[],"labels":[]},{"header":{"instance":"M","role":"component"},"activities":[],"labels":[{"text":"<back>","role":"component"},{"text":"<defer>","role":"component","illegal":true}]},{"header":{"instance":"r","role":"requires"},"activities":[],"labels":[]}],"events":[],"states":[]})");
    // A document cannot be made without a header. Empty input and input with other lines give the
    // same error, not an empty document.
    EXPECT_EQ(doc_of(""), "error: trace: no header found");
    EXPECT_EQ(doc_of("(state)\nhello\n"), "error: trace: no header found");
}

TEST(TraceDocument, Labels) {
    struct Case {
        const char* what;
        std::string input;
        std::string p_labels;
        std::string r_labels;
    };
    // The first label decides for the whole line. If it has no dot, the provides lifeline takes
    // them all, r.out included, and the requires lifeline still takes its own by prefix. If it has
    // one, the part before the dot must be the instance itself, so "px.in" belongs to nobody here
    // and is dropped. Marking is separate: a selected label missing from the eligible list is
    // illegal, except <back>.
    const std::vector<Case> cases = {
        {"a provides lifeline takes every label when the first has no '.'",
         std::string(kHeader) + "(labels \"in\" \"r.out\")\n(eligible \"in\")",
         R"({"text":"in","role":"provides"},{"text":"r.out","role":"provides","illegal":true})",
         R"({"text":"r.out","role":"requires","illegal":true})"},
        {"labels by their instance prefix",
         std::string(kHeader) + "(labels \"p.in\" \"r.out\" \"px.in\")\n(eligible \"p.in\" \"r.out\")",
         R"({"text":"p.in","role":"provides"})", R"({"text":"r.out","role":"requires"})"},
        {"empty eligible: every selected label is illegal but <back>",
         std::string(kHeader) + "(labels \"<back>\" \"p.in\")\n(eligible)",
         R"({"text":"<back>","role":"provides"},{"text":"p.in","role":"provides","illegal":true})", ""},
        {"only the last labels and eligible lines count; only the first header",
         std::string(kHeader) + "(labels \"p.a\")\n(eligible)\n(header ((q) q provides))\n"
                                "(labels \"p.in\" \"p.out\")\n(eligible \"p.in\")",
         R"({"text":"p.in","role":"provides"},{"text":"p.out","role":"provides","illegal":true})", ""},
    };
    for (const Case& c : cases) {
        const std::string d = doc_of(c.input);
        // The search text runs from the role to the bracket that closes the list, so a label too
        // many or too few fails as well as a wrong one.
        EXPECT_NE(d.find(R"("role":"provides"},"activities":[],"labels":[)" + c.p_labels + "]}"),
                  std::string::npos)
            << c.what << "\n" << d;
        EXPECT_NE(d.find(R"("role":"requires"},"activities":[],"labels":[)" + c.r_labels + "]}"),
                  std::string::npos)
            << c.what << "\n" << d;
    }
}

TEST(TraceDocument, EventTypes) {
    struct Case {
        const char* event;
        const char* arrow;
        const char* type;
    };
    // The event's text is looked at first: a complete number, a named infinity or NaN, true,
    // false, return, or a name with a colon is a return whichever way the arrow points. Anything
    // else goes by direction, "->" in and "<-" out. The near misses matter: "1e", "." and "infin"
    // are not complete numbers, and "1.2.3" has one dot too many.
    const std::vector<Case> cases = {
        {"42", "->", "return"},  {"-1.5", "->", "return"}, {"1e3", "<-", "return"},
        {"NaN", "->", "return"}, {"Inf", "->", "return"},  {"-infinity", "->", "return"},
        {"true", "->", "return"}, {"false", "<-", "return"}, {"return", "->", "return"},
        {"Status:Ok", "->", "return"}, {".5", "->", "return"}, {"5.", "->", "return"},
        {"in", "->", "in"},      {"in", "<-", "out"},      {"1e", "->", "in"},
        {".", "->", "in"},       {"infin", "->", "in"},    {"1.2.3", "<-", "out"},
    };
    // Events holding "." cannot come through a half-arrow line: the arrows are made directly.
    const std::vector<SimLine> header = parse_sim_text(kHeader);
    for (const Case& c : cases) {
        std::vector<TraceItem> items = items_of(header);
        const bool left = std::string_view(c.arrow) == "<-";
        // Neither a nor b is in the header. That does not matter for this test, as the event gets
        // its keys 1 and 2 even if no lifeline shows them.
        items.push_back(TraceArrow{TracePath{"a"}, TracePath{"b"}, c.event, left});
        const TraceDocument d = trace_json_document(merge_split_arrows(items));
        EXPECT_EQ(member(std::get<std::string>(d), "events", "states"),
                  std::string(R"("events":[{"text":")") + c.event + R"(","from":1,"to":2,"type":")" +
                      c.type + "\"}]")
            << c.event << " " << c.arrow;
    }
    // An arrow whose event is absent has the empty text.
    EXPECT_EQ(member(doc_of(std::string(kHeader) + "a.<q> -> b.<q>"), "events", "states"),
              R"("events":[{"text":"","from":1,"to":2,"type":"in"}])");
}

TEST(TraceDocument, ActivitiesAndEvents) {
    // The third event (k = 2) has keys 5 and 6 at time 2; ends name lifelines after
    // normalisation; an end naming none ("y") shows nowhere while its event keeps both keys.
    const std::string d = doc_of(std::string(kHeader) +
                                 "<external>.p.a -> sut.a\n"
                                 "y.b -> <external>.r.b\n"
                                 "... <- sut.c\n"
                                 "<external>.p.c <- ...\n");
    // Event k has time k and the keys 2k+1 and 2k+2, source first. Here p has key 1 from the first
    // event and 6 from the third, M has 2 and 5, and r has 4. Key 3 belongs to the unknown y and
    // is missing from the lifelines.
    EXPECT_EQ(member(d, "lifelines", "events"),
              R"("lifelines":[{"header":{"instance":"p","role":"provides"},"activities":[{"key":1,"time":0},{"key":6,"time":2}],"labels":[]},{"header":{"instance":"M","role":"component"},"activities":[{"key":2,"time":0},{"key":5,"time":2}],"labels":[{"text":"<back>","role":"component"},{"text":"<defer>","role":"component","illegal":true}]},{"header":{"instance":"r","role":"requires"},"activities":[{"key":4,"time":1}],"labels":[]}])");
    // The third arrow points left, so its source is M on the right-hand side: it runs from 5 to 6
    // and is of type "out".
    EXPECT_EQ(member(d, "events", "states"),
              R"("events":[{"text":"a","from":1,"to":2,"type":"in"},{"text":"b","from":3,"to":4,"type":"in"},{"text":"c","from":5,"to":6,"type":"out"}])");
}

TEST(TraceDocument, ErrorsAndLoops) {
    // "<loop>" makes an error event of its own on the sut lifeline; the closing error event lists
    // every unique text, located at the first one's location.
    const std::string d = doc_of(std::string(kHeader) +
                                 "f:1:2: <loop>\n"
                                 "f:3:4: error: a\n"
                                 "info: b\n"
                                 "f:3:4: error: a\n"
                                 "<defer>\n");
    // The repeated "error: a" is listed once. The loop is not listed again in the closing event,
    // since it already has an event of its own, and <defer> is not listed either.
    EXPECT_EQ(member(d, "events", "states"),
              R"("events":[{"text":"","from":1,"to":2,"type":"error","messages":[{"text":"<loop>","location":{"file-name":"f","line":1,"column":2}}]},{"text":"","from":3,"to":4,"type":"error","messages":[{"text":"error: a","location":{"file-name":"f","line":3,"column":4}},{"text":"info: b"}]}])");
    // All four activities carry the location 3:4 of the first error text, even the two that belong
    // to the loop, whose own message says 1:2. Both ends of each error event lie on the
    // component's lifeline.
    EXPECT_NE(d.find(R"("activities":[{"key":1,"time":0,"location":{"file-name":"f","line":3,"column":4}},{"key":2,"time":0,"location":{"file-name":"f","line":3,"column":4}},{"key":3,"time":1,"location":{"file-name":"f","line":3,"column":4}},{"key":4,"time":1,"location":{"file-name":"f","line":3,"column":4}}])"),
              std::string::npos)
        << d;
    // Without an "error:" text there is no closing event, and "<loop>" activities carry none.
    const std::string quiet = doc_of(std::string(kHeader) + "<loop>\ninfo: b\n");
    EXPECT_EQ(member(quiet, "events", "states"),
              R"("events":[{"text":"","from":1,"to":2,"type":"error","messages":[{"text":"<loop>"}]}])");
    // Unpaired halves close the document with their error texts.
    std::vector<SimLine> lines = parse_sim_text(kHeader);
    lines.push_back(no_end());
    // The pairing errors are ordinary texts that begin with "error:", which is enough to bring
    // about the closing event. They have no location, so the messages carry none.
    EXPECT_EQ(member(doc_of(lines), "events", "states"),
              R"("events":[{"text":"","from":1,"to":2,"type":"error","messages":[{"text":"error: split-arrows missing complement arrow"},{"text":"error: arrow: ... -> ..."}]}])");
}

TEST(TraceDocument, States) {
    const std::string d = doc_of(std::string(kHeader) +
                                 "(state)\n(state ((sut) (x . 1) (*q* r.e r.f)) ((p) (s . \"a\\b\")))\n");
    // The bare state line gives an empty list and still counts as a state. The several values of
    // *q* are kept together as one string in brackets. The quoted value loses its quotes and keeps
    // its backslash, which JSON then writes doubled.
    EXPECT_EQ(d.substr(d.find("\"states\":")),
              R"j("states":[[],[{"instance":"M","state":[{"name":"x","value":"1"},{"name":"*q*","value":"(r.e r.f)"}]},{"instance":"p","state":[{"name":"s","value":"a\\b"}]}]]})j");
    // Without a lifeline whose path is ["sut"] the instance of such an entry is empty.
    const std::string other = doc_of("(header ((m) M component))\n(state ((sut) (x . 1)))");
    EXPECT_NE(other.find(R"("states":[[{"instance":"","state")"), std::string::npos) << other;
}

TEST(TraceDocument, Trail) {
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> want;
    };
    // A step enters the trail through the end that is external, and the label is port and event,
    // as in p.in. Where no end is external, or an external message goes into a queue, nothing is
    // recorded. Markers such as <illegal> enter as texts; a located one keeps its location in
    // front and loses the blank between them, giving "f:1:2:<defer>".
    const std::vector<Case> cases = {
        {"a message from the environment", "<external>.p.in -> sut.in", {"p.in"}},
        {"a reply into the environment", "... <- sut.out\n<external>.p.out <- ...", {"p.out"}},
        {"a message to a requires port", "sut.f -> <external>.r.f", {"r.f"}},
        {"illegal and located defer", "<illegal>\nf:1:2: <defer>", {"<illegal>", "f:1:2:<defer>"}},
        {"between lifelines that are not external: nothing", "sut.a -> r.a", {}},
        {"into a queue: nothing", "<external>.p.e -> sut.<q>", {}},
        {"out of a queue: the other end", "<external>.r.<q> -> sut.e", {"e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trail_from_lines(parse_sim_text(c.input)), c.want) << c.what;
}

TEST(TraceDocument, Paths) {
    // An environment end lies on its port's lifeline, a model end on the lifeline of the
    // component or leaf whose path it begins with (the longest), never on the port it acts on.
    const std::vector<replay::Lifeline> component = {
        {{"p"}, "p", replay::LifelineRole::Provides},
        {{"sut"}, "M", replay::LifelineRole::Component},
        {{"r"}, "r", replay::LifelineRole::Requires}};
    // Nested paths share the prefix "sut", which is what makes the choice of the longest match
    // matter. With the shortest, each of them would fall to the system, which has no lifeline of
    // its own.
    const std::vector<replay::Lifeline> system = {
        {{"top"}, "top", replay::LifelineRole::Provides},
        {{"sut"}, "S", replay::LifelineRole::System},
        {{"sut", "front"}, "Front", replay::LifelineRole::Component},
        {{"sut", "back"}, "Back", replay::LifelineRole::Component},
        {{"sut", "plug"}, "Plug", replay::LifelineRole::Foreign},
        {{"sut", "plug", "s"}, "I", replay::LifelineRole::Requires}};
    struct Case {
        const std::vector<replay::Lifeline>* header;
        TracePath path;
        TracePath want;
    };
    // For an external end the marker is removed and the port's path stays; with nothing behind the
    // marker the name is "client". For a model end the extra parts are cut off: sut, front, p ends
    // on sut, front. A path that only contains "sut" further back, and the empty path, come back
    // unchanged.
    const std::vector<Case> cases = {
        {&component, {"<external>", "p"}, {"p"}},
        {&component, {"<external>"}, {"client"}},
        {&component, {"sut", "p"}, {"sut"}},
        {&component, {"sut", "<q>"}, {"sut"}},
        {&component, {"sut"}, {"sut"}},
        {&component, {"a", "sut"}, {"a", "sut"}},
        {&component, {}, {}},
        {&system, {"sut", "front", "p"}, {"sut", "front"}},
        {&system, {"sut", "back", "<q>"}, {"sut", "back"}},
        {&system, {"<external>", "top"}, {"top"}},
        {&system, {"<external>", "sut", "plug", "s"}, {"sut", "plug", "s"}},
        // The system itself is no lifeline: a model end of no leaf loses its "sut".
        {&system, {"sut", "x"}, {"x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_lifeline_path(c.path, *c.header), c.want) << fmt_path(c.path);
}

TEST(TraceDocument, Locations) {
    struct Case {
        const char* text;
        std::optional<JsonLocation> want;
    };
    // The text is taken apart from its end: a closing colon, then column and line, and whatever is
    // left is the file name. So the name may hold colons, as "a:b" does, or be empty. A plus sign
    // before digits is accepted, a minus sign, a blank or a missing digit is not. The largest
    // 64-bit value, 18446744073709551615, still parses and one more does not. "1:2:" fails because
    // no colon is left to end a name.
    const std::vector<Case> cases = {
        {"a:b:12:5:", JsonLocation{"a:b", 12, 5}},
        {"x:12:+5:", JsonLocation{"x", 12, 5}},
        {":0:0:", JsonLocation{"", 0, 0}},
        {"x:18446744073709551615:1:", JsonLocation{"x", 18446744073709551615u, 1}},
        {"x:1:2", std::nullopt},
        {"x:18446744073709551616:1:", std::nullopt},
        {"x:-1:2:", std::nullopt},
        {"x::2:", std::nullopt},
        {"x:+:2:", std::nullopt},
        {"1:2:", std::nullopt},
        {"x:1 :2:", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_location(c.text), c.want) << c.text;
}

TEST(JsonWriter, Strings) {
    struct Case {
        std::string text;
        const char* want;
    };
    // The control characters need an explicit length of 3, as the text starts with a NUL that
    // would otherwise end it at once. DEL and the slash pass unescaped. In the case with the bad
    // byte the quote behind it must still be escaped: the replacement covers one byte and does not
    // swallow what follows.
    const std::vector<Case> cases = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/\xc3\xa9", "\"\x7f/\xc3\xa9\""},
        // JSON text is UTF-8: a byte that starts no valid sequence is written as U+FFFD.
        {"a\xff\"b", "\"a\xef\xbf\xbd\\\"b\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.want);
    }
}

TEST(JsonWriter, Members) {
    JsonWriter w;
    w.begin_array();
    w.begin_object();
    // The writer places the commas between members and between objects; no call here asks for one.
    // The backslash in the file name has to be escaped like any other string.
    serialize_location(w, JsonLocation{"C:\\m.tvn", 3, 0});
    // The largest 64-bit value must be printed digit for digit, which a way through a double would
    // not do.
    serialize_uint_member(w, "key", 18446744073709551615u);
    w.end_object();
    w.begin_object();
    // An absent location is written as null here. In the trace documents above the member is left
    // out instead, so that choice lies with the code that calls this function.
    serialize_location(w, std::nullopt);
    w.end_object();
    w.end_array();
    EXPECT_EQ(w.take(),
              R"([{"location":{"file-name":"C:\\m.tvn","line":3,"column":0},"key":18446744073709551615},{"location":null}])");
}

// The text road keeps most of an item as bytes of the text and reads state lines again when it
// writes them; it gives the document that the lines it reads give.
TEST(TraceDocument, TextAndLinesGiveOneDocument) {
    // The first case mixes a CR line end, a quoted state line, one with a nested head and one with
    // a dot. The test does not say how these must be read, only that all roads read them alike.
    // The second brings in a pairing error and the third has no header.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"states, arrows, texts and labels",
         "(header ((p) p provides) ((sut) M component) ((r) r requires))\r\n"
         "(state ((sut) (x . 1) (q 1 2) (*q* p.in r) flag) ((p)))\n"
         "<external>.p.in -> ...\n"
         "between\n"
         "... -> sut.in\n"
         "('state ((sut) (x . \"2 3\")))\n"
         "((state) ((a b) (y . (v w))))\n"
         "(state . ((sut) (x . 9)))\n"
         "... <- sut.r.<q>\n"
         "r.<q> <- ...\n"
         "f.tvn:1:2: <loop>\n"
         "<defer>\n"
         "a.e <- b.e\n"
         "f.tvn:3:4: error: boom\n"
         "info: b\n"
         "(labels \"p.in\" \"p.out\")\n"
         "(eligible \"p.in\")"},
        {"a half naming no end before an arrow",
         "(header ((sut) M component))\nt1\na -> [x]\nb.e -> ...\nt2\n... -> c.e\n(state)"},
        {"no header", "a.e -> ...\n"},
    };
    for (const auto& [what, text] : cases) {
        const TraceDocument from_lines = trace_json_from_lines(parse_sim_text(text));
        // Compares the whole result, so for the headerless text both roads have to fail with the
        // same error. The loop then adds a third road, where the items are made and merged here.
        EXPECT_EQ(trace_json_from_text(text), from_lines) << what;
        const std::vector<TraceItem> items = items_of(parse_sim_text(text));
        EXPECT_EQ(trace_json_document(merge_split_arrows(items)), from_lines) << what;
    }
}

// Crafted input whose repeats would make a document past the limit ends with the writer's error,
// found before the document is built.
TEST(TraceDocument, SizeLimit) {
    std::vector<SimLine> lines = parse_sim_text(kHeader);
    // Each of the 300 failing pairs repeats all 300 loop texts, and each loop text becomes an
    // event. That makes 90,000 repeated events plus the 300 in place, far more than 100,000 bytes
    // can hold, out of 900 input lines.
    for (int i = 0; i < 300; ++i) {
        lines.push_back(SimText{"<loop>", std::nullopt});
        lines.push_back(no_end());
        lines.push_back(SimHalfArrow{HalfArrowKind::RightSource, "a.e"});
    }
    const std::vector<TraceItem> items = items_of(lines);
    const MergedItems merged = merge_split_arrows(items);
    // The message names 1 GiB whatever limit is passed as the second argument, so the small limits
    // used here give the same text.
    const TraceError too_large{"trace: json error: document larger than 1 GiB"};
    EXPECT_EQ(std::get<TraceError>(trace_json_document(merged, 100'000)), too_large);
    const auto full = trace_json_document(merged, 100'000'000);
    ASSERT_TRUE(std::holds_alternative<std::string>(full));
    // Just past the document's own size the writer itself gives up.
    const std::size_t size = std::get<std::string>(full).size();
    // The limit is inclusive: a document of exactly that many bytes is returned, and a limit one
    // byte lower gives the error.
    EXPECT_EQ(std::get<std::string>(trace_json_document(merged, size)).size(), size);
    EXPECT_EQ(std::get<TraceError>(trace_json_document(merged, size - 1)), too_large);
}

// A session's documents, turn after turn, are those the whole writer makes of each trace: the
// steps kept from the trace before keep their text, and whatever reaches beyond its place (a half
// arrow waiting across a step's end, an error text that locates the activities of the closing
// error event, a loop, a labels line inside a step, a pairing error, a new header or start state,
// a shorter trace) is written as it must be.
TEST(SessionDocument, EachTurnIsTheWholeDocument) {
    using replay::Lifeline;
    using replay::LifelineRole;
    using replay::RenderedStep;
    using replay::StateBinding;
    using replay::StateEntry;
    using replay::StepLine;
    using replay::StepLineKind;
    // The value goes into two entries, so a state line that was kept by mistake from an earlier
    // turn shows a difference on both lifelines.
    const auto state = [](const std::string& value) {
        return replay::SharedState({StateEntry{{"sut"}, {StateBinding{"s", value}}},
                                    StateEntry{{"p"}, {StateBinding{"lit", value}}}});
    };
    const auto line = [](StepLineKind kind, std::string text) {
        return StepLine::line(kind, std::move(text));
    };
    // A call and its reply, a message of one step.
    const auto call = [&](const std::string& event, const std::string& value) {
        // Five lines that leave nothing open: a pair of halves, a state line, a pair of halves
        // back. A step like this can be written without regard to its neighbours.
        RenderedStep s;
        s.lines = {line(StepLineKind::ForwardFrom, "<external>.p." + event),
                   line(StepLineKind::ForwardTo, "sut.p." + event),
                   StepLine::state_line(state(value)), line(StepLineKind::BackFrom, "sut.p.return"),
                   line(StepLineKind::BackTo, "<external>.p.return")};
        s.state = state(value);
        s.trail = {"p." + event, "p.return"};
        return s;
    };
    // Half a message: its partner is the next step's first line.
    const auto half_out = [&] {
        // The arrow cannot be written when this step ends, because its other end is not known yet.
        // Kept text of this step is therefore not final until the next step has been seen.
        RenderedStep s;
        s.lines = {line(StepLineKind::ForwardFrom, "<external>.p.go")};
        s.state = state("half");
        s.trail = {"p.go"};
        return s;
    };
    const auto half_in = [&] {
        RenderedStep s;
        // The first line completes the arrow of half_out, so this step makes sense only directly
        // behind it. The <defer> after it checks that texts following the completed arrow keep
        // their place.
        s.lines = {line(StepLineKind::ForwardTo, "sut.p.go"), line(StepLineKind::Text, "<defer>")};
        s.state = state("whole");
        s.trail = {"<defer>"};
        return s;
    };
    const auto text_step = [&](std::string text) {
        // The text comes after a complete call and reply. It is passed as plain text but read back
        // by its content, so callers can smuggle in a state line, a labels line or a half arrow.
        RenderedStep s = call("on", "text");
        s.lines.push_back(line(StepLineKind::Text, std::move(text)));
        return s;
    };
    const auto verdict = [&](std::string note) {
        // The note makes the step a verdict, and <illegal> is added behind the labels the call
        // already has.
        RenderedStep s = call("off", "bad");
        s.note = std::move(note);
        s.trail.push_back("<illegal>");
        return s;
    };

    replay::RenderedTrace base;
    base.header = {Lifeline{{"p"}, "p", LifelineRole::Provides},
                   Lifeline{{"sut"}, "M", LifelineRole::Component}};
    base.start_state = state("idle").entries();
    base.labels = {"p.on", "p.off", "p.go"};
    base.eligible = {"p.on"};

    struct Turn {
        const char* what;
        std::vector<RenderedStep> steps;
        // The number of leading steps that are the same as in the turn before. It may be too low,
        // as in "undone to the start", which says 0 for an equal first step, but in this table it
        // is never too high.
        std::size_t unchanged;
        std::vector<std::string> diagnostics = {};
    };
    const RenderedStep on = call("on", "1"), off = call("off", "0");
    // The order matters, since each turn starts from what the one before left behind. Several
    // entries take back what an earlier one brought in: after the error texts come turns without
    // them, and after five steps one with two. Those check that kept text does not go on carrying
    // a location, a label or a loop that is gone.
    const std::vector<Turn> turns = {
        {"no steps", {}, 0},
        {"one step", {on}, 0},
        {"the same again (a refusal)", {on}, 1},
        {"a second step", {on, off}, 1},
        {"the last step grown", {on, call("off", "2")}, 1},
        {"a half waiting at a step's end", {on, call("off", "2"), half_out()}, 2},
        {"its partner in the next step", {on, call("off", "2"), half_out(), half_in()}, 3},
        {"more after it", {on, call("off", "2"), half_out(), half_in(), on, off}, 4},
        {"a located error text", {on, text_step("m.tvn:3:4: error: no"), off}, 1},
        {"more texts after it",
         {on, text_step("m.tvn:3:4: error: no"), off, text_step("plain"),
          text_step("m.tvn:3:4: error: no")},
         3},
        {"an error only in the closing lines", {on, off}, 1, {"m.tvn:9:1: error: late"}},
        {"a state line and a labels line in a step",
         {on, text_step("(state ((sut) (s . x)))"), text_step("(labels \"p.x\")"), off},
         1},
        {"plain again", {on, off, on}, 1},
        {"a loop", {on, off, text_step("<loop>"), on}, 2},
        {"a half naming no end", {on, off, text_step("... -> ..."), on}, 2},
        {"undone to the start", {on}, 0},
        {"shorter than the turn before, unchanged", {on, off, on, off, on}, 1},
        {"a verdict", {on, off, on, off, on, verdict("m.tvn:5:6: error: illegal")}, 5},
        {"a half at the very end", {on, half_out()}, 1},
    };
    // One object for all turns and for the checks after them; a new one for each turn would have
    // nothing to reuse and would test only the plain writing.
    SessionDocument doc;
    for (const Turn& t : turns) {
        replay::RenderedTrace trace = base;
        trace.steps = t.steps;
        trace.diagnostics = t.diagnostics;
        // The second pass has the same trace with an empty eligible list. No step changes, yet the
        // illegal marks of the labels do, so those must not be taken over from the first pass. The
        // unchanged count is too low in this pass, which is allowed.
        for (const auto& eligible : {trace.eligible, std::vector<std::string>{}})
            EXPECT_EQ(doc.of(trace, eligible, t.unchanged),
                      trace_json_from_rendered(trace, eligible))
                << t.what;
    }
    // A new start state, then a new header, with every step said to be unchanged.
    replay::RenderedTrace trace = base;
    trace.steps = {on, off};
    // Sets the point the next two calls are measured against: nothing is reused here.
    EXPECT_EQ(doc.of(trace, trace.eligible, 0), trace_json_from_rendered(trace, trace.eligible));
    trace.start_state = state("other").entries();
    // The count speaks of steps only. Both are unchanged, but the first state in the document is
    // not, so the start state has to be compared apart from the count; the same goes for the added
    // lifeline two lines below.
    EXPECT_EQ(doc.of(trace, trace.eligible, 2), trace_json_from_rendered(trace, trace.eligible));
    trace.header.push_back(Lifeline{{"q"}, "q", LifelineRole::Requires});
    EXPECT_EQ(doc.of(trace, trace.eligible, 2), trace_json_from_rendered(trace, trace.eligible));
    // A first step with a verdict and no start state shows no opening: no labels line closes
    // the document, and a labels line inside a step gives the lifelines their labels.
    trace.start_state.clear();
    // Without a start state and with a verdict first, the closing labels line is gone as well, so
    // the lifelines have no labels until a step brings some.
    trace.steps = {verdict("m.tvn:5:6: error: illegal")};
    EXPECT_EQ(doc.of(trace, trace.eligible, 0), trace_json_from_rendered(trace, trace.eligible));
    // n is the number of steps before the push and therefore the number unchanged by it: 1, 2 and
    // 3, ending with four steps. The first round adds the labels line, with p.on eligible and p.x
    // not; the other two must keep those labels although the new steps hold none.
    for (std::size_t n = 1; n <= 3; ++n) {
        trace.steps.push_back(n == 1 ? text_step("(labels \"p.on\" \"p.x\")") : on);
        EXPECT_EQ(doc.of(trace, trace.eligible, n), trace_json_from_rendered(trace, trace.eligible))
            << n;
    }
}

} // namespace
} // namespace corvane::sim
