#!/usr/bin/env bash
# provenance_planted.sh: provenance.sh on a tree of cases built to hold each fault it names, at
# the usual depth and deeper, and on one that holds none.
set -u
check=${0%/*}/provenance.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Runs the check on one tree; its output must be `want` and its exit code `code`.
expect() {
  local dir=$1 code=$2 want=$3 got rc
  got=$(bash "$check" "$tmp/$dir")
  rc=$?
  if [ "$got" != "$want" ] || [ "$rc" != "$code" ]; then
    printf -- '--- %s: exit %s, expected %s\n--- got:\n%s\n--- expected:\n%s\n' \
      "$dir" "$rc" "$code" "$got" "$want"
    fail=1
  fi
}

# Cases at the usual depth and one deeper, each saying where its expectation came from (one by a
# pointer to a sibling's), and a shared folder without a `cmd`.
mkdir -p "$tmp/sound/group/a" "$tmp/sound/group/deeper/b" "$tmp/sound/group/_models"
touch "$tmp/sound/group/a/cmd" "$tmp/sound/group/deeper/b/cmd" "$tmp/sound/group/_models/m.tvn"
printf '# by hand\n' >"$tmp/sound/group/a/DERIVATION.md"
printf '# see ../../a/DERIVATION.md\n' >"$tmp/sound/group/deeper/b/DERIVATION.md"
expect sound 0 ''

# Each fault at the usual depth and one deeper: no manifest, both, a pointer to nothing.
mkdir -p "$tmp/faults/g/"{none,both,gone} "$tmp/faults/g/deeper/"{none,both,gone}
for d in "$tmp/faults/g" "$tmp/faults/g/deeper"; do
  touch "$d/none/cmd" "$d/both/cmd" "$d/gone/cmd"
  printf 'x\n' >"$d/both/DERIVATION.md"
  printf 'x\n' >"$d/both/RECORDED.md"
  printf '# see ../nowhere/DERIVATION.md\n' >"$d/gone/DERIVATION.md"
done
expect faults 1 "g/both: both DERIVATION.md and RECORDED.md; keep the one that holds
g/deeper/both: both DERIVATION.md and RECORDED.md; keep the one that holds
g/deeper/gone: DERIVATION.md points to ../nowhere/DERIVATION.md, which is not there
g/deeper/none: neither DERIVATION.md nor RECORDED.md says where its expectation came from
g/gone: DERIVATION.md points to ../nowhere/DERIVATION.md, which is not there
g/none: neither DERIVATION.md nor RECORDED.md says where its expectation came from"
exit $fail
