/*
 * Supplies the interactive lines through one interface, from an editor or a plain stream. The
 * editor is tried only when standard input is a terminal, and a failed set-up falls through to
 * plain reading, so the caller gets a reader either way.
 */
#include "sim/line_input.h"

#include "lib/utf8.h"
#include "sim/detail/line_editor.h"

#include <cstdlib>
#include <unistd.h>

namespace corvane::sim {

namespace {

class PlainLineInput final : public LineInput {
  public:
    explicit PlainLineInput(std::FILE* in) : in_(in) {}
    ~PlainLineInput() override { std::free(buffer_); }
    PlainLineInput(const PlainLineInput&) = delete;
    PlainLineInput& operator=(const PlainLineInput&) = delete;

    bool is_editor() const override { return false; }

    ReadResult read_line(std::string_view) override {
        // getline allocates buffer_ and grows it as needed, reusing it between calls; that is why
        // the destructor releases it with free.
        const ssize_t n = ::getline(&buffer_, &capacity_, in_);
        // A negative count stands for both end of input and failure; ferror tells them apart.
        if (n < 0)
            return {std::ferror(in_) ? ReadKind::Error : ReadKind::Eof, {}};
        // The length comes from n, so a NUL byte inside the line does not cut it short.
        std::string_view text(buffer_, static_cast<std::size_t>(n));
        if (text.ends_with('\n'))
            text.remove_suffix(1);
        if (!lib::is_valid_utf8(text))
            return {ReadKind::Error, {}};
        return {ReadKind::Line, std::string(text)};
    }

  private:
    std::FILE* in_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

} // namespace

std::unique_ptr<LineInput> plain_line_input(std::FILE* in) {
    return std::make_unique<PlainLineInput>(in);
}

std::unique_ptr<LineInput> open_line_input(CandidateList candidates) {
    if (::isatty(STDIN_FILENO))
        if (std::unique_ptr<LineInput> editor = detail::make_line_editor(std::move(candidates)))
            return editor;
    return plain_line_input(stdin);
}

} // namespace corvane::sim
