#pragma once
// Values and slot lists as runs of 32-bit words, so that saved run states, de-duplication keys
// and visit keys live in flat arenas and compare with memcmp.
#include "model/core.h"
#include "model/state.h"

#include <cstdint>
#include <span>
#include <vector>

namespace corvane::exec::detail {

using model::ModelValue;

// Four words; equal values give equal words.
inline void append_value(std::vector<std::uint32_t>& out, const ModelValue& v) {
    out.push_back(static_cast<std::uint32_t>(v.word0() >> 32));
    out.push_back(static_cast<std::uint32_t>(v.word0()));
    out.push_back(static_cast<std::uint32_t>(v.word1()));
    out.push_back(static_cast<std::uint32_t>(v.word1() >> 32));
}

ModelValue value_from_words(const std::uint32_t* w);

// The context's slot lists (the slots' pending entries and the port queues) in the form of
// `save_slot_lists`: a part that is empty everywhere is written as empty.
void append_slot_lists(std::vector<std::uint32_t>& out, const model::ModelContext& ctx);
// `load_slot_lists` of the encoded lists.
void load_slot_words(model::ModelContext& ctx, std::span<const std::uint32_t> words);
// The model's form of the encoded lists.
model::SavedSlotLists decode_slot_words(std::span<const std::uint32_t> words);
// The encoding of the model's form.
void append_saved_slot_lists(std::vector<std::uint32_t>& out, const model::SavedSlotLists& saved);

} // namespace corvane::exec::detail
