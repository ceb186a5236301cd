// Writes a generated valid model to standard output, for timing whole commands on it:
//   gen_valid_model [BYTES] [SHAPE]   (default 1 MiB; SHAPE "blocks", the default, or "small":
//   many small components with deep guards)
#include "valid_model.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    std::size_t bytes = std::size_t{1} << 20;
    if (argc > 1)
        bytes = std::strtoull(argv[1], nullptr, 10);
    const bool small = argc > 2 && std::string_view(argv[2]) == "small";
    const std::string text = small ? corvane::bench::generate_small_components_model(bytes)
                                   : corvane::bench::generate_valid_model(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
