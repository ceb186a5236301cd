/*
 * Turns model values, pending calls and port queues into runs of 32-bit words and back. Lists are
 * written as a count followed by their elements, with no other marks between them, so the reading
 * functions have to take the words in exactly the order in which the appending ones push them.
 * Reader walks the words with one cursor and raises an internal error when they end early. Both
 * ways of encoding give the same layout, and its words can be loaded into a context or decoded
 * into the model's own form.
 */
#include "exec/detail/words.h"

#include "lib/failure.h"

#include <algorithm>

namespace corvane::exec::detail {

using model::PendingCall;
using model::PortQueue;
using model::ValueKind;

// Inverse of append_value: the kind and a 32-bit part come first, then the 64-bit part with its
// low half ahead. Kind Int with w[2] = w[3] = 0xffffffff gives -1. A kind outside the listed ones
// gives the absent value.
ModelValue value_from_words(const std::uint32_t* w) {
    const std::uint32_t kind = w[0];
    const std::uint32_t a = w[1];
    const std::uint64_t b = std::uint64_t(w[2]) | std::uint64_t(w[3]) << 32;
    switch (kind) {
    case static_cast<std::uint32_t>(ValueKind::Bool):
        return ModelValue::boolean(a != 0);
    case static_cast<std::uint32_t>(ValueKind::Int):
        return ModelValue::integer(static_cast<std::int64_t>(b));
    case static_cast<std::uint32_t>(ValueKind::Enum):
        return ModelValue::enumeration(a, static_cast<model::TextId>(b));
    case static_cast<std::uint32_t>(ValueKind::Void):
        return ModelValue();
    case static_cast<std::uint32_t>(ValueKind::Extern):
        return ModelValue::external(a);
    default:
        return ModelValue::absent();
    }
}

namespace {

void append_pending(std::vector<std::uint32_t>& out, const std::vector<PendingCall>& list) {
    out.push_back(static_cast<std::uint32_t>(list.size()));
    for (const PendingCall& c : list) {
        out.push_back(c.port);
        out.push_back(c.event);
        // The flag keeps a call without a variable list apart from one whose list is empty: the
        // first ends in 0, the second in 1, 0.
        if (!c.vars) {
            out.push_back(0);
            continue;
        }
        out.push_back(1);
        out.push_back(static_cast<std::uint32_t>(c.vars->size()));
        for (const model::Binding& b : *c.vars) {
            out.push_back(b.name);
            append_value(out, b.value);
        }
    }
}

void append_queue(std::vector<std::uint32_t>& out, const PortQueue& q) {
    out.push_back(q.port_name);
    out.push_back(static_cast<std::uint32_t>(q.entries.size()));
    for (const model::QueueEntry& e : q.entries) {
        out.push_back(e.port);
        out.push_back(e.event);
    }
}

// A reader over encoded words.
struct Reader {
    std::span<const std::uint32_t> w;
    std::size_t i = 0;
    std::uint32_t next() {
        if (i >= w.size())
            lib::internal_error("slot list words end early");
        return w[i++];
    }
    ModelValue value() {
        // Checked for all four words at once, because value_from_words gets a bare pointer and
        // cannot see where the span ends.
        if (i + 4 > w.size())
            lib::internal_error("slot list words end early");
        ModelValue v = value_from_words(w.data() + i);
        i += 4;
        return v;
    }
};

void read_pending(Reader& r, std::vector<PendingCall>& list) {
    const std::uint32_t n = r.next();
    list.resize(n);
    for (PendingCall& c : list) {
        c.port = r.next();
        c.event = r.next();
        if (r.next() == 0) {
            // resize keeps the elements that were already in the list, so variables of an earlier
            // call at this position have to be dropped.
            c.vars.reset();
            continue;
        }
        const std::uint32_t m = r.next();
        c.vars.emplace();
        c.vars->resize(m);
        for (model::Binding& b : *c.vars) {
            b.name = r.next();
            b.value = r.value();
        }
    }
}

void read_queue_entries(Reader& r, std::vector<model::QueueEntry>& entries) {
    const std::uint32_t n = r.next();
    entries.resize(n);
    for (model::QueueEntry& e : entries) {
        e.port = r.next();
        e.event = r.next();
    }
}

} // namespace

void append_slot_lists(std::vector<std::uint32_t>& out, const model::ModelContext& ctx) {
    // One filled slot makes all slots be written, the empty ones too, since a slot is known by its
    // position alone. Three slots with one call (port 7, event 9, no variables) in the middle one
    // give 3, 0, 1, 7, 9, 0, 0.
    if (std::any_of(ctx.pending.begin(), ctx.pending.end(),
                    [](const auto& p) { return !p.empty(); })) {
        out.push_back(static_cast<std::uint32_t>(ctx.pending.size()));
        for (const auto& p : ctx.pending)
            append_pending(out, p);
    } else {
        out.push_back(0);
    }
    if (std::any_of(ctx.queues.begin(), ctx.queues.end(),
                    [](const PortQueue& q) { return !q.entries.empty(); })) {
        out.push_back(static_cast<std::uint32_t>(ctx.queues.size()));
        for (const PortQueue& q : ctx.queues)
            append_queue(out, q);
    } else {
        out.push_back(0);
    }
}

// Writes the counts as they stand, without the test for parts that are empty everywhere. The words
// equal those of append_slot_lists when the saved lists already hold such a part as an empty
// vector.
void append_saved_slot_lists(std::vector<std::uint32_t>& out, const model::SavedSlotLists& saved) {
    out.push_back(static_cast<std::uint32_t>(saved.slots.size()));
    for (const auto& p : saved.slots)
        append_pending(out, p);
    out.push_back(static_cast<std::uint32_t>(saved.queues.size()));
    for (const PortQueue& q : saved.queues)
        append_queue(out, q);
}

void load_slot_words(model::ModelContext& ctx, std::span<const std::uint32_t> words) {
    Reader r{words};
    const std::uint32_t slots = r.next();
    if (slots == 0) {
        for (auto& p : ctx.pending)
            p.clear();
    } else {
        // Lists for slots the context does not have are still read, into a throwaway vector, so
        // that the cursor reaches the queue part.
        std::vector<PendingCall> spare;
        for (std::uint32_t s = 0; s < slots; ++s)
            read_pending(r, s < ctx.pending.size() ? ctx.pending[s] : spare);
    }
    const std::uint32_t queues = r.next();
    if (queues == 0) {
        for (PortQueue& q : ctx.queues)
            q.entries.clear();
        return;
    }
    std::vector<model::QueueEntry> spare;
    for (std::uint32_t k = 0; k < queues; ++k) {
        const model::TextId name = r.next();
        // Queues are matched by port name and not by position. The entries of a name the context
        // lacks go to the spare list, again to move the cursor past them.
        auto it = std::find_if(ctx.queues.begin(), ctx.queues.end(),
                               [&](const PortQueue& q) { return q.port_name == name; });
        read_queue_entries(r, it != ctx.queues.end() ? it->entries : spare);
    }
}

model::SavedSlotLists decode_slot_words(std::span<const std::uint32_t> words) {
    model::SavedSlotLists saved;
    Reader r{words};
    saved.slots.resize(r.next());
    for (auto& p : saved.slots)
        read_pending(r, p);
    saved.queues.resize(r.next());
    for (PortQueue& q : saved.queues) {
        q.port_name = r.next();
        read_queue_entries(r, q.entries);
    }
    return saved;
}

} // namespace corvane::exec::detail
