#pragma once
// Where the interactive simulator reads its lines: a line editor on a terminal (history, Tab
// completion, the prompt and the echo on the terminal itself), or plain lines of a stream.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

enum class ReadKind : std::uint8_t {
    Line,        // one line, without its line end
    Interrupted, // the interrupt key during an editor's read
    Eof,
    Error, // any other failed read, text that is not UTF-8 included
};

struct ReadResult {
    ReadKind kind = ReadKind::Eof;
    std::string line;
};

// The entries Tab completes from: the loop refills it between reads, the editor's completer only
// reads it during a read.
using CandidateList = std::shared_ptr<std::vector<std::string>>;

class LineInput {
  public:
    virtual ~LineInput() = default;
    // A line editor: it shows the prompt itself, and the session greets the person.
    virtual bool is_editor() const = 0;
    // One line. An editor shows `prompt`; plain reading ignores it.
    virtual ReadResult read_line(std::string_view prompt) = 0;
};

// Plain lines of `in`, each up to and including its line end (a last line without one counts).
std::unique_ptr<LineInput> plain_line_input(std::FILE* in);

// A line editor on standard input, when it is a terminal and the editor can be set up on it;
// otherwise plain lines of standard input.
std::unique_ptr<LineInput> open_line_input(CandidateList candidates);

} // namespace corvane::sim
