#!/usr/bin/env bash
# Every component (not a system) and interface under examples/ and tests/: `lts` output and exit
# status at 1, 2, 4 and 8 workers, default and --full-lts, must be the same bytes as a reference
# build's at 1 worker. Usage: bench/search/same_bytes.sh REFERENCE [CORVANE [ROOT]] (defaults:
# build/corvane of the source tree). A model whose reference run takes more than a minute is
# reported as TIMEOUT and left out. Errors name the program: give both binaries the same file name.
set -u
ref_bin=${1:?usage: same_bytes.sh REFERENCE [CORVANE [ROOT]]}
root=${3:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${2:-$root/build/corvane}
fail=0; n=0
tmp=$(mktemp -d)
digest() { echo "$1 $(sha256sum <"$2" | cut -c1-16) $(sha256sum <"$2.err" | cut -c1-16)"; }
while IFS= read -r f; do
  names=$(awk '/^[ \t]*(component|interface)[ \t]/{if(c!="" && !sys)print c; c=$2; sys=0}
               /system[ \t]*\{/{sys=1} END{if(c!="" && !sys)print c}' "$f" | sort -u)
  for name in $names; do
    for flags in "" "--full-lts"; do
      timeout 60 "$ref_bin" --threads 1 lts $flags -m "$name" "$f" >"$tmp/ref" 2>"$tmp/ref.err"
      rc=$?
      [ $rc = 124 ] && { echo "TIMEOUT $f $name $flags"; continue; }
      want=$(digest $rc "$tmp/ref")
      n=$((n+1))
      for w in 1 2 4 8; do
        timeout 120 "$bin" --threads $w lts $flags -m "$name" "$f" >"$tmp/out" 2>"$tmp/out.err"
        got=$(digest $? "$tmp/out")
        if [ "$got" != "$want" ]; then
          echo "DIFF $f $name '$flags' w$w: $got vs $want"; fail=1
        fi
      done
    done
  done
done < <(find "$root/examples" "$root/tests" -type f -name "*.tvn" | sort)
rm -rf "$tmp"
echo "checked $n model/flag pairs; fail=$fail"
exit $fail
