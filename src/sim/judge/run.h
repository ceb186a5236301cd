#pragma once
// The `sim-judge` command: judges one simulate output against its golden and prints the verdict
// line, or prints the judge's rules document.
#include <cstdio>
#include <optional>
#include <string>

namespace corvane::sim::judge {

struct SimJudgeRequest {
    std::optional<std::string> golden;
    std::optional<std::string> ours;
    std::optional<std::string> class_word; // absent: the golden's ".judge" sidecar decides
    bool emit_doc = false;                 // print the rules instead; the files are not opened
};

// Writes the verdict line (or the document) to `out` and messages to `err`. The exit code: 0 for
// Pass and Excused (and the document), 1 for Fail, 2 for usage and input errors.
int run_sim_judge(const SimJudgeRequest& request, std::FILE* out, std::FILE* err);

} // namespace corvane::sim::judge
