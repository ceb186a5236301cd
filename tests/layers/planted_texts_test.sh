#!/usr/bin/env bash
# The source-text check finds a CRV_ variable that is no row of the cli's table, and the version
# written out: on a scratch copy of the tree it first passes, then each is planted where the check
# reads (read from the environment, named in a message, in a header of another suffix, in a
# benchmark; the version in a test) and must be reported, while what it allows (a row's name, the
# bare prefix, a name in a comment, a name in a test) is planted too and must not be.
#   planted_texts_test.sh <source root> <cmake>
set -euo pipefail
root=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$root/tests" "$root/bench" "$root/fuzz" "$root/CMakeLists.txt" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -P "$root/cmake/CheckSourceTexts.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi
version=$(sed -n 's/^project(corvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
prerelease=$(sed -n 's/^set(CORVANE_PRERELEASE "\(.*\)")/\1/p' "$root/CMakeLists.txt")
build_id=$(sed -n 's/^set(CORVANE_BUILD_ID "\(.*\)")/\1/p' "$root/CMakeLists.txt")

# file | lines appended to it ("\n" between lines) | what the report must say (empty: nothing
# about the file). A file named planted_* is made by its plant.
plants=(
  'src/search/bfs.cpp|const char* planted = lib::report_env_raw("CRV_PLANTED_SWITCH");|src/search/bfs.cpp: CRV_PLANTED_SWITCH is no row of the table'
  'src/verify/run.cpp|const char* planted_hint = "set CRV_VERIFY_TRACES=1 to see more";|src/verify/run.cpp: CRV_VERIFY_TRACES is no row of the table'
  'src/exec/planted_header.hpp|inline constexpr const char* planted = "CRV_PLANTED_HPP";|src/exec/planted_header.hpp: CRV_PLANTED_HPP is no row of the table'
  'bench/lts/aut_bench.cpp|const char* planted = "CRV_BENCH_PLANTED";|bench/lts/aut_bench.cpp: CRV_BENCH_PLANTED is no row of the table'
  "tests/verify/report_test.cpp|const char* planted_version = \"tool_version: $version-$prerelease\";|tests/verify/report_test.cpp: \"tool_version: $version-$prerelease\" writes the version out"
  "tests/report/members_test.cpp|const char* planted_build = \"corvane x ($build_id)\";|tests/report/members_test.cpp: \"corvane x ($build_id)\" writes the version out"
  'src/sim/session.cpp|const char* planted_row = "CRV_MAX_STATES";\nconst char* planted_prefix = "CRV_";\n// CRV_PLANTED_IN_A_COMMENT|'
  'tests/cli/config_test.cpp|const char* planted_test_name = "CRV_ONLY_A_TEST";|'
)
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || [[ $file == */planted_* ]] || { echo "no file $file to plant in"; exit 1; }
  printf '%b\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with texts planted:\n%s\n' "$out"
  exit 1
fi
missed=0
for plant in "${plants[@]}"; do
  IFS='|' read -r file _ expected <<<"$plant"
  if [ -n "$expected" ]; then
    grep -qF -- "$expected" <<<"$out" || { echo "not reported: $expected"; missed=1; }
  elif grep -qF -- "$file:" <<<"$out"; then
    echo "reported though allowed: $file"
    missed=1
  fi
done
if [ $missed = 1 ]; then
  printf 'the report was:\n%s\n' "$out"
  exit 1
fi
echo "source-text check: every planted text reported, nothing allowed reported"
