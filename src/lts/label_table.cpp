#include "lts/label_table.h"

#include "lib/failure.h"
#include "lib/hash.h"
#include "lts/detail/label_entry.h"

#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/concurrent_vector.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::lts {
namespace detail {
namespace {

constexpr std::uint32_t no_origin = std::numeric_limits<std::uint32_t>::max();

// A label's identity: its text, and the label whose reading it carries when relabelled. The
// text points into the table's storage (or, while looking up, into the caller's text).
struct Key {
    std::string_view text;
    std::uint32_t origin;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
        lib::FastHasher hasher;
        hasher.add_word(key.origin);
        hasher.add_text(key.text);
        std::uint64_t h = hasher.finish();
        // The map picks buckets by the low bits; fold the well-mixed high half into them.
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

ChainRole chain_role(std::string_view t) {
    const LabelRow* row = find_label_row(t);
    return row ? row->chain.value : ChainRole::Ordinary;
}

std::uint32_t list_bits(std::string_view t) {
    std::uint32_t bits = 0;
    for (int i = 0; i < label_list_count; ++i) {
        if (in_label_list(static_cast<LabelList>(i), t)) {
            bits |= std::uint32_t{1} << i;
        }
    }
    return bits;
}
static_assert(label_list_count <= 32);

class LabelTable {
  public:
    LabelTable() {
        for (std::size_t i = 0; i < label_row_count; ++i) {
            const std::string_view text = label_rows[i].text.value;
            LabelId id = intern(text, no_origin);
            CRV_ASSERT(id.value == i, "known label {} interned as {}", text, id.value);
        }
    }

    // Lock-free when the label is already there; otherwise one writer at a time adds it. A
    // relabelled label (`origin` set) names the plain label of its text in `plain`.
    LabelId intern(std::string_view text, std::uint32_t origin, LabelId plain = {}) {
        if (auto it = index_.find(Key{text, origin}); it != index_.end()) {
            return it->second;
        }
        std::lock_guard lock(add_mutex_);
        if (auto it = index_.find(Key{text, origin}); it != index_.end()) {
            return it->second;
        }
        std::uint32_t count = count_.load(std::memory_order_relaxed);
        CRV_ASSERT(count < no_origin, "more than {} labels", no_origin - 1);
        LabelId id{count};
        std::string_view stored = store(text);
        LabelEntry entry{stored, {}, {}, chain_role(stored), list_bits(stored), id, id};
        if (origin == no_origin) {
            entry.kind = parse_label_view(stored);
            entry.cls = classify_label(stored);
        } else {
            const LabelEntry& from = entries_[origin];
            entry.kind = from.kind;
            entry.cls = from.cls;
            entry.origin = from.origin;
            entry.plain = plain;
        }
        // The entry is complete before the index publishes its id.
        entries_.push_back(entry);
        count_.store(id.value + 1, std::memory_order_release);
        index_.emplace(Key{stored, origin}, id);
        return id;
    }

    const LabelEntry& entry(LabelId id) const {
        // The vector's own size is slow to read while it may grow.
        CRV_ASSERT(id.value < count_.load(std::memory_order_relaxed), "no label with id {}",
                   id.value);
        return entries_[id.value];
    }

    std::size_t size() const { return count_.load(std::memory_order_acquire); }

  private:
    // Texts live in chunks that are never freed or moved, so views of them stay valid.
    std::string_view store(std::string_view text) {
        constexpr std::size_t chunk_size = 64 * 1024;
        if (text.size() > chunk_size / 4) {
            chunks_.push_back(std::make_unique<char[]>(text.size()));
            std::copy(text.begin(), text.end(), chunks_.back().get());
            return {chunks_.back().get(), text.size()};
        }
        if (chunks_.empty() || chunk_free_ < text.size()) {
            chunks_.push_back(std::make_unique<char[]>(chunk_size));
            chunk_next_ = chunks_.back().get();
            chunk_free_ = chunk_size;
        }
        char* at = chunk_next_;
        std::copy(text.begin(), text.end(), at);
        chunk_next_ += text.size();
        chunk_free_ -= text.size();
        return {at, text.size()};
    }

    tbb::concurrent_vector<LabelEntry> entries_;
    tbb::concurrent_unordered_map<Key, LabelId, KeyHash> index_;
    std::atomic<std::uint32_t> count_ = 0;
    std::mutex add_mutex_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* chunk_next_ = nullptr;
    std::size_t chunk_free_ = 0;
};

// Built on first use and never destroyed: worker threads may still read it while the process
// ends. Shared by every run of the process: it is keyed by content (a label is its text and its
// origin) and its ids are compared for equality only, never shown or ordered, so a second run
// finds what the first interned unchanged and writes the same bytes.
LabelTable& table() {
    static LabelTable* instance = new LabelTable();
    return *instance;
}

} // namespace

const LabelEntry& label_entry(LabelId id) {
    return table().entry(id);
}

} // namespace detail

LabelId intern_label(std::string_view text) {
    return detail::table().intern(text, detail::no_origin);
}

LabelId relabel(LabelId keep, std::string_view text) {
    LabelId origin = detail::label_entry(keep).origin;
    if (detail::label_entry(origin).text == text) {
        return origin;
    }
    return detail::table().intern(text, origin.value, intern_label(text));
}

LabelId plain_label(LabelId id) {
    return detail::label_entry(id).plain;
}

std::string_view label_text(LabelId id) {
    return detail::label_entry(id).text;
}

LabelClass label_class(LabelId id) {
    return detail::label_entry(id).cls;
}

LabelKindView label_kind(LabelId id) {
    return detail::label_entry(id).kind;
}

bool label_in(LabelId id, LabelList list) {
    return (detail::label_entry(id).lists >> static_cast<int>(list)) & 1;
}

const LabelRow* detail::label_row(LabelId id) {
    const LabelId plain = detail::label_entry(id).plain;
    return plain.value < label_row_count ? &label_rows[plain.value] : nullptr;
}

std::size_t interned_label_count() {
    return detail::table().size();
}

} // namespace corvane::lts
