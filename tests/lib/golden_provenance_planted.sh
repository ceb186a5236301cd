#!/usr/bin/env bash
# golden_provenance_planted.sh: golden_provenance.sh on trees built to hold each fault it names,
# and on one that holds none.
set -u
check=${0%/*}/golden_provenance.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Runs the check on one tree; its output must be `want` and its exit code `code`.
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

# Golden folders at any depth, sections whose text follows a sub-heading, an end-to-end case
# (its manifest is its own check's) and a folder of sources alone.
mkdir -p "$tmp/sound/a/deep" "$tmp/sound/e2e/case" "$tmp/sound/src"
touch "$tmp/sound/a/deep/"{a,b}.txt "$tmp/sound/a/deep/model.tvn" "$tmp/sound/e2e/case/"{cmd,trail.txt}
printf '# How\n\nintro\n\n## a.txt\n\n### the rule\n- it holds\n' >"$tmp/sound/a/deep/DERIVATION.md"
printf '## b.txt\nchecked' >"$tmp/sound/a/deep/RECORDED.md"
printf '# the whole case\n' >"$tmp/sound/e2e/case/DERIVATION.md"
touch "$tmp/sound/src/CMakeLists.txt" "$tmp/sound/src/x.cpp"
expect sound 0 ''

mkdir "$tmp/faults"
touch "$tmp/faults/"{none,both,empty,twice}.txt "$tmp/faults/model.tvn"
printf '## both.txt\nrule\n## empty.txt\n\n### but a subheading\n## gone.txt\nrule\n' \
  >"$tmp/faults/DERIVATION.md"
printf '## both.txt\nchecked\n## twice.txt\nchecked\n## twice.txt\nagain\n## model.tvn\nx\n## last.txt\n' \
  >"$tmp/faults/RECORDED.md"
expect faults 1 "faults/DERIVATION.md: the section of empty.txt says nothing
faults/DERIVATION.md: heading names no golden of the folder: gone.txt
faults/RECORDED.md: twice.txt has two sections
faults/RECORDED.md: heading names no golden of the folder: model.tvn
faults/RECORDED.md: heading names no golden of the folder: last.txt
faults/RECORDED.md: the section of last.txt says nothing
faults: both.txt is in both DERIVATION.md and RECORDED.md; keep the one that holds
faults: neither DERIVATION.md nor RECORDED.md says where none.txt came from"

# A golden folder that nothing lists: the check finds it and its goldens without a source; a
# manifest alone makes a folder a golden folder too.
mkdir -p "$tmp/unlisted/tests/new/goldens" "$tmp/unlisted/tests/notes"
touch "$tmp/unlisted/tests/new/goldens/"{one,two}.txt "$tmp/unlisted/tests/new/goldens/one.tvn"
printf '## gone.txt\nrule\n' >"$tmp/unlisted/tests/notes/DERIVATION.md"
expect unlisted 1 "unlisted/tests/new/goldens: neither DERIVATION.md nor RECORDED.md says where one.txt came from
unlisted/tests/new/goldens: neither DERIVATION.md nor RECORDED.md says where two.txt came from
unlisted/tests/notes/DERIVATION.md: heading names no golden of the folder: gone.txt"

# A golden of another suffix, a placeholder for a section's text, a golden that is a link.
mkdir -p "$tmp/others"
touch "$tmp/others/a.txt" "$tmp/others/x.aut"
ln -s a.txt "$tmp/others/link.txt"
printf '## a.txt\nTODO\n## x.aut\nderived\n## link.txt\nby hand\n' >"$tmp/others/DERIVATION.md"
expect others 1 "others: link.txt is a symbolic link: a golden and its manifest are files of their own
others: x.aut is no .txt golden, manifest or .tvn model: a golden is a .txt file
others/DERIVATION.md: the section of a.txt holds a placeholder: TODO
others/DERIVATION.md: the section of a.txt says nothing
others/DERIVATION.md: heading names no golden of the folder: x.aut"

# A manifest that is a link to another folder's vouches for nothing here.
mkdir -p "$tmp/linked/goldens" "$tmp/linked/real"
touch "$tmp/linked/goldens/b.txt" "$tmp/linked/real/b.txt"
printf '## b.txt\nchecked\n' >"$tmp/linked/real/RECORDED.md"
ln -s ../real/RECORDED.md "$tmp/linked/goldens/RECORDED.md"
expect linked 1 "linked/goldens: RECORDED.md is a symbolic link: a golden and its manifest are files of their own
linked/goldens: neither DERIVATION.md nor RECORDED.md says where b.txt came from"

expect missing 1 "missing: no such folder"
exit $fail
