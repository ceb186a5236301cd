#!/usr/bin/env bash
# The label-literal check finds a label spelled outside src/lts: on a scratch copy of src/ it first
# passes, then labels are planted, spelled whole, as a prefix, as a suffix and as the start of
# one (each must be reported), and in places the check leaves alone (none may be reported).
#   planted_labels_test.sh <source root> <cmake>
set -euo pipefail
root=$1 cmake=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$root/src" "$scratch/"
check() { "$cmake" -DROOT="$scratch" -P "$root/cmake/CheckLabelLiterals.cmake" 2>&1; }

if ! out=$(check); then
  printf 'the check fails on the unchanged tree:\n%s\n' "$out"
  exit 1
fi

# file | line appended to it | what the report must say (empty: nothing about this file)
plants=(
  'src/sim/session.cpp|bool planted(std::string_view l) { return l == "<second-reply>"; }|src/sim/session.cpp: "<second-reply>" spells the label "<second-reply>"'
  'src/replay/labels.cpp|bool planted(std::string_view l) { return l.starts_with("<defer:"); }|src/replay/labels.cpp: "<defer:" spells the label "<defer:"'
  'src/replay/walk/walker.cpp|const char* planted = "<match:flush>p.<flush>";|src/replay/walk/walker.cpp: "<match:flush>p.<flush>" spells the label'
  'src/exec/step.cpp|bool planted(std::string_view l) { return l.ends_with(".<flush>"); }|src/exec/step.cpp: ".<flush>" spells the label "<flush>"'
  'src/verify/checks.cpp|bool planted(std::string_view l) { return l.starts_with("<non-compliance"); }|src/verify/checks.cpp: "<non-compliance" spells the label "<non-compliance>"'
  'src/model/core.h|// A comment may name "<illegal>" and "<defer:".|'
  'src/search/walk.cpp|const char* planted = "a <deadlock> inside a message";|'
  'src/lts/labels.cpp|const char* planted = "<livelock>";|'
)
for plant in "${plants[@]}"; do
  IFS='|' read -r file line _ <<<"$plant"
  [ -e "$scratch/$file" ] || { echo "no file $file to plant in"; exit 1; }
  printf '%s\n' "$line" >>"$scratch/$file"
done

if out=$(check); then
  printf 'the check passes with labels planted:\n%s\n' "$out"
  exit 1
fi
failed=0
for plant in "${plants[@]}"; do
  IFS='|' read -r file _ expected <<<"$plant"
  if [ -n "$expected" ] && ! grep -qF -- "$expected" <<<"$out"; then
    echo "not reported: $expected"
    failed=1
  elif [ -z "$expected" ] && grep -qF -- "$file" <<<"$out"; then
    echo "reported, but left alone by design: $file"
    failed=1
  fi
done
if [ $failed = 1 ]; then
  printf 'the report was:\n%s\n' "$out"
  exit 1
fi
echo "planted ${#plants[@]}, each reported or left alone as it should be"
