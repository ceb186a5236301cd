#pragma once
// The members of the cascade state that only the multi-leaf driver gives a meaning to; the
// cascade creates them empty and empties the round's scratch at every round close.
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay::cascade {

struct DriverState {
    // Lives for one round; the cascade empties it when the round closes.
    std::vector<std::string> round_scratch;
};

} // namespace corvane::replay::cascade
