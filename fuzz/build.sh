#!/usr/bin/env bash
# Builds the parser fuzz target with clang and libFuzzer (not part of the CMake build):
#   fuzz/build.sh [OUT_DIR]      then   OUT_DIR/parse_fuzz fuzz/corpus -max_total_time=300
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
       -I"$root/src" -include "$root/fuzz/source_location_shim.h")
objs=()
for src in "$root"/src/frontend/syntax/{ast,builder,grammar,parser}.cpp "$root/fuzz/stub_failure.cpp"; do
    obj="$out/$(basename "${src%.cpp}").o"
    clang++ "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj" &
    objs+=("$obj")
done
wait
clang++ "${flags[@]}" "$root/fuzz/parse_fuzz.cpp" "${objs[@]}" -lfmt -lutf8proc -o "$out/parse_fuzz"
echo "$out/parse_fuzz"
