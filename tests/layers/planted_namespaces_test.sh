#!/usr/bin/env bash
# The namespace check finds a file outside its folder's namespace: on a scratch copy of src/ it
# first passes, then one violation of each kind is planted and each must be reported, while
# what the rule allows (a nested helper namespace, an alias, a namespace outside the project)
# is planted too and must not be.
#   planted_namespaces_test.sh <source root> <cmake>
set -euo pipefail
root=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -P "$root/cmake/CheckNamespaces.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi

# file | line appended to it | what the report must say (empty: must not be reported)
plants=(
  'src/verify/run.cpp|namespace corvane::lts {}|src/verify/run.cpp: opens namespace corvane::lts, but src/verify is corvane::verify'
  'src/replay/walk/walker.cpp|namespace corvane::replay {}|src/replay/walk/walker.cpp: opens namespace corvane::replay, but src/replay/walk is corvane::replay::walk'
  'src/sim/detail/stray.h|  namespace corvane::sim {|src/sim/detail/stray.h: opens namespace corvane::sim, but src/sim/detail is corvane::sim::detail'
  'src/main.cpp|inline namespace corvane_v2 {}|src/main.cpp: opens namespace corvane_v2, but src is corvane'
  'src/lts/aut_read.cpp|namespace corvane::lts::detail {}|'
  'src/lts/aut_read.cpp|namespace r = corvane::replay;|'
  'src/lts/aut_read.cpp|namespace std {}|'
)
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || [[ $file == *stray* ]] || { echo "no file $file to plant in"; exit 1; }
  printf '%s\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with violations planted:\n%s\n' "$out"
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
echo "namespace check: every planted violation reported, nothing allowed reported"
