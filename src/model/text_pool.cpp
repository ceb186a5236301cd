/*
 * Stores each distinct text once in a vector whose positions are the ids, with a hash index from
 * text to id. Lookups read the index without the mutex; only insertion takes it.
 */
#include "model/text_pool.h"

#include "model/fast_hash.h"

#include <tbb/concurrent_unordered_map.h>
#include <tbb/concurrent_vector.h>

#include <mutex>

namespace corvane::model {

struct TextPool::Impl {
    // Elements never move, so the views in `index` stay valid.
    tbb::concurrent_vector<std::string> texts;
    tbb::concurrent_unordered_map<std::string_view, TextId, detail::ViewHash> index;
    std::mutex insert_mutex;
};

TextPool::TextPool() : impl_(std::make_unique<Impl>()) {
    // The first insertion gets position 0, which is what makes kEmptyText valid.
    intern("");
}

TextPool::~TextPool() = default;

TextId TextPool::intern(std::string_view text) {
    if (auto it = impl_->index.find(text); it != impl_->index.end())
        return it->second;
    std::lock_guard lock(impl_->insert_mutex);
    // Another thread may have added the text between the first lookup and the lock.
    if (auto it = impl_->index.find(text); it != impl_->index.end())
        return it->second;
    auto slot = impl_->texts.push_back(std::string(text));
    const auto id = static_cast<TextId>(slot - impl_->texts.begin());
    // The key views the stored copy, not the caller's text, and is published only after that copy
    // exists.
    impl_->index.emplace(std::string_view(*slot), id);
    return id;
}

std::optional<TextId> TextPool::find(std::string_view text) const {
    if (auto it = impl_->index.find(text); it != impl_->index.end())
        return it->second;
    return std::nullopt;
}

std::string_view TextPool::text(TextId id) const {
    return impl_->texts[id];
}

std::size_t TextPool::size() const {
    return impl_->index.size();
}

} // namespace corvane::model
