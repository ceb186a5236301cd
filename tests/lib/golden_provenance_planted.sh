#!/usr/bin/env bash
# golden_provenance_planted.sh: golden_provenance.sh on folders built to hold each fault it
# names, and on one that holds none.
set -u
check=${0%/*}/golden_provenance.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Runs the check on one folder; its output must be `want` and its exit code `code`.
expect() {
  local dir=$1 code=$2 want=$3 got rc
  got=$(bash "$check" "$tmp/$dir")
  rc=$?
  got=${got//"$tmp/"/}
  if [ "$got" != "$want" ] || [ "$rc" != "$code" ]; then
    printf -- '--- %s: exit %s, expected %s\n--- got:\n%s\n--- expected:\n%s\n' \
      "$dir" "$rc" "$code" "$got" "$want"
    fail=1
  fi
}

mkdir "$tmp/sound"
touch "$tmp/sound/a.txt" "$tmp/sound/b.txt" "$tmp/sound/model.tvn"
printf '# How\n\nintro\n\n## a.txt\n\n- the rule\n' >"$tmp/sound/DERIVATION.md"
printf '## b.txt\nchecked' >"$tmp/sound/RECORDED.md"
expect sound 0 ''

mkdir "$tmp/faults"
touch "$tmp/faults/"{none,both,empty,twice}.txt "$tmp/faults/model.tvn"
printf '## both.txt\nrule\n## empty.txt\n\n### but a subheading\n## gone.txt\nrule\n' \
  >"$tmp/faults/DERIVATION.md"
printf '## both.txt\nchecked\n## twice.txt\nchecked\n## twice.txt\nagain\n## model.tvn\nx\n## last.txt\n' \
  >"$tmp/faults/RECORDED.md"
expect faults 1 "faults/DERIVATION.md: heading names no golden of the folder: gone.txt
faults/RECORDED.md: twice.txt has two sections
faults/RECORDED.md: heading names no golden of the folder: model.tvn
faults/RECORDED.md: heading names no golden of the folder: last.txt
faults/RECORDED.md: the section of last.txt says nothing
faults: both.txt is in both DERIVATION.md and RECORDED.md; keep the one that holds
faults: neither DERIVATION.md nor RECORDED.md says where none.txt came from"

expect missing 1 "missing: no such golden folder"
exit $fail
