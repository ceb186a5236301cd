// The verify report: JSON spacing and escapes, the header written once and first, the event
// count, the text lines with and without --verbose, the markers hidden from text only; and the
// profile line.
#include "verify/profile.h"
#include "verify/report.h"

#include "lib/test_support.h"
#include "lib/version.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::verify {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The report with the program's version as "<version>", so that a new version leaves the
// expectations as they are.
std::string versionless(std::string text) {
    // The quotes are part of the search text, so what gets replaced is a whole JSON string equal
    // to the version, not a longer string that merely contains it.
    const std::string version = "\"" + std::string(lib::tool_version) + "\"";
    // A loop, because one capture may hold the headers of two reporters. The search resumes at the
    // replaced spot, which no longer matches, and so moves on to the next header.
    for (std::size_t at = text.find(version); at != std::string::npos; at = text.find(version, at))
        text.replace(at, version.size(), "\"<version>\"");
    return text;
}

TEST(JsonString, Escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c\td", "\"a\\\"b\\\\c\\td\""},
        {"\n\r", "\"\\n\\r\""},
        {std::string("\x01\x07\x1f", 3), "\"\\u0001\\u0007\\u001f\""},
        {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""}, // solidus, DEL and UTF-8 as they are
        {"", "\"\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(json_string(text), json) << text;
}

TEST(EventJson, Records) {
    EXPECT_EQ(
        event_json(CheckEvent{"M", ModelKind::Interface, "deadlock", "ok", ""}),
        R"({"kind": "check", "model": "M", "model_kind": "interface", "check": "deadlock", "status": "ok"})");
    // A reason is a member of its own, only where one is given.
    EXPECT_EQ(
        event_json(CheckEvent{"M", ModelKind::Component, "livelock", "skip", "cut \"here\""}),
        R"({"kind": "check", "model": "M", "model_kind": "component", "check": "livelock", "status": "skip", "reason": "cut \"here\""})");
    // Same status as the record above but an empty reason: the member is dropped because the text
    // is empty, not because of the status.
    EXPECT_EQ(
        event_json(CheckEvent{"M", ModelKind::Component, "unreachable", "skip", ""}),
        R"({"kind": "check", "model": "M", "model_kind": "component", "check": "unreachable", "status": "skip"})");
    // Unlike an empty reason, an empty trace stays in the record, as [].
    EXPECT_EQ(
        event_json(CounterExampleEvent{"M", "illegal", "illegal action performed in model M", {}}),
        R"({"kind": "counter_example", "model": "M", "err_kind": "illegal", "message": "illegal action performed in model M", "trace": []})");
    EXPECT_EQ(
        event_json(CounterExampleEvent{"M", "deadlock", "m", {"a.b", "<handler-entry>"}}),
        R"({"kind": "counter_example", "model": "M", "err_kind": "deadlock", "message": "m", "trace": ["a.b", "<handler-entry>"]})");
    // Line and column are written as bare numbers, not as strings.
    EXPECT_EQ(
        event_json(
            CodeErrorEvent{"M", "unreachable", "m.tvn", 3, 7, "code will never be executed"}),
        R"({"kind": "error", "model": "M", "check": "unreachable", "file": "m.tvn", "line": 3, "col": 7, "message": "code will never be executed"})");
    EXPECT_EQ(event_json(ModelSkipEvent{"q\"m", "no such model"}),
              R"({"kind": "model_skip", "model": "q\"m", "reason": "no such model"})");
    // These two kinds occur in none of the records above, so their names are checked directly.
    EXPECT_EQ(model_kind_name(ModelKind::System), "system");
    EXPECT_EQ(model_kind_name(ModelKind::Foreign), "foreign");
}

// No call here asks for the header, yet it must come out ahead of the first event and not again
// for the later ones. JSON goes to standard output and leaves standard error empty.
TEST(VerifyReporter, JsonHeaderFirstOnceAndEventCount) {
    CaptureStdout();
    CaptureStderr();
    VerifyReporter r("dir/m.tvn", true);
    r.check("M", ModelKind::Component, "illegal", "fail", true);
    // The last argument asks for the markers to be hidden, but JSON ignores that:
    // "<queue-dispatch>" is still in the expected trace.
    r.counter_example("M", "illegal", "msg", {"<queue-dispatch>", "a"}, true);
    r.model_skip("S", "blocking not yet supported", true);
    r.error("M", "unreachable", "m.tvn", 1, 2, "code will never be executed");
    // The count of 4 covers the check, the counter-example, the skipped model and the error; the
    // header and the summary itself are left out.
    r.summary(1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(
        versionless(GetCapturedStdout()),
        R"({"kind": "header", "schema_version": 2, "tool": "corvane", "tool_version": "<version>", "subcommand": "verify", "model_path": "dir/m.tvn"}
{"kind": "check", "model": "M", "model_kind": "component", "check": "illegal", "status": "fail"}
{"kind": "counter_example", "model": "M", "err_kind": "illegal", "message": "msg", "trace": ["<queue-dispatch>", "a"]}
{"kind": "model_skip", "model": "S", "reason": "blocking not yet supported"}
{"kind": "error", "model": "M", "check": "unreachable", "file": "m.tvn", "line": 1, "col": 2, "message": "code will never be executed"}
{"kind": "summary", "has_errors": true, "exit_code": 1, "event_count": 4}
)");
    EXPECT_EQ(r.events().size(), 4u);
}

TEST(VerifyReporter, JsonWithoutEventsAndAfterAPreflightError) {
    CaptureStdout();
    VerifyReporter quiet("m.tvn", true);
    // With no event before it, the summary must still be preceded by a header.
    quiet.summary(0);
    VerifyReporter failed("m.tvn", true);
    // A preflight error has a record of its own shape, with its own exit code 2 beside the
    // summary's 1, and it is not counted: event_count stays 0.
    failed.preflight_error("m.tvn:1:1: error: x", 2);
    failed.summary(1);
    EXPECT_EQ(
        versionless(GetCapturedStdout()),
        R"({"kind": "header", "schema_version": 2, "tool": "corvane", "tool_version": "<version>", "subcommand": "verify", "model_path": "m.tvn"}
{"kind": "summary", "has_errors": false, "exit_code": 0, "event_count": 0}
{"kind": "header", "schema_version": 2, "tool": "corvane", "tool_version": "<version>", "subcommand": "verify", "model_path": "m.tvn"}
{"kind": "error", "message": "m.tvn:1:1: error: x", "exit_code": 2}
{"kind": "summary", "has_errors": true, "exit_code": 1, "event_count": 0}
)");
}

TEST(VerifyReporter, TextLines) {
    struct Case {
        bool verbose;
        bool hide_markers;
        std::string expected;
    };
    // Without verbose the check and skip lines vanish, while the counter-example and the error
    // remain. Hiding drops "<handler-entry p.e>" and "<queue-dispatch>" but not "<illegal>", which
    // is not among the labels passed in: the reporter adds it after the trace.
    const Case cases[] = {
        {false, true,
         "error: msg\nmodel: M\na\n<illegal>\nf.tvn:1:2: error: code will never be executed\n"},
        {true, false,
         "verify: M: check: deterministic: skip (state space cut)\n"
         "verify: M: check: illegal: fail\nerror: msg\nmodel: M\n<handler-entry p.e>\na\n"
         "<queue-dispatch>\n<illegal>\nf.tvn:1:2: error: code will never be executed\n"
         "verify: S: skip (blocking not yet supported)\n"},
    };
    for (const Case& c : cases) {
        CaptureStdout();
        CaptureStderr();
        VerifyReporter r("m.tvn", false);
        r.check("M", ModelKind::Component, "deterministic", "skip", c.verbose, "state space cut");
        r.check("M", ModelKind::Component, "illegal", "fail", c.verbose);
        r.counter_example("M", "illegal", "msg", {"<handler-entry p.e>", "a", "<queue-dispatch>"},
                          c.hide_markers);
        r.error("M", "unreachable", "f.tvn", 1, 2, "code will never be executed");
        r.model_skip("S", "blocking not yet supported", c.verbose);
        // In text form the summary prints nothing, so the expected text ends with the line before
        // it.
        r.summary(1);
        EXPECT_EQ(GetCapturedStderr(), c.expected);
        EXPECT_EQ(GetCapturedStdout(), "");
        // Two checks, the counter-example, the error and the skip are recorded in call order, even
        // where verbose is off and their lines are not printed.
        EXPECT_EQ(r.events().size(), 5u);
        // std::get throws if the event at that index is of another type, so this checks the order
        // too.
        EXPECT_EQ(std::get<CheckEvent>(r.events()[0]).reason, "state space cut");
        // The event keeps every label.
        EXPECT_EQ(std::get<CounterExampleEvent>(r.events()[2]).trace.size(), 3u);
    }
}

TEST(ProfileLine, Format) {
    using std::chrono::microseconds;
    // The name is padded to 40 columns, here 1 + 39. Phase times are right-aligned to five places
    // and the total to six.
    EXPECT_EQ(profile_line("M", {}), "verify-prof: M" + std::string(39, ' ') + "  total=     0ms");
    // 1.4 ms reads 1, 12.6 ms reads 13; the total is the sum, 14.
    EXPECT_EQ(profile_line("Model", {{"a", microseconds(1400)}, {"b", microseconds(12600)}}),
              "verify-prof: Model" + std::string(35, ' ') + " a=    1ms b=   13ms  total=    14ms");
    // At 45 characters the name exceeds the 40 columns: it is printed whole, with no padding.
    const std::string long_label(45, 'x');
    EXPECT_EQ(profile_line(long_label, {}), "verify-prof: " + long_label + "  total=     0ms");
}

TEST(ProfileTable, SumsPerPhaseOrdersByNameAndEmptiesWhenTaken) {
    using std::chrono::milliseconds;
    ProfileTable t;
    t.add("compose", milliseconds(2));
    t.add("compliance", milliseconds(1));
    // Adds to the first "compose" entry instead of making a second one: 2 + 3 = 5 ms.
    t.add("compose", milliseconds(3));
    const auto entries = t.take();
    // Must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "compliance");
    EXPECT_EQ(entries[1].first, "compose");
    EXPECT_EQ(entries[1].second, milliseconds(5));
    EXPECT_TRUE(t.take().empty());
}

TEST(PrintVerifyProfile, Destinations) {
    test::TempDir dir;
    const std::string file = dir.file("0");
    ProfileTable t;
    // The one time ever added. The first print below takes it, which is why the later lines read a
    // total of 0ms.
    t.add("x", std::chrono::milliseconds(1));
    CaptureStderr();
    print_verify_profile(t, "A", std::nullopt); // nothing written; the table still emptied
    print_verify_profile(t, "B", file);
    print_verify_profile(t, "C", file); // appended
    print_verify_profile(t, "D", std::string("-"));
    // The parent folder does not exist, so the file cannot be opened; the failure must not show on
    // standard error either.
    print_verify_profile(t, "E", dir.file("missing/dir/f")); // ignored
    // "-" stands for standard error, and D being alone there shows that the other four calls
    // printed nothing to it.
    EXPECT_EQ(GetCapturedStderr(), "verify-prof: D" + std::string(39, ' ') + "  total=     0ms\n");
    EXPECT_EQ(test::read_file(file), "verify-prof: B" + std::string(39, ' ') +
                                         "  total=     0ms\nverify-prof: C" + std::string(39, ' ') +
                                         "  total=     0ms\n");
}

} // namespace
} // namespace corvane::verify
