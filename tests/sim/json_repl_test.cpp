// The JSON-lines session's request reader, its vocabulary of events, and its end when the
// client goes away.
#include "load/loader.h"
#include "model/build.h"
#include "sim/json_repl.h"
#include "sim/repl_request.h"
#include "sim/repl_turn.h"
#include "sim/simulate.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvane::sim {
namespace {

using Op = ReplRequest::Op;

TEST(SimReplRequest, OpsAndEventTexts) {
    struct Case {
        const char* line;
        Op op;
        const char* text;
    };
    const std::vector<Case> cases = {
        {R"({"op":"event","event":"p.e"})", Op::Event, "p.e"},
        {R"({"event":" p.e ","op":"event"})", Op::Event, " p.e "}, // used exactly as sent
        {R"({"op":"event"})", Op::Event, ""},
        {R"({"op":"event","event":3})", Op::Event, ""},
        {R"j({"op":"event","event":"(state)"})j", Op::Event, "(state)"},
        {R"({"op":"back","event":"p.e"})", Op::Back, ""},
        {R"({"op":"quit","event":"p.e"})", Op::Quit, ""},
        {"{\"op\":\"quit\"} \t\r\n", Op::Quit, ""},
        {R"({"op":"Quit"})", Op::Unknown, ""},
        {R"({"op":1})", Op::Unknown, ""},
        {R"({"event":"p.e"})", Op::Unknown, ""},
        {R"(["op","quit"])", Op::Unknown, ""},
        {R"("quit")", Op::Unknown, ""},
        {"null", Op::Unknown, ""},
    };
    for (const Case& c : cases) {
        const ReplRequest r = parse_repl_request(c.line);
        EXPECT_EQ(r.op, c.op) << c.line;
        EXPECT_EQ(r.text, c.text) << c.line;
    }
}

TEST(SimReplRequest, BadJsonSaysWhereWithoutTheLibrarysPrefix) {
    for (const char* line : {"{}{}", "{", R"({"op":"back"} x)", "op=back", "{'op':'back'}"}) {
        const ReplRequest r = parse_repl_request(line);
        EXPECT_EQ(r.op, Op::BadJson) << line;
        EXPECT_NE(r.text.find("line 1, column"), std::string::npos) << r.text;
        EXPECT_FALSE(r.text.starts_with("[json.")) << r.text;
    }
}

// Numbers no double holds: a value that is no object stays an unknown op, JSON as it is; inside
// an object the reader must hold every number, and says which it could not. For a bad line,
// `text` is a part of the description.
TEST(SimReplRequest, NumbersTheReaderCannotHold) {
    struct Case {
        const char* line;
        Op op;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"1e400", Op::Unknown, ""},
        {"-1e400", Op::Unknown, ""},
        {R"([1e400, {"op":"quit"}, "1e400\"", -2e999])", Op::Unknown, ""},
        // The column is the one of the text as sent.
        {"1e400 x", Op::BadJson, "line 1, column 7: syntax error"},
        {"[1e400", Op::BadJson, "line 1, column 7: syntax error"},
        {R"({"op":"event","event":"lamp.switch_on","n":1e400})", Op::BadJson,
         "number overflow parsing '1e400'"},
        {R"({"op":"quit","n":[{"m":-1e400}]})", Op::BadJson, "number overflow parsing '-1e400'"},
        {R"({"op":"quit","n":1e308,"m":1e-400,"k":123456789012345678901234567890})", Op::Quit,
         ""},
        {R"({"op":"event","event":"1e400"})", Op::Event, "1e400"},
    };
    for (const Case& c : cases) {
        const ReplRequest r = parse_repl_request(c.line);
        EXPECT_EQ(r.op, c.op) << c.line;
        if (c.op == Op::BadJson)
            EXPECT_NE(r.text.find(c.text), std::string::npos) << c.line << ": " << r.text;
        else
            EXPECT_EQ(r.text, c.text) << c.line;
    }
}

// Keys given twice keep their last value; a container in the place of "op" is no op.
TEST(SimReplRequest, LastKeyWinsAndNestedKeysAreNotRead) {
    EXPECT_EQ(parse_repl_request(R"({"op":"back","op":"quit"})").op, Op::Quit);
    EXPECT_EQ(parse_repl_request(R"({"op":"quit","op":{"op":"quit"}})").op, Op::Unknown);
    EXPECT_EQ(parse_repl_request(R"({"x":{"op":"quit"}})").op, Op::Unknown);
    const ReplRequest r =
        parse_repl_request(R"({"op":"event","event":"a","event":["b"],"e":{"event":"c"}})");
    EXPECT_EQ(r.op, Op::Event);
    EXPECT_EQ(r.text, "");
}

struct Loaded {
    load::LoadedModel model;
    model::ModelContext ctx;
};

Loaded load_example(const std::string& file, const std::string& name) {
    load::LoadOptions options;
    options.model_path = (std::filesystem::path(CORVANE_SOURCE_DIR) / file).string();
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    EXPECT_TRUE(loaded.ok());
    lib::Result<model::ModelContext> ctx =
        model::select_model(*loaded, name, options.model_path, {});
    EXPECT_TRUE(ctx.ok());
    return {std::move(*loaded), std::move(*ctx)};
}

TEST(SimReplTurn, VocabularyIsTheProvidedInEvents) {
    // A component names its provides ports; an interface its bare events.
    EXPECT_EQ(event_vocabulary(load_example("examples/lamp/lamp.tvn", "Lamp").ctx),
              (std::vector<std::string>{"lamp.switch_on", "lamp.switch_off"}));
    EXPECT_EQ(event_vocabulary(load_example("examples/lamp/lamp.tvn", "ILamp").ctx),
              (std::vector<std::string>{"switch_on", "switch_off"}));
}

TEST(SimJsonRepl, ErrorRecordIsOneLine) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(write_repl_error("a \"b\"\n\x01", out), 0);
    std::rewind(out);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, n),
              R"({"protocol":1,"trace":null,"eligible":[],"status":"error","ok":false,)"
              R"("error":"a \"b\"\n\u0001","stderr":[]})"
              "\n");
}

// The lamp example prepared for a JSON-lines session, as the command prepares it.
replay::engine::ReplaySession json_session(Loaded& lamp) {
    SimulateOptions options;
    options.repl = true;
    options.json = true;
    set_run_switches(lamp.ctx, options);
    set_extend_mode(lamp.ctx, 1);
    return replay_session(lamp.ctx, options);
}

// A client that closed its end gets no more replies and the session does not go on reading.
TEST(SimJsonRepl, ClosedClientEndsTheSession) {
    Loaded lamp = load_example("examples/lamp/lamp.tvn", "Lamp");
    replay::engine::ReplaySession rs = json_session(lamp);

    int reply_pipe[2];
    ASSERT_EQ(::pipe(reply_pipe), 0);
    ::close(reply_pipe[0]);
    std::FILE* out = ::fdopen(reply_pipe[1], "w");
    std::FILE* in = std::tmpfile();
    ASSERT_TRUE(out && in);
    for (int i = 0; i < 100; ++i)
        std::fputs("{\"op\":\"event\",\"event\":\"lamp.switch_on\"}\n", in);
    std::rewind(in);
    // As a client's parent that ignores the signal would leave it: the write fails instead.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(json_repl_loop(rs, lamp.model, lamp.ctx, {}, in, out), 1);
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(std::ftell(in), 0) << "no request is read after the client went away";
    std::fclose(in);
    std::fclose(out);
}

// A reply that cannot be written for want of room ends the session as a closed client does.
TEST(SimJsonRepl, FullDiskEndsTheSession) {
    Loaded lamp = load_example("examples/lamp/lamp.tvn", "Lamp");
    replay::engine::ReplaySession rs = json_session(lamp);

    std::FILE* out = std::fopen("/dev/full", "w");
    if (out == nullptr)
        GTEST_SKIP() << "no /dev/full";
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs("{\"op\":\"event\",\"event\":\"lamp.switch_on\"}\n", in);
    std::rewind(in);
    EXPECT_EQ(json_repl_loop(rs, lamp.model, lamp.ctx, {}, in, out), 1);
    EXPECT_EQ(std::ftell(in), 0) << "no request is read once a reply failed";
    std::fclose(in);
    std::fclose(out);
}

} // namespace
} // namespace corvane::sim
