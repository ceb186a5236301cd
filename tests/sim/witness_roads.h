#pragma once
// The roads a counter-example of `verify` takes through `simulate`, in process, as the command
// sets each up: the batch replay of the trail, the trace check (`--check-trace`, turn by turn),
// the JSON-lines session fed one request per label of the trail, its claim included, and the
// text session fed one line per label. The witness property tests drive every witness along
// them all.
#include "load/loader.h"
#include "model/context.h"

#include <string>
#include <vector>

namespace corvane::sim::testing {

struct Replayed {
    int exit = -1;
    std::string out;
    std::string err;
};

// `simulate --trail` of `trail` on a copy of `selected`.
Replayed batch_replay(const load::LoadedModel& loaded, const model::ModelContext& selected,
                      const std::vector<std::string>& trail);

// `simulate --check-trace` of `trail` on a copy of `selected`.
Replayed check_trace_replay(const load::LoadedModel& loaded, const model::ModelContext& selected,
                            const std::vector<std::string>& trail);

// `simulate --repl --output json` on a copy of `selected`, one event request per label of
// `trail`, then the end of the input.
struct JsonSession {
    std::vector<std::string> refusals; // "label: error" of each request answered "ok":false
    std::string status;                // of the last reply
    std::vector<std::string> trail;    // of the last reply
    std::string out;                   // every reply line
    int exit = -1;
};
JsonSession json_session(const load::LoadedModel& loaded, const model::ModelContext& selected,
                         const std::vector<std::string>& trail);

// `simulate --repl` (text) on a copy of `selected`, one line per label of `trail`, then the end
// of the input: the simulate text, the person-facing lines and the exit code.
Replayed text_session(const load::LoadedModel& loaded, const model::ModelContext& selected,
                      const std::vector<std::string>& trail);

// Whether a text session of a trail that claims `verdict` took every line and ended in that
// verdict: no line refused, no replay failed, its last trail line ends with the verdict.
bool text_session_concluded(const Replayed& r, const std::string& verdict);

// The labels of a trail a session's reply shows: its markers left out, a deferred block's
// "<defer>" kept.
std::vector<std::string> session_trail(const std::vector<std::string>& labels);

} // namespace corvane::sim::testing
