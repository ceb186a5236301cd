#pragma once
// The simulate text of a long trail of examples/counters/counters.tvn, in the shape simulate
// prints it (four half arrows and a state line per label), for the benchmarks of its readers.
#include <string>

#include <fmt/format.h>

namespace corvane::bench {

inline constexpr const char* counter_events[] = {"up_a", "down_a", "up_b", "down_b",
                                  "up_c", "down_c", "up_d", "down_d"};

// The simulate text of a trail of `labels` steps, ending in `last_line`.
inline std::string counters_output(int labels, const std::string& last_line) {
    std::string out;
    out += "(header ((counters) ICounters provides) ((sut) Counters component))\n";
    out += "(state ((counters)) ((sut) (a . 0) (b . 0) (c . 0) (d . 0)))\n";
    int value[4] = {0, 0, 0, 0};
    std::string trail = "(trail";
    for (int i = 0; i < labels; ++i) {
        const int e = (i * 7 + i / 3) % 8;
        const char* event = counter_events[e];
        int& v = value[e / 2];
        v = e % 2 == 0 ? (v == 20 ? 0 : v + 1) : (v == 0 ? 20 : v - 1);
        out += fmt::format("<external>.counters.{0} -> ...\n... -> sut.counters.{0}\n"
                           "... <- sut.counters.return\n<external>.counters.return <- ...\n",
                           event);
        out += fmt::format("(state ((counters)) ((sut) (a . {}) (b . {}) (c . {}) (d . {}) "
                           "(tvn_tmp1 . {})))\n",
                           value[0], value[1], value[2], value[3], i % 3);
        trail += fmt::format(" \"counters.{}\"", event);
    }
    out += trail + ")\n";
    out += "(labels \"counters.down_a\" \"counters.down_b\" \"counters.down_c\" "
           "\"counters.down_d\" \"counters.up_a\" \"counters.up_b\" \"counters.up_c\" "
           "\"counters.up_d\")\n";
    out += last_line + "\n";
    return out;
}

} // namespace corvane::bench
