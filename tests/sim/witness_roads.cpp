/*
 * Drives one trail of labels through four in-process entry points of `simulate` and captures what
 * each prints along with its exit code. Each run copies the selected context, sets its switches
 * from local options and builds its own replay session from both. Temporary files stand in for the
 * standard streams: input is written and rewound before a loop starts, and output is read back
 * once it returns. The remaining helpers judge a text session's ending and reduce a trail to the
 * labels a session shows.
 */
#include "witness_roads.h"

#include "sim/check_trace.h"
#include "sim/json_repl.h"
#include "sim/session.h"
#include "sim/simulate.h"
#include "sim/text_repl.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <sstream>

namespace corvane::sim::testing {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Closing a tmpfile also deletes it, so the deleter is all the clean-up needed.
File scratch() {
    return File(std::tmpfile(), &std::fclose);
}

// Reads from the start wherever the stream stands and appends by count, so embedded zero bytes
// survive: 5000 bytes arrive as 4096, then 904, then a 0 that ends the loop.
std::string read_back(std::FILE* f) {
    std::fflush(f);
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    return text;
}

// A copy of `selected` with the switches of the mode `options` asks for.
model::ModelContext prepared(const model::ModelContext& selected, const SimulateOptions& options,
                             bool open) {
    model::ModelContext ctx = selected;
    set_run_switches(ctx, options);
    // Batch replay alone passes false and keeps whatever extend mode the run switches left.
    if (open)
        set_extend_mode(ctx, 1);
    return ctx;
}

} // namespace

Replayed batch_replay(const load::LoadedModel& loaded, const model::ModelContext& selected,
                      const std::vector<std::string>& trail) {
    const SimulateOptions options;
    model::ModelContext ctx = prepared(selected, options, false);
    replay::engine::ReplaySession rs = replay_session(ctx, options);
    const File out = scratch(), err = scratch();
    Replayed r;
    r.exit = run_batch_text(loaded, ctx, rs, trail, "", out.get(), err.get()).exit_code;
    r.out = read_back(out.get());
    r.err = read_back(err.get());
    return r;
}

Replayed check_trace_replay(const load::LoadedModel& loaded, const model::ModelContext& selected,
                            const std::vector<std::string>& trail) {
    SimulateOptions options;
    options.check_trace = "golden";
    const model::ModelContext ctx = prepared(selected, options, true);
    replay::engine::ReplaySession rs = replay_session(ctx, options);
    const File out = scratch(), err = scratch();
    Replayed r;
    r.exit = check_trace(loaded, ctx, trail, rs, out.get(), err.get());
    r.out = read_back(out.get());
    r.err = read_back(err.get());
    return r;
}

JsonSession json_session(const load::LoadedModel& loaded, const model::ModelContext& selected,
                         const std::vector<std::string>& trail) {
    SimulateOptions options;
    options.repl = true;
    options.json = true;
    const model::ModelContext ctx = prepared(selected, options, true);
    replay::engine::ReplaySession rs = replay_session(ctx, options);
    const File in = scratch(), out = scratch();
    for (const std::string& label : trail) {
        // dump() without an indent escapes newlines and quotes inside a label, so each request
        // stays on one line.
        const std::string request = nlohmann::json{{"op", "event"}, {"event", label}}.dump();
        std::fprintf(in.get(), "%s\n", request.c_str());
    }
    std::fflush(in.get());
    // Without the rewind the loop would start reading at the end of the requests.
    std::rewind(in.get());
    JsonSession s;
    s.exit = json_repl_loop(rs, loaded, ctx, {}, in.get(), out.get());
    s.out = read_back(out.get());
    std::istringstream lines(s.out);
    std::string line;
    // The first reply comes before any request; the reply to request k is line k.
    for (std::size_t k = 0; std::getline(lines, line); ++k) {
        // With exceptions off, a malformed line gives a discarded value; it is recorded as a
        // refusal and still advances k, so later replies keep their labels.
        const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
        if (reply.is_discarded() || !reply.is_object()) {
            s.refusals.push_back("unreadable reply: " + line);
            continue;
        }
        // A reply lacking "ok" counts as refused. With two labels, reply 2 is blamed on trail[1],
        // while replies 0 and 3 get "?".
        if (reply.value("ok", false) == false)
            s.refusals.push_back((k >= 1 && k <= trail.size() ? trail[k - 1] : "?") + ": " +
                                 reply.value("error", std::string("(no error)")));
        s.status = reply.value("status", std::string());
        // Status and trail are replaced at each readable reply, so the last such reply decides
        // both.
        s.trail.clear();
        if (reply.contains("trail") && reply["trail"].is_array())
            for (const nlohmann::json& l : reply["trail"])
                s.trail.push_back(l.get<std::string>());
    }
    return s;
}

Replayed text_session(const load::LoadedModel& loaded, const model::ModelContext& selected,
                      const std::vector<std::string>& trail) {
    SimulateOptions options;
    options.repl = true;
    const model::ModelContext ctx = prepared(selected, options, true);
    replay::engine::ReplaySession rs = replay_session(ctx, options);
    const File in = scratch(), out = scratch(), err = scratch();
    for (const std::string& label : trail)
        std::fprintf(in.get(), "%s\n", label.c_str());
    std::fflush(in.get());
    std::rewind(in.get());
    // Every reader made here draws on the same stream, whatever the candidates.
    const LineInputFactory lines = [&](CandidateList) { return plain_line_input(in.get()); };
    Replayed r;
    r.exit = text_repl_loop(loaded, ctx, rs, lines, out.get(), err.get());
    r.out = read_back(out.get());
    r.err = read_back(err.get());
    return r;
}

bool text_session_concluded(const Replayed& r, const std::string& verdict) {
    // These phrases must match the loop's error text; after a rewording, refused lines would slip
    // past this check.
    if (r.exit != 0 || r.err.find("not eligible: ") != std::string::npos ||
        r.err.find("render bailed") != std::string::npos)
        return false;
    // The leading newline ties the match to the start of a line.
    const std::size_t last = r.out.rfind("\n(trail ");
    if (last == std::string::npos)
        return false;
    // If no newline follows, the oversized length makes substr run to the end of the text.
    const std::size_t end = r.out.find('\n', last + 1);
    const std::string line = r.out.substr(last + 1, end - last - 1);
    // The space and opening quote force a whole match: "ok" does not accept a line ending in "not
    // ok".
    return line.ends_with(" \"" + verdict + "\")");
}

std::vector<std::string> session_trail(const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    for (const std::string& l : labels)
        if (shows_in_trail(l))
            out.push_back(l);
    return out;
}

} // namespace corvane::sim::testing
