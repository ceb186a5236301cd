#include "random_systems.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace corvane::compose::testing {

// Named, so that test files compiled together in one batch cannot clash with these names.
namespace random_systems_detail {
namespace {

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

// splitmix64: the same numbers everywhere, unlike the standard library's distributions.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    bool one_in(std::size_t n) { return below(n) == 0; }
    template <class T> const T& pick(const std::vector<T>& options) {
        return options[below(options.size())];
    }

  private:
    std::uint64_t state_;
};

struct Node {
    bool leaf = true; // otherwise a component without behaviour
    std::size_t parent = none;
    std::vector<std::size_t> children;
    bool wrapped = false; // the subtree rooted here is a nested system
    bool environment = false;
    bool clock = false; // the environment port is bound to a clock without behaviour
    bool poked = false; // a component without behaviour calls the leaf on its port `side`
    bool injected = false; // the leaf asks the service through its injected port `log`
    std::size_t listener = none; // the talker's listener: a leaf of the same system
    bool listens = false;
    // The talker's listener is a leaf of its own beside the tree, bound to nothing but the talker
    // and a component without behaviour that takes its visible answer.
    bool lone_listener = false;
    bool mon = false; // the listener's port `mon` is the system's outer port `mon`
};

// The talker's second provides port and the listener's outer port.
const char* const tap_interfaces = R"(interface ITap {
  out void heard();
  behaviour { on optional: heard; }
}

interface IMon {
  out void seen();
  behaviour { on optional: seen; }
}

)";

const char* const interfaces = R"(interface ILink {
  in void req();
  in bool ask();
  out void note();
  behaviour {
    on req: {}
    on ask: { [true] reply(true); [true] reply(false); }
    on optional: note;
  }
}

interface IEnv {
  in void poke();
  out void tick();
  behaviour {
    on poke: {}
    on inevitable: tick;
  }
}

)";

// The service that injected ports reach: it answers true and false in turn.
const char* const service = R"(interface IQuery {
  in bool get();
  behaviour {
    on get: { [true] reply(true); [true] reply(false); }
  }
}

component Service {
  provides IQuery q;
  behaviour {
    bool b = false;
    on q.get(): { b = !b; reply(b); }
  }
}

)";

// The interface behind the outer port `pt`: its replies depend on its state and may differ from
// call to call, it may send its out event on its own, and a reset while not armed is refused.
const char* const panel_interface = R"(interface IPanel {
  in bool press();
  in void reset();
  out void lit();
  behaviour {
    bool armed = false;
    [!armed] on press: { armed = true; reply(true); }
    [armed] on press: { [true] reply(false); [true] { lit; reply(true); } }
    [armed] on reset: armed = false;
    [armed] on optional: { lit; armed = false; }
  }
}

component Panel {
  provides IPanel p;
}

)";

std::string num(std::size_t n) { return std::to_string(n); }

class Generator {
  public:
    Generator(std::uint64_t seed, const RandomSystemShape& shape) : rng_(seed), shape_(shape) {}

    RandomSystem run() {
        build_tree();
        RandomSystem out;
        out.model = "Sys";
        // The system comes first: the file's default model is its first system.
        std::string link = interfaces;
        if (shape_.notes_in_calls) {
            // The provider may send its out event inside a call too, before the call returns.
            const std::string plain = "    on req: {}\n";
            link.replace(link.find(plain), plain.size(), plain + "    on req: note;\n");
        }
        if (shape_.promises) {
            // A call that its interface answers with the out event before it returns.
            const std::string ask = "  in bool ask();\n";
            link.replace(link.find(ask), ask.size(), ask + "  in void poll();\n");
            const std::string plain = "    on req: {}\n";
            link.replace(link.find(plain), plain.size(), plain + "    on poll: note;\n");
        }
        if (shape_.passthrough)
            out.passthrough = 1;
        if (shape_.taps)
            link += tap_interfaces;
        out.text = link + scope(0, out.model);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].leaf) {
                out.text += leaf_component(i);
                ++out.leaves;
            } else {
                ++out.foreign;
            }
            if (nodes_[i].clock)
                ++out.clocks;
            else if (nodes_[i].environment)
                ++out.environment;
            if (nodes_[i].poked)
                ++out.foreign_callers;
            if (nodes_[i].leaf)
                out.leaf_paths.push_back(leaf_path(i));
            if (nodes_[i].injected)
                ++out.injected_users;
        }
        if (out.injected_users > 0) {
            out.text += service;
            ++out.leaves;
            out.leaf_paths.push_back("svc");
        }
        bool lone = false;
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].listener != none) {
                out.talker = leaf_path(i);
                out.listener = nodes_[i].lone_listener ? lone_listener_path(i)
                                                       : leaf_path(nodes_[i].listener);
                if (nodes_[i].lone_listener) {
                    out.text += lone_listener(i);
                    ++out.leaves;
                    out.leaf_paths.push_back(out.listener);
                    lone = true;
                }
                const std::size_t parent = nodes_[i].parent;
                if (parent != none && nodes_[parent].leaf && scope_of(parent) == scope_of(i))
                    out.caller = leaf_path(parent);
            }
        std::sort(out.leaf_paths.begin(), out.leaf_paths.end());
        for (const std::string& path : out.leaf_paths)
            if (path.find('.') != std::string::npos)
                out.nested_paths.push_back(path);
        for (std::size_t i = nodes_.size(); i-- > 1;)
            if (nodes_[i].wrapped) {
                out.text += scope(i, "Sub" + num(i));
                ++out.nested;
            }
        if (out.foreign > 0)
            out.text += "component Device {\n  provides ILink up;\n}\n";
        if (out.clocks > 0)
            out.text += "component Clock {\n  provides IEnv up;\n}\n";
        if (out.foreign_callers > 0)
            out.text += "component Poke {\n  requires ILink api;\n}\n";
        if (out.passthrough > 0)
            out.text += panel_interface;
        if (lone)
            out.text += "component Ear {\n  requires IMon m;\n}\n";
        return out;
    }

  private:
    void build_tree() {
        const std::size_t low = std::max<std::size_t>(shape_.min_leaves, 1);
        const std::size_t high = std::max(shape_.max_leaves, low);
        const std::size_t leaves = low + rng_.below(high - low + 1);
        const bool chain = !shape_.trees || rng_.one_in(2);
        const std::size_t fan_out = chain ? 1 : 2;
        nodes_.assign(1, Node{});
        for (std::size_t i = 1; i < leaves; ++i) {
            std::size_t parent = i - 1;
            if (!chain) {
                std::vector<std::size_t> open;
                for (std::size_t p = 0; p < i; ++p)
                    if (nodes_[p].children.size() < fan_out)
                        open.push_back(p);
                parent = rng_.pick(open);
            }
            attach(parent, true);
        }
        if (shape_.foreign)
            for (std::size_t p = 0; p < leaves; ++p)
                if (nodes_[p].children.size() < fan_out && rng_.one_in(3))
                    attach(p, false);
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            Node& node = nodes_[i];
            node.environment = node.leaf && shape_.environment && rng_.one_in(4);
            node.wrapped = i > 0 && node.leaf && shape_.nesting && rng_.one_in(3);
            node.clock = shape_.clocks && node.environment && rng_.one_in(2);
        }
        if (shape_.foreign_callers && rng_.one_in(2)) {
            // A leaf the system under test declares itself: only its own bindings give calls.
            std::vector<std::size_t> top;
            for (std::size_t i = 0; i < nodes_.size(); ++i)
                if (nodes_[i].leaf && leaf_path(i).find('.') == std::string::npos)
                    top.push_back(i);
            nodes_[rng_.pick(top)].poked = true;
        }
        if (shape_.injected_users > 0) {
            std::vector<std::size_t> leaves_left;
            for (std::size_t i = 0; i < nodes_.size(); ++i)
                if (nodes_[i].leaf)
                    leaves_left.push_back(i);
            for (std::size_t k = 0; k < shape_.injected_users && !leaves_left.empty(); ++k) {
                const std::size_t at = rng_.below(leaves_left.size());
                nodes_[leaves_left[at]].injected = true;
                leaves_left.erase(leaves_left.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (shape_.taps)
            choose_taps();
    }

    // The talker and its listener, two leaves of one system on separate branches: a listener
    // below the talker would close a cycle of bindings, and one above it would hear it again in
    // every round its answer starts. Drawn last, so that shapes without taps draw as before.
    void choose_taps() {
        if (rng_.one_in(2)) {
            std::vector<std::size_t> talkers;
            for (std::size_t t = 0; t < nodes_.size(); ++t)
                if (nodes_[t].leaf)
                    talkers.push_back(t);
            const std::size_t t = rng_.pick(talkers);
            nodes_[t].listener = t;
            nodes_[t].lone_listener = true;
            return;
        }
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t t = 0; t < nodes_.size(); ++t)
            for (std::size_t l = 0; l < nodes_.size(); ++l)
                if (t != l && nodes_[t].leaf && nodes_[l].leaf && scope_of(t) == scope_of(l) &&
                    !inside(l, t) && !inside(t, l))
                    pairs.emplace_back(t, l);
        if (pairs.empty())
            return;
        const auto [t, l] = rng_.pick(pairs);
        nodes_[t].listener = l;
        nodes_[l].listens = true;
        nodes_[l].mon = scope_of(l) == 0 && rng_.one_in(2);
    }

    // The root of the system that declares the leaf: the nearest node at or above it that a
    // nested system wraps, else the whole tree's.
    std::size_t scope_of(std::size_t node) const {
        for (std::size_t n = node; n != 0; n = nodes_[n].parent)
            if (nodes_[n].wrapped)
                return n;
        return 0;
    }

    bool any_injected() const {
        return std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.injected; });
    }

    void attach(std::size_t parent, bool leaf) {
        Node child;
        child.leaf = leaf;
        child.parent = parent;
        nodes_[parent].children.push_back(nodes_.size());
        nodes_.push_back(child);
    }

    bool inside(std::size_t node, std::size_t root) const {
        for (; node != none; node = nodes_[node].parent)
            if (node == root)
                return true;
        return false;
    }

    // The instance of scope `root` that holds `node`: the node itself, or the outermost nested
    // system below the root that contains it.
    std::size_t member_of(std::size_t node, std::size_t root) const {
        std::size_t member = node;
        for (std::size_t n = node; n != root; n = nodes_[n].parent)
            if (nodes_[n].wrapped)
                member = n;
        return member;
    }

    // The lone listener of talker `t`: "l{t}" beside it.
    std::string lone_listener_path(std::size_t t) const {
        const std::string path = leaf_path(t);
        const std::size_t dot = path.rfind('.');
        return (dot == std::string::npos ? "" : path.substr(0, dot + 1)) + "l" + num(t);
    }

    std::string lone_listener(std::size_t t) {
        const std::string answer = rng_.one_in(3) ? "flip = !flip;" : "mon.seen();";
        return "component Listen" + num(t) +
               " {\n  provides IMon mon;\n  requires ITap ear;\n  behaviour {\n" +
               (answer.starts_with("flip") ? "    bool flip = false;\n" : "") +
               "    on ear.heard(): " + answer + "\n  }\n}\n\n";
    }

    // "s{n}." for every nested system above the leaf, outermost first, then "x{i}".
    std::string leaf_path(std::size_t i) const {
        std::string path = "x" + num(i);
        for (std::size_t n = i; n != 0; n = nodes_[n].parent)
            if (nodes_[n].wrapped)
                path = "s" + num(n) + "." + path;
        return path;
    }

    std::string instance(std::size_t member, std::size_t root) const {
        if (member != root && nodes_[member].wrapped)
            return "s" + num(member);
        return (nodes_[member].leaf ? "x" : "f") + num(member);
    }

    // The system made of the subtree at `root` (the whole tree for the node 0), nested systems
    // standing for the subtrees they wrap.
    std::string scope(std::size_t root, const std::string& name) const {
        const std::string outer = root == 0 ? "api" : "up";
        std::string ports = "  provides ILink " + outer + ";\n";
        std::string instances, bindings;
        bindings += "    " + outer + " <=> x" + num(root) + ".up;\n";
        if (root == 0 && any_injected()) {
            instances += "    Service svc;\n";
            bindings += "    svc.q <=> *;\n";
        }
        for (std::size_t i = root; i < nodes_.size(); ++i) {
            if (nodes_[i].lone_listener && scope_of(i) == root && inside(i, root)) {
                instances +=
                    "    Listen" + num(i) + " l" + num(i) + ";\n    Ear m" + num(i) + ";\n";
                bindings += "    x" + num(i) + ".tap <=> l" + num(i) + ".ear;\n    m" + num(i) +
                            ".m <=> l" + num(i) + ".mon;\n";
            } else if (nodes_[i].listener != none && scope_of(i) == root && inside(i, root)) {
                bindings += "    x" + num(i) + ".tap <=> x" + num(nodes_[i].listener) + ".ear;\n";
            }
            if (root == 0 && nodes_[i].mon) {
                ports += "  provides IMon mon;\n";
                bindings += "    mon <=> x" + num(i) + ".mon;\n";
            }
        }
        if (root == 0 && shape_.passthrough) {
            ports += "  provides IPanel pt;\n";
            instances += "    Panel q;\n";
            bindings += "    pt <=> q.p;\n";
        }
        for (std::size_t i = root; i < nodes_.size(); ++i) {
            if (!inside(i, root) || member_of(i, root) != i)
                continue;
            if (i != root && nodes_[i].wrapped)
                instances += "    Sub" + num(i) + " s" + num(i) + ";\n";
            else if (nodes_[i].leaf)
                instances += "    Leaf" + num(i) + " x" + num(i) + ";\n";
            else
                instances += "    Device f" + num(i) + ";\n";
            if (i != root && nodes_[i].wrapped)
                continue;
            if (nodes_[i].clock) {
                instances += "    Clock c" + num(i) + ";\n";
                bindings += "    x" + num(i) + ".env <=> c" + num(i) + ".up;\n";
            }
            if (nodes_[i].poked) {
                instances += "    Poke p" + num(i) + ";\n";
                bindings += "    p" + num(i) + ".api <=> x" + num(i) + ".side;\n";
            }
            for (std::size_t j = 0; j < nodes_[i].children.size(); ++j)
                bindings += "    x" + num(i) + ".d" + num(j) + " <=> " +
                            instance(nodes_[i].children[j], root) + ".up;\n";
        }
        for (std::size_t i = root; i < nodes_.size(); ++i) {
            if (!nodes_[i].environment || nodes_[i].clock || !inside(i, root))
                continue;
            const std::string port = "e" + num(i);
            ports += "  requires IEnv " + port + ";\n";
            const std::size_t member = member_of(i, root);
            const bool nested = member != root && nodes_[member].wrapped;
            bindings += "    " + port + " <=> " + instance(member, root) + "." +
                        (nested ? port : std::string("env")) + ";\n";
        }
        return "component " + name + " {\n" + ports + "  system {\n" + instances + bindings +
               "  }\n}\n\n";
    }

    std::string leaf_component(std::size_t i) {
        const Node& node = nodes_[i];
        const std::size_t children = node.children.size();
        const std::string top = num(1 + rng_.below(2));
        auto child = [&] { return "d" + num(rng_.below(children)); };

        std::vector<std::string> req = {"{ if (n == " + top + ") n = 0; else n = n + 1; }", "{}"};
        std::vector<std::string> ask = {"reply(seen);", "reply(true);",
                                        "{ if (n == 0) reply(true); else reply(false); }"};
        if (children > 0) {
            req.push_back(child() + ".req();");
            req.push_back("{ if (seen) " + child() + ".req(); seen = !seen; }");
            ask.push_back("{ bool b = " + child() + ".ask(); reply(b); }");
            ask.push_back("{ bool b = " + child() + ".ask(); reply(b); }");
        }
        if (children > 1)
            req.push_back("{ d0.req(); d1.req(); }");
        if (children > 0 && shape_.promises)
            req.push_back(child() + ".poll();");
        // The out event inside a call: a verdict marker now and then.
        std::string on_req = rng_.one_in(8) ? "up.note();" : rng_.pick(req);
        // Drawn only with the knob, so that other shapes come out as without.
        if (shape_.defers && children > 0 && rng_.one_in(2))
            on_req = "defer { " + child() + ".req(); }";
        std::string on_ask = rng_.pick(ask);
        if (node.injected) // drawn all the same, so that the other leaves come out as without
            on_ask = "{ bool b = log.get(); reply(b); }";
        // A note may also kick its sender again (a ping-pong that need not end) or flip a flag
        // that, unread, leaves the leaf's states alike.
        std::vector<std::string> on_note;
        for (std::size_t j = 0; j < children; ++j) {
            std::vector<std::string> forward = {"up.note();", "{}", "seen = true;",
                                                "d" + num(j) + ".req();", "flip = !flip;"};
            if (shape_.overshoots)
                forward.push_back("{ up.note(); up.note(); }");
            on_note.push_back(rng_.pick(forward));
        }
        const std::string on_tick = rng_.pick(std::vector<std::string>{
            "up.note();", "seen = false;", "{ if (n == " + top + ") n = 0; else n = n + 1; }"});

        std::string handlers = "    on up.req(): " + on_req + "\n    on up.ask(): " + on_ask + "\n";
        if (node.listener != none) {
            // The tap inside the call it answers, before or after the rest of its answer, and,
            // with an environment port, on its own.
            const std::string tap = "tap.heard();";
            handlers = "    on up.req(): " +
                       (rng_.one_in(2) ? "{ " + tap + " " + on_req + " }"
                                       : "{ " + on_req + " " + tap + " }") +
                       "\n    on up.ask(): " + on_ask + "\n";
        }
        if (shape_.promises) {
            // The note the call promises; now and then one too few or one too many, against the
            // interface. A leaf with children may pass the call on first. Drawn only with the
            // calls, so that other shapes come out as without.
            std::vector<std::string> poll = {"up.note();", "up.note();", "{ if (seen) up.note(); }",
                                             "{}", "{ up.note(); up.note(); }"};
            if (children > 0)
                poll.push_back("{ " + child() + ".poll(); up.note(); }");
            if (shape_.overshoots) {
                poll.push_back("{ up.note(); up.note(); up.note(); }");
                poll.push_back("{ up.note(); up.note(); up.note(); up.note(); }");
                // After the callback of a child it polls: its note, answered with two notes.
                if (children > 0)
                    poll.push_back(child() + ".poll();");
            }
            handlers += "    on up.poll(): " + rng_.pick(poll) + "\n";
        }
        if (node.poked)
            handlers += "    on side.req(): " + rng_.pick(req) + "\n    on side.ask(): " +
                        rng_.pick(ask) + "\n";
        if (node.poked && shape_.promises)
            handlers += "    on side.poll(): side.note();\n";
        for (std::size_t j = 0; j < children; ++j)
            handlers += "    on d" + num(j) + ".note(): " + on_note[j] + "\n";
        if (node.environment)
            handlers += "    on env.tick(): " +
                        (node.listener != none && rng_.one_in(2) ? std::string("tap.heard();")
                                                                 : on_tick) +
                        "\n";
        if (node.listens) {
            std::vector<std::string> answers = {"up.note();", "flip = !flip;"};
            for (std::size_t j = 0; j < children; ++j)
                answers.push_back("d" + num(j) + ".req();");
            if (node.environment)
                answers.push_back("env.poke();");
            if (node.mon)
                answers = {"mon.seen();"};
            handlers += "    on ear.heard(): " + rng_.pick(answers) + "\n";
        }

        std::string text = "component Leaf" + num(i) + " {\n  provides ILink up;\n";
        if (node.poked)
            text += "  provides ILink side;\n";
        // External where a leaf serves the port, and with `devices` where a component without
        // behaviour is behind it.
        for (std::size_t j = 0; j < children; ++j)
            text += std::string("  requires ") +
                    (shape_.externals && (nodes_[node.children[j]].leaf || shape_.devices) &&
                             rng_.one_in(2)
                         ? "external "
                         : "") +
                    "ILink d" + num(j) + ";\n";
        if (node.environment)
            text += "  requires IEnv env;\n";
        if (node.injected)
            text += "  requires injected IQuery log;\n";
        if (node.listener != none)
            text += "  provides ITap tap;\n";
        if (node.listens)
            text += "  requires ITap ear;\n";
        if (node.mon)
            text += "  provides IMon mon;\n";
        text += "  behaviour {\n";
        if (handlers.find("seen") != std::string::npos)
            text += "    bool seen = false;\n";
        if (handlers.find("flip") != std::string::npos)
            text += "    bool flip = false;\n";
        if (handlers.find("n == ") != std::string::npos)
            text += "    subint Count { 0.." + top + " };\n    Count n = 0;\n";
        return text + handlers + "  }\n}\n\n";
    }

    Rng rng_;
    RandomSystemShape shape_;
    std::vector<Node> nodes_;
};

} // namespace
} // namespace random_systems_detail

RandomSystem random_system(std::uint64_t seed, const RandomSystemShape& shape) {
    return random_systems_detail::Generator(seed, shape).run();
}

} // namespace corvane::compose::testing
