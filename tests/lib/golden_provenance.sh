#!/usr/bin/env bash
# golden_provenance.sh FOLDER...
# Every golden of a unit-test golden folder (each `.txt` file in it) says where it came from:
# a section headed "## NAME" (the golden's file name) in the folder's DERIVATION.md, worked out by
# hand from the rules, or in its RECORDED.md, recorded from the program and then checked by hand.
# Names every golden that says neither or both, every heading that names no golden of the folder
# or comes twice, and every section without text; exits 1 if there is one.
set -u
fail=0
for dir in "$@"; do
  if [ ! -d "$dir" ]; then
    echo "$dir: no such golden folder"
    fail=1
    continue
  fi
  declare -A seen=()
  for manifest in DERIVATION.md RECORDED.md; do
    [ -f "$dir/$manifest" ] || continue
    heading='' text=0
    # A section ends at the next heading or at the end of the file; the sentinel closes the last.
    while IFS= read -r line || [ -n "$line" ]; do
      if [[ $line == '## '* || $line == $'\x1f' ]]; then
        if [ -n "$heading" ] && [ $text = 0 ]; then
          echo "$dir/$manifest: the section of $heading says nothing"
          fail=1
        fi
        [ "$line" = $'\x1f' ] && break
        heading=${line#'## '} text=0
        if [ ! -f "$dir/$heading" ] || [[ $heading != *.txt ]]; then
          echo "$dir/$manifest: heading names no golden of the folder: $heading"
          fail=1
        elif [ -n "${seen[$manifest/$heading]+x}" ]; then
          echo "$dir/$manifest: $heading has two sections"
          fail=1
        fi
        seen[$manifest/$heading]=1
      elif [ -n "$heading" ] && [[ $line =~ [^[:space:]] ]]; then
        text=1
      fi
    done < <(cat "$dir/$manifest"; printf '\n\x1f\n')
  done
  for golden in "$dir"/*.txt; do
    [ -f "$golden" ] || continue
    name=${golden##*/}
    derived=${seen[DERIVATION.md/$name]+x} recorded=${seen[RECORDED.md/$name]+x}
    if [ -z "$derived" ] && [ -z "$recorded" ]; then
      echo "$dir: neither DERIVATION.md nor RECORDED.md says where $name came from"
      fail=1
    elif [ -n "$derived" ] && [ -n "$recorded" ]; then
      echo "$dir: $name is in both DERIVATION.md and RECORDED.md; keep the one that holds"
      fail=1
    fi
  done
  unset seen
done
exit $fail
