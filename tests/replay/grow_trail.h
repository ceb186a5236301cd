#pragma once
// The step by which the resume tests grow a trail from one turn to the next: a wrong label now
// and then (taken back on the next turn), else one of `next`, a call mostly with its reply, as a
// golden trace has them.
#include <random>
#include <string>
#include <vector>

namespace corvane::replay::testing {

inline void grow_trail(std::vector<std::string>& trail, const std::vector<std::string>& next,
                       const std::vector<std::string>& replies, std::mt19937& rng) {
    if (!trail.empty() && trail.back() == "nobody.nothing") {
        trail.pop_back();
    } else if (rng() % 13 == 0) {
        trail.emplace_back("nobody.nothing");
    } else if (!next.empty()) {
        const std::string label = next[rng() % next.size()];
        trail.push_back(label);
        if (const std::size_t dot = label.rfind('.');
            &next != &replies && dot != std::string::npos && rng() % 4 != 0)
            trail.push_back(label.substr(0, dot) + ".return");
    }
}

} // namespace corvane::replay::testing
