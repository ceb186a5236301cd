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
    explicit Generator(std::uint64_t seed) : draw_(seed) {}

    RandomComponent run() {
        RandomComponent out;
        required_.push_back(required("IX0", "x0", true, out));
        if (draw_.one_in(2))
            required_.push_back(required("IX1", "x1", true, out));
        if (draw_.one_in(3))
            required_.push_back(required("IR", "r", false, out));
        const bool b_chooses = !draw_.one_in(4);
        out.text = std::string("interface IP {\n"
                               "  in void a();\n"
                               "  in bool b();\n"
                               "  out void n();\n"
                               "  behaviour {\n"
                               "    on a: {}\n") +
                   (b_chooses ? "    on b: { [true] reply(true); [true] reply(false); }\n"
                              : "    on b: reply(true);\n") +
                   "    on optional: n;\n"
                   "  }\n"
                   "}\n\n";
        for (const Required& r : required_)
            out.text += r.text;
        out.text += component();
        return out;
    }

  private:
    Required required(const std::string& name, const std::string& port, bool external,
                      RandomComponent& out) {
        Required r{name, port, external, false, {}};
        bool state = false;
        std::string arms;
        switch (draw_.below(4)) {
        case 0:
            arms += "    on q: reply(true);\n";
            break;
        case 1:
            arms += "    on q: { [true] reply(true); [true] reply(false); }\n";
            out.external_choice = out.external_choice || external;
            break;
        case 2:
            arms += "    on q: { [true] reply(true); [true] { o; reply(false); } }\n";
            r.has_out = true;
            out.external_choice = out.external_choice || external;
            break;
        default:
            arms += "    on q: reply(s);\n";
            state = true;
            break;
        }
        switch (draw_.below(3)) {
        case 0:
            arms += "    on c: {}\n";
            break;
        case 1:
            arms += "    on c: s = !s;\n";
            state = true;
            break;
        default:
            // Refused while `s` holds.
            arms += "    [!s] on c: s = true;\n";
            state = true;
            break;
        }
        switch (draw_.below(4)) {
        case 0:
            break;
        case 1:
            arms += "    on optional: o;\n";
            r.has_out = true;
            break;
        case 2:
            arms += "    on inevitable: o;\n";
            r.has_out = true;
            break;
        default:
            arms += "    [s] on optional: { o; s = false; }\n";
            r.has_out = true;
            state = true;
            break;
        }
        if (external && arms.find("optional") != std::string::npos)
            out.external_spontaneous = true;
        if (external && arms.find("inevitable") != std::string::npos)
            out.external_spontaneous = true;
        r.text = "interface " + name + " {\n  in bool q();\n  in void c();\n";
        if (r.has_out)
            r.text += "  out void o();\n";
        r.text += "  behaviour {\n";
        if (state)
            r.text += "    bool s = false;\n";
        r.text += arms + "  }\n}\n\n";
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

    std::string component() {
        std::string text = "component C {\n  provides IP p;\n";
        for (const Required& r : required_)
            text += std::string("  requires ") + (r.external ? "external " : "") + r.name + " " +
                    r.port + ";\n";
        text += "  behaviour {\n    bool f = false;\n";
        text += "    on p.a(): " + body(1 + draw_.below(2), draw_.one_in(6)) + "\n";
        text += "    on p.b(): " +
                body(draw_.below(2), false, draw_.pick({"reply(f);", "reply(true);"})) + "\n";
        for (const Required& r : required_) {
            // An out event without a handler is a verdict when it comes.
            if (!r.has_out || draw_.one_in(5))
                continue;
            const std::string handler =
                draw_.pick({"{}", "f = !f;", "p.n();", r.port + ".c();", "f = " + r.port + ".q();"});
            text += "    on " + r.port + ".o(): " + handler + "\n";
        }
        return text + "  }\n}\n";
    }

    Draw draw_;
    std::vector<Required> required_;
};

} // namespace
} // namespace random_components_detail

RandomComponent random_component(std::uint64_t seed) {
    return random_components_detail::Generator(seed).run();
}

} // namespace corvane::search::testing
