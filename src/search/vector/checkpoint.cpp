/*
 * Flattens a checkpoint into a run of 32-bit words that can be compared as a plain vector. The
 * entry point clears the caller's buffer, writes a word of presence bits and the model state, then
 * appends the optional parts in a fixed order, handing a run in progress to a helper that does the
 * same for its frames, scopes and side tables. The helpers share no state but the output vector
 * and only append to it, so the order of calls is the layout of the key. Wherever a container's
 * iteration order carries no meaning, its entries are sorted before they are written.
 */
#include "search/vector/detail/checkpoint.h"

#include "exec/vector_support.h"

#include <algorithm>
#include <numeric>

namespace corvane::search::vector::detail {

namespace {

using exec::Frame;
using exec::FrameKind;
using Words = std::vector<std::uint32_t>;

// High half first: 2^32 + 5 becomes the words 1, 5. A value takes two words even when it is small,
// so it needs no length.
void put64(Words& k, std::uint64_t v) {
    k.push_back(static_cast<std::uint32_t>(v >> 32));
    k.push_back(static_cast<std::uint32_t>(v));
}

// The length keeps neighbouring lists apart: {1}, {2, 3} gives 1 1 2 2 3, while {1, 2}, {3} gives
// 2 1 2 1 3.
void put_words(Words& k, std::span<const std::uint32_t> w) {
    k.push_back(static_cast<std::uint32_t>(w.size()));
    k.insert(k.end(), w.begin(), w.end());
}

// The kind goes first because it decides which words follow. A frame field that is not listed for
// its kind does not separate two states, so a new field that changes how a frame continues has to
// be added to its case.
void frame_key(const exec::ExecProgram& p, const Frame& f, Words& k) {
    k.push_back(static_cast<std::uint32_t>(f.kind));
    // Called on demand: the awaiting kinds never look up `f.stmts`.
    auto first = [&] { return static_cast<std::uint32_t>(p.lists[f.stmts].first_id); };
    switch (f.kind) {
    case FrameKind::Body:
        k.insert(k.end(), {first(), f.pos});
        break;
    case FrameKind::Block:
        k.insert(k.end(), {first(), f.pos, f.owns_scope});
        break;
    case FrameKind::AwaitingReply:
        k.insert(k.end(), {f.port, f.event, f.label_port, f.target, f.target_type, f.external});
        break;
    case FrameKind::FunctionCall:
        k.insert(k.end(), {first(), f.pos, f.owns_scope, f.has_return, f.target, f.target_type,
                           f.model_table, f.callee});
        // Without a return value a default one is written in its place; `has_return` above tells
        // the two apart.
        exec::append_value_words(k, f.has_return ? f.return_value : model::ModelValue());
        break;
    case FrameKind::AwaitingValue:
        k.insert(k.end(), {f.target, f.callee, f.target_type});
        break;
    case FrameKind::AwaitingExternalSpontaneous:
        k.insert(k.end(), {f.port, f.event, f.label_port, f.target, f.target_type});
        break;
    }
}

// Scopes keep their order by depth, but the bindings within one are sorted, so declaring b before
// a gives the same words as a before b.
void scopes_key(const exec::ExecProgram& p, const exec::Scopes& scopes, Words& k) {
    k.push_back(scopes.depth());
    std::vector<exec::Binding> sorted;
    for (std::uint32_t d = 0; d < scopes.depth(); ++d) {
        auto scope = scopes.scope(d);
        sorted.assign(scope.begin(), scope.end());
        // The order comes from the name's text, while the word written below is its id.
        std::sort(sorted.begin(), sorted.end(), [&](const exec::Binding& a, const exec::Binding& b) {
            return p.text(a.name) < p.text(b.name);
        });
        k.push_back(static_cast<std::uint32_t>(sorted.size()));
        for (const exec::Binding& b : sorted) {
            k.push_back(b.name);
            exec::append_value_words(k, b.value);
        }
    }
}

// Writes the entry count, then each key as one word followed by whatever `put` appends for its
// value. `put` has to make its own words self-delimiting, since no length is added here.
template <class Map, class Put> void sorted_map_key(const Map& m, Words& k, Put&& put) {
    std::vector<typename Map::key_type> keys;
    for (const auto& e : m)
        keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    k.push_back(static_cast<std::uint32_t>(keys.size()));
    for (const auto& key : keys) {
        k.push_back(static_cast<std::uint32_t>(key));
        put(m.at(key));
    }
}

void pending_out_key(const exec::PendingOutTables* t, Words& k) {
    // Three zero counts, the same words that three empty maps would give.
    if (!t) {
        k.insert(k.end(), {0, 0, 0});
        return;
    }
    // Only the outer map is sorted here; the events of one entry go out in the container's own
    // iteration order.
    sorted_map_key(t->values, k, [&](const model::AnnouncedOutValues& v) {
        k.push_back(static_cast<std::uint32_t>(v.size()));
        for (const auto& [event, values] : v) {
            k.push_back(event);
            k.push_back(static_cast<std::uint32_t>(values.size()));
            for (const model::ModelValue& x : values)
                exec::append_value_words(k, x);
        }
    });
    sorted_map_key(t->positions, k, [&](std::uint64_t pos) { put64(k, pos); });
    sorted_map_key(t->names, k, [&](const std::vector<exec::TextId>& names) {
        k.push_back(static_cast<std::uint32_t>(names.size()));
        k.insert(k.end(), names.begin(), names.end());
    });
}

// Serves only to order the drain visits. The full words are written to the key as well, so two
// visits with colliding digests stay distinct.
std::uint64_t words_digest(std::span<const std::uint32_t> w) {
    return exec::words_siphash(w);
}

// The entered calls in their order (their order is the nesting); the ids of states they keep
// and their serials are left out.
void active_calls_key(const exec::ActiveCalls* calls, Words& k) {
    // Null writes the same zero count as an empty table.
    if (!calls) {
        k.push_back(0);
        return;
    }
    k.push_back(static_cast<std::uint32_t>(calls->size()));
    for (const exec::ActiveCall& c : calls->calls()) {
        put_words(k, c.key);
        put64(k, c.label_count);
        k.push_back(c.model_table);
    }
}

// The drain visits ordered by a digest of their state, ties by label count.
void drain_visits_key(const exec::DrainVisits* visits, Words& k) {
    if (!visits) {
        k.push_back(0);
        return;
    }
    struct Entry {
        std::uint64_t digest;
        std::uint64_t labels;
        // Points at the key inside the container, which has to stay unchanged until the entries
        // are written.
        const std::vector<std::uint32_t>* key;
    };
    std::vector<Entry> entries;
    for (const auto& [key, value] : *visits)
        entries.push_back({words_digest(key), value.first, &key});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.digest != b.digest)
            return a.digest < b.digest;
        if (a.labels != b.labels)
            return a.labels < b.labels;
        // The last tie-break compares the words themselves, so colliding digests with equal label
        // counts still sort the same way whatever the iteration order was.
        return *a.key < *b.key;
    });
    k.push_back(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put_words(k, *e.key);
        put64(k, e.labels);
    }
}

// Each part that is usually absent or empty is named by a bit of a leading word and written only
// when present: the keys of the many plain states stay short. Lengths prefix every list, so two
// different checkpoints never write the same words.
enum RunBits : std::uint32_t {
    reply_bit = 1u << 0,
    replied_bit = 1u << 1,
    verdict_bit = 1u << 2,
    pending_out_bit = 1u << 3,
    active_calls_bit = 1u << 4,
    drain_visits_bit = 1u << 5,
    choices_bit = 1u << 6,
};

// The bits come before everything they announce. Frames, scopes and the scalar fields are written
// for every run; the other parts appear only under their bit, in the order of the code below.
void run_key(const exec::ExecProgram& p, const RunPart& part, Words& k) {
    const exec::ExecRun& r = part.run;
    // A run with a reply value and open choices but nothing else optional gets 1 | 64 = 65.
    // `replied` has no words of its own: its bit is the whole record.
    const std::uint32_t bits = (r.reply_value ? reply_bit : 0u) | (r.replied ? replied_bit : 0u) |
                               (r.verdict ? verdict_bit : 0u) |
                               (r.pending_out ? pending_out_bit : 0u) |
                               (r.active_calls ? active_calls_bit : 0u) |
                               (r.drain_visits ? drain_visits_bit : 0u) |
                               (part.choices.empty() ? 0u : choices_bit);
    k.push_back(bits);
    k.push_back(static_cast<std::uint32_t>(r.frames.size()));
    for (const Frame& f : r.frames)
        frame_key(p, f, k);
    scopes_key(p, r.scopes, k);
    if (r.reply_value)
        exec::append_value_words(k, *r.reply_value);
    // Nine words at fixed positions. `promise` and `sends` go low half first, unlike `put64`; this
    // is harmless as long as each position keeps its own order.
    k.insert(k.end(), {r.instance_index, r.trigger_port, r.last_out_port,
                       static_cast<std::uint32_t>(r.promise),
                       static_cast<std::uint32_t>(r.promise >> 32), r.promise_sent,
                       static_cast<std::uint32_t>(r.sends),
                       static_cast<std::uint32_t>(r.sends >> 32), r.sends_sent});
    if (r.verdict) {
        k.push_back(r.verdict->label.value);
        // The flag separates a missing overflow event from one whose label happens to equal the
        // default id written in its place.
        k.push_back(r.verdict->overflow_event.has_value());
        k.push_back(r.verdict->overflow_event.value_or(lts::LabelId{}).value);
    }
    if (r.pending_out)
        pending_out_key(r.pending_out.get(), k);
    if (r.active_calls)
        active_calls_key(r.active_calls.get(), k);
    if (r.drain_visits)
        drain_visits_key(r.drain_visits.get(), k);
    if (!part.choices.empty()) {
        k.push_back(static_cast<std::uint32_t>(part.choices.size()));
        for (const exec::Choice& c : part.choices) {
            k.push_back(static_cast<std::uint32_t>(c.kind));
            exec::append_value_words(k, c.value);
            k.push_back(static_cast<std::uint32_t>(c.out_events.size()));
            for (exec::TextId o : c.out_events)
                k.push_back(o);
        }
    }
    // What the completion needs, six words for every run, so no bit announces them.
    k.insert(k.end(), {static_cast<std::uint32_t>(part.origin), part.port, part.event,
                       static_cast<std::uint32_t>(p.lists[part.body].first_id), part.void_reply,
                       part.trigger_label.value});
}

// The bits of the leading word of a whole checkpoint, separate from the run's own bits, which
// follow later in the key.
enum CheckpointBits : std::uint32_t {
    slots_bit = 1u << 0,
    run_bit = 1u << 1,
    pending_labels_bit = 1u << 2,
    sink_bit = 1u << 3,
    ends_in_sink_bit = 1u << 4,
    ends_at_bit = 1u << 5,
    saved_ports_bit = 1u << 6,
    self_loop_bit = 1u << 7,
    fragment_bit = 1u << 8,
};

} // namespace

// A checkpoint with state {7, 9} and nothing else gives 0 2 7 9; with `ends_at` = 5 it gives 32 2
// 7 9 0 5. The run is written by content, so two checkpoints holding separate but equal runs get
// equal keys.
void checkpoint_key(const exec::ExecProgram& program, const Checkpoint& cp, Words& out) {
    out.clear();
    // A `sink_id` of 0 counts as absent. `ends_in_sink` is recorded by its bit alone.
    const std::uint32_t bits =
        (cp.slots.empty() ? 0u : slots_bit) | (cp.run ? run_bit : 0u) |
        (cp.pending_labels.empty() ? 0u : pending_labels_bit) | (cp.sink_id ? sink_bit : 0u) |
        (cp.ends_in_sink ? ends_in_sink_bit : 0u) | (cp.ends_at ? ends_at_bit : 0u) |
        (cp.saved_port_states ? saved_ports_bit : 0u) |
        (cp.self_loop_label ? self_loop_bit : 0u) | (cp.fragment_node ? fragment_bit : 0u);
    out.push_back(bits);
    put_words(out, cp.state);
    if (!cp.slots.empty())
        put_words(out, cp.slots);
    if (cp.run)
        run_key(program, *cp.run, out);
    if (!cp.pending_labels.empty()) {
        out.push_back(static_cast<std::uint32_t>(cp.pending_labels.size()));
        for (lts::LabelId l : cp.pending_labels)
            out.push_back(l.value);
    }
    if (cp.sink_id)
        put64(out, cp.sink_id);
    if (cp.ends_at)
        put64(out, *cp.ends_at);
    if (cp.saved_port_states)
        put_words(out, *cp.saved_port_states);
    if (cp.self_loop_label)
        out.push_back(cp.self_loop_label->value);
    // Graph and node both enter the key, so inner states with the same model state but different
    // nodes stay apart.
    if (cp.fragment_node) {
        out.push_back(cp.fragment_node->first);
        put64(out, cp.fragment_node->second);
    }
}

} // namespace corvane::search::vector::detail
