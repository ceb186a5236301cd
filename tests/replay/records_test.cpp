// A rendered trace's shared states: copies share, a change copies first, and equality is by
// content.
#include "replay/records.h"

#include <gtest/gtest.h>

namespace corvane::replay {
namespace {

// Each call builds a new one-entry state, so two results are equal for the same value without
// sharing storage.
std::vector<StateEntry> shared_state_sample(std::string value) {
    return {StateEntry{{"sut"}, {StateBinding{"x", std::move(value)}}}};
}

TEST(SharedStateRecord, CopiesShareAndAChangeCopiesFirst) {
    const SharedState first = shared_state_sample("1");
    SharedState second = first;
    EXPECT_TRUE(second.shares(first));
    // The edit must detach second before it writes, or first would change to "2" as well.
    second.edit().front().vars = {StateBinding{"x", "2"}};
    EXPECT_FALSE(second.shares(first));
    EXPECT_EQ(first, shared_state_sample("1"));
    EXPECT_EQ(second, shared_state_sample("2"));
    // A state nothing else holds changes in place.
    const StateEntry* before = second.data();
    // The earlier edit left second as the only holder, so the address has to stay the same.
    second.edit().front().path = {"sut", "a"};
    EXPECT_EQ(second.data(), before);
}

TEST(SharedStateRecord, TakeLeavesOtherHoldersAlone) {
    SharedState one = shared_state_sample("1");
    const SharedState other = one;
    // With another holder present, the entries have to be copied out, since moving them would
    // empty other.
    std::vector<StateEntry> taken = std::move(one).take();
    EXPECT_EQ(taken, shared_state_sample("1"));
    EXPECT_EQ(other, shared_state_sample("1"));
    SharedState alone = shared_state_sample("3");
    EXPECT_EQ(std::move(alone).take(), shared_state_sample("3"));
}

TEST(SharedStateRecord, EqualityIsByContentAndEmptyIsNoEntries) {
    const SharedState a = shared_state_sample("1");
    const SharedState b = shared_state_sample("1");
    // Separate storage makes the next check a comparison of contents.
    EXPECT_FALSE(a.shares(b));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, SharedState(shared_state_sample("2")));
    const SharedState none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    // A state built without entries can still be iterated, and it equals one built from an empty
    // vector.
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_EQ(none, SharedState(std::vector<StateEntry>{}));
    EXPECT_EQ(none.entries(), std::vector<StateEntry>{});
}

} // namespace
} // namespace corvane::replay
