// The line editor of the interactive simulator, on libedit's wide-character interface. It reads
// the terminal's bytes itself, so that the interrupt key is a byte like any other (the terminal's
// signal keys are off while a line is edited) and a terminal that goes away is an error, never a
// read that is tried again.
#include "sim/detail/line_editor.h"

#include "lib/signal_cleanup.h"
#include "lib/utf8.h"
#include "sim/detail/complete.h"

#include <histedit.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

namespace corvane::sim::detail {

namespace {

constexpr int kHistorySize = 100;

std::wstring to_wide(std::string_view text) {
    std::wstring out;
    for (char32_t c : lib::decode_utf8_lossy(text))
        out += static_cast<wchar_t>(c);
    return out;
}

std::string to_utf8(const wchar_t* begin, const wchar_t* end) {
    std::string out;
    for (const wchar_t* p = begin; p != end; ++p)
        lib::append_utf8(out, static_cast<char32_t>(*p));
    return out;
}

// The number of bytes of a UTF-8 sequence that `lead` begins; 0 for a byte that begins none.
int sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// Switches the calling thread to a UTF-8 character type for a scope, so that the editor measures,
// shows and converts the text as UTF-8 whatever the process's own locale is.
class Utf8Scope {
  public:
    explicit Utf8Scope(locale_t utf8) : previous_(utf8 ? ::uselocale(utf8) : nullptr) {}
    ~Utf8Scope() {
        if (previous_)
            ::uselocale(previous_);
    }
    Utf8Scope(const Utf8Scope&) = delete;
    Utf8Scope& operator=(const Utf8Scope&) = delete;

  private:
    locale_t previous_;
};

class LineEditor final : public LineInput {
  public:
    explicit LineEditor(CandidateList candidates) : candidates_(std::move(candidates)) {}

    ~LineEditor() override {
        {
            Utf8Scope scope(utf8_);
            if (el_)
                ::el_end(el_);
            if (history_)
                ::history_wend(history_);
        }
        if (terminal_)
            std::fclose(terminal_);
        if (utf8_)
            ::freelocale(utf8_);
    }
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    bool set_up() {
        utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && ::isatty(STDERR_FILENO))
            fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return false;
        terminal_ = ::fdopen(fd, "w");
        if (!terminal_) {
            ::close(fd);
            return false;
        }
        Utf8Scope scope(utf8_);
        el_ = ::el_init("corvane", stdin, terminal_, terminal_);
        history_ = ::history_winit();
        if (!el_ || !history_)
            return false;
        HistEventW event;
        bool ok = ::history_w(history_, &event, H_SETSIZE, kHistorySize) >= 0 &&
                  ::history_w(history_, &event, H_SETUNIQUE, 1) >= 0;
        ok = ok && ::el_wset(el_, EL_CLIENTDATA, this) == 0 &&
             ::el_wset(el_, EL_EDITOR, L"emacs") == 0 &&
             ::el_wset(el_, EL_PROMPT, &LineEditor::prompt_of) == 0 &&
             ::el_wset(el_, EL_HIST, ::history_w, history_) == 0 &&
             ::el_wset(el_, EL_GETCFN, &LineEditor::read_char) == 0 &&
             ::el_wset(el_, EL_SETTY, L"-d", L"-isig", nullptr) == 0 &&
             ::el_wset(el_, EL_ADDFN, L"corvane-complete", L"complete an event",
                       &LineEditor::complete) == 0 &&
             ::el_wset(el_, EL_BIND, L"^I", L"corvane-complete", nullptr) == 0;
        return ok;
    }

    bool is_editor() const override { return true; }

    ReadResult read_line(std::string_view prompt) override {
        prompt_ = to_wide(prompt);
        interrupted_ = false;
        failed_ = false;
        // Whatever the editor does, the terminal leaves every read as it came in, and a signal
        // that ends the process during the read puts it back too.
        const lib::TerminalMode mode(STDIN_FILENO);
        interrupt_key_ = mode.interrupt_key();
        ReadResult result;
        {
            Utf8Scope scope(utf8_);
            int count = 0;
            const wchar_t* text = ::el_wgets(el_, &count);
            if (text && count > 0) {
                const wchar_t* end = text + count;
                if (end[-1] == L'\n')
                    --end;
                if (end != text) {
                    const std::wstring entry(text, end);
                    HistEventW event;
                    ::history_w(history_, &event, H_ENTER, entry.c_str());
                }
                result = {ReadKind::Line, to_utf8(text, end)};
            } else {
                result.kind = interrupted_ ? ReadKind::Interrupted
                              : failed_    ? ReadKind::Error
                                           : ReadKind::Eof;
                // A fresh line next time, and the person's next output on a line of its own.
                ::el_reset(el_);
                std::fputc('\n', terminal_);
                std::fflush(terminal_);
            }
        }
        return result;
    }

  private:
    static LineEditor& self(EditLine* el) {
        void* data = nullptr;
        ::el_wget(el, EL_CLIENTDATA, &data);
        return *static_cast<LineEditor*>(data);
    }

    static wchar_t* prompt_of(EditLine* el) { return self(el).prompt_.data(); }

    // One character of the terminal: 1, 0 at its end, -1 on the interrupt key or a failed read.
    static int read_char(EditLine* el, wchar_t* out) {
        LineEditor& me = self(el);
        unsigned char bytes[4];
        int have = 0;
        int want = 1;
        while (have < want) {
            if (me.pending_ >= 0) {
                bytes[have] = static_cast<unsigned char>(me.pending_);
                me.pending_ = -1;
            } else if (const ssize_t n = ::read(STDIN_FILENO, bytes + have, 1); n != 1) {
                if (n == 0)
                    return 0;
                if (errno == EINTR)
                    continue;
                me.failed_ = true;
                return -1;
            }
            if (have == 0) {
                if (bytes[0] == me.interrupt_key_ && me.interrupt_key_ != _POSIX_VDISABLE) {
                    me.interrupted_ = true;
                    errno = EINTR;
                    return -1;
                }
                want = sequence_length(bytes[0]);
                if (want == 0) {
                    *out = 0xfffd;
                    return 1;
                }
            } else if ((bytes[have] & 0xc0) != 0x80) {
                // A broken sequence stands for one replacement character; the byte that broke it
                // begins the next one.
                me.pending_ = bytes[have];
                *out = 0xfffd;
                return 1;
            }
            ++have;
        }
        const std::string text(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(have));
        const std::vector<char32_t> decoded = lib::decode_utf8_lossy(text);
        *out = decoded.size() == 1 ? static_cast<wchar_t>(decoded.front()) : 0xfffd;
        return 1;
    }

    static unsigned char complete(EditLine* el, int) {
        LineEditor& me = self(el);
        const LineInfoW* info = ::el_wline(el);
        const std::string line = to_utf8(info->buffer, info->lastchar);
        const std::size_t cursor = to_utf8(info->buffer, info->cursor).size();
        const Completion found = complete_event(*me.candidates_, line, cursor);
        if (found.choices.empty())
            return CC_ERROR;
        std::wstring common = to_wide(found.choices.front().second);
        for (const auto& choice : found.choices) {
            const std::wstring w = to_wide(choice.second);
            std::size_t n = 0;
            while (n < common.size() && n < w.size() && common[n] == w[n])
                ++n;
            common.resize(n);
        }
        const std::wstring word =
            to_wide(std::string_view(line).substr(found.word_start, cursor - found.word_start));
        if (common.size() > word.size()) {
            ::el_wdeletestr(el, static_cast<int>(word.size()));
            ::el_winsertstr(el, common.c_str());
            return CC_REFRESH;
        }
        if (found.choices.size() < 2)
            return CC_NORM;
        std::string listing = "\n";
        for (std::size_t i = 0; i < found.choices.size(); ++i) {
            if (i)
                listing += "  ";
            listing += found.choices[i].first;
        }
        listing += '\n';
        std::fputs(listing.c_str(), me.terminal_);
        std::fflush(me.terminal_);
        return CC_REDISPLAY;
    }

    CandidateList candidates_;
    locale_t utf8_ = static_cast<locale_t>(nullptr);
    std::FILE* terminal_ = nullptr;
    EditLine* el_ = nullptr;
    HistoryW* history_ = nullptr;
    std::wstring prompt_;
    unsigned char interrupt_key_ = '\x03';
    int pending_ = -1; // a byte read but not yet used
    bool interrupted_ = false;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<LineInput> make_line_editor(CandidateList candidates) {
    auto editor = std::make_unique<LineEditor>(std::move(candidates));
    if (!editor->set_up())
        return nullptr;
    return editor;
}

} // namespace corvane::sim::detail
