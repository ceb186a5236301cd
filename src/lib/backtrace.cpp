/*
 * Renders the calling thread's stack as text through libbacktrace. capture_backtrace hands a
 * Frames to backtrace_full, which calls add_frame for each frame; that callback numbers the frame
 * and appends its lines. Errors from the library are dropped, so a failed lookup shows only as a
 * missing name or place, or as the placeholder text.
 */
#include "lib/detail/backtrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace corvane::lib::detail {
namespace {

void ignore_error(void*, const char*, int) {}

// The reader of the executable's debug information, made once and kept for the process.
backtrace_state* state() {
    static backtrace_state* const s = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
    return s;
}

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. A name it rejects
    // is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void take_symbol(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
    if (symname != nullptr) {
        *static_cast<std::string*>(data) = demangle(symname);
    }
}

struct Frames {
    std::string text;
    int count = 0;
};

int add_frame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
    auto& frames = *static_cast<Frames*>(data);
    if (pc == static_cast<uintptr_t>(-1)) { // the end marker of the outermost frame
        return 0;
    }
    std::string name;
    if (function != nullptr) {
        name = demangle(function);
    } else {
        // Without a function name from the debug information, the symbol table is asked; name
        // stays empty when take_symbol gets no symbol.
        backtrace_syminfo(state(), pc, take_symbol, ignore_error, &name);
    }
    if (name.empty()) {
        name = fmt::format("<unknown> ({:#x})", pc);
    }
    fmt::format_to(std::back_inserter(frames.text), "{:>4}: {}\n", frames.count++, name);
    if (file != nullptr) {
        fmt::format_to(std::back_inserter(frames.text), "             at {}:{}\n", file, line);
    }
    // Zero lets the walk go on; any other value would stop it here.
    return 0;
}

} // namespace

std::string capture_backtrace(int skip) {
    Frames frames;
    if (backtrace_state* s = state(); s != nullptr) {
        // A skip of 0 would start the walk at this function, so the added 1 makes its caller frame
        // 0.
        backtrace_full(s, skip + 1, add_frame, ignore_error, &frames);
    }
    if (frames.count == 0) {
        frames.text = "<no backtrace available>\n";
    }
    return frames.text;
}

} // namespace corvane::lib::detail
