#include "call_reply_systems.h"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::compose::testing {

namespace call_reply_detail {
namespace {

std::uint64_t mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// `stop` is never to be called: a leaf refuses it as its interface says.
const char* const link_interface = R"(interface IL {
  in void call();
  in bool ask();
  in void stop();
  behaviour {
    on call: {}
    on ask: { [true] reply(true); [true] reply(false); }
    on stop: illegal;
  }
}
)";

// The same with a question whose answer the interface fixes.
const char* const sure_link_interface = R"(interface IL {
  in void call();
  in bool ask();
  in void stop();
  in bool sure();
  behaviour {
    on call: {}
    on ask: { [true] reply(true); [true] reply(false); }
    on stop: illegal;
    on sure: reply(true);
  }
}
)";

// The handler of `sure` on the port `api` of a node with `children` children: a node with
// children asks them; a leaf answers true, or, when it `breaks` its interface, false once its
// counter has wrapped.
std::string sure_handler(std::size_t children, std::uint64_t pick, bool breaks) {
    switch (children) {
    case 0:
        return breaks ? "    on api.sure(): reply(!up);\n" : "    on api.sure(): reply(true);\n";
    case 1:
        return pick % 2 == 0 ? "    on api.sure(): { bool s = next.sure(); reply(s); }\n"
                             : "    on api.sure(): { if (odd) { bool s = next.sure(); reply(s); } "
                               "else reply(true); }\n";
    default:
        return "    on api.sure(): { bool x = l.sure(); bool y = r.sure(); reply(x && y); }\n";
    }
}

// The component of node `i` with `children` children ("next", or "l" and "r").
std::string component(std::size_t i, std::size_t children, std::uint64_t pick, bool side,
                      bool verdicts, bool sure, bool breaks) {
    std::string ports, body;
    switch (children) {
    case 0: {
        const unsigned top = 1 + static_cast<unsigned>(pick % 2);
        // One leaf in three always answers true: its caller's false branch never happens. One
        // in four answers with an illegal action once its counter has wrapped, inside its
        // caller's call. With verdicts, of the others one in three counts out of its range on
        // its second wrap and one in three replies twice once it has wrapped.
        const std::uint64_t verdict = verdicts && pick % 4 != 3 ? (pick / 12) % 3 : 0;
        const std::string answer =
            pick % 4 == 3   ? "{ if (up) illegal; reply(true); }"
            : verdict == 2 ? "{ if (up) reply(true); reply(up); }"
                           : fmt::format("reply({});", pick % 3 == 2 ? "true" : "up");
        const std::string wrap = verdict == 1 ? "{ if (up) v = v + 1; else { v = 0; up = !up; } }"
                                              : "{ v = 0; up = !up; }";
        body = fmt::format("    subint V {{ 0..{0} }};\n    V v = 0;\n    bool up = false;\n"
                           "    on api.call(): {{ if (v == {0}) {2} else v = v + 1; }}\n"
                           "    on api.ask(): {1}\n",
                           top, answer, wrap);
        break;
    }
    case 1:
        ports = "  requires IL next;\n";
        if (pick % 2 == 0)
            body = "    on api.call(): next.call();\n"
                   "    on api.ask(): { bool r = next.ask(); reply(r); }\n";
        else
            body = "    bool odd = false;\n"
                   "    on api.call(): { if (odd) next.call(); odd = !odd; }\n"
                   "    on api.ask(): reply(odd);\n";
        break;
    default:
        ports = "  requires IL l;\n  requires IL r;\n";
        body = "    on api.call(): { l.call(); r.call(); }\n"
               "    on api.ask(): { bool x = l.ask(); if (x) { bool y = r.ask(); reply(y); } else "
               "reply(false); }\n";
        break;
    }
    if (sure)
        body += sure_handler(children, pick, breaks);
    if (side) {
        ports += "  provides IL side;\n";
        body += "    on side.call(): {}\n    on side.ask(): reply(false);\n";
        if (sure)
            body += "    on side.sure(): reply(true);\n";
    }
    return fmt::format("component C{} {{\n  provides IL api;\n{}  behaviour {{\n{}  }}\n}}\n", i,
                       ports, body);
}

} // namespace
} // namespace call_reply_detail

CallReplySystem call_reply_system(std::uint64_t seed, bool verdicts, bool breaks) {
    using namespace call_reply_detail;
    std::uint64_t state = seed;
    const std::size_t n = 2 + static_cast<std::size_t>(mix(state) % 5);
    std::vector<std::vector<std::size_t>> children(n);
    std::vector<std::size_t> parent(n, 0);
    const bool chain = mix(state) % 3 == 0;
    for (std::size_t i = 1; i < n; ++i) {
        std::vector<std::size_t> open;
        for (std::size_t p = 0; p < i; ++p)
            if (children[p].size() < 2)
                open.push_back(p);
        const std::size_t p = chain ? i - 1 : open[mix(state) % open.size()];
        parent[i] = p;
        children[p].push_back(i);
    }
    // The subtree under the root's first child goes into the nested system "s" in odd seeds.
    std::vector<bool> nested(n, false);
    if (seed % 2 == 1 && !children[0].empty()) {
        std::vector<std::size_t> stack{children[0][0]};
        std::size_t size = 0;
        std::vector<bool> under(n, false);
        while (!stack.empty()) {
            const std::size_t u = stack.back();
            stack.pop_back();
            under[u] = true;
            ++size;
            for (const std::size_t c : children[u])
                stack.push_back(c);
        }
        if (size >= 2)
            nested = under;
    }

    CallReplySystem out;
    out.text = breaks ? sure_link_interface : link_interface;
    // In every third seed a component without behaviour calls the last node on a port of its own.
    out.foreign_caller = seed % 3 == 0;
    const std::size_t poked = n - 1;
    // With `breaks`, the first leaf and every other leaf after it answer `sure` against their
    // interface; drawn after the rest, so that the other seeds come out as without.
    std::vector<std::uint64_t> picks;
    for (std::size_t i = 0; i < n; ++i)
        picks.push_back(mix(state));
    std::size_t leaves_seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool breaking = breaks && children[i].empty() && leaves_seen++ % 2 == 0;
        out.text += component(i, children[i].size(), picks[i], out.foreign_caller && i == poked,
                              verdicts, breaks, breaking);
    }
    if (out.foreign_caller)
        out.text += "component Poke {\n  requires IL api;\n}\n";
    auto port_to = [&](std::size_t p, std::size_t k) {
        if (children[p].size() == 1)
            return std::string("next");
        return std::string(k == 0 ? "l" : "r");
    };
    std::string inner_instances, inner_bindings, outer_instances, outer_bindings;
    for (std::size_t i = 0; i < n; ++i) {
        (nested[i] ? inner_instances : outer_instances) += fmt::format("    C{0} n{0};\n", i);
        const std::string path = nested[i] ? fmt::format("s.n{}", i) : fmt::format("n{}", i);
        out.leaf_paths.push_back(path);
        if (nested[i])
            out.nested.push_back(path);
        for (std::size_t k = 0; k < children[i].size(); ++k) {
            const std::size_t c = children[i][k];
            const std::string binding = fmt::format("    n{}.{} <=> {}.api;\n", i, port_to(i, k),
                                                    nested[c] && !nested[i] ? std::string("s")
                                                                            : fmt::format("n{}", c));
            (nested[i] ? inner_bindings : outer_bindings) += binding;
        }
    }
    if (out.foreign_caller) {
        outer_instances += "    Poke p;\n";
        if (nested[poked]) {
            inner_bindings += fmt::format("    side <=> n{}.side;\n", poked);
            outer_bindings += "    p.api <=> s.side;\n";
        } else {
            outer_bindings += fmt::format("    p.api <=> n{}.side;\n", poked);
        }
    }
    if (!inner_instances.empty()) {
        const std::size_t head = children[0][0];
        out.text += fmt::format("component S {{\n  provides IL api;\n{}  system {{\n{}    api <=> "
                                "n{}.api;\n{}  }}\n}}\n",
                                out.foreign_caller && nested[poked] ? "  provides IL side;\n" : "",
                                inner_instances, head, inner_bindings);
        outer_instances += "    S s;\n";
    }
    out.text += fmt::format("component Top {{\n  provides IL api;\n  system {{\n{}    api <=> "
                            "n0.api;\n{}  }}\n}}\n",
                            outer_instances, outer_bindings);
    std::sort(out.leaf_paths.begin(), out.leaf_paths.end());
    std::sort(out.nested.begin(), out.nested.end());
    return out;
}

} // namespace corvane::compose::testing
