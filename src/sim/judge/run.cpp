#include "sim/judge/run.h"

#include "frontend/syntax/files.h"
#include "lib/heap.h"
#include "lib/stderr_sink.h"
#include "lib/utf8.h"
#include "sim/judge/judge.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <variant>

namespace corvane::sim::judge {
namespace {

constexpr int exit_fail = 1;
constexpr int exit_usage = 2;

// A value quoted for a message: quotes and backslashes escaped, tab, CR and LF as \t \r \n, and
// every other control character (C1 ones included, which take two bytes) as \u{hex}. Unlike
// lib::append_quoted_bytes, it escapes characters rather than bytes.
std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += fmt::format("\\u{{{:x}}}", next);
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

void write_text(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

// The keyword line of a sidecar: the first line that is neither blank nor a "#" comment, trimmed;
// "shape" when there is none.
std::string sidecar_keyword(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = lib::trim_white_space(text.substr(0, end));
        if (!line.empty() && !line.starts_with('#'))
            return std::string(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return "shape";
}

// The size of a regular file, 0 for anything else.
std::size_t file_bytes(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(n);
}

} // namespace

int run_sim_judge(const SimJudgeRequest& request, std::FILE* out, std::FILE* err) {
    if (request.emit_doc) {
        write_text(out, write_judge_doc());
        return 0;
    }
    if (!request.golden || !request.ours) {
        lib::write_stderr(
            err, "usage: sim-judge <golden> <ours> [--class \u2026]  |  sim-judge --emit-doc\n");
        return exit_usage;
    }
    const std::string& golden_path = *request.golden;
    Classification c = Classification::Shape;
    if (request.class_word) {
        const std::optional<Classification> parsed = parse_judge_class(*request.class_word);
        if (!parsed) {
            lib::write_stderr(err,
                              fmt::format("unknown --class {} "
                                          "(shape|exact|goldenartifact|nondet|stateartifact)\n",
                                          quote_for_message(*request.class_word)));
            return exit_usage;
        }
        c = *parsed;
    } else {
        // A sidecar that cannot be read leaves the default.
        auto sidecar = frontend::syntax::read_text_file(golden_path + ".judge");
        if (const std::string* text = std::get_if<std::string>(&sidecar)) {
            const std::string keyword = sidecar_keyword(*text);
            const std::optional<Classification> parsed = parse_judge_class(keyword);
            if (!parsed) {
                lib::write_stderr(err, fmt::format("{}.judge: unknown classification {}\n",
                                                   golden_path, quote_for_message(keyword)));
                return exit_usage;
            }
            c = *parsed;
        }
    }

    // Both texts and their normalized copies are a few large blocks whose size is known; on
    // virtual machines, where every first touch of a small page is costly, they come from huge
    // pages.
    lib::reserve_heap(2 * (file_bytes(golden_path) + file_bytes(*request.ours)));

    // GOLDEN and OURS may be pipes (a process substitution); folders and devices are refused.
    std::string texts[2];
    const std::string* paths[2] = {&golden_path, &*request.ours};
    for (int i = 0; i < 2; ++i) {
        auto read =
            frontend::syntax::read_text_file(*paths[i], frontend::syntax::ReadMode::AcceptPipes);
        if (const frontend::syntax::FileError* e =
                std::get_if<frontend::syntax::FileError>(&read)) {
            lib::write_stderr(err, fmt::format("read {}: {}\n", *paths[i], e->message));
            return exit_usage;
        }
        texts[i] = std::get<std::string>(std::move(read));
    }

    const JudgeResult result = judge_compare(texts[0], texts[1], c);
    write_text(
        out, fmt::format("{} [{}] {}\n", outcome_name(result.outcome), result.key, result.reason));
    return result.outcome == Outcome::Fail ? exit_fail : 0;
}

} // namespace corvane::sim::judge
