#include "random_models.h"

#include "lib/test_support.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::sim::testing {

// Named, so that test files compiled together in one batch cannot clash with these names.
namespace random_models_detail {
namespace {

class Rng : public test::SplitMix {
  public:
    using SplitMix::SplitMix;
    bool one_in(std::size_t n) { return below(n) == 0; }
    const std::string& pick(const std::vector<std::string>& options) {
        return options[below(options.size())];
    }
};

std::string num(std::size_t n) {
    return std::to_string(n);
}

bool uses(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// One interface: a void call, a call with a bool reply, and the out events its arms send.
struct LinkInterface {
    std::string name;
    bool x = false;
    bool y = false;
};

// `environment`: the environment provides it. An interface a leaf provides has no inevitable arm
// (a leaf that leaves one out breaks it in a way no edge of its LTS shows: compliance says so),
// and most are loose enough for what a leaf sends, so that runs go on long enough to meet the
// other shapes. A call may also send `x`, or `x` and `y`, before it returns: which edge of `x`
// it took shows only in what comes after.
LinkInterface link_interface(Rng& rng, const std::string& name, bool environment,
                             const RandomFaults& faults, const RandomModelVariants& variants,
                             std::string& text) {
    std::string body;
    if (!environment && !rng.one_in(3)) {
        body = "    on start: { [true] {} [true] x; [true] { x; y; } }\n"
               "    on get: { [true] reply(true); [true] reply(false); [true] { x; reply(true); } "
               "[true] { x; reply(false); } }\n"
               "    on optional: x;\n    on optional: y;\n";
    } else {
        std::vector<std::string> spontaneous_arms = {
            "",
            // Two out events in one arm.
            environment ? "[act] on inevitable: { x; y; act = false; }"
                        : "[act] on optional: { x; y; act = false; }",
            "[act] on optional: { x; act = false; }",
            "on optional: { x; y; }",
            "on optional: y;",
        };
        // The state changes between the events, or after both of an optional arm.
        if (faults.send_then_update)
            spontaneous_arms.insert(spontaneous_arms.end(),
                                    {"[act] on optional: { x; act = false; y; }",
                                     "[act] on optional: { x; y; act = false; }"});
        const std::vector<std::string> more = variant_spontaneous_arms(variants, environment);
        spontaneous_arms.insert(spontaneous_arms.end(), more.begin(), more.end());
        const std::string spontaneous = rng.pick(spontaneous_arms);
        // An arm that waits for `act` has a call that sets it.
        const std::vector<std::string> setting = {
            "[!act] on start: act = true;\n    [act] on start: illegal;",
            "[!act] on start: act = true;\n    [act] on start: {}",
        };
        std::vector<std::string> starts = setting;
        if (!uses(spontaneous, "[act]"))
            starts.insert(starts.end(), {
                                            "on start: {}",
                                            // An out event before the call returns: it waits
                                            // in the caller's queue.
                                            "on start: x;",
                                            "on start: { [true] {} [true] x; }",
                                        });
        starts.push_back("on start: { [true] x; [true] { x; y; } }");
        if (!uses(spontaneous, "[act]"))
            for (const std::string& arm : variant_start_arms(variants))
                starts.push_back(arm);
        std::vector<std::string> gets = {
            "on get: { [true] reply(true); [true] reply(false); }",
            "on get: reply(act);",
            "on get: { x; reply(true); }",
        };
        for (const std::string& arm : variant_get_arms(variants))
            gets.push_back(arm);
        const std::string get = rng.pick(gets);
        body = "    " + rng.pick(starts) + "\n    " + get + "\n";
        if (!spontaneous.empty())
            body += "    " + spontaneous + "\n";
    }
    LinkInterface i{name, uses(body, " x;") || uses(body, "{ x;"), uses(body, "y;")};
    text += "interface " + name + " {\n  in void start();\n  in bool get();\n";
    if (i.x)
        text += "  out void x();\n";
    if (i.y)
        text += "  out void y();\n";
    text += "  behaviour {\n";
    if (uses(body, "act"))
        text += "    bool act = false;\n";
    text += body + "  }\n}\n\n";
    return i;
}

struct Leaf {
    LinkInterface up;                    // the interface it provides
    std::vector<LinkInterface> children; // the interfaces of d0, d1
    std::vector<LinkInterface> env;      // the interface of env (at most one)
};

// The functions declared at the top of a file, for the leaves that call them.
constexpr std::string_view top_functions = "bool flip(bool b) = !b;\nbool coin();\n\n";

// A handler's guard, drawn only with the knob on.
std::string guard_of(Rng& rng, const RandomFaults& faults) {
    if (!faults.guards || !rng.one_in(3))
        return "";
    return rng.pick({"[seen] ", "[!seen] "});
}

// The behaviour of a leaf: handlers for its calls and for the out events of what it requires.
std::string leaf_component(Rng& rng, const std::string& name, const Leaf& leaf,
                           const RandomFaults& faults, const RandomModelVariants& variants) {
    std::vector<std::pair<std::string, const LinkInterface*>> required;
    for (std::size_t j = 0; j < leaf.children.size(); ++j)
        required.emplace_back("d" + num(j), &leaf.children[j]);
    if (!leaf.env.empty())
        required.emplace_back("env", &leaf.env.front());
    const auto some = [&] { return required[rng.below(required.size())].first; };
    // The out events it sends on `up`, by what the interface declares.
    const std::string up_x = leaf.up.x ? "up.x();" : "{}";
    const std::string up_y = leaf.up.y ? "up.y();" : "{}";
    const std::string up_xy = leaf.up.x && leaf.up.y ? "{ up.x(); up.y(); }" : up_x;

    std::vector<std::string> on_start = {"{}", "k = k + 1;", up_x, up_xy};
    std::vector<std::string> on_get = {"reply(true);", "reply(seen);",
                                       "{ " + up_x + " reply(false); }"};
    if (!required.empty()) {
        const std::string r = some();
        on_start.push_back(r + ".start();");
        on_start.push_back("{ " + r + ".start(); " + up_x + " }");
        on_start.push_back("{ " + up_x + " " + r + ".start(); }");
        on_start.push_back("{ if (seen) " + r + ".start(); seen = !seen; }");
        on_get.push_back("{ bool v = " + some() + ".get(); reply(v); }");
        on_get.push_back("{ seen = " + some() + ".get(); reply(seen); }");
        on_get.push_back("{ bool v = " + some() + ".get(); if (v) k = k + 1; reply(v); }");
        if (faults.floods) {
            const std::string f = some();
            on_start.push_back("{ " + f + ".start(); " + f + ".start(); }");
            on_start.push_back("{ " + f + ".start(); " + f + ".start(); " + f + ".start(); }");
        }
        if (faults.functions)
            on_start.push_back("{ if (coin()) " + some() + ".start(); }");
    }
    if (faults.illegal) {
        on_start.push_back("{ if (seen) illegal; seen = true; }");
        on_get.push_back("{ if (seen) illegal; reply(seen); }");
    }
    if (faults.functions) {
        on_start.push_back("seen = flip(seen);");
        on_get.push_back("reply(coin());");
        on_get.push_back("{ seen = flip(coin()); reply(flip(seen)); }");
    }
    if (faults.replies) {
        on_get.push_back("{ if (seen) reply(true); }");
        on_get.push_back("{ reply(true); if (seen) reply(false); }");
        on_get.push_back("seen = !seen;");
    }
    for (const std::string& h : variant_get_handlers(variants))
        on_get.push_back(h);
    for (const std::string& h : variant_start_handlers(variants))
        on_start.push_back(h);
    // One handler of the event, or (with the verdict shapes) sometimes two arms of it.
    const auto handler = [&](const std::string& event, const std::vector<std::string>& bodies) {
        const std::string guard = guard_of(rng, faults);
        const std::string body = rng.pick(bodies);
        if (variants.verdicts && rng.one_in(3))
            return "    " + rng.pick(variant_arm_pairs(variants, event, body)) + "\n";
        return "    " + guard + "on " + event + "(): " + body + "\n";
    };
    std::string handlers = handler("up.start", on_start);
    handlers += handler("up.get", on_get);
    for (const auto& [port, i] : required) {
        std::vector<std::string> on_x = {
            "{}", up_x, "k = k + 1;", "seen = !seen;", up_xy, some() + ".start();"};
        std::vector<std::string> on_y = {"{}", up_y, "k = k + 2;", "seen = true;"};
        if (faults.illegal) {
            on_x.push_back("{ if (seen) illegal; }");
            on_y.push_back("illegal;");
        }
        if (faults.functions) {
            on_x.push_back("seen = flip(seen);");
            on_y.push_back("{ if (coin()) " + some() + ".start(); }");
        }
        // A leaf may leave the first out event it could get without a handler.
        const bool unhandled = variants.unhandled_events && rng.one_in(3);
        if (i->x && !unhandled)
            handlers += "    " + guard_of(rng, faults) + "on " + port + ".x(): " + rng.pick(on_x) + "\n";
        if (i->y)
            handlers += "    " + guard_of(rng, faults) + "on " + port + ".y(): " + rng.pick(on_y) + "\n";
    }

    std::string text = "component " + name + " {\n  provides " + leaf.up.name + " up;\n";
    for (std::size_t j = 0; j < leaf.children.size(); ++j)
        text += "  requires " + leaf.children[j].name + " d" + num(j) + ";\n";
    if (!leaf.env.empty())
        text += std::string("  requires ") + (faults.external && rng.one_in(2) ? "external " : "") +
                leaf.env.front().name + " env;\n";
    text += "  behaviour {\n";
    if (uses(handlers, "seen"))
        text += "    bool seen = false;\n";
    if (uses(handlers, "k = ")) {
        text += "    subint Count { 0..2 };\n    Count k = 0;\n";
        if (variants.verdicts && rng.one_in(3))
            text += "    invariant k < 2;\n";
    }
    return text + handlers + "  }\n}\n\n";
}

RandomModel generate(std::uint64_t seed, const RandomModelShape& shape) {
    Rng rng(seed);
    const std::size_t leaves = std::clamp<std::size_t>(shape.leaves, 1, 3);
    std::string interfaces;
    std::size_t interface_count = 0;
    const auto new_interface = [&](bool environment) {
        return link_interface(rng, "I" + num(interface_count++), environment, shape.faults,
                              shape.variants, interfaces);
    };

    // The tree: leaf 0 at the root; leaf 2 under leaf 1 (a chain) or under leaf 0 (a tree).
    std::vector<std::size_t> parent(leaves, 0);
    if (leaves == 3 && rng.one_in(2))
        parent[2] = 1;
    std::vector<Leaf> nodes(leaves);
    std::vector<std::string> child_bindings;
    nodes[0].up = new_interface(false);
    for (std::size_t i = 1; i < leaves; ++i) {
        nodes[i].up = new_interface(false);
        const std::size_t p = parent[i];
        child_bindings.push_back("x" + num(p) + ".d" + num(nodes[p].children.size()) + " <=> x" +
                                 num(i) + ".up;");
        nodes[p].children.push_back(nodes[i].up);
    }
    // A lone leaf always talks to the environment; in a system of more some leaves do.
    for (std::size_t i = 0; i < leaves; ++i)
        if (leaves == 1 || rng.one_in(3))
            nodes[i].env.push_back(new_interface(true));

    RandomModel out;
    const bool component = leaves == 1 && !shape.system;
    std::string components;
    for (std::size_t i = 0; i < leaves; ++i)
        components += leaf_component(rng, component ? "Comp" : "Leaf" + num(i), nodes[i],
                                     shape.faults, shape.variants);
    const std::string functions =
        uses(components, "flip(") || uses(components, "coin(") ? std::string(top_functions) : "";
    if (component) {
        out.model = "Comp";
        out.ports = {{"up", true}, {"env", false}};
        out.text = functions + interfaces + components;
        return out;
    }
    std::string system = "component Sys {\n  provides " + nodes[0].up.name + " api;\n";
    std::string body;
    out.ports.push_back({"api", true});
    for (std::size_t i = 0; i < leaves; ++i)
        body += "    Leaf" + num(i) + " x" + num(i) + ";\n";
    body += "    api <=> x0.up;\n";
    for (const std::string& b : child_bindings)
        body += "    " + b + "\n";
    for (std::size_t i = 0; i < leaves; ++i) {
        if (nodes[i].env.empty())
            continue;
        const std::string port = "e" + num(i);
        system += "  requires " + nodes[i].env.front().name + " " + port + ";\n";
        body += "    " + port + " <=> x" + num(i) + ".env;\n";
        out.ports.push_back({port, false});
    }
    out.model = "Sys";
    // The system comes first: the file's default model is its first system.
    out.text = functions + interfaces + system + "  system {\n" + body + "  }\n}\n\n" + components;
    return out;
}

} // namespace
} // namespace random_models_detail

RandomModel random_model(std::uint64_t seed, const RandomModelShape& shape) {
    return random_models_detail::generate(seed, shape);
}

std::vector<std::string> trail_line_labels(const std::string& out) {
    std::vector<std::string> labels;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("(trail "))
            continue;
        for (std::size_t pos = line.find('"'); pos != std::string::npos;) {
            const std::size_t end = line.find('"', pos + 1);
            if (end == std::string::npos)
                break;
            labels.push_back(line.substr(pos + 1, end - pos - 1));
            pos = line.find('"', end + 1);
        }
    }
    return labels;
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const std::string& l : labels)
        out += l + "\n";
    return out;
}

bool is_environment_label(const std::vector<RandomModelPort>& ports, const std::string& label) {
    const std::size_t dot = label.find('.');
    if (dot == std::string::npos)
        return false;
    const std::string port = label.substr(0, dot);
    const std::string event = label.substr(dot + 1);
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const RandomModelPort& p) { return p.name == port; });
    if (it == ports.end())
        return false;
    if (it->provides)
        return event == "start" || event == "get";
    return event == "x" || event == "y" || event == "return" || event == "true" || event == "false";
}

} // namespace corvane::sim::testing
