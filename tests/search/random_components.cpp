#include "random_components.h"

#include <random>
#include <string>
#include <vector>

namespace corvane::search::testing {

namespace random_components_detail {
namespace {

// The 64-bit Mersenne twister draws the same numbers on every platform; only the standard
// distributions would not, so none is used.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : rng_(seed) {}
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }
    const std::string& pick(const std::vector<std::string>& options) {
        return options[below(options.size())];
    }

  private:
    std::mt19937_64 rng_;
};

// One required interface: a call with a reply, a call without, and an out event.
struct Required {
    std::string name; // the interface
    std::string port;
    bool external = true;
    bool has_out = false;
    std::string text;
};

class Generator {
  public:
    Generator(std::uint64_t seed, const RandomComponentShape& shape) : draw_(seed), shape_(shape) {}

    RandomComponent run() {
        RandomComponent out;
        if (shape_.several_provides)
            return several_provides(out);
        required_.push_back(required("IX0", "x0", true, out));
        if (draw_.one_in(2))
            required_.push_back(required("IX1", "x1", true, out));
        if (draw_.one_in(3))
            required_.push_back(required("IR", "r", false, out));
        // The provided interface; the verdict shape's remembers an `a` until the next `b`.
        if (shape_.verdict_runs) {
            out.text = "interface IP {\n  in void a();\n  in bool b();\n  out void n();\n"
                       "  behaviour {\n"
                       "    bool x = false;\n"
                       "    [!x] on a: x = true;\n"
                       "    [x] on a: illegal;\n"
                       "    on b: { [true] { x = false; reply(true); } [true] { x = false; "
                       "reply(false); } }\n"
                       "    on optional: n;\n  }\n}\n\n"
                       "interface IW {\n  in void go();\n  out void t();\n"
                       "  behaviour {\n    on go: t;\n  }\n}\n\n"
                       "subint N { 0..1 };\n\n";
        } else {
            const bool b_chooses = !draw_.one_in(4);
            out.text = std::string("interface IP {\n  in void a();\n  in bool b();\n"
                                   "  out void n();\n  behaviour {\n    on a: {}\n") +
                       (b_chooses ? "    on b: { [true] reply(true); [true] reply(false); }\n"
                                  : "    on b: reply(true);\n") +
                       "    on optional: n;\n  }\n}\n\n";
        }
        for (const Required& r : required_)
            out.text += r.text;
        out.text += shape_.verdict_runs ? verdict_component() : component();
        return out;
    }

  private:
    // One arm of each kind, drawn from these; `s` is the interface's state where an arm uses it.
    struct Arms {
        std::vector<std::string> call;  // the call with a reply
        std::vector<std::string> plain; // the call without
        std::vector<std::string> own;   // the interface's own out event (or none)
    };

    Required required(const std::string& name, const std::string& port, bool external,
                      RandomComponent& out) {
        static const Arms arms{
            {"on q: reply(true);", "on q: { [true] reply(true); [true] reply(false); }",
             "on q: { [true] reply(true); [true] { o; reply(false); } }", "on q: reply(s);"},
            // The last is refused while `s` holds.
            {"on c: {}", "on c: s = !s;", "[!s] on c: s = true;"},
            {"", "on optional: o;", "on inevitable: o;", "[s] on optional: { o; s = false; }"},
        };
        std::string body;
        for (const std::vector<std::string>* kind : {&arms.call, &arms.plain, &arms.own})
            if (const std::string& arm = draw_.pick(*kind); !arm.empty())
                body += "    " + arm + "\n";
        const auto has = [&](const char* text) { return body.find(text) != std::string::npos; };
        Required r{name, port, external, has(" o;"), {}};
        out.external_choice = out.external_choice || (external && has("[true]"));
        out.external_spontaneous =
            out.external_spontaneous || (external && (has("optional") || has("inevitable")));
        r.text = "interface " + name + " {\n  in bool q();\n  in void c();\n";
        if (r.has_out)
            r.text += "  out void o();\n";
        r.text += "  behaviour {\n";
        if (has("s = ") || has("(s)") || has("[s]") || has("!s"))
            r.text += "    bool s = false;\n";
        r.text += body + "  }\n}\n\n";
        return r;
    }

    const Required& some_port() { return required_[draw_.below(required_.size())]; }

    // One statement of a handler; `locals` counts the names declared in the handler so far.
    std::string statement(std::size_t& locals, bool in_call) {
        const Required& r = some_port();
        switch (draw_.below(in_call ? 7 : 6)) {
        case 0:
            return r.port + ".c();";
        case 1: {
            const std::string v = "v" + std::to_string(locals++);
            std::string s = "bool " + v + " = " + r.port + ".q();";
            if (draw_.one_in(2))
                s += " if (" + v + ") f = !f;";
            return s;
        }
        case 2:
            return "f = " + r.port + ".q();";
        case 3:
            return "if (f) " + r.port + ".c(); else f = true;";
        case 4:
            return "f = !f;";
        case 5:
            return "{}";
        default:
            // Inside a call the provides interface does not allow it: a verdict now and then.
            return "p.n();";
        }
    }

    std::string body(std::size_t statements, bool in_call, const std::string& tail = {}) {
        std::size_t locals = 0;
        std::string out = "{";
        for (std::size_t k = 0; k < statements; ++k)
            out += " " + statement(locals, in_call);
        if (!tail.empty())
            out += " " + tail;
        return out + " }";
    }

    // "component C {" and its ports, all but w.
    std::string component_head() const {
        std::string text = "component C {\n  provides IP p;\n";
        for (const Required& r : required_)
            text += std::string("  requires ") + (r.external ? "external " : "") + r.name + " " +
                    r.port + ";\n";
        return text;
    }

    std::string component() {
        std::string text = component_head();
        text += "  behaviour {\n    bool f = false;\n";
        if (shape_.guarded_call)
            text += "    bool g = false;\n";
        text += std::string("    ") + (shape_.guarded_call ? "[!g] " : "") +
                "on p.a(): " + body(1 + draw_.below(2), draw_.one_in(6)) + "\n";
        const std::string turn = shape_.guarded_call ? "g = !g; " : "";
        text += "    on p.b(): " +
                body(draw_.below(2), false, turn + draw_.pick({"reply(f);", "reply(true);"})) +
                "\n";
        for (const Required& r : required_) {
            // An out event without a handler is a verdict when it comes.
            if (!r.has_out || draw_.one_in(5))
                continue;
            const std::string handler = draw_.pick(
                {"{}", "f = !f;", "p.n();", r.port + ".c();", "f = " + r.port + ".q();"});
            text += "    on " + r.port + ".o(): " + handler + "\n";
        }
        return text + "  }\n}\n";
    }

    // An arm of the verdict shape: only `illegal` now and then; else some statements, often a
    // call of w (whose t then waits in the queue), and a tail that may end the run in a verdict
    // before the queue drains.
    std::string verdict_arm(bool replies) {
        if (draw_.one_in(5))
            return "illegal;";
        std::size_t locals = 0;
        std::string out = "{";
        for (std::size_t k = draw_.below(2); k > 0; --k)
            out += " " + statement(locals, false);
        if (!draw_.one_in(3))
            out += " w.go();";
        if (replies) {
            out += draw_.one_in(4) ? " n = n + 1;" : "";
            out += " " + draw_.pick({"reply(f);", "reply(true);"});
            if (draw_.one_in(4))
                out += " reply(false);";
        } else {
            out += " " + draw_.pick({"", "n = n + 1;", "illegal;", "f = !f;", "h = !h;"});
        }
        return out + " }";
    }

    std::string verdict_component() {
        std::string text = component_head();
        text += "  requires IW w;\n  behaviour {\n    bool f = false;\n    bool h = false;\n"
                "    N n = 0;\n";
        const std::vector<std::string> guards{"", "", "[f] ", "[!f] ", "[!h] "};
        for (std::size_t k = 1 + draw_.below(3); k > 0; --k)
            text += "    " + draw_.pick(guards) + "on p.a(): " + verdict_arm(false) + "\n";
        for (std::size_t k = 1 + draw_.below(2); k > 0; --k)
            text += "    " + draw_.pick(guards) + "on p.b(): " + verdict_arm(true) + "\n";
        // A t handled once too often is a verdict of its own: a t left over from a run that
        // ended early shows.
        text += "    on w.t(): " +
                draw_.pick({"{ if (h) illegal; else h = true; }", "h = !h;", "f = !f;",
                            "n = n + 1;"}) +
                "\n";
        for (const Required& r : required_) {
            if (!r.has_out || draw_.one_in(5))
                continue;
            // p.n only from a delivery between runs, where IP may send n; a queued o is handled
            // inside a call of p, whose interface sends nothing.
            std::vector<std::string> handlers{"{}", "f = !f;", r.port + ".c();",
                                              "f = " + r.port + ".q();"};
            if (r.external)
                handlers.push_back("p.n();");
            text += "    on " + r.port + ".o(): " + draw_.pick(handlers) + "\n";
        }
        return text + "  }\n}\n";
    }

    // ---- the shape with several provides ports ----

    // A provided interface: `a` (void) and `b` (bool) calls and an out event `n`, each call
    // drawn from arms some of which may go illegal beside a legal arm in some state.
    std::string provided_interface(const std::string& name) {
        static const std::vector<std::string> a_arms{
            "on a: {}",
            "on a: s = !s;",
            "[!s] on a: s = true;\n    [s] on a: illegal;",
            "[!s] on a: s = true;\n    [s] on a: illegal;\n    [s] on a: { n; s = false; }",
            "on a: illegal;\n    on a: { n; s = !s; }",
            "on a: n;",
        };
        // Mostly either reply, so that the component's replies are often among the allowed.
        static const std::vector<std::string> b_arms{
            "on b: reply(true);",
            "on b: { [true] reply(true); [true] reply(false); }",
            "on b: { [true] reply(true); [true] reply(false); }",
            "on b: reply(s);",
            "[s] on b: illegal;\n    on b: { [true] reply(true); [true] reply(false); }",
        };
        // Every interface sends `n` of its own (an event no arm uses is an error).
        static const std::vector<std::string> own_arms{
            "on optional: n;", "[s] on optional: { n; s = false; }", "[!s] on optional: n;"};
        return "interface " + name + " {\n  in void a();\n  in bool b();\n  out void n();\n" +
               "  behaviour {\n    bool s = false;\n    " + draw_.pick(a_arms) + "\n    " +
               draw_.pick(b_arms) + "\n    " + draw_.pick(own_arms) + "\n  }\n}\n\n";
    }

    // The requires interface of `r`: `get` answers either way; `ping` may answer with `pong`, or
    // let the port send one `pong` of its own later.
    std::string relay_interface() {
        static const std::vector<std::string> ping_arms{
            "on ping: pong;", "on ping: { [true] pong; [true] {} }",
            "bool t = false;\n    on ping: t = true;\n    [t] on optional: { pong; t = false; }"};
        return "interface IR {\n  in bool get();\n  in void ping();\n  out void pong();\n"
               "  behaviour {\n    " +
               draw_.pick(ping_arms) + "\n    on get: reply(true);\n    on get: reply(false);\n" +
               "  }\n}\n\n";
    }

    // The external interface `IX0`: `q` may answer with `o`, and `c` lets it send one `o` of its
    // own later (an external port that sends without bound fills its queue, a verdict after which
    // compliance is not checked).
    std::string external_interface() {
        return std::string("interface IX0 {\n  in bool q();\n  in void c();\n  out void o();\n"
                           "  behaviour {\n    bool s = false;\n    ") +
               draw_.pick({"on q: reply(true);", "on q: { [true] reply(true); [true] { o; "
                                                 "reply(false); } }"}) +
               "\n    on c: s = true;\n    [s] on optional: { o; s = false; }\n  }\n}\n\n";
    }

    // One statement of a handler on port `own` among `ports`; `locals` counts the names
    // declared so far.
    std::string port_statement(std::size_t& locals, const std::string& own,
                               const std::vector<std::string>& ports) {
        const std::string& other = draw_.pick(ports);
        const std::string v = "v" + std::to_string(locals);
        // A statement that sends is one in six, so that most components send little and both
        // verdicts are common.
        if (draw_.one_in(6)) {
            ++locals;
            // Branches that meet again, one of them sending; an out event on the handler's own
            // port or another; a deferred one.
            return draw_.pick(
                {"bool " + v + " = r.get(); if (" + v + ") { } else { " + other + ".n(); }",
                 "bool " + v + " = r.get(); if (" + v + ") { " + other + ".n(); } else { }",
                 own + ".n();", other + ".n();", "defer { " + other + ".n(); }",
                 "if (f) " + other + ".n(); else f = true;"});
        }
        switch (draw_.below(required_.empty() ? 6 : 7)) {
        case 0:
            return "r.ping();";
        case 1:
            ++locals;
            return "bool " + v + " = r.get(); if (" + v + ") f = !f;";
        case 2:
            return draw_.one_in(3) ? "defer f = !f;" : "if (g) f = true;";
        case 3:
            return "f = !f;";
        case 4:
            return "g = !g;";
        case 5:
            return "f = r.get();";
        default:
            return draw_.one_in(2) ? required_.front().port + ".c();"
                                   : "f = " + required_.front().port + ".q();";
        }
    }

    std::string port_body(const std::string& own, const std::vector<std::string>& ports,
                          const std::string& tail) {
        std::size_t locals = 0;
        std::string out = "{";
        for (std::size_t k = draw_.below(3); k > 0; --k)
            out += " " + port_statement(locals, own, ports);
        if (!tail.empty())
            out += " " + tail;
        return out + " }";
    }

    RandomComponent several_provides(RandomComponent& out) {
        std::vector<std::string> ports{"p", "q"};
        if (draw_.one_in(3))
            ports.push_back("w");
        const bool r_external = draw_.one_in(4);
        if (draw_.one_in(4))
            required_.push_back(Required{"IX0", "x0", true, true, external_interface()});
        for (std::size_t k = 0; k < ports.size(); ++k)
            out.text += provided_interface("IP" + std::to_string(k));
        out.text += relay_interface();
        for (const Required& r : required_)
            out.text += r.text;
        std::string text = "component C {\n";
        for (std::size_t k = 0; k < ports.size(); ++k)
            text += "  provides IP" + std::to_string(k) + " " + ports[k] + ";\n";
        text += std::string("  requires ") + (r_external ? "external " : "") + "IR r;\n";
        for (const Required& r : required_)
            text += "  requires external " + r.name + " " + r.port + ";\n";
        text += "  behaviour {\n    bool f = false;\n    bool g = false;\n";
        const std::vector<std::string> guards{"", "", "", "[!g] ", "[!f] ", "[g] "};
        for (const std::string& port : ports) {
            const std::string a_guard = draw_.pick(guards);
            text += "    " + a_guard + "on " + port + ".a(): " + port_body(port, ports, "") + "\n";
            // A refusal beside the handler, or where its guard does not hold.
            if (!a_guard.empty() && draw_.one_in(2))
                text += "    " + std::string(a_guard == "[g] " ? "[!g] " : "[g] ") + "on " + port +
                        ".a(): illegal;\n";
            text += "    on " + port + ".b(): " +
                    port_body(port, ports, draw_.pick({"reply(f);", "reply(true);", "reply(g);"})) +
                    "\n";
        }
        // A relay to a provides port, or the call again: an endless drain where ping answers.
        // (An out event without a handler is an illegal action, after which compliance is
        // not checked: each has one.)
        text += "    on r.pong(): " +
                draw_.pick({"{}", "f = !f;", "{}", draw_.pick(ports) + ".n();", "r.ping();",
                            "{ " + draw_.pick(ports) + ".n(); r.ping(); }"}) +
                "\n";
        for (const Required& r : required_)
            if (r.has_out)
                text += "    on " + r.port +
                        ".o(): " + draw_.pick({"{}", "f = !f;", draw_.pick(ports) + ".n();"}) +
                        "\n";
        out.text += text + "  }\n}\n";
        return out;
    }

    Draw draw_;
    RandomComponentShape shape_;
    std::vector<Required> required_;
};

} // namespace
} // namespace random_components_detail

RandomComponent random_component(std::uint64_t seed, const RandomComponentShape& shape) {
    return random_components_detail::Generator(seed, shape).run();
}

} // namespace corvane::search::testing
