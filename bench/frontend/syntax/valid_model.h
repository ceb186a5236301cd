#pragma once
// A generated model of about the requested size that passes every well-formedness check: each
// block has a namespace of types, two interfaces with behaviours, two components and a system.
// The blocks differ only by their number, so the size grows linearly.
#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace corvane::bench {

inline std::string generate_valid_model(std::size_t target_bytes) {
    std::string out;
    out.reserve(target_bytes + 4096);
    for (int i = 0; out.size() < target_bytes; ++i) {
        out += fmt::format(R"(// Block {0}: a service with a store behind it.
namespace lib{0} {{
  enum Result {{ Ok, Failed, Timeout }};
  subint Count {{ 0..15 }};
}}

interface IService{0} {{
  enum State {{ Idle, Busy }};
  extern Payload $int$;
  in lib{0}.Result request(Payload p);
  in bool poll();
  in void cancel();
  out void done();
  out void failed();

  behavior {{
    State state = State.Idle;
    bool pending = false;
    bool idle() = state == State.Idle;
    [state == State.Idle] {{
      on request: {{ state = State.Busy; reply(lib{0}.Result.Ok); }}
      on request: reply(lib{0}.Result.Failed);
      on poll: reply(pending);
      on cancel: illegal;
    }}
    [state == State.Busy] {{
      on request: illegal;
      on poll: reply(!pending);
      on cancel: {{ state = State.Idle; }}
      on inevitable: {{ state = State.Idle; done; }}
      on optional: {{ state = State.Idle; failed; }}
    }}
  }}
}}

interface IStore{0} {{
  in bool save();
  in void clear();

  behavior {{
    on save: reply(true);
    on save: reply(false);
    on clear: {{}}
  }}
}}

component Worker{0} {{
  provides IService{0} api;
  requires IStore{0} store;

  behavior {{
    lib{0}.Count retries = 0;
    bool busy = false;
    bool can_retry() = retries < 3 && !busy || retries == 0;
    void reset() {{ retries = 0; busy = false; }}
    lib{0}.Result outcome(bool ok) {{ if (ok) return lib{0}.Result.Ok; return lib{0}.Result.Failed; }}
    [!busy] on api.request(p): {{
      bool ok = store.save();
      if (ok) {{ busy = true; reply(lib{0}.Result.Ok); }}
      else {{ retries = retries + 1; reply(outcome(ok)); }}
    }}
    [busy] on api.request(p): illegal;
    on api.poll(): reply(busy == can_retry());
    on api.cancel(): {{ reset(); store.clear(); }}
  }}
}}

component Store{0} {{
  provides IStore{0} api;

  behavior {{
    bool full = false;
    on api.save(): {{ reply(!full); full = true; }}
    on api.clear(): full = false;
  }}
}}

component System{0} {{
  provides IService{0} api;

  system {{
    Worker{0} w;
    Store{0} s;
    api <=> w.api;
    w.store <=> s.api;
  }}
}}

)",
                           i);
    }
    return out;
}

// A model of another shape, for gains that must not be tuned to the one above: many small
// interfaces and components, each with few statements but guards nested deep, so that names and
// expressions weigh more than declarations.
inline std::string generate_small_components_model(std::size_t target_bytes) {
    std::string out;
    out.reserve(target_bytes + 4096);
    // a && (b || (!a && (b || ...))), eight levels.
    std::string deep = "a";
    for (int k = 0; k < 8; ++k)
        deep = fmt::format("{} && (b || (!{} && {}))", k % 2 ? "a" : "b", k % 2 ? "b" : "a", deep);
    for (int i = 0; out.size() < target_bytes; ++i) {
        out += fmt::format(R"(interface IPing{0} {{
  in void ping();
  out void pong();
  behavior {{
    on ping: {{ pong; }}
  }}
}}

component Pinger{0} {{
  provides IPing{0} p;
  behavior {{
    bool a = false;
    bool b = true;
    [{1}] on p.ping(): {{ a = !a; p.pong(); }}
    [!({1})] on p.ping(): {{ b = a == b; p.pong(); }}
  }}
}}

)",
                           i, deep);
    }
    return out;
}

} // namespace corvane::bench
