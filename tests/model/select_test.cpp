// Model selection: names against the component and interface tables, the settings a command
// hands over, and the refusals.
#include "model_fixture.h"

#include "lib/test_support.h"

#include <gtest/gtest.h>

namespace corvane::model::testing {
namespace {

// The names of the fixture clash on purpose (a component and an interface named B), which the
// declaration checks refuse; selection works on the names alone, so the checks are skipped. The
// model's construction finds a port's interface by its text, so ns.B's port is of the interface
// B there, though in ns the name `B' resolves to the component itself.
load::LoadedModel load_select_fixture() {
    return load_file(fixture("select.tvn"), true);
}

struct Selection : ::testing::Test {
    load::LoadedModel model = load_select_fixture();

    std::string select(const std::string& name) {
        auto built = build_model_context(model.file, name, BuildOptions{});
        if (!built)
            return built.error().message;
        const ModelCore& core = *built->core;
        return core.model_decl.name + (core.is_interface ? " (interface)" : "");
    }
};

TEST_F(Selection, NamesChooseComponentsBeforeInterfaces) {
    const std::string all = "available models: AB, B, Solo, ns.B, other.B, other.Lone, other.Only";
    struct Row {
        const char* name;
        std::string want;
    };
    const Row rows[] = {
        // An exact component key wins; a suffix needs the ".".
        {"ns.B", "ns.B"},
        {"AB", "AB"},
        // Two components end in ".B": ambiguous, although an interface is named exactly B.
        {"B", "error: ambiguous model name: \"B\"\n" + all},
        {"Lone", "other.Lone"},
        // One interface matches: it becomes the client component.
        {"Only", "other.Only (interface)"},
        {"Solo", "Solo (interface)"},
        {"Nope", "error: no such model: \"Nope\"\n" + all},
        {"", "other.Lone"}, // the last component in depth-first order
    };
    for (const Row& r : rows)
        EXPECT_EQ(select(r.name), r.want) << r.name;
}

TEST(SelectionSettings, CommandSettingsReachTheContext) {
    load::LoadedModel m = load_select_fixture();
    load::ContextSettings settings;
    settings.queue_size = 7;
    // ns.B's port names what resolves to no interface: a fault of the checks, which stops the
    // selection although the checks were skipped (the construction alone builds it above).
    auto faulty = select_model(m, "ns.B", "m.tvn", settings);
    ASSERT_FALSE(faulty);
    EXPECT_EQ(faulty.error(),
              (lib::Error{
                  fixture("select.tvn") + ":4:30: error: interface expected, found: `type B'", 1}));
    auto ctx = select_model(m, "AB", "m.tvn", settings);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->model_path, "m.tvn");
    EXPECT_EQ(ctx->queue_size, 7u);
    EXPECT_EQ(ctx->queue_size_defer, 2u);
    EXPECT_EQ(ctx->queue_size_external, 1u);
    // A file without models names nothing to choose from.
    load::LoadedModel empty = load_file(fixture("no_models.tvn"));
    auto none = build_model_context(empty.file, "X", BuildOptions{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (lib::Error{"error: no such model: \"X\"", 1}));
    // Nor is there a default to take: the file is named.
    auto no_default = select_model(empty, "", "dir/empty.tvn", settings);
    ASSERT_FALSE(no_default);
    EXPECT_EQ(no_default.error(),
              (lib::Error{"error: no component or interface found in \"dir/empty.tvn\"", 1}));
}

// The calls of global functions are looked up as the interpreter will look them up from the
// selected model: only functions the model reaches count, a port or a behaviour function of the
// model is callable, and what names nothing refuses the model.
TEST(GlobalFunctionCalls, NamesNothingTheModelCanCallAreRefused) {
    corvane::test::TempDir dir;
    const std::string path = dir.file("m.tvn");
    corvane::test::write_file(path, R"(interface IUser {
  in void go();
  out void done();
  behaviour {
    on go: {}
    on optional: done;
  }
}

namespace lib {
  void notify() { p.done(); }
  void helper() { local(); }
  void broken() { bool b = lib.nothing(); }
}

void via_fqn() { lib.notify(); }
void deep() { x = a.b.c(); }

component WithPort {
  provides IUser p;
  behaviour {
    on p.go(): via_fqn();
  }
}

component WithoutPort {
  provides IUser q;
  behaviour {
    on q.go(): via_fqn();
  }
}

component WithLocal {
  provides IUser p;
  behaviour {
    void local() {}
    on p.go(): lib.helper();
  }
}

component Deep {
  provides IUser p;
  behaviour {
    bool x = false;
    void work() { lib.broken(); }
    on p.go(): { work(); deep(); }
  }
}
)");
    load::LoadedModel m = load_file(path);
    const std::string at = path + ":";
    struct Row {
        const char* name;
        std::string error; // empty: built
    };
    const Row rows[] = {
        {"WithPort", ""},
        {"WithoutPort", at + "11:19: error: undefined function call: \"p.done\"\n" + at +
                            "11:3: info: in function `notify' defined here"},
        {"WithLocal", ""},
        // Reached from a behaviour function, and from the handler; sorted by place.
        {"Deep", at + "13:28: error: undefined function call: \"lib.nothing\"\n" + at +
                     "13:3: info: in function `broken' defined here\n" + at +
                     "17:19: error: undefined function call: \"a.b.c\"\n" + at +
                     "17:1: info: in function `deep' defined here"},
        // The interface's own model calls no global function.
        {"IUser", ""},
    };
    for (const Row& r : rows) {
        auto built = select_model(m, r.name, path, {});
        EXPECT_EQ(built ? std::string() : built.error().message, r.error) << r.name;
        EXPECT_EQ(built ? 1 : built.error().exit_code, 1) << r.name;
    }
}

} // namespace
} // namespace corvane::model::testing
