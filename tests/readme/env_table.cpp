// The README's table of environment variables, made from the program's one table of them:
//   corvane_env_table              prints it;
//   corvane_env_table --write FILE puts it into FILE between its two marker lines;
//   corvane_env_table --check FILE exits 1, with both tables, unless FILE holds it there.
#include "cli/config.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view begin_marker =
    "<!-- The table below is made by corvane_env_table from the table in src/cli/config.cpp. -->\n";
constexpr std::string_view end_marker = "<!-- End of the generated table. -->\n";

struct Parts {
    std::string before, table, after;
};

// FILE around its table; nothing when a marker line is missing.
std::optional<Parts> split(const std::string& text) {
    const std::size_t b = text.find(begin_marker);
    if (b == std::string::npos)
        return std::nullopt;
    const std::size_t start = b + begin_marker.size();
    const std::size_t e = text.find(end_marker, start);
    if (e == std::string::npos)
        return std::nullopt;
    return Parts{text.substr(0, start), text.substr(start, e - start), text.substr(e)};
}

} // namespace

int main(int argc, char** argv) {
    const std::string table = corvane::cli::env_var_markdown_table();
    if (argc == 1) {
        std::cout << table;
        return 0;
    }
    const std::string_view mode = argv[1];
    if (argc != 3 || (mode != "--write" && mode != "--check")) {
        std::cerr << "usage: corvane_env_table [--write FILE | --check FILE]\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::optional<Parts> parts = split(text);
    if (!in || !parts) {
        std::cerr << argv[2] << ": no table between the lines\n" << begin_marker << end_marker;
        return 1;
    }
    if (mode == "--check") {
        if (parts->table == table)
            return 0;
        std::cerr << argv[2] << ": its table of environment variables is not the program's "
                  << "(corvane_env_table --write " << argv[2] << " makes it so).\nIts table:\n"
                  << parts->table << "The program's:\n"
                  << table;
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << parts->before << table << parts->after;
    return out.flush() ? 0 : 1;
}
