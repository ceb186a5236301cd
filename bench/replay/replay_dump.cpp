// A development tool with two modes.
//
// Support mode: what the replay support computes for the initial state of a model, one line
// each (lists blank-separated; an empty list is its word alone):
//   header ((path) name role) ...     the lifelines
//   state (state ...)                 the visible state
//   labels ...                        the input labels
//   eligible ...                      the labels enabled, provides calls included
//   eligible-env ...                  the same without the provides calls
//   verdict LINE LABELS | verdict none
// The model is loaded and selected as `lts` does, its queues reset and its state captured raw
// and restored, as a replay starts. A file that cannot be loaded or a model that cannot be
// selected is refused with its message and exit code; a bad option gets exit 2.
//
//   replay_dump --support [-p] [-m MODEL] [-I DIR]... FILE
//     -p   skip the well-formedness checks
//
// Replay mode: a trail (from --trail FILE, else standard input) replayed by the engine with the
// verdict mode of --mode (strict when absent), printed as
//   header ...                        the lifelines, as above
//   start (state ...)                 the state before the first step
//   step N                            per rendered step, counted from 1, then indented by two:
//     KIND TEXT                         one per line of the step (State (state ...))
//     state (state ...)                 the state after it
//     trail ...                         its trail labels
//     note LINE                         one per line of its note
//   labels ... / eligible ...         the result's label lists
//   diag LINE                         one per diagnostic line
//   tail-note TEXT / epilogue TEXT    when present
// and exit 0; a replay that fails prints "failure MESSAGE" (and "mid-rtc" when it lies inside a
// run-to-completion step) and exits 2. A trail that cannot be read gives its message, exit 1.
//
//   replay_dump [-p] [-m MODEL] [-I DIR]... [--trail FILE] [--mode strict|lenient|off]
//               [--queue-size-external N] FILE
// --queue-size-external sets the room of the external ports' queues, as corvane's option does.
#include "exec/program.h"
#include "exec/session.h"
#include "lib/env.h"
#include "load/loader.h"
#include "model/build.h"
#include "model/state.h"
#include "load/select.h"
#include "load/trail.h"
#include "replay/cascade/entry.h"
#include "replay/cascade/system_leaves.h"
#include "replay/enabled.h"
#include "replay/engine/engine.h"
#include "replay/lifelines.h"
#include "replay/verdicts.h"
#include "replay/visible_state.h"
#include "sim/state_line.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print_list(std::string_view word, const std::vector<std::string>& items) {
    std::string line(word);
    for (const std::string& item : items)
        line += " " + item;
    std::puts(line.c_str());
}

std::string state_text(const std::vector<corvane::replay::StateEntry>& state) {
    std::string text = corvane::sim::state_sexpr_text(state);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::vector<std::string> header_items(const std::vector<corvane::replay::Lifeline>& lifelines) {
    std::vector<std::string> header;
    for (const corvane::replay::Lifeline& l : lifelines) {
        std::string path;
        for (const std::string& seg : l.path)
            path += (path.empty() ? "" : " ") + seg;
        header.push_back(
            fmt::format("(({}) {} {})", path, l.name, corvane::replay::lifeline_role_word(l.role)));
    }
    return header;
}

std::string_view line_kind_word(corvane::replay::StepLineKind kind) {
    using K = corvane::replay::StepLineKind;
    switch (kind) {
    case K::ForwardFrom: return "ForwardFrom";
    case K::ForwardTo: return "ForwardTo";
    case K::BackFrom: return "BackFrom";
    case K::BackTo: return "BackTo";
    case K::IntoQueue: return "IntoQueue";
    case K::FromQueue: return "FromQueue";
    case K::Text: return "Text";
    case K::State: return "State";
    }
    return "?";
}

void print_lines_of(std::string_view word, std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        fmt::print("{}{}\n", word, text.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
}

int print_replay(const corvane::replay::engine::ReplayResult& result) {
    using namespace corvane::replay;
    if (const RenderFailure* f = std::get_if<RenderFailure>(&result)) {
        fmt::print("failure {}\n", f->message);
        if (f->mid_rtc)
            std::puts("mid-rtc");
        return std::fflush(stdout) == 0 ? 2 : 1;
    }
    const RenderedTrace& t = std::get<RenderedTrace>(result);
    print_list("header", header_items(t.header));
    fmt::print("start {}\n", state_text(t.start_state));
    for (std::size_t n = 0; n < t.steps.size(); ++n) {
        const RenderedStep& step = t.steps[n];
        fmt::print("step {}\n", n + 1);
        for (const StepLine& line : step.lines)
            fmt::print("  {} {}\n", line_kind_word(line.kind),
                       line.kind == StepLineKind::State ? state_text(line.state) : line.text);
        fmt::print("  state {}\n", state_text(step.state));
        print_list("  trail", step.trail);
        if (step.note)
            print_lines_of("  note ", *step.note);
    }
    print_list("labels", t.labels);
    print_list("eligible", t.eligible);
    for (const std::string& d : t.diagnostics)
        fmt::print("diag {}\n", d);
    if (t.tail_note)
        print_list("tail-note", t.tail_note->empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{*t.tail_note});
    if (t.epilogue)
        print_list("epilogue", t.epilogue->empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{*t.epilogue});
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    load::LoadOptions load;
    std::string name;
    bool support = false;
    std::optional<std::string> trail_path;
    std::optional<model::VerdictMode> mode;
    load::ContextSettings settings;
    auto usage = [] {
        std::fputs("usage: replay_dump --support [-p] [-m MODEL] [-I DIR]... FILE\n"
                   "       replay_dump [-p] [-m MODEL] [-I DIR]... [--trail FILE]"
                   " [--mode strict|lenient|off] [--queue-size-external N] FILE\n",
                   stderr);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--support") {
            support = true;
        } else if (arg == "-p") {
            load.skip_checks = true;
        } else if (arg == "--trail" && i + 1 < argc && !trail_path) {
            trail_path = argv[++i];
        } else if (arg == "--mode" && i + 1 < argc && !mode) {
            const std::string word = argv[++i];
            if (word == "strict")
                mode = model::VerdictMode::Strict;
            else if (word == "lenient")
                mode = model::VerdictMode::Lenient;
            else if (word == "off")
                mode = model::VerdictMode::Off;
            else
                return usage();
        } else if (arg == "--queue-size-external" && i + 1 < argc &&
                   !settings.queue_size_external) {
            const std::string word = argv[++i];
            if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
                word.size() > 9)
                return usage();
            settings.queue_size_external = std::stoull(word);
        } else if ((arg == "-m" || arg == "-I") && i + 1 < argc) {
            (arg == "-m" ? name : load.import_paths.emplace_back()) = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && load.model_path.empty()) {
            load.model_path = arg;
        } else {
            return usage();
        }
    }
    if (load.model_path.empty() ||
        (support && (trail_path || mode || settings.queue_size_external)))
        return usage();

    lib::Result<load::LoadedModel> loaded = load::load_model(load);
    if (!loaded) {
        fmt::print(stderr, "{}\n", loaded.error().message);
        return loaded.error().exit_code;
    }
    if (!loaded->warnings.empty())
        fmt::print(stderr, "{}\n", loaded->warnings);
    // The model switches as the program's table reads them.
    const lib::EnvRecord env = lib::process_environment();
    model::BuildOptions build;
    build.predicate_abstraction = lib::env_switch_of(env.raw("CRV_PRED_ABS"));
    build.minimise_provides = !lib::env_switch_of(env.raw("CRV_LPS2LTS_NO_PROVIDES_BISIM")) &&
                              lib::env_text_of(env.raw("CRV_LPS2LTS_PROVIDES_BISIM")) != "0";
    lib::Result<model::ModelContext> selected =
        model::select_model(*loaded, name, load.model_path, settings, build);
    if (!selected) {
        fmt::print(stderr, "{}\n", selected.error().message);
        return selected.error().exit_code;
    }
    model::ModelContext& ctx = *selected;

    if (!support) {
        lib::Result<std::vector<std::string>> trail = load::read_trail(trail_path);
        if (!trail) {
            fmt::print(stderr, "{}\n", trail.error().message);
            return 1;
        }
        ctx.verdict_mode = mode.value_or(model::VerdictMode::Strict);
        replay::engine::ReplaySession rs(ctx);
        rs.system = {{}, build};
        return print_replay(replay::cascade::render_trace_entry(rs, *loaded, ctx, *trail));
    }

    // As a replay starts: empty queues, states captured raw.
    model::reset_queues(ctx);
    exec::Session session(exec::compile_exec_program(ctx.core));
    session.exact_states = true;
    const model::StateRecord initial = session.capture(ctx);
    model::restore_model_state(ctx, initial.view());

    print_list("header", header_items(replay::trace_lifelines(ctx)));
    std::printf("state %s\n", state_text(replay::visible_state(ctx)).c_str());
    print_list("labels", replay::port_event_labels(ctx));
    print_list("eligible", replay::enabled_labels(ctx, true));
    print_list("eligible-env", replay::enabled_labels(ctx, false));
    if (auto verdict = replay::verdict_error_line(ctx)) {
        std::vector<std::string> items{verdict->line};
        items.insert(items.end(), verdict->labels.begin(), verdict->labels.end());
        print_list("verdict", items);
    } else {
        std::puts("verdict none");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
