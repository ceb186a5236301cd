/*
 * Encodes a model context as a flat run of 32-bit words, restores or decodes such a record, and
 * keeps distinct records in a hash table under dense ids. A record holds the port states, then one
 * value per slot variable, then the deferred blocks and the port queues, each list after its
 * count. The sections carry no markers, so writers, readers and skippers must change together.
 * Capture writes a canonical form in which equivalent states can coincide, while snapshot writes
 * the values as they are, except externs. Restore leaves deferred blocks encoded, and DeferQueue
 * decodes them when they are read.
 */
#include "model/state.h"

#include "lib/failure.h"
#include "model/fast_hash.h"
#include "model/eval.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvane::model {

std::uint64_t state_hash(std::span<const std::uint32_t> words) {
    return detail::hash_words(words);
}

namespace {

// Value words: the low byte of the first word is the tag.
enum Tag : std::uint32_t {
    kAbsent = 0,
    kFalse = 1,
    kTrue = 2,
    kSmallInt = 3,  // 24-bit signed payload in the tag word
    kBigInt = 4,    // two more words
    kSmallEnum = 5, // type id (< 2^24) in the tag word, literal in the next
    kBigEnum = 6,
    kVoid = 7,
    kSmallExtern = 8,
    kBigExtern = 9,
};

constexpr std::int64_t kSmallIntMin = -(std::int64_t(1) << 23);
constexpr std::int64_t kSmallIntMax = (std::int64_t(1) << 23) - 1;
constexpr std::uint32_t kSmallIdLimit = 1u << 24;

// Writes one to three words, the first with the tag in its low byte. Small payloads share that
// word: 5 becomes 0x503 and -1 becomes 0xffffff03. Reader::value and value_words must match every
// form written here.
void put_value(std::vector<std::uint32_t>& out, const ModelValue& v) {
    switch (v.kind()) {
    case ValueKind::Bool:
        out.push_back(v.as_bool() ? kTrue : kFalse);
        return;
    case ValueKind::Int: {
        std::int64_t i = v.as_int();
        if (i >= kSmallIntMin && i <= kSmallIntMax) {
            out.push_back((static_cast<std::uint32_t>(i) << 8) | kSmallInt);
        } else {
            auto u = static_cast<std::uint64_t>(i);
            out.push_back(kBigInt);
            out.push_back(static_cast<std::uint32_t>(u));
            out.push_back(static_cast<std::uint32_t>(u >> 32));
        }
        return;
    }
    case ValueKind::Enum:
        if (v.enum_type() < kSmallIdLimit) {
            out.push_back((v.enum_type() << 8) | kSmallEnum);
        } else {
            out.push_back(kBigEnum);
            out.push_back(v.enum_type());
        }
        out.push_back(v.enum_literal());
        return;
    case ValueKind::Void:
        out.push_back(kVoid);
        return;
    case ValueKind::Extern:
        if (v.extern_text() < kSmallIdLimit) {
            out.push_back((v.extern_text() << 8) | kSmallExtern);
        } else {
            out.push_back(kBigExtern);
            out.push_back(v.extern_text());
        }
        return;
    }
}

class Reader {
  public:
    explicit Reader(std::span<const std::uint32_t> w) : w_(w) {}

    std::uint32_t word() {
        if (i_ >= w_.size())
            lib::internal_error("state record too short ({} words)", w_.size());
        return w_[i_++];
    }
    std::uint64_t word64() {
        // Read in a statement of its own, because the operands of `|` have no fixed evaluation
        // order and the low word comes first.
        std::uint64_t lo = word();
        return lo | (std::uint64_t(word()) << 32);
    }
    // A value, or absent(). Inlined: every restore decodes every variable, and an out-of-line
    // call returns the value through a stack slot it has just written field by field, which
    // stalls the load that follows.
    [[gnu::always_inline]] ModelValue value() {
        std::uint32_t w = word();
        switch (w & 0xff) {
        case kAbsent:
            return ModelValue::absent();
        case kFalse:
            return ModelValue::boolean(false);
        case kTrue:
            return ModelValue::boolean(true);
        case kSmallInt:
            return ModelValue::integer(static_cast<std::int32_t>(w) >> 8);
        case kBigInt:
            return ModelValue::integer(static_cast<std::int64_t>(word64()));
        case kSmallEnum: {
            TextId type = w >> 8;
            return ModelValue::enumeration(type, word());
        }
        case kBigEnum: {
            // The type is read first by itself, since the order in which function arguments are
            // evaluated is not fixed.
            TextId type = word();
            return ModelValue::enumeration(type, word());
        }
        case kVoid:
            return ModelValue();
        case kSmallExtern:
            return ModelValue::external(w >> 8);
        case kBigExtern:
            return ModelValue::external(word());
        default:
            lib::internal_error("state record: bad value tag {}", w & 0xff);
        }
    }
    bool done() const { return i_ == w_.size(); }
    std::size_t position() const { return i_; }
    void skip(std::size_t n) {
        if (n > w_.size() - i_)
            lib::internal_error("state record too short ({} words)", w_.size());
        i_ += n;
    }
    void skip_value() { skip(value_words(word()) - 1); }

  private:
    std::span<const std::uint32_t> w_;
    std::size_t i_ = 0;
};

// The common value given to a variable that does not matter: false, 0, or the variable's own enum
// type with the literal `empty`. Other kinds stay as they are.
ModelValue reset_value(const ModelValue& v, TextId empty) {
    switch (v.kind()) {
    case ValueKind::Bool:
        return ModelValue::boolean(false);
    case ValueKind::Int:
        return ModelValue::integer(0);
    case ValueKind::Enum:
        return ModelValue::enumeration(v.enum_type(), empty);
    default:
        return v;
    }
}

// The literal list of an enumeration type: the slots' tables, then the interfaces' enum
// declarations in declaration order. `f` gets the list and a reader of one entry's name; the
// result identifies the declaration found (null: none), so that two spellings of one type
// (qualified and short) compare equal.
template <class F>
const void* with_enum_literals(const ModelCore& core, std::string_view type, F&& f) {
    const std::string_view last = last_name_segment(type);
    for (const VariableSlot& s : core.slots) {
        // Within a slot the full name goes before the last segment, but a short match in an
        // earlier slot beats a full match in a later one.
        auto it = s.enum_types.find(type);
        if (it == s.enum_types.end())
            it = s.enum_types.find(last);
        if (it != s.enum_types.end()) {
            f(it->second, [](const std::string& l) -> const std::string& { return l; });
            return &it->second;
        }
    }
    for (const auto& [name, iface] : core.interfaces.items()) {
        for (const frontend::syntax::TypeDecl& t : iface.types) {
            const auto* e = std::get_if<frontend::syntax::EnumDecl>(&t.kind);
            if (e && (e->name == type || e->name == last)) {
                f(e->members, [](const frontend::syntax::EnumMember& m) -> const std::string& {
                    return m.name;
                });
                return e;
            }
        }
    }
    return nullptr;
}

const void* enum_declaration(const ModelCore& core, TextId type) {
    return with_enum_literals(core, core.text(type), [](const auto&, auto) {});
}

// Set membership; an enum value is held when the set holds its literal under the same type,
// however either spelled the type's name.
bool holds(const ModelCore& core, const std::vector<ModelValue>& set, const ModelValue& v) {
    // Equality covers all kinds; only enum values go on to the comparison by declaration, which
    // treats `A.State` and `State` as one type when both lead to the same declaration.
    if (std::find(set.begin(), set.end(), v) != set.end())
        return true;
    if (!v.is_enum())
        return false;
    const void* decl = nullptr;
    bool looked_up = false;
    for (const ModelValue& c : set) {
        if (!c.is_enum() || c.enum_literal() != v.enum_literal())
            continue;
        if (!looked_up) {
            decl = enum_declaration(core, v.enum_type());
            looked_up = true;
        }
        if (decl && enum_declaration(core, c.enum_type()) == decl)
            return true;
    }
    return false;
}

// Picks one value for those outside the set, so that states differing only among them encode
// alike. For literals Busy, Idle and Off with Idle in the set, Busy and Off both become Busy, the
// least by text. A bool with an empty set becomes true, and with true in the set false stays
// false. Integers are returned unchanged.
ModelValue domain_representative(const ModelCore& core, const ModelValue& v,
                                 const std::vector<ModelValue>& set) {
    switch (v.kind()) {
    case ValueKind::Bool:
        if (!holds(core, set, ModelValue::boolean(true)))
            return ModelValue::boolean(true);
        if (!holds(core, set, ModelValue::boolean(false)))
            return ModelValue::boolean(false);
        return v;
    case ValueKind::Enum: {
        ModelValue out = v;
        with_enum_literals(core, core.text(v.enum_type()), [&](const auto& literals, auto name_of) {
            const std::string* best = nullptr;
            for (const auto& entry : literals) {
                const std::string& l = name_of(entry);
                // A literal the pool has not seen has no id and so cannot be in the set; only the
                // winner is interned.
                auto id = core.pool->find(l);
                if (id && holds(core, set, ModelValue::enumeration(v.enum_type(), *id)))
                    continue;
                if (!best || l < *best)
                    best = &l;
            }
            if (best)
                out = ModelValue::enumeration(v.enum_type(), core.intern(*best));
        });
        return out;
    }
    default:
        return v;
    }
}

void put_names(std::vector<std::uint32_t>& out, const std::vector<TextId>& names) {
    out.push_back(static_cast<std::uint32_t>(names.size()));
    out.insert(out.end(), names.begin(), names.end());
}

// Replaces the contents of `out`. Canonical mode changes only port states and slot values: a
// minimised port's state goes to its representative, an irrelevant variable to a fixed value, and
// a value outside its domain to the domain's representative. Blocks and queues are written alike
// in both modes.
void write_record(const ModelContext& ctx, std::vector<std::uint32_t>& out, bool canonical) {
    const ModelCore& core = *ctx.core;
    // Port states, in one copy; canonical: the minimised ports' states by their
    // representatives.
    out.assign(ctx.port_states.begin(), ctx.port_states.end());
    if (canonical)
        for (PortIndex p : core.minimised_ports) {
            const auto& reps = core.port_minimisation[p];
            if (p < out.size() && out[p] < reps->size())
                out[p] = (*reps)[out[p]];
        }
    // Slot values.
    const bool collapse = canonical && core.predicate_domains && !core.predicate_domains->empty();
    for (std::size_t si = 0; si < core.slots.size(); ++si) {
        const VariableSlot& slot = core.slots[si];
        auto values = ctx.slot_vars(static_cast<SlotIndex>(si));
        for (std::size_t i = 0; i < values.size(); ++i) {
            ModelValue v = values[i];
            // An absent or extern value still takes one word, since the reader matches values to
            // variables by position alone.
            if (v.is_absent() || v.is_extern()) {
                out.push_back(kAbsent);
                continue;
            }
            if (canonical) {
                const SlotVarInfo& info = slot.var_info[i];
                if (!info.relevant)
                    v = reset_value(v, kEmptyText);
                if (collapse && info.domain != kNone) {
                    const auto& set = core.domains[info.domain];
                    if (set.empty() || !holds(core, set, v))
                        v = domain_representative(core, v, set);
                }
            }
            put_value(out, v);
        }
    }
    // Deferred blocks.
    out.push_back(static_cast<std::uint32_t>(ctx.defer_queue.size()));
    ctx.defer_queue.append_words(out);
    // Port queues.
    out.push_back(static_cast<std::uint32_t>(ctx.queues.size()));
    for (const PortQueue& q : ctx.queues) {
        out.push_back(q.port_name);
        out.push_back(static_cast<std::uint32_t>(q.entries.size()));
        for (const QueueEntry& e : q.entries) {
            out.push_back(e.port);
            out.push_back(e.event);
        }
    }
}

// Whether every word lies below its bound: one test of them all, without a branch per word,
// eight at a time in vector compares (spelled out: the plain loop stays scalar at -O2, and a
// restore of a component with many ports spends much of its time here).
bool below_bounds(std::span<const std::uint32_t> words, std::span<const std::uint32_t> bounds) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    // Each comparison gives all ones in a lane that passes and zero in one that does not, so the
    // `and` of them stays all ones only if every word passed. `bounds` must be at least as long as
    // `words`.
    Lanes inside_a = ~Lanes{}, inside_b = ~Lanes{};
    std::size_t at = 0;
    for (; at + 8 <= words.size(); at += 8) {
        Lanes w0, w1, b0, b1;
        std::memcpy(&w0, words.data() + at, sizeof w0);
        std::memcpy(&w1, words.data() + at + 4, sizeof w1);
        std::memcpy(&b0, bounds.data() + at, sizeof b0);
        std::memcpy(&b1, bounds.data() + at + 4, sizeof b1);
        inside_a &= reinterpret_cast<Lanes>(b0 > w0);
        inside_b &= reinterpret_cast<Lanes>(b1 > w1);
    }
    const Lanes inside = inside_a & inside_b;
    bool all = (inside[0] & inside[1] & inside[2] & inside[3]) != 0;
    for (; at < words.size(); ++at)
        all = all && words[at] < bounds[at];
    return all;
}

// Whether every word lies below `floor`, the smallest bound, which settles most records of a
// component whose ports sit in their first states: their words or-ed together are below it.
bool below_floor(std::span<const std::uint32_t> words, std::uint32_t floor) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    Lanes lanes_a{}, lanes_b{};
    std::size_t at = 0;
    for (; at + 8 <= words.size(); at += 8) {
        Lanes w0, w1;
        std::memcpy(&w0, words.data() + at, sizeof w0);
        std::memcpy(&w1, words.data() + at + 4, sizeof w1);
        lanes_a |= w0;
        lanes_b |= w1;
    }
    const Lanes lanes = lanes_a | lanes_b;
    // The or of the words is at least as large as each of them, so a pass is certain but a failure
    // is not: 1 and 2 give 3, which fails a floor of 3 though both are below it. The caller then
    // tests the single bounds.
    std::uint32_t any = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; at < words.size(); ++at)
        any |= words[at];
    return any < floor;
}

void read_names(Reader& r, std::vector<TextId>& names) {
    const std::uint32_t n = r.word();
    names.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        names[i] = r.word();
}

// Reads what put_defer writes, in the same order: body, captured bindings, own names, an optional
// list behind a flag word, and a 64-bit index.
void read_defer(Reader& r, DeferredBlock& d) {
    d.body = r.word();
    const std::uint32_t n = r.word();
    d.captured.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        d.captured[i].name = r.word();
        d.captured[i].value = r.value();
    }
    read_names(r, d.own_names);
    if (r.word() != 0) {
        if (!d.restore_names)
            d.restore_names.emplace();
        read_names(r, *d.restore_names);
    } else {
        d.restore_names.reset();
    }
    d.comp_idx = r.word64();
}

// Passes over one encoded block without decoding it.
void skip_defer(Reader& r) {
    // Must follow the layout of read_defer step by step, since restore and DeferQueue take the
    // length of a block from where this ends.
    r.word(); // body
    const std::uint32_t n = r.word();
    for (std::uint32_t i = 0; i < n; ++i) {
        r.word(); // name
        r.skip_value();
    }
    r.skip(r.word()); // own names
    if (r.word() != 0)
        r.skip(r.word()); // restore names
    r.skip(2);            // instance index
}

void put_defer(std::vector<std::uint32_t>& out, const DeferredBlock& d) {
    out.push_back(d.body);
    // The count is known only after the externs are left out, so its place is held by a zero and
    // patched later: three bindings with one extern give 2. An index is kept because the vector
    // may reallocate.
    const std::size_t count_at = out.size();
    out.push_back(0);
    std::uint32_t kept = 0;
    for (const Binding& b : d.captured) {
        if (b.value.is_extern())
            continue;
        out.push_back(b.name);
        put_value(out, b.value);
        ++kept;
    }
    out[count_at] = kept;
    put_names(out, d.own_names);
    if (d.restore_names) {
        out.push_back(1);
        put_names(out, *d.restore_names);
    } else {
        out.push_back(0);
    }
    out.push_back(static_cast<std::uint32_t>(d.comp_idx));
    out.push_back(static_cast<std::uint32_t>(d.comp_idx >> 32));
}

void read_queue(Reader& r, PortQueue& q) {
    q.port_name = r.word();
    const std::uint32_t n = r.word();
    q.entries.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        q.entries[i].port = r.word();
        q.entries[i].event = r.word();
    }
}

} // namespace

// The canonical record: two contexts that differ only in ways write_record evens out give the same
// words, and restoring it yields the representative state.
void capture_model_state(const ModelContext& ctx, std::vector<std::uint32_t>& out) {
    write_record(ctx, out, true);
}

StateRecord capture_model_state(const ModelContext& ctx) {
    StateRecord r;
    capture_model_state(ctx, r.words);
    return r;
}

// The record without those replacements, for values that must come back as they were; externs
// still come back absent.
void snapshot_model_state(const ModelContext& ctx, std::vector<std::uint32_t>& out) {
    write_record(ctx, out, false);
}

StateRecord snapshot_model_state(const ModelContext& ctx) {
    StateRecord r;
    snapshot_model_state(ctx, r.words);
    return r;
}

// Refills a context whose `slot_values` already have the core's layout, as their number decides
// how many values are read.
void restore_model_state(ModelContext& ctx, std::span<const std::uint32_t> words) {
    const ModelCore& core = *ctx.core;
    // The port states in one copy; a port's values only where its interface has any.
    const std::size_t ports = core.ports.size();
    if (core.port_state_bounds.size() != ports)
        lib::internal_error("a core restored before it was compiled");
    if (words.size() < ports)
        lib::internal_error("state record too short ({} words)", words.size());
    std::copy(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(ports),
              ctx.port_states.begin());
    // The cheapest test runs first, and the loop runs only after both have failed, to name the
    // port at fault. The states must be checked before the lookup of port values, which passes
    // them to the automaton.
    if (!below_floor(words.first(ports), core.port_state_floor) &&
        !below_bounds(words.first(ports), core.port_state_bounds))
        for (std::size_t p = 0; p < ports; ++p)
            if (words[p] >= core.port_state_bounds[p])
                lib::internal_error("port `{}': state {} out of range ({} states)",
                                    core.ports[p].name, words[p], core.port_state_bounds[p]);
    // A port's variable values are not in the record; they are taken from its automaton for the
    // restored state.
    for (PortIndex p : core.valued_ports) {
        auto values = core.ports[p].automaton->vars(words[p]);
        std::copy(values.begin(), values.end(),
                  ctx.port_values.begin() + core.ports[p].value_offset);
    }
    Reader r(words.subspan(ports));
    for (ModelValue& v : ctx.slot_values)
        v = r.value();
    // The blocks stay as words until read (DeferQueue).
    const std::uint32_t blocks = r.word();
    // Positions count from after the port states, so `ports` is added back to cut the blocks out
    // of `words`. Skipping over them checks their length and finds where the queues begin.
    const std::size_t blocks_at = r.position();
    for (std::uint32_t b = 0; b < blocks; ++b)
        skip_defer(r);
    ctx.defer_queue.load_words(words.subspan(ports + blocks_at, r.position() - blocks_at), blocks);
    clear_reply(ctx.eval_caches);
    const std::uint32_t queues = r.word();
    ctx.queues.resize(queues);
    for (PortQueue& q : ctx.queues)
        read_queue(r, q);
}

// Turns a record into named values by walking it in write_record's order. Absent variables are
// left out of the lists, and words left over at the end are an error.
DecodedState decode_state(const ModelCore& core, std::span<const std::uint32_t> words) {
    DecodedState out;
    Reader r(words);
    for (std::size_t p = 0; p < core.ports.size(); ++p)
        out.port_states.push_back(r.word());
    for (const VariableSlot& slot : core.slots) {
        auto& list = out.slot_values.emplace_back();
        for (TextId name : slot.var_names) {
            ModelValue v = r.value();
            if (!v.is_absent())
                list.push_back({name, v});
        }
    }
    out.defer_queue.resize(r.word());
    for (DeferredBlock& d : out.defer_queue)
        read_defer(r, d);
    out.queues.resize(r.word());
    for (PortQueue& q : out.queues)
        read_queue(r, q);
    if (!r.done())
        lib::internal_error("state record longer than its layout ({} words)", words.size());
    return out;
}

// The length of an encoded value from its first word alone: 3 for a big integer or big enum, 2 for
// a small enum or big extern. Any other tag counts as 1, including unknown ones, which
// Reader::value rejects.
std::size_t value_words(std::uint32_t first) {
    switch (first & 0xff) {
    case kBigInt:
    case kBigEnum:
        return 3;
    case kSmallEnum:
    case kBigExtern:
        return 2;
    default:
        return 1;
    }
}

// Finds where each variable's value starts, with the end of the last as an extra entry: two ports,
// a bool and a big integer give 2, 3 and 6. On false the contents of `out` are incomplete.
bool variable_offsets(const ModelCore& core, std::span<const std::uint32_t> words,
                      std::vector<std::uint32_t>& out) {
    out.clear();
    std::size_t at = core.ports.size();
    std::size_t count = 0;
    for (const VariableSlot& slot : core.slots)
        count += slot.var_names.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (at >= words.size())
            return false;
        out.push_back(static_cast<std::uint32_t>(at));
        at += value_words(words[at]);
    }
    if (at > words.size())
        return false;
    out.push_back(static_cast<std::uint32_t>(at));
    return true;
}

// Queues exist only for external requires ports, one each, in port order.
void reset_queues(ModelContext& ctx) {
    ctx.queues.clear();
    for (const ModelPort& p : ctx.core->ports)
        if (p.external && p.direction == frontend::syntax::PortDirection::Requires)
            ctx.queues.push_back({p.name_id, {}});
}

SavedSlotLists save_slot_lists(const ModelContext& ctx) {
    SavedSlotLists saved;
    if (std::any_of(ctx.pending.begin(), ctx.pending.end(),
                    [](const auto& p) { return !p.empty(); }))
        saved.slots = ctx.pending;
    if (std::any_of(ctx.queues.begin(), ctx.queues.end(),
                    [](const PortQueue& q) { return !q.entries.empty(); }))
        saved.queues = ctx.queues;
    return saved;
}

// Pending lists are matched by index, queues by port name. An empty saved field clears the lists
// but keeps their number.
void load_slot_lists(ModelContext& ctx, const SavedSlotLists& saved) {
    if (!saved.slots.empty()) {
        for (std::size_t i = 0; i < saved.slots.size() && i < ctx.pending.size(); ++i)
            ctx.pending[i] = saved.slots[i];
    } else {
        for (auto& p : ctx.pending)
            p.clear();
    }
    if (!saved.queues.empty()) {
        for (const PortQueue& q : saved.queues) {
            auto it = std::find_if(ctx.queues.begin(), ctx.queues.end(),
                                   [&](const PortQueue& c) { return c.port_name == q.port_name; });
            if (it != ctx.queues.end())
                it->entries = q.entries;
        }
    } else {
        for (PortQueue& q : ctx.queues)
            q.entries.clear();
    }
}

// ---- DeferQueue ----

DeferredBlock DeferQueue::front() const {
    // The encoded blocks are ahead of the decoded ones, so `blocks_` holds the front only when no
    // encoded block is left.
    if (raw_count_ == 0) {
        if (blocks_.empty())
            lib::internal_error("the first block of an empty defer queue");
        return blocks_.front();
    }
    DeferredBlock d;
    Reader r(std::span<const std::uint32_t>(raw_).subspan(raw_at_));
    read_defer(r, d);
    return d;
}

void DeferQueue::pop_front() {
    if (raw_count_ == 0) {
        if (blocks_.empty())
            lib::internal_error("the first block of an empty defer queue");
        blocks_.erase(blocks_.begin());
        return;
    }
    Reader r(std::span<const std::uint32_t>(raw_).subspan(raw_at_));
    skip_defer(r);
    // The consumed words stay in `raw_`; once the count reaches zero the offset is at its end,
    // which append_words relies on.
    raw_at_ += r.position();
    --raw_count_;
}

void DeferQueue::clear() {
    raw_.clear();
    raw_at_ = 0;
    raw_count_ = 0;
    blocks_.clear();
}

void DeferQueue::assign(std::size_t n, const DeferredBlock& block) {
    clear();
    blocks_.assign(n, block);
}

std::vector<DeferredBlock>& DeferQueue::blocks() {
    // A caller may change the blocks, so all are decoded into one list and the encoded form is
    // dropped; decoding comes first because clear empties both parts.
    if (raw_count_ > 0) {
        std::vector<DeferredBlock> all = decoded();
        clear();
        blocks_ = std::move(all);
    }
    return blocks_;
}

std::vector<DeferredBlock> DeferQueue::decoded() const {
    std::vector<DeferredBlock> all(raw_count_);
    Reader r(std::span<const std::uint32_t>(raw_).subspan(raw_at_));
    for (DeferredBlock& d : all)
        read_defer(r, d);
    all.insert(all.end(), blocks_.begin(), blocks_.end());
    return all;
}

// Replaces the contents; `words` must be exactly `count` blocks as put_defer writes them, because
// append_words copies the words on without looking at them.
void DeferQueue::load_words(std::span<const std::uint32_t> words, std::uint32_t count) {
    raw_.assign(words.begin(), words.end());
    raw_at_ = 0;
    raw_count_ = count;
    blocks_.clear();
}

void DeferQueue::append_words(std::vector<std::uint32_t>& out) const {
    out.insert(out.end(), raw_.begin() + static_cast<std::ptrdiff_t>(raw_at_), raw_.end());
    for (const DeferredBlock& d : blocks_)
        put_defer(out, d);
}

// ---- StateTable ----

StateTable::StateTable(const StateTable& other) {
    *this = other;
}

// Builds the copy aside and moves it in at the end. The records get new addresses, so `starts_` is
// rebuilt, whereas lengths, hashes and index go by id and are copied as they are.
StateTable& StateTable::operator=(const StateTable& other) {
    if (this == &other)
        return *this;
    StateTable copy;
    if (other.words_ > 0) {
        // One page holds every record of the copy.
        copy.pages_.push_back({std::make_unique<std::uint32_t[]>(other.words_), other.words_});
    }
    copy.starts_.reserve(other.size());
    copy.lengths_ = other.lengths_;
    for (std::uint32_t s = 0; s < other.size(); ++s) {
        auto w = other.get(s);
        std::uint32_t* at = copy.place(w.size());
        std::copy(w.begin(), w.end(), at);
        copy.starts_.push_back(at);
    }
    copy.index_ = other.index_;
    copy.hashes_ = other.hashes_;
    *this = std::move(copy);
    return *this;
}

// Pages stay allocated and are filled again from the first, so pointers into earlier records must
// not be used any more.
void StateTable::clear() {
    page_ = 0;
    used_ = 0;
    words_ = 0;
    starts_.clear();
    lengths_.clear();
    hashes_.clear();
    // A small index is kept for the next use; a large one would make every clear expensive.
    if (index_.size() > (std::size_t(1) << 16))
        index_ = {};
    else
        std::fill(index_.begin(), index_.end(), kNone);
}

// Gives room for `n` words in one piece, as a record is never split over pages. Pages grow from
// 256 words by doubling up to 1048576, or to `n` if that is more. The words of an existing page do
// not move when pages are added, so the pointers in `starts_` stay valid.
std::uint32_t* StateTable::place(std::size_t n) {
    constexpr std::size_t first_page = 256;
    constexpr std::size_t largest_page = std::size_t(1) << 20;
    // Pages kept by clear may be too small for this record; they are passed over, and the rest of
    // the current page is left unused.
    while (page_ < pages_.size() && used_ + n > pages_[page_].capacity) {
        ++page_;
        used_ = 0;
    }
    if (page_ == pages_.size()) {
        const std::size_t grown =
            pages_.empty() ? first_page : std::min(pages_.back().capacity * 2, largest_page);
        const std::size_t capacity = std::max(grown, n);
        pages_.push_back({std::make_unique_for_overwrite<std::uint32_t[]>(capacity), capacity});
        used_ = 0;
    }
    std::uint32_t* at = pages_[page_].words.get() + used_;
    used_ += n;
    words_ += n;
    return at;
}

std::optional<std::uint32_t> StateTable::find(std::span<const std::uint32_t> words) const {
    if (index_.empty())
        return std::nullopt;
    return find_hashed(words, state_hash(words));
}

std::optional<std::uint32_t> StateTable::find_hashed(std::span<const std::uint32_t> words,
                                                     std::uint64_t h) const {
    if (index_.empty())
        return std::nullopt;
    const std::size_t mask = index_.size() - 1;
    // The index size is a power of two, and the top bits of the hash choose the first slot: 1024
    // slots use the top 10 bits, a shift of 54.
    const int shift = 64 - std::countr_zero(index_.size());
    // The probe ends because insert_hashed keeps at least half of the slots free.
    for (std::size_t i = h >> shift;; i = (i + 1) & mask) {
        const std::uint32_t s = index_[i];
        if (s == kNone)
            return std::nullopt;
        if (hashes_[s] != h || lengths_[s] != words.size())
            continue;
        if (std::memcmp(starts_[s], words.data(), words.size() * sizeof(std::uint32_t)) == 0)
            return s;
    }
}

// Doubles the index, or starts it at 1024 slots, and places each id again from its stored hash
// without touching the records.
void StateTable::grow() {
    const std::size_t size = index_.empty() ? 1024 : index_.size() * 2;
    index_.assign(size, kNone);
    const std::size_t mask = size - 1;
    const int shift = 64 - std::countr_zero(size);
    for (std::uint32_t s = 0; s < hashes_.size(); ++s) {
        std::size_t i = hashes_[s] >> shift;
        while (index_[i] != kNone)
            i = (i + 1) & mask;
        index_[i] = s;
    }
}

std::pair<std::uint32_t, bool> StateTable::insert(std::span<const std::uint32_t> words) {
    return insert_hashed(words, state_hash(words));
}

// Returns the id and whether it is new. `h` must be state_hash of the words, or a later `find` can
// miss the record. Ids count up from 0 and index `starts_`, `lengths_` and `hashes_` alike.
std::pair<std::uint32_t, bool> StateTable::insert_hashed(std::span<const std::uint32_t> words,
                                                         std::uint64_t h) {
    if (auto s = find_hashed(words, h))
        return {*s, false};
    // Grown before the id is added: 512 records fill 1024 slots to half, and the 513th doubles
    // them.
    if ((size() + 1) * 2 > index_.size())
        grow();
    const auto id = static_cast<std::uint32_t>(size());
    std::uint32_t* at = place(words.size());
    std::copy(words.begin(), words.end(), at);
    starts_.push_back(at);
    lengths_.push_back(static_cast<std::uint32_t>(words.size()));
    hashes_.push_back(h);
    const std::size_t mask = index_.size() - 1;
    std::size_t i = h >> (64 - std::countr_zero(index_.size()));
    while (index_[i] != kNone)
        i = (i + 1) & mask;
    index_[i] = id;
    return {id, true};
}

} // namespace corvane::model
