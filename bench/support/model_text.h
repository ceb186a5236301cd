#pragma once
// What the benchmarks that generate their models share: a model text loaded once, from a file
// of its own that is removed again.
#include "load/loader.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

namespace corvane::bench {

// The loaded model of `text`, kept under `key` (a name for the file too); a failure to load ends
// the benchmark.
inline const load::LoadedModel& loaded_model_text(const std::string& key, const std::string& text) {
    static std::map<std::string, load::LoadedModel> models;
    auto it = models.find(key);
    if (it != models.end())
        return it->second;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("corvane_bench_" + key + ".tvn");
    std::ofstream(path) << text;
    load::LoadOptions options;
    options.model_path = path.string();
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    std::filesystem::remove(path);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
        std::abort();
    }
    return models.emplace(key, std::move(loaded).value()).first->second;
}

} // namespace corvane::bench
