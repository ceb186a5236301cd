/*
 * Loads a model file, selects one model from it and prints its ports as a JSON document on
 * standard output. run_inspect_ports drives the steps in order, and ports_json, event_json and the
 * two text helpers turn the selected context into nested JSON values. Warnings and errors go to
 * standard error, and a failed load or selection returns the exit code carried by its error.
 */
#include "cli/commands/commands.h"
#include "lib/failure.h"
#include "lib/stderr_sink.h"
#include "load/loader.h"
#include "model/build.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace corvane::cli::commands {

namespace {

using nlohmann::json;

// A dot goes before each segment but the first, so the segments a, b give "a.b"; a name without
// segments gives an empty string.
std::string joined(const frontend::syntax::CompoundName& n) {
    std::string out;
    for (std::size_t i = 0; i < n.segments.size(); ++i)
        out += (i ? "." : "") + n.segments[i];
    return out;
}

// An absent direction equals neither enumerator, so it falls through to "in".
const char* direction_text(const std::optional<frontend::syntax::ParamDirection>& d) {
    if (d == frontend::syntax::ParamDirection::Out)
        return "out";
    if (d == frontend::syntax::ParamDirection::InOut)
        return "inout";
    return "in";
}

json event_json(const frontend::syntax::Event& e) {
    // An explicit array, because a default json value is null and an event without parameters
    // would print as null instead of [].
    json params = json::array();
    for (const frontend::syntax::Param& p : e.params)
        params.push_back({{"direction", direction_text(p.direction)},
                          {"name", p.name.value_or("")},
                          {"type", joined(p.type)}});
    return {
        {"name", e.name}, {"params", std::move(params)}, {"return_type", joined(e.return_type)}};
}

// The document's objects list their members in byte order of the keys (json's own map order).
json ports_json(const model::ModelContext& ctx) {
    json ports = json::array();
    for (const model::ModelPort& p : ctx.core->ports) {
        json in = json::array(), out = json::array();
        // Splits the events by direction; within each list they keep their order from the port.
        for (const frontend::syntax::Event& e : p.events)
            (e.direction == frontend::syntax::EventDirection::In ? in : out)
                .push_back(event_json(e));
        ports.push_back(
            {{"direction",
              p.direction == frontend::syntax::PortDirection::Provides ? "provides" : "requires"},
             {"in_events", std::move(in)},
             {"interface", p.interface_name},
             {"is_blocking", p.blocking},
             {"is_external", p.external},
             {"name", p.name},
             {"out_events", std::move(out)}});
    }
    return ports;
}

} // namespace

int run_inspect_ports(InspectPortsArgs args, const Cli& cli) {
    lib::panic_checkpoint("inspect-ports-entry");
    (void)cli; // -p does not skip the checks here
    load::LoadOptions options{args.model_path, args.import_paths, false, true};
    lib::Result<load::LoadedModel> loaded = load::load_model(options);
    if (!loaded) {
        lib::print_stderr("{}\n", loaded.error().message);
        return loaded.error().exit_code;
    }
    if (!loaded->warnings.empty())
        lib::print_stderr("{}\n", loaded->warnings);
    // The same string goes to the selection and into "component", so the document repeats the name
    // that was asked for.
    const std::string name = args.model_name.value_or("");
    model::BuildResult ctx = model::select_model(*loaded, name, args.model_path, {});
    if (!ctx) {
        lib::print_stderr("{}\n", ctx.error().message);
        return ctx.error().exit_code;
    }
    json doc = {{"component", name},
                {"model_path", args.model_path},
                {"ports", ports_json(*ctx)},
                {"schema_version", 1}};
    // Two-space indent, with non-ASCII text left unescaped. The replace handler puts U+FFFD in
    // place of invalid UTF-8, which a path may hold; the default strict handler would throw on it.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

} // namespace corvane::cli::commands
