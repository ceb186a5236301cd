#!/usr/bin/env bash
# Every model file under examples/ and tests/: the `verify` report (standard output, standard
# error, exit status) at 1, 2 and 8 workers, plain, with -k -v and with --json, must be the same
# bytes as a reference build's at 1 worker. Each run twice: with the in-process compliance check,
# and with a stand-in `ltscompare` on PATH that answers "true" and keeps a digest of its arguments
# and of the two .aut files it is given, which count as part of the report.
# Usage: bench/verify/same_bytes.sh REFERENCE [CORVANE [ROOT]] (defaults: build/corvane of the
# source tree). A run of the reference that takes more than a minute is reported as TIMEOUT and
# left out. Errors name the program: give both binaries the same file name.
set -u
ref_bin=${1:?usage: same_bytes.sh REFERENCE [CORVANE [ROOT]]}
root=${3:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${2:-$root/build/corvane}
fail=0; n=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tools" "$tmp/t"
cat >"$tmp/tools/ltscompare" <<EOF
#!/bin/sh
for a; do
  case \$a in
    *.aut) sha256sum <"\$a" >>"$tmp/tool.log" ;;
    *) echo "\$a" >>"$tmp/tool.log" ;;
  esac
done
echo "result: true"
EOF
chmod +x "$tmp/tools/ltscompare"
# The report of one run: its exit status and the digests of its two streams and of what the
# stand-in was given.
run() {
  local mode=$1 b=$2 w=$3; shift 3
  : >"$tmp/tool.log"
  if [ "$mode" = native ]; then
    (cd "$tmp/t" && CRV_NATIVE_COMPLIANCE=1 CRV_NO_RUN_LOG=1 timeout 120 "$b" --threads "$w" \
      verify "$@" >"$tmp/out" 2>"$tmp/err")
  else
    (cd "$tmp/t" && PATH="$tmp/tools:$PATH" TMPDIR="$tmp" CRV_NO_RUN_LOG=1 timeout 120 "$b" \
      --threads "$w" verify "$@" >"$tmp/out" 2>"$tmp/err")
  fi
  local rc=$?
  echo "$rc $(sha256sum <"$tmp/out" | cut -c1-16) $(sha256sum <"$tmp/err" | cut -c1-16)" \
    "$(sha256sum <"$tmp/tool.log" | cut -c1-16)"
}
while IFS= read -r f; do
  for mode in native tool; do
    for flags in "" "-k -v" "--json"; do
      # shellcheck disable=SC2086
      want=$(run $mode "$ref_bin" 1 $flags "$f")
      case $want in 124\ *) echo "TIMEOUT $f $mode '$flags'"; continue ;; esac
      n=$((n+1))
      for w in 1 2 8; do
        # shellcheck disable=SC2086
        got=$(run $mode "$bin" $w $flags "$f")
        if [ "$got" != "$want" ]; then
          echo "DIFF $f $mode '$flags' w$w: $got vs $want"; fail=1
        fi
      done
    done
  done
done < <(find "$root/examples" "$root/tests" -type f -name "*.tvn" | sort)
echo "checked $n model/mode/flag triples; fail=$fail"
exit $fail
