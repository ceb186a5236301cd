// A session whose turns resume the turn before's replays and keep the reply text of the steps
// they share with it prints exactly the bytes of the same session with every turn rendered whole:
// both interactive modes, over the shipped examples, the simulator's case models and generated
// components and two-leaf systems, each driven by a client that mostly picks one of the offered
// events at random and now and then undoes, asks for help, sends a reply the session has taken
// already or a label nothing offers (which the session tries where its replays stand), a bare
// state or an interruption. The client reads what the session wrote, so a session that goes
// another way is driven another way too, and its bytes differ all the more.
#include "lib/test_support.h"
#include "random_models.h"

#include "load/loader.h"
#include "model/build.h"
#include "sim/json_repl.h"
#include "sim/repl_turn.h"
#include "sim/simulate.h"
#include "sim/text_repl.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace corvane::sim {
namespace {

// Named apart: the sim tests are also compiled in batches.
namespace session_resume {

// Under the sanitizers fewer sessions: every road is still taken.
constexpr bool sanitized = CORVANE_SANITIZED != 0;

struct Loaded {
    std::unique_ptr<const load::LoadedModel> model; // the selection reads it where it lies
    model::ModelContext ctx;
};

std::optional<Loaded> load(const std::string& path, const std::string& name) {
    lib::Result<load::LoadedModel> loaded = load::load_model(load::LoadOptions{path, {}});
    if (!loaded)
        return std::nullopt;
    auto model = std::make_unique<const load::LoadedModel>(std::move(*loaded));
    lib::Result<model::ModelContext> ctx = model::select_model(*model, name, path, {});
    if (!ctx)
        return std::nullopt;
    return Loaded{std::move(model), std::move(*ctx)};
}

// The context as `simulate --repl` prepares it.
model::ModelContext session_context(const Loaded& m, bool json) {
    model::ModelContext ctx = m.ctx;
    SimulateOptions options;
    options.repl = true;
    options.json = json;
    set_run_switches(ctx, options);
    set_extend_mode(ctx, 1);
    return ctx;
}

// What the client may send besides what a turn offers: the events of the model's vocabulary,
// the replies on their ports (which the session takes by itself), a label of no event, a bare
// state.
std::vector<std::string> extra_lines(const model::ModelContext& ctx) {
    std::vector<std::string> lines = event_vocabulary(ctx);
    for (std::size_t i = 0, events = lines.size(); i < events; ++i) {
        const std::size_t dot = lines[i].rfind('.');
        std::string reply =
            dot == std::string::npos ? "return" : lines[i].substr(0, dot) + ".return";
        if (std::find(lines.begin(), lines.end(), reply) == lines.end())
            lines.push_back(std::move(reply));
    }
    lines.emplace_back("nowhere.nothing");
    lines.emplace_back("(state)");
    return lines;
}

// A JSON-lines client behind the session's two streams: each time the session reads, it answers
// the last reply written with its next request; after `requests` of them the input ends (or,
// now and then, a "quit" ends the session).
class JsonClient {
  public:
    JsonClient(unsigned seed, std::size_t requests, std::vector<std::string> extra)
        : rng_(seed), left_(requests), extra_(std::move(extra)) {}

    // Runs a session on `ctx`; everything it wrote.
    std::string run(const Loaded& m, const model::ModelContext& ctx, bool whole) {
        std::FILE* in = fopencookie(this, "r", {&JsonClient::read, nullptr, nullptr, nullptr});
        std::FILE* out = fopencookie(this, "w", {nullptr, &JsonClient::write, nullptr, nullptr});
        replay::engine::ReplaySession rs(ctx);
        const int code = json_repl_loop(rs, *m.model, ctx, {.whole_turns = whole}, in, out);
        std::fclose(in);
        std::fclose(out);
        return written_ + "exit " + std::to_string(code) + "\n";
    }

  private:
    static ssize_t write(void* self, const char* data, std::size_t n) {
        static_cast<JsonClient*>(self)->written_.append(data, n);
        return static_cast<ssize_t>(n);
    }
    static ssize_t read(void* self, char* data, std::size_t n) {
        auto& c = *static_cast<JsonClient*>(self);
        if (c.pending_.empty())
            c.pending_ = c.next_request();
        const std::size_t k = std::min(n, c.pending_.size());
        c.pending_.copy(data, k);
        c.pending_.erase(0, k);
        return static_cast<ssize_t>(k);
    }

    // The eligible list of the last reply written.
    std::vector<std::string> offered() const {
        const std::size_t end = written_.rfind('\n');
        if (end == std::string::npos)
            return {};
        const std::size_t begin = written_.rfind('\n', end - 1);
        const auto reply = nlohmann::json::parse(
            written_.substr(begin == std::string::npos ? 0 : begin + 1,
                            end - (begin == std::string::npos ? 0 : begin + 1)),
            nullptr, false);
        std::vector<std::string> out;
        if (reply.is_object() && reply.contains("eligible"))
            for (const auto& label : reply["eligible"])
                out.push_back(label.get<std::string>());
        return out;
    }

    std::string next_request() {
        if (left_ == 0)
            return {};
        --left_;
        const std::vector<std::string> offers = offered();
        const auto roll = rng_() % 20;
        if (left_ == 0 && roll < 10)
            return "{\"op\":\"quit\"}\n";
        std::string event;
        if (roll < 2) {
            return "{\"op\":\"back\"}\n";
        } else if (roll < 4 || offers.empty()) {
            event = extra_[rng_() % extra_.size()];
        } else {
            event = offers[rng_() % offers.size()];
        }
        nlohmann::json request = {{"op", "event"}, {"event", event}};
        return request.dump() + "\n";
    }

    std::mt19937 rng_;
    std::size_t left_;
    std::vector<std::string> extra_;
    std::string written_;
    std::string pending_;
};

// A person at the text session: mostly one of the candidates the session offers for completion,
// now and then help, an empty line, an interruption or one of `extra`; the input ends after
// `reads` reads.
class Person final : public LineInput {
  public:
    Person(unsigned seed, std::size_t reads, std::vector<std::string> extra,
           CandidateList candidates)
        : rng_(seed), left_(reads), extra_(std::move(extra)), candidates_(std::move(candidates)) {}
    bool is_editor() const override { return true; }
    ReadResult read_line(std::string_view) override {
        if (left_ == 0)
            return {ReadKind::Eof, {}};
        --left_;
        std::vector<std::string> offers = *candidates_;
        std::erase_if(offers, [](const std::string& c) { return c == "help" || c == "quit"; });
        const auto roll = rng_() % 20;
        if (roll == 0)
            return {ReadKind::Interrupted, {}};
        if (roll == 1)
            return {ReadKind::Line, rng_() % 2 ? " help " : ""};
        if (roll < 4 || offers.empty())
            return {ReadKind::Line, extra_[rng_() % extra_.size()]};
        return {ReadKind::Line, offers[rng_() % offers.size()]};
    }

  private:
    std::mt19937 rng_;
    std::size_t left_;
    std::vector<std::string> extra_;
    CandidateList candidates_;
};

std::string text_session(const Loaded& m, const model::ModelContext& ctx, unsigned seed,
                         std::size_t reads, bool whole) {
    const test::TempDir dir;
    std::FILE* out = std::fopen(dir.file("out").c_str(), "w");
    std::FILE* err = std::fopen(dir.file("err").c_str(), "w");
    replay::engine::ReplaySession rs(ctx);
    const LineInputFactory person = [&](CandidateList candidates) {
        return std::make_unique<Person>(seed, reads, extra_lines(ctx), std::move(candidates));
    };
    const int code = text_repl_loop(*m.model, ctx, rs, person, out, err, {.whole_turns = whole});
    std::fclose(out);
    std::fclose(err);
    return "--- out\n" + test::read_file(dir.file("out")).value_or("") + "--- err\n" +
           test::read_file(dir.file("err")).value_or("") + "--- exit " + std::to_string(code) +
           "\n";
}

std::string json_session(const Loaded& m, const model::ModelContext& ctx, unsigned seed,
                         std::size_t requests, bool whole) {
    return JsonClient(seed, requests, extra_lines(ctx)).run(m, ctx, whole);
}

// Both modes, `seeds` sessions each, resumed against whole; how many lines were compared.
std::size_t compare_sessions(const Loaded& m, const std::string& name, unsigned seeds,
                             std::size_t length) {
    std::size_t lines = 0;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        const model::ModelContext json_ctx = session_context(m, true);
        const std::string json_whole = json_session(m, json_ctx, seed, length, true);
        EXPECT_EQ(json_session(m, json_ctx, seed, length, false), json_whole)
            << name << ", JSON-lines session, seed " << seed;
        const model::ModelContext text_ctx = session_context(m, false);
        const std::string text_whole = text_session(m, text_ctx, seed, length, true);
        EXPECT_EQ(text_session(m, text_ctx, seed, length, false), text_whole)
            << name << ", text session, seed " << seed;
        lines += static_cast<std::size_t>(std::count(json_whole.begin(), json_whole.end(), '\n') +
                                          std::count(text_whole.begin(), text_whole.end(), '\n'));
    }
    return lines;
}

TEST(SessionResume, ExamplesAndCaseModelsPrintWhatWholeTurnsPrint) {
    const std::string root = CORVANE_SOURCE_DIR;
    const std::string cases = root + "/tests/e2e/cases/simulate/_models/";
    const std::pair<std::string, const char*> models[] = {
        {root + "/examples/lamp/lamp.tvn", "Lamp"},
        {root + "/examples/lamp/lamp.tvn", "ILamp"},
        {root + "/examples/counters/counters.tvn", "Counters"},
        {root + "/examples/counters/eight_counters.tvn", "EightCounters"},
        {root + "/examples/alarm/house.tvn", "House"},
        {root + "/examples/alarm/controller.tvn", "Controller"},
        {cases + "deep_calls.tvn", "Deep"},
        {cases + "foreign_systems.tvn", "Tower"},
        {cases + "guarded_lamp.tvn", "Lamp"},
        {cases + "open_run.tvn", "Chain"},
        {cases + "open_run.tvn", "Wired"},
        {cases + "out_events_during_a_call.tvn", "Top"},
        {cases + "ping_chain.tvn", "Chain"},
        {cases + "queued_end.tvn", "Box"},
        {cases + "relay.tvn", "Relay"},
        {cases + "toggle_chain.tvn", "Chain"},
        {cases + "two_lamps.tvn", "Pair"},
        {cases + "valued_reply.tvn", "Asking"},
        {cases + "valued_reply.tvn", "Twice"},
    };
    std::size_t lines = 0;
    for (const auto& [file, name] : models) {
        const std::optional<Loaded> m = load(file, name);
        ASSERT_TRUE(m) << file << " " << name;
        lines += compare_sessions(*m, file + " " + name, sanitized ? 1 : 3, 40);
    }
    // Else the sessions would hardly have gone anywhere.
    EXPECT_GT(lines, sanitized ? 3000u : 10000u);
}

TEST(SessionResume, GeneratedComponentsAndSystemsPrintWhatWholeTurnsPrint) {
    test::TempDir dir;
    std::size_t lines = 0;
    for (const std::size_t leaves : {std::size_t{1}, std::size_t{2}})
        for (std::uint64_t seed = 1; seed <= (sanitized ? 4 : 12); ++seed) {
            const testing::RandomModel r = testing::random_model(seed, {leaves});
            const std::string file =
                dir.file("m" + std::to_string(leaves) + "_" + std::to_string(seed) + ".tvn");
            test::write_file(file, r.text);
            const std::optional<Loaded> m = load(file, r.model);
            ASSERT_TRUE(m) << r.text;
            lines += compare_sessions(*m,
                                      "generated, seed " + std::to_string(seed) + ", " +
                                          std::to_string(leaves) + " leaves\n" + r.text,
                                      2, 30);
        }
    EXPECT_GT(lines, sanitized ? 1000u : 3500u);
}

// The comparisons above hold of resumed turns: a JSON-lines session's turns on a growing trail
// keep steps of the turn before's output, and so do tries of requests between them (the reply
// the session took, a switch the lamp refuses), which resume too and leave the output whole.
TEST(SessionResume, TurnsKeepTheStepsOfTheTurnBefore) {
    const std::optional<Loaded> m =
        load(std::string(CORVANE_SOURCE_DIR) + "/examples/lamp/lamp.tvn", "Lamp");
    ASSERT_TRUE(m);
    ReplState state;
    state.base_context = session_context(*m, true);
    replay::engine::ReplaySession rs(state.base_context);
    std::size_t kept = 0;
    std::size_t tries_kept = 0;
    for (int turn = 0; turn < 12; ++turn) {
        ASSERT_TRUE(std::holds_alternative<TurnReply>(run_turn(rs, *m->model, state, false)));
        kept += state.output_unchanged;
        const replay::RenderedTrace shown = state.output;
        for (const std::string tried : {"lamp.return", turn % 2 == 0 ? "lamp.switch_off"
                                                                     : "lamp.switch_on"}) {
            static_cast<void>(probe_turn(rs, *m->model, state,
                                         state.full_trail.extended(
                                             std::span<const std::string>(&tried, 1))));
            tries_kept += state.open_replays.reused_steps();
            EXPECT_EQ(state.output, shown) << "turn " << turn << ", " << tried;
        }
        const std::string e = turn % 2 == 0 ? "lamp.switch_on" : "lamp.switch_off";
        state.history.push_back(
            HistoryEntry{state.full_trail.extended(std::span<const std::string>(&e, 1))});
    }
    EXPECT_GT(kept, 12u);
    EXPECT_GT(tries_kept, 24u);
}

} // namespace session_resume

} // namespace
} // namespace corvane::sim
