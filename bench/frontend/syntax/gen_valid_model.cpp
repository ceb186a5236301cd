// Writes the generated valid model to standard output, for timing whole commands on it:
//   gen_valid_model [BYTES]   (default 1 MiB)
#include "valid_model.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    std::size_t bytes = std::size_t{1} << 20;
    if (argc > 1)
        bytes = std::strtoull(argv[1], nullptr, 10);
    const std::string text = corvane::bench::generate_valid_model(bytes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
