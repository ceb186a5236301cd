#pragma once
// The systems of the cascade tests, loaded and flattened as the composer's tests do, and routes
// written short.
#include "compose/compose_fixture.h"
#include "replay/cascade/cascade_state.h"

#include <filesystem>
#include <memory>
#include <string>

namespace corvane::replay::cascade::testing {

using LoadedSystem = compose::testing::Flattened;

inline std::string fixture_path(const std::string& file) {
    return (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests/replay/cascade/fixtures" / file)
        .string();
}

inline std::unique_ptr<LoadedSystem> load_system(const std::string& path, const std::string& name) {
    return compose::testing::flatten_file(path, name);
}

inline Route leaf_route(std::string inst, std::string port) {
    return Route{Route::Leaf{std::move(inst), std::move(port)}};
}
inline Route out_route(std::string outer) { return Route{Route::External{std::move(outer)}}; }

} // namespace corvane::replay::cascade::testing
