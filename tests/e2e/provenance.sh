#!/usr/bin/env bash
# provenance.sh CASES_DIR
# Every case folder (one holding a `cmd`) must say where its expectation came from: a
# DERIVATION.md, worked out by hand from the rules (or one line pointing to a sibling's that
# covers this case too), or a RECORDED.md, recorded from the program and then checked by hand.
# Folders without a `cmd` (shared models and the like) are not cases. A case is found at any
# depth, as the build finds it (a folder one level deeper than the others is a test too). Names
# every case that says neither, both, or points to a derivation that is not there; exits 1 if
# there is one.
set -u
cases=${1:?the cases folder}
cd "$cases" || exit 1
fail=0
while IFS= read -r cmd; do
  dir=${cmd%/cmd}
  derived=0 recorded=0
  [ -s "$dir/DERIVATION.md" ] && derived=1
  [ -s "$dir/RECORDED.md" ] && recorded=1
  if [ $derived = 0 ] && [ $recorded = 0 ]; then
    echo "$dir: neither DERIVATION.md nor RECORDED.md says where its expectation came from"
    fail=1
  elif [ $derived = 1 ] && [ $recorded = 1 ]; then
    echo "$dir: both DERIVATION.md and RECORDED.md; keep the one that holds"
    fail=1
  elif [ $derived = 1 ]; then
    IFS= read -r first <"$dir/DERIVATION.md" || [ -n "$first" ]
    if [[ $first =~ ^#\ see\ ((\.\./)+[^ ]+/DERIVATION\.md) ]] && [ ! -s "$dir/${BASH_REMATCH[1]}" ]; then
      echo "$dir: DERIVATION.md points to ${BASH_REMATCH[1]}, which is not there"
      fail=1
    fi
  fi
done < <(find . -mindepth 2 -name cmd \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
exit $fail
