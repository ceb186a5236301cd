// The behaviour queries the interpreter and the executor ask of a context, on two fixture models
// (queries/component.tvn, queries/interface.tvn): replies, spontaneous triggers, the provides
// events taken now, flush labels and the two compliance tests.
#include "lts/label_table.h"
#include "lts/labels.h"
#include "exec/behaviour.h"
#include "exec/support/harness.h"
#include "model/value.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::exec::testing {
namespace {

std::string fixture(const std::string& name) {
    return fmt::format("{}/tests/exec/queries/{}", CORVANE_SOURCE_DIR, name);
}

class Queries {
  public:
    explicit Queries(const std::string& file) : h_(fixture(file)) {
        // Without steps the dump is the initial state, or why the fixture did not load.
        const std::string dump = h_.run();
        if (!dump.starts_with("S0:"))
            throw std::runtime_error(file + ": " + dump);
    }

    ModelContext& ctx() { return h_.context(); }
    const ExecProgram& program() const { return h_.program(); }
    TextId id(std::string_view s) const { return program().intern(s); }
    PortIndex port(std::string_view name) { return *ctx().core->find_port(id(name)); }

    // "Bool(true) [ping pong]; Bool(false) []"
    std::string replies(std::string_view p, std::string_view event) {
        std::string s;
        for (const Choice& c : reply_outcomes(ctx(), port(p), id(event))) {
            if (!s.empty())
                s += "; ";
            std::string events;
            for (TextId e : c.out_events)
                events += (events.empty() ? "" : " ") + std::string(program().text(e));
            s += model::value_debug_text(*ctx().core->pool, c.value) + " [" + events + "]";
        }
        return s;
    }

    // "optional [ping]; inevitable [ping pong]"
    std::string triggers(PortIndex p) {
        std::string s;
        for (const EnabledTrigger& t : enabled_triggers(ctx(), p)) {
            if (!s.empty())
                s += "; ";
            s += t.modality == lts::Modality::Inevitable ? "inevitable [" : "optional [";
            for (std::size_t k = 0; k < t.events.size(); ++k)
                s += (k ? " " : "") + std::string(program().text(t.events[k]));
            s += "]";
        }
        EXPECT_EQ(has_enabled_trigger(ctx(), p), !s.empty());
        return s;
    }

    std::string provides_triggers() {
        std::string s;
        std::vector<std::pair<TextId, TextId>> enabled;
        enabled_provides_triggers(ctx(), program(), enabled);
        for (const auto& [p, e] : enabled)
            s += (s.empty() ? "" : " ") + std::string(program().text(p)) + "." +
                 std::string(program().text(e));
        return s;
    }

    // Labels from "p.tick p.return <defer>"-style text.
    std::vector<lts::LabelId> labels(const std::string& text) {
        std::vector<lts::LabelId> out;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t j = text.find(' ', i);
            if (j == std::string::npos)
                j = text.size();
            const std::string w = text.substr(i, j - i);
            const auto dot = w.find('.');
            if (w == "<defer>")
                out.push_back(lts::known_label::defer);
            else if (w.substr(dot + 1) == "return")
                out.push_back(program().reply_label(id(w.substr(0, dot)), ModelValue()));
            else
                out.push_back(program().event_label(id(w.substr(0, dot)), id(w.substr(dot + 1))));
            i = j + 1;
        }
        return out;
    }

    std::string flushed(const std::string& text) {
        std::vector<lts::LabelId> l = labels(text);
        const std::size_t before = l.size();
        queue_flush_labels(program(), ctx(), l);
        std::string s;
        for (std::size_t k = before; k < l.size(); ++k)
            s += (s.empty() ? "" : " ") + std::string(lts::label_text(l[k]));
        return s;
    }

    void set_var(std::string_view name, ModelValue v) {
        const auto& names = ctx().core->slots[0].var_names;
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == id(name))
                ctx().slot_vars(0)[k] = v;
    }

  private:
    ExpansionHarness h_;
};

TEST(BehaviourQueries, ReplyOutcomes) {
    Queries q("component.tvn");
    // From the automaton, in transition order, with the out events of each reply.
    EXPECT_EQ(q.replies("dev", "ask"), "Bool(true) [ping pong]; Bool(false) []");
    // A void event whose arm replies nothing: one outcome.
    EXPECT_EQ(q.replies("dev", "poke"), "Void []");
    // No arm on the event: every value of the reply type.
    EXPECT_EQ(q.replies("dev", "silent"), "Bool(true) []; Bool(false) []");

    Queries i("interface.tvn");
    const std::string client = i.ctx().core->default_port_name;
    EXPECT_EQ(i.replies(client, "e"), "Void []");
    EXPECT_EQ(i.replies(client, "f"), "Bool(true) []; Bool(false) []");
}

TEST(BehaviourQueries, EnabledTriggers) {
    Queries q("component.tvn");
    // The spontaneous transitions of the automaton's current state, in order.
    EXPECT_EQ(q.triggers(q.port("dev")), "optional [ping]; inevitable [ping pong]");
    EXPECT_EQ(q.triggers(q.port("p")), "optional [tock]");

    // The client port of an interface model has no automaton: its modal arms whose guards hold
    // in the model's own variables, with the out events their bodies send.
    Queries i("interface.tvn");
    const PortIndex client = i.port(i.ctx().core->default_port_name);
    EXPECT_EQ(i.triggers(client), "inevitable [a b]");
    i.set_var("armed", ModelValue::boolean(true));
    EXPECT_EQ(i.triggers(client), "optional [a]; inevitable [a b]");
}

TEST(BehaviourQueries, EnabledProvidesTriggers) {
    Queries q("component.tvn");
    // Accepted by the port's protocol now and handled by an arm whose guard holds.
    EXPECT_EQ(q.provides_triggers(), "p.go q.go");
    q.set_var("ready", ModelValue::boolean(false));
    EXPECT_EQ(q.provides_triggers(), "p.go");
}

TEST(BehaviourQueries, FlushLabels) {
    Queries q("component.tvn");
    // Once per provides port that sent an out event, in declaration order, after all labels;
    // replies, in events and requires ports add nothing.
    EXPECT_EQ(q.flushed("p.tick p.tock p.return q.go dev.ping"), "p.<flush>");
    EXPECT_EQ(q.flushed("q.tick p.tock"), "p.<flush> q.<flush>");
    EXPECT_EQ(q.flushed("p.go p.return dev.pong"), "");
}

TEST(BehaviourQueries, ProvidesCompliance) {
    Queries q("component.tvn");
    struct Case {
        const char* labels;
        bool skip_p;
        bool noncompliant;
    };
    const Case cases[] = {
        {"p.tock", false, false},                 // a spontaneous step of the current state
        {"p.tick", false, true},                  // no such step, no in event to explain it
        {"p.go p.tick p.tock", false, false},     // after the in event, a step of its target
        {"p.go p.tick p.tick", false, true},      // ... but not this one
        {"p.tick", true, false},                  // the port left out
        {"q.go p.return dev.ping", false, false}, // no out event of a provides port
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_port_entries(q.program(), q.ctx(), q.labels(c.labels),
                                    c.skip_p ? std::optional(q.id("p")) : std::nullopt),
                  c.noncompliant)
            << c.labels;

    // Cross-port: the last out event of a provides port, sent spontaneously from the initial
    // state of its protocol; never after a deferred block.
    EXPECT_TRUE(is_crossport_noncompliance(q.program(), q.ctx(), q.labels("p.tick q.tock")));
    EXPECT_FALSE(is_crossport_noncompliance(q.program(), q.ctx(), q.labels("q.tock p.tick")));
    EXPECT_FALSE(
        is_crossport_noncompliance(q.program(), q.ctx(), q.labels("p.tick q.tock <defer>")));
}

} // namespace
} // namespace corvane::exec::testing
