#!/usr/bin/env bash
# The layer check finds every kind of forbidden include: on a scratch copy of the tree it first
# passes, then one violation of each kind is planted and each must be reported.
#   planted_test.sh <source root> <layers.txt of the build> <cmake>
set -euo pipefail
root=$1 table=$2 cmake=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$root/tests" "$root/bench" "$root/fuzz" "$root/cmake" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -DTABLE="$table" -P "$root/cmake/CheckLayers.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi

# file | lines appended to it ("\n" between lines) | what the report must say
plants=(
  'src/lts/lts.h|#include "search/search.h"|src/lts/lts.h: includes search/search.h, but src/lts does not link search directly'
  'src/search/walk.h|#include "frontend/syntax/ast.h"|src/search/walk.h: includes frontend/syntax/ast.h, but src/search does not link frontend/syntax directly'
  'src/compose/compose.h|#include "search/detail/state_store.h"|src/compose/compose.h: includes search/detail/state_store.h, internal to search'
  'src/model/state.h|  #  include   "verify/report.h"|src/model/state.h: includes verify/report.h, but src/model does not link verify directly'
  'src/exec/run.h|#include <compose/compose.h>|src/exec/run.h: includes compose/compose.h, but src/exec does not link compose directly'
  'src/ltskit/minimise.h|#include "../sim/session.h"|src/ltskit/minimise.h: includes ../sim/session.h, but src/ltskit does not link sim directly'
  'src/lib/process.h|#include "../../tests/lib/test_support.h"|src/lib/process.h: includes ../../tests/lib/test_support.h, outside the libraries'
  'src/main.cpp|#include "search/detail/sharded.h"|src/main.cpp: includes search/detail/sharded.h, internal to search'
  'tests/exec/support/harness.h|#include "verify/checks.h"|tests/exec/support/harness.h: includes verify/checks.h, but exec_test does not link verify'
  'tests/sim/repl_terminal_test.cpp|#include "sim/session.h"|tests/sim/repl_terminal_test.cpp: includes sim/session.h, but corvane_sim_terminal_test does not link sim'
  'tests/compose/compose_test.cpp|#include "search/detail/expansion.h"|tests/compose/compose_test.cpp: includes search/detail/expansion.h, internal to search'
  'bench/lts/aut_bench.cpp|#include "model/value.h"|bench/lts/aut_bench.cpp: includes model/value.h, but aut_bench does not link model'
  'fuzz/frontend_fuzz.cpp|#include "exec/run.h"|fuzz/frontend_fuzz.cpp: includes exec/run.h, but fuzz_frontend does not link exec'
  'tests/lts/stray_test.cpp|#include "lts/lts.h"|tests/lts/stray_test.cpp: compiled by no program'
  'src/lts/aut.h|#include "lts/detail/aut_text.h"|src/lts/aut.h: a public header, includes lts/detail/aut_text.h, internal to its own library'
  'src/compose/lonely.h|#pragma once|src/compose/lonely.h: a public header that only src/compose and its tests include: it belongs in detail/'
  'src/compose/compose.cpp|#include "compose/lonely.h"|'
  # However the include is written: continued onto the next line, through a macro (which the
  # check cannot follow, so it refuses it), in a header or a source of any suffix.
  'src/lts/labels.h|#include \\\n  "search/search.h"|src/lts/labels.h: includes search/search.h, but src/lts does not link search directly'
  'src/search/walk.h|#define PLANTED_HEADER "verify/report.h"\n#include PLANTED_HEADER|src/search/walk.h: "#include PLANTED_HEADER" names no header the check can read'
  'src/lts/planted_extra.hpp|#include "search/search.h"|src/lts/planted_extra.hpp: includes search/search.h, but src/lts does not link search directly'
  'tests/lts/stray_more_test.cc|#include "lts/lts.h"|tests/lts/stray_more_test.cc: compiled by no program'
)
# A build without benchmarks judges no bench/ file.
if ! grep -q '^program|[^|]*|bench/' "$table"; then
  for i in "${!plants[@]}"; do
    [[ ${plants[$i]} == bench/* ]] && unset 'plants[i]'
  done
fi
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || [[ $file == *stray* || $file == *lonely* || $file == */planted_* ]] ||
    { echo "no file $file to plant in"; exit 1; }
  printf '%b\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with violations planted:\n%s\n' "$out"
  exit 1
fi
missed=0
for plant in "${plants[@]}"; do
  IFS='|' read -r _ _ expected <<<"$plant"
  [ -n "$expected" ] || continue
  if ! grep -qF -- "$expected" <<<"$out"; then
    echo "not reported: $expected"
    missed=1
  fi
done
if [ $missed = 1 ]; then
  printf 'the report was:\n%s\n' "$out"
  exit 1
fi
echo "${#plants[@]} planted, ${#plants[@]} reported"
