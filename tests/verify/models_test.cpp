// The list of models to verify: order and kinds without --model, the --model forms (a system with
// the interfaces of its components, a namespace's short name, an interface, --no-interfaces) and
// the catalogue's test of a --model name.
#include "verify/models.h"

#include "lib/golden.h"
#include "load/loader.h"

#include <gtest/gtest.h>

namespace corvane::verify {
namespace {

using Kind = VerifyModelKind;

std::vector<std::string> names(const std::vector<VerifyModel>& models) {
    std::vector<std::string> out;
    for (const VerifyModel& m : models)
        out.push_back(m.name);
    return out;
}

class ModelList : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = test::source_path("tests/verify/models/main.tvn");
        // The system binds nothing: only its instances matter here.
        auto loaded = load::load_model(load::LoadOptions{path_, {}, true, true});
        ASSERT_TRUE(loaded) << loaded.error().message;
        model_ = std::move(loaded).value();
    }
    std::vector<VerifyModel> list(std::optional<std::string> name, bool no_interfaces = false) {
        return collect_verify_models(model_.file, name, model_.symbols, no_interfaces,
                                     canonical_text(path_));
    }
    std::string path_;
    load::LoadedModel model_;
};

TEST_F(ModelList, WithoutModelName) {
    const std::vector<VerifyModel> all = list(std::nullopt);
    // Interfaces of every file, top-level names first; then the main file's plain components
    // (one without behaviour included), top-level names first; then each system of the main file
    // after the components it uses that are not listed yet (here the imported one).
    EXPECT_EQ(names(all), (std::vector<std::string>{"IImported", "ITop", "ns.INs", "Plain", "Empty",
                                                    "ns.Inner", "ImportedComp", "Sys", "Outer"}));
    EXPECT_EQ(all.back().kind, Kind::System);
    EXPECT_EQ(all[3].requires_ports, (std::vector<std::string>{"i"}));
    EXPECT_EQ(all[3].provides_ports, (std::vector<std::string>{"t"}));
    EXPECT_EQ(all[3].kind, Kind::Component);
    EXPECT_EQ(all[0].kind, Kind::Interface);
    EXPECT_EQ(
        names(list(std::nullopt, true)),
        (std::vector<std::string>{"Plain", "Empty", "ns.Inner", "ImportedComp", "Sys", "Outer"}));
}

TEST_F(ModelList, WithModelName) {
    struct Case {
        const char* name;
        bool no_interfaces;
        std::vector<std::string> models;
    };
    const Case cases[] = {
        // The interfaces of its components (fewest segments first), then every component its
        // instances use, wherever declared and with or without behaviour, each once, in
        // declaration order (the import first), the system last.
        {"Sys",
         false,
         {"IImported", "ITop", "ns.INs", "ImportedComp", "ns.Inner", "Plain", "Empty", "Sys"}},
        {"Sys", true, {"ImportedComp", "ns.Inner", "Plain", "Empty", "Sys"}},
        // Through a nested system: its components, not the nested system itself.
        {"Outer", true, {"ImportedComp", "ns.Inner", "Plain", "Empty", "Outer"}},
        // A namespace's component by its short name, after the interfaces of its ports.
        {"Inner", false, {"ns.INs", "ns.Inner"}},
        {"Plain", false, {"ITop", "IImported", "Plain"}},
        {"Plain", true, {"Plain"}},
        {"ITop", false, {"ITop"}},
        {"ITop", true, {}},
        {"INs", false, {"ns.INs"}},
        {"Nope", false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(list(c.name, c.no_interfaces)), c.models)
            << c.name << " " << c.no_interfaces;
    const std::vector<VerifyModel> sys = list("Sys");
    EXPECT_EQ(sys.back().kind, Kind::System);
    EXPECT_EQ(sys.back().provides_ports, (std::vector<std::string>{"t"}));
}

TEST_F(ModelList, Catalogue) {
    const ModelCatalogue catalogue = collect_model_catalogue(model_.file);
    EXPECT_EQ(catalogue.interfaces, (std::vector<std::string>{"IImported", "ns.INs", "ITop"}));
    EXPECT_EQ(catalogue.components, (std::vector<std::string>{"ImportedComp", "ns.Inner", "Plain",
                                                              "Empty", "Sys", "Outer"}));
    const struct {
        const char* name;
        std::vector<std::string> matches;
    } cases[] = {
        {"Inner", {"ns.Inner"}}, {"ns.Inner", {"ns.Inner"}}, {"INs", {"ns.INs"}},
        {"Sys", {"Sys"}},        {"ImportedComp", {"ImportedComp"}},
        {"ner", {}},             {"s.Inner", {}},
        {"Nope", {}},            {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalogue_matches(catalogue, c.name), c.matches) << c.name;
    // Several of one kind: all of them, in catalogue order; a component before interfaces.
    const ModelCatalogue twice{{"a.I", "C", "b.I"}, {"b.C", "x.a.C", "a.Cx"}};
    EXPECT_EQ(catalogue_matches(twice, "C"), (std::vector<std::string>{"b.C", "x.a.C"}));
    EXPECT_EQ(catalogue_matches(twice, "a.C"), (std::vector<std::string>{"x.a.C"}));
    EXPECT_EQ(catalogue_matches(twice, "I"), (std::vector<std::string>{"a.I", "b.I"}));
    // An exact name wins over the names it ends.
    const ModelCatalogue exact{{}, {"a.C", "C", "b.C"}};
    EXPECT_EQ(catalogue_matches(exact, "C"), (std::vector<std::string>{"C"}));
}

} // namespace
} // namespace corvane::verify
