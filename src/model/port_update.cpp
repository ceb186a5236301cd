/*
 * Applies to a port's variables the assignments of the arm that best explains an event. The arms
 * for the event whose guard holds are gathered as candidates, each with the values its body would
 * leave; the out events narrow them, and a non-Void reply may then choose among all enabled arms.
 * The chosen values are copied into the context at the end, so the guards, the calls and the
 * replies are judged on the values held before the event.
 */
#include "model/port_update.h"

#include "lib/failure.h"
#include "model/eval.h"
#include "model/walkers.h"

#include <algorithm>
#include <vector>

namespace corvane::model {

namespace {

// The candidates of one update: for each, the arm it came from and its values, all values in
// one array (count × variables).
struct Candidates {
    std::vector<std::uint32_t> arms;
    std::vector<ModelValue> values;
    // The variables per candidate, set before the first call of `at`: with width 2, candidate 1 is
    // values 2 and 3.
    std::size_t width = 0;

    std::span<const ModelValue> at(std::size_t i) const {
        return {values.data() + i * width, width};
    }
    std::size_t size() const { return arms.size(); }
    // Keeps the candidates for which `keep(arm)` holds, in order; none kept: all stay.
    template <class Keep> void narrow(Keep keep) {
        std::vector<std::uint32_t> kept_arms;
        std::vector<ModelValue> kept_values;
        for (std::size_t i = 0; i < arms.size(); ++i) {
            if (!keep(arms[i]))
                continue;
            kept_arms.push_back(arms[i]);
            auto v = at(i);
            kept_values.insert(kept_values.end(), v.begin(), v.end());
        }
        // An empty selection would leave no result to apply, so the filter then has no effect.
        if (kept_arms.empty())
            return;
        arms = std::move(kept_arms);
        values = std::move(kept_values);
    }
};

bool arm_enabled(const PortArm& arm, const ModelPort& port, std::span<const ModelValue> vars) {
    return !arm.guard_code || eval_guard(*arm.guard_code, ValueScope::of(port.var_names, vars));
}

} // namespace

void update_port_variables(ModelContext& ctx, PortIndex p, TextId event, const ModelValue& reply,
                           std::span<const TextId> out_events) {
    const ModelCore& core = *ctx.core;
    if (p >= core.ports.size())
        lib::internal_error("port index {} out of range ({} ports)", p, core.ports.size());
    const ModelPort& port = core.ports[p];
    const auto held = ctx.port_vars(p);
    // A copy, because each candidate starts from the same old values and `ctx.port_vars(p)` is
    // written only at the end.
    const std::vector<ModelValue> v(held.begin(), held.end());
    const std::size_t width = v.size();

    auto applied = [&](const PortArm& arm, std::vector<ModelValue>& out) {
        out = v;
        apply_assignments(port.program, arm.body_list, port.var_names, out);
    };

    Candidates cands;
    cands.width = width;
    std::vector<ModelValue> scratch;
    for (std::uint32_t a = 0; a < port.arms.size(); ++a) {
        const PortArm& arm = port.arms[a];
        if (arm.event_id != event || !arm_enabled(arm, port, v))
            continue;
        applied(arm, scratch);
        cands.arms.push_back(a);
        cands.values.insert(cands.values.end(), scratch.begin(), scratch.end());
    }
    if (cands.size() == 0)
        return;

    if (cands.size() > 1) {
        // An arm stays when its body can produce each out event and reaches no more calls than
        // there are out events: with one out event, an arm with two reachable calls goes.
        if (!out_events.empty()) {
            std::vector<TextId> calls;
            cands.narrow([&](std::uint32_t a) {
                const PortArm& arm = port.arms[a];
                for (TextId e : out_events)
                    if (!can_produce_text(port.program, arm.body_list, e))
                        return false;
                calls.clear();
                collect_reachable_calls(port.program, arm.body_list, port.var_names, v, calls);
                return calls.size() <= out_events.size();
            });
        } else {
            cands.narrow([&](std::uint32_t a) {
                return !contains_call(port.program, port.arms[a].body_list);
            });
        }
    }

    std::span<const ModelValue> result = cands.at(0);
    // A single candidate is final, whatever the reply; the reply is consulted only when several
    // remain.
    if (cands.size() > 1 && !reply.is_void()) {
        result = cands.at(cands.size() - 1);
        // The reply decides over all arms of the event, not only the narrowed candidates.
        for (const PortArm& arm : port.arms) {
            if (arm.event_id != event || !arm_enabled(arm, port, v))
                continue;
            if (replies_value(port.program, arm.body_list, port.var_names, v, reply)) {
                // Applied afresh, since this arm may have been dropped by the narrowing; `result`
                // views `scratch`, which must not change before the copy below.
                applied(arm, scratch);
                result = scratch;
                break;
            }
        }
    }
    std::copy(result.begin(), result.end(), ctx.port_vars(p).begin());
}

void update_port_variables(ModelContext& ctx, PortIndex p, std::string_view event,
                           const ModelValue& reply, std::span<const std::string> out_events) {
    const ModelCore& core = *ctx.core;
    std::vector<TextId> outs;
    outs.reserve(out_events.size());
    for (const std::string& e : out_events)
        outs.push_back(core.intern(e));
    update_port_variables(ctx, p, core.intern(event), reply, outs);
}

} // namespace corvane::model
