/*
 * Loads a model, then explores its state space into a text dump that tests can compare. The
 * constructor lets a temporary expansion harness do the loading, keeps a copy of its context and a
 * fork of its session, and reads the exploration settings from the model's script lines. A run
 * seeds a sink with the captured initial state and works through it by index while expansions
 * append to it. A failed load is kept as text, which the run returns in place of a dump; there is
 * then no session to ask for.
 */
#include "exec/support/explore_harness.h"

#include "exec/support/harness.h"
#include "model/eval.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace corvane::exec::testing {

namespace {

std::string debug_value(const model::TextPool& pool, const model::ModelValue& v) {
    return model::value_debug_text(pool, v);
}

} // namespace

ExploreHarness::ExploreHarness(const std::string& path, ExecOptions options) {
    // The model options, the switches and the load are the expansion harness's.
    ExpansionHarness base(path, std::move(options));
    // The dump's opening tells whether the load worked: without "S0:" at the start, the whole text
    // is taken as the error.
    const std::string head = base.run();
    if (!head.starts_with("S0:")) {
        error_ = head;
        return;
    }
    // The base harness ends with this constructor, so what is needed later must be copied or
    // forked from it here.
    ctx_ = base.context();
    session_.emplace(base.session().fork());
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("//!"))
            continue;
        // Skips the three characters of "//!". The key keeps its colon, and keys not matched below
        // are passed over.
        std::istringstream words(line.substr(3));
        std::string key;
        words >> key;
        if (key == "limit:") {
            words >> limit_;
        } else if (key == "expand-initial-as:") {
            std::uint64_t id = 0;
            words >> id;
            initial_as_ = id;
        } else if (key == "initial-pending:") {
            for (std::string w; words >> w;) {
                // The first dot splits the word: "dev.tick" gives "dev" and "tick".
                const auto dot = w.find('.');
                session_->initial_pending.push_back(
                    model::PendingCall{ctx_.core->intern(w.substr(0, dot)),
                                       ctx_.core->intern(w.substr(dot + 1)), std::nullopt});
            }
        }
    }
}

std::string ExploreHarness::describe(const ModelContext& ctx,
                                     std::span<const std::uint32_t> record) {
    const model::ModelCore& core = *ctx.core;
    const model::TextPool& pool = *core.pool;
    const model::DecodedState st = model::decode_state(core, record);
    std::string s = "ports [";
    for (std::size_t p = 0; p < st.port_states.size(); ++p)
        s += fmt::format("{}{}={}", p ? " " : "", core.ports[p].name, st.port_states[p]);
    s += "] vars [";
    // Shared by all slots, so values stay separated by one space across slot borders.
    bool first = true;
    for (const auto& slot : st.slot_values)
        for (const Binding& b : slot) {
            s += fmt::format("{}{}={}", first ? "" : " ", pool.text(b.name),
                             debug_value(pool, b.value));
            first = false;
        }
    s += "]";
    for (const model::DeferredBlock& d : st.defer_queue) {
        s += fmt::format(" defer(body {} [", d.body);
        for (std::size_t k = 0; k < d.captured.size(); ++k)
            s += fmt::format("{}{}={}", k ? " " : "", pool.text(d.captured[k].name),
                             debug_value(pool, d.captured[k].value));
        s += "])";
    }
    for (const model::PortQueue& q : st.queues) {
        if (q.entries.empty())
            continue;
        s += fmt::format(" queue {} [", pool.text(q.port_name));
        for (std::size_t k = 0; k < q.entries.size(); ++k)
            s += fmt::format("{}{}", k ? " " : "", pool.text(q.entries[k].event));
        s += "]";
    }
    return s;
}

std::string ExploreHarness::run() {
    if (!error_.empty())
        return error_;
    std::string out;
    const model::TextPool& pool = *ctx_.core->pool;
    Successors sink;
    std::vector<std::uint32_t> initial;
    session_->capture(ctx_, initial);
    const std::uint64_t initial_id = initial_as_.value_or(0);
    sink.add(initial_id, initial);
    sink.next_id = initial_id + 1;
    std::size_t expanded = 0;
    // The sink's size is read anew each round, so states found by one expansion are expanded in
    // later rounds, in the order they were added.
    for (std::size_t k = 0; k < sink.size() && expanded < limit_; ++k, ++expanded) {
        const std::uint64_t id = sink.id(k);
        // A copy, because the expansion appends to the sink this record comes from.
        const std::vector<std::uint32_t> record(sink.record(k).begin(), sink.record(k).end());
        out += fmt::format("== S{}: {}\n", id, describe(ctx_, record));
        // Sizes before the expansion; entries from these positions on are what it added. A
        // successor already known gets a transition but no "new" line.
        const std::size_t mark = sink.transitions.size();
        const std::size_t known = sink.size();
        // The initial id passed is 0 on both branches. With "expand-initial-as: 7" the first state
        // therefore runs under 7 and differs from it.
        expand_state(*session_, ctx_, id, record, initial_as_ ? 0 : initial_id, sink);
        for (std::size_t t = mark; t < sink.transitions.size(); ++t) {
            const lts::Transition& tr = sink.transitions[t];
            out += fmt::format("  {} -{}-> {}\n", tr.source, lts::label_text(tr.label), tr.target);
        }
        for (std::size_t n = known; n < sink.size(); ++n)
            out += fmt::format("  new S{}: {}\n", sink.id(n), describe(ctx_, sink.record(n)));
        RunNotes& notes = session_->notes;
        for (const auto& [state, text] : notes.ambiguous_triggers)
            out += fmt::format("  note: ambiguous {} {}\n", state, text);
        if (const auto& d = notes.noncompliance_detail) {
            std::string outs;
            for (const std::string& e : d->expected_out_events)
                outs += (outs.empty() ? "" : " ") + e;
            out += fmt::format("  note: non-compliance {}.{} expected [{}] reply {}\n", d->port,
                               d->event, outs,
                               d->expected_reply ? debug_value(pool, *d->expected_reply) : "-");
        }
        if (!notes.reached_tags.empty()) {
            std::vector<std::uint64_t> tags(notes.reached_tags.begin(), notes.reached_tags.end());
            // Sorted so that the dump does not depend on the container's order.
            std::sort(tags.begin(), tags.end());
            out += fmt::format("  reached tags: {}\n", fmt::join(tags, " "));
        }
        // The session outlives the round, so notes left here would be printed again under the next
        // state.
        notes.ambiguous_triggers.clear();
        notes.noncompliance_detail.reset();
        notes.reached_tags.clear();
    }
    // Reaching the limit is reported only if states remain: with limit 40, 40 states print no
    // line, 41 do.
    if (expanded == limit_ && expanded < sink.size())
        out += fmt::format("-- limit {} reached\n", limit_);
    out += fmt::format("-- next id {}\n", sink.next_id);
    return out;
}

} // namespace corvane::exec::testing
