#pragma once
// Model files on disk: loading a main file with everything it imports into one `File`, writing
// the model as one flattened text with "#file" / "#imported" directive lines, and finding the
// main file named in a flattened text.
//
// Each file is loaded once per call, keyed by its canonical path, so import cycles and diamonds
// load without error; a file contributes its declarations where it is first reached. Imports are
// looked up in the importing file's folder first, then in the import folders in the order given.
// Nothing here prints: every failure comes back as one complete message without a final line
// feed, and the first failure ends the whole load.
#include "frontend/syntax/ast.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace corvane::frontend::syntax {

// A failed load, flattening or read: the complete message, without a final line feed.
struct FileError {
    std::string message;
};

// Which kinds of file `read_text_file` reads besides regular files.
enum class ReadMode {
    RegularOnly, // model files: a folder, FIFO or device is refused without being read
    AcceptPipes, // also a FIFO (such as a process substitution), read to its end
    AcceptStreams, // trails: also a FIFO, and a character device (such as /dev/null) read to its
                   // end within `kDeviceReadBound` bytes, past which it counts as never ending
};
constexpr std::size_t kDeviceReadBound = std::size_t{1} << 20;

// Reads a whole file as UTF-8 text. Folders are always refused, and devices but in
// `AcceptStreams`, within its bound, so a read can never exhaust memory. The error is the text of the failure alone
// (such as "Is a directory (os error 21)" or "stream did not contain valid UTF-8").
std::variant<std::string, FileError> read_text_file(const std::string& path,
                                                    ReadMode mode = ReadMode::RegularOnly);
// Reads an open descriptor (such as standard input) to its end as UTF-8 text; the errors are
// those of `read_text_file`.
// Past `limit` bytes the read stops with "device input did not end within {limit} bytes".
std::variant<std::string, FileError>
read_text_stream(int fd, std::size_t size_hint = 0,
                 std::size_t limit = std::numeric_limits<std::size_t>::max());

// The main file and every file it imports, in depth-first order, each once. Locations of the main
// file carry `main_path` exactly as given.
std::variant<File, FileError> load_model_files(const std::string& main_path,
                                               std::span<const std::string> import_folders);

// The flattened text of the model: every imported file before its importer, each once, the main
// file last; each block its directive line (unless `no_directives`), the file's text as read,
// and a "\n" when the text is empty or does not end with one.
std::variant<std::string, FileError> flatten_source(const std::string& main_path,
                                                    std::span<const std::string> import_folders,
                                                    bool no_directives);
// The same text in pieces, joined by nothing: for each file its directive line, its text as read
// (when not empty) and the "\n" it lacks. Each boundary between two pieces is next to a line feed.
std::variant<std::vector<std::string>, FileError>
flatten_source_pieces(const std::string& main_path, std::span<const std::string> import_folders,
                      bool no_directives);

} // namespace corvane::frontend::syntax
