#pragma once
// What the replay tests read of simulate text: the labels of its "(trail ...)" lines.
#include <sstream>
#include <string>
#include <vector>

namespace corvane::sim::testing {

// Every label of every "(trail ...)" line, markers too, in order.
inline std::vector<std::string> trail_line_labels(const std::string& out) {
    std::vector<std::string> labels;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("(trail "))
            continue;
        for (std::size_t pos = line.find('"'); pos != std::string::npos;) {
            const std::size_t end = line.find('"', pos + 1);
            if (end == std::string::npos)
                break;
            labels.push_back(line.substr(pos + 1, end - pos - 1));
            pos = line.find('"', end + 1);
        }
    }
    return labels;
}

} // namespace corvane::sim::testing
