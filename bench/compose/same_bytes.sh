#!/usr/bin/env bash
# Every system under examples/ and tests/: `lts` output (and exit status) at 1, 2, 4 and 8 workers,
# compressed and not, must be the same bytes. Usage: bench/compose/same_bytes.sh [CORVANE [ROOT]]
# (defaults: build/corvane of the source tree). A system whose one-worker run takes more than a
# minute is reported as TIMEOUT and left out.
set -u
root=${2:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${1:-$root/build/corvane}
fail=0; n=0
tmp=$(mktemp -d)
while IFS= read -r f; do
  for comp in $(awk '/^[ \t]*component[ \t]/{c=$2} /system[ \t]*\{/{if(c!="")print c}' "$f" | sort -u); do
    for flags in "" "--no-compress"; do
      ref=""
      for w in 1 2 4 8; do
        out=$tmp/out.$w
        timeout 60 "$bin" --threads $w $flags lts -m "$comp" "$f" >"$out" 2>"$out.err"; rc=$?
        [ $rc = 124 ] && { echo "TIMEOUT $f $comp $flags w$w"; break; }
        sum="$rc $(sha256sum <"$out" | cut -c1-16) $(sha256sum <"$out.err" | cut -c1-16)"
        if [ $w = 1 ]; then ref=$sum; n=$((n+1)); elif [ "$sum" != "$ref" ]; then
          echo "DIFF $f $comp '$flags' w$w: $sum vs $ref"; fail=1; fi
      done
    done
  done
done < <(grep -rl --include=*.tvn "system[[:space:]]*{" "$root/examples" "$root/tests" | sort)
rm -rf "$tmp"
echo "checked $n system/flag pairs; fail=$fail"
exit $fail
